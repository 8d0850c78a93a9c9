// The callback: every call's parts, whatever the output and its filters.
#include "LogTesting.h"

namespace ruzivuz_test {
namespace {

// Checks what a registered callback is handed for each log call, apart from what reaches the
// output file. Tests log through the Log functions, which pass a module, file and line, then
// compare the entries a Recorder collected. One test sets filters that keep a line out of the
// file, one ends the recorder midway, and the last registers a raw callback that logs again from
// inside itself.
class CallbackTest : public LogTest {};

TEST_F(CallbackTest, ReceivesThePartsOfEveryKind) {
    Recorder recorder;
    LogEnter("VIVURUV.DLL", "MAIN.cpp", 10, "-----FFDClose(.)");
    LogParam("VIVURUV.DLL", "MAIN.cpp", 11, "ffdHandle", "%p",
             reinterpret_cast<void*>(uintptr_t{0x2a}));
    // %lu reads 32 bits here whatever the platform's long is, so the argument must be a uint32_t.
    LogValue("REZIVUZUD", "FFDBASE.cpp", 12, "m_dwDataLengthInBy", "%lu", uint32_t{960000});
    LogInfo("VUVOVAZIRUZOD.DLL", "MFSourceFile.cpp", 13, "reader ready");
    LogError("VIVURUV.DLL", "MAIN.cpp", 14, 0x80004005u, " not found in SoundfileList");
    LogFailure("VIVURUV.DLL", "MAIN.cpp", 15, "", "CoInitialize failed");
    // The detail comes before the message in the call but arrives as value, with the message as
    // text; an empty detail gives an empty value.
    LogFailure("VIVURUV.DLL", "MAIN.cpp", 16, "detail", "with a detail");
    // Null module, file and text each arrive as "(null)", while value stays empty because an info
    // line has none.
    LogInfo(nullptr, nullptr, 17, nullptr);

    auto lines = recorder.lines();
    // Stops the test here on a wrong count, since expect indexes lines without a bounds check.
    ASSERT_EQ(lines.size(), 8u);
    auto expect = [&](size_t i, const char* module, const char* file, int32_t line,
                      RuzivuzKind kind, uint32_t code, const char* text, const char* value) {
        // All checks share this lambda, so the trace tells which entry failed.
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(lines[i].module, module);
        EXPECT_EQ(lines[i].file, file);
        EXPECT_EQ(lines[i].line, line);
        EXPECT_EQ(lines[i].kind, kind);
        EXPECT_EQ(lines[i].code, code);
        EXPECT_EQ(lines[i].text, text);
        EXPECT_EQ(lines[i].value, value);
    };
    expect(0, "VIVURUV.DLL", "MAIN.cpp", 10, RUZIVUZ_ENTER, 0, "-----FFDClose(.)", "");
    expect(1, "VIVURUV.DLL", "MAIN.cpp", 11, RUZIVUZ_PARAM, 0, "ffdHandle", "0x2a");
    expect(2, "REZIVUZUD", "FFDBASE.cpp", 12, RUZIVUZ_VALUE, 0, "m_dwDataLengthInBy", "960000");
    expect(3, "VUVOVAZIRUZOD.DLL", "MFSourceFile.cpp", 13, RUZIVUZ_INFO, 0, "reader ready", "");
    expect(4, "VIVURUV.DLL", "MAIN.cpp", 14, RUZIVUZ_ERROR, 0x80004005u,
           " not found in SoundfileList", "");
    expect(5, "VIVURUV.DLL", "MAIN.cpp", 15, RUZIVUZ_FAILURE, 0, "CoInitialize failed", "");
    expect(6, "VIVURUV.DLL", "MAIN.cpp", 16, RUZIVUZ_FAILURE, 0, "with a detail", "detail");
    expect(7, "(null)", "(null)", 17, RUZIVUZ_INFO, 0, "(null)", "");
}

// Tests assert log texts through the callback while the output filters them away.
TEST_F(CallbackTest, ReceivesLinesTheOutputFiltersOut) {
    // The line logged below fails both filters: enter is not error, and VIVURUV.DLL is not
    // REZIVUZUD.
    Configure("Output = log.txt\nLevel = error\nModules = REZIVUZUD\n");
    Recorder recorder;
    LogEnter("VIVURUV.DLL", "MAIN.cpp", 1, "filtered by level and module");
    RuzivuzFlush();
    ASSERT_EQ(recorder.lines().size(), 1u);
    EXPECT_EQ(recorder.lines()[0].text, "filtered by level and module");
    EXPECT_TRUE(CallLines(dir_ / "log.txt").empty());
}

TEST_F(CallbackTest, RemovedCallbackReceivesNothing) {
    std::optional<Recorder> recorder(std::in_place);
    LogInfo("VIVURUV.DLL", "MAIN.cpp", 1, "while registered");
    auto lines = recorder->lines();
    recorder.reset();
    LogInfo("VIVURUV.DLL", "MAIN.cpp", 2, "after removal");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "while registered");
}

// A callback that logs would wait for the lock its own thread holds; its line is dropped.
TEST_F(CallbackTest, LineLoggedFromTheCallbackIsDropped) {
    struct Count {
        int calls = 0;
    } count;
    // The lambda captures nothing, so it can serve as a plain function pointer; the counter
    // travels through context.
    RuzivuzSetCallback(
        [](const RuzivuzLine*, void* context) {
            ++static_cast<Count*>(context)->calls;
            LogInfo("TEST", "CallbackTest.cpp", 1, "from inside");
            // Flushing from inside the callback must return too, or the test would hang.
            RuzivuzFlush();
        },
        &count);
    LogInfo("TEST", "CallbackTest.cpp", 2, "outside");
    // Unregister before count goes out of scope, or a later line would write through a dangling
    // pointer.
    RuzivuzSetCallback(nullptr, nullptr);
    EXPECT_EQ(count.calls, 1);
}

}  // namespace
}  // namespace ruzivuz_test
