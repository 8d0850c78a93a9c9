// The one value of LogParam and LogValue: the width each conversion reads, the spelling of
// pointers and strings, and what happens to conversions the service does not know.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>

#include <thread>
#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "LogTesting.h"

namespace ruzivuz_test {
namespace {

struct FormatCase {
    const char* name;
    std::function<void()> log;
    std::string expected;
};

// Each case passes its value exactly as the driver does: at the width its format names.
#define FORMAT_CASE(format, value, expected)                                                       \
    FormatCase {                                                                                   \
        format, [] { LogValue("TEST", "FormatTest.cpp", __LINE__, "v", format, value); }, expected \
    }

std::vector<FormatCase> Cases() {
    return {
        // 32-bit reads: a 64-bit read of a 32-bit -1 would give 4294967295 or garbage.
        FORMAT_CASE("%d", int32_t{-1}, "-1"),
        FORMAT_CASE("%d", INT32_MIN, "-2147483648"),
        FORMAT_CASE("%i", int32_t{42}, "42"),
        FORMAT_CASE("%u", uint32_t{0xFFFFFFFFu}, "4294967295"),
        FORMAT_CASE("%ld", int32_t{-1}, "-1"),
        FORMAT_CASE("%ld", int32_t{-2000000000}, "-2000000000"),
        FORMAT_CASE("%lu", uint32_t{0xFFFFFFFFu}, "4294967295"),
        FORMAT_CASE("%lx", uint32_t{0x80004005u}, "80004005"),
        FORMAT_CASE("%hd", int32_t{70000}, "4464"),
        FORMAT_CASE("%hhu", int32_t{257}, "1"),
        // 64-bit reads.
        FORMAT_CASE("%lld", int64_t{-1}, "-1"),
        FORMAT_CASE("%lld", INT64_MIN, "-9223372036854775808"),
        FORMAT_CASE("%llu", uint64_t{0x123456789ull}, "4886718345"),
        FORMAT_CASE("%llu", UINT64_MAX, "18446744073709551615"),
        FORMAT_CASE("%llx", uint64_t{0xFEDCBA9876543210ull}, "fedcba9876543210"),
        // Pointers: one spelling on every platform, null included.
        FORMAT_CASE("%p", static_cast<void*>(nullptr), "0x0"),
        FORMAT_CASE("%p", reinterpret_cast<void*>(uintptr_t{0x1234}), "0x1234"),
        FORMAT_CASE("%p", reinterpret_cast<void*>(~uintptr_t{0}),
                    sizeof(void*) == 8 ? "0xffffffffffffffff" : "0xffffffff"),
        FORMAT_CASE("[%12p]", reinterpret_cast<void*>(uintptr_t{0xabc}), "[       0xabc]"),
        // Narrow strings.
        FORMAT_CASE("%s", "C:\\rec\\a.wma", "C:\\rec\\a.wma"),
        FORMAT_CASE("%s", static_cast<const char*>(nullptr), "(null)"),
        FORMAT_CASE("[%-6s]", "ab", "[ab    ]"),
        FORMAT_CASE("[%6s]", "ab", "[    ab]"),
        FORMAT_CASE("%.3s", "abcdef", "abc"),
        // Wide strings, written as UTF-8.
        FORMAT_CASE("%S", L"plain", "plain"),
        FORMAT_CASE("%S", L"Gr\u00fc\u00dfe \u20ac \u4e2d \U0001F600",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80"),
        FORMAT_CASE("%ls", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"),
        FORMAT_CASE("%S", static_cast<const wchar_t*>(nullptr), "(null)"),
        FORMAT_CASE("%S", L"", ""),
        // Doubles.
        FORMAT_CASE("%f", 1.5, "1.500000"),
        FORMAT_CASE("%.2f", 3.14159, "3.14"),
        FORMAT_CASE("%8.3f", -2.0, "  -2.000"),
        FORMAT_CASE("%lf", 0.25, "0.250000"),
        FORMAT_CASE("%g", 1e20, "1e+20"),
        // Flags and widths.
        FORMAT_CASE("%08lx", uint32_t{0xBEEF}, "0000beef"),
        FORMAT_CASE("0x%08lX", uint32_t{0xC00D36C4u}, "0xC00D36C4"),
        FORMAT_CASE("%#x", uint32_t{255}, "0xff"),
        FORMAT_CASE("%+d", int32_t{5}, "+5"),
        FORMAT_CASE("[%5d]", int32_t{42}, "[   42]"),
        FORMAT_CASE("[%-5u]", uint32_t{42}, "[42   ]"),
        FORMAT_CASE("%c", int32_t{'A'}, "A"),
        // Literal text and percent signs around the one conversion.
        FORMAT_CASE("size=%u bytes", uint32_t{48000}, "size=48000 bytes"),
        FORMAT_CASE("100%% of %d", int32_t{7}, "100% of 7"),
        FORMAT_CASE("%d%%", int32_t{7}, "7%"),
        FORMAT_CASE("no conversion", int32_t{7}, "no conversion"),
        // Only the first conversion reads: later ones stay text.
        FORMAT_CASE("%d and %s", int32_t{3}, "3 and %s"),
        // Unknown conversions are written as text and read nothing, not even for a later
        // conversion that could read the value (here a string: reading would print "x").
        FORMAT_CASE("%q then %s", "x", "%q then %s"),
        FORMAT_CASE("%zu", "x", "%zu"),
        FORMAT_CASE("%Lf", "x", "%Lf"),
        FORMAT_CASE("%*d", "x", "%*d"),
        FORMAT_CASE("%lp", "x", "%lp"),
        FORMAT_CASE("%hs", "x", "%hs"),
        FORMAT_CASE("trailing %", "x", "trailing %"),
        FORMAT_CASE("%-08", "x", "%-08"),
        FORMAT_CASE(static_cast<const char*>(nullptr), "x", "(null)"),
    };
}

class FormatTest : public LogTest {};

TEST_F(FormatTest, EachConversionReadsItsWidthAndWritesItsText) {
    for (const auto& c : Cases()) {
        Recorder recorder;
        c.log();
        EXPECT_EQ(recorder.OnlyValue(), c.expected)
            << "format \"" << (c.name ? c.name : "null") << "\"";
    }
}

// The file line holds the same formatted value as the callback, behind the fixed head.
TEST_F(FormatTest, FileLineHasTimeThreadModuleSourceKindNameAndValue) {
    Configure("Output = log.txt\nLevel = trace\n");
    LogParam("VIVURUV.DLL", "MAIN.cpp", 210, "ffdHandle", "%p", static_cast<void*>(nullptr));
    LogValue("REZIVUZUD", "FFDBASE.cpp", 88, "m_dwFileSizeInBy", "%lu", uint32_t{48213});
    LogError("VIVURUV.DLL", "CVuvodo.cpp", 97, 19, "FFD_NOT_SUPPORTED");
    RuzivuzFlush();
    auto lines = CallLines(dir_ / "log.txt");
    ASSERT_EQ(lines.size(), 3u);
    const std::string head = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(head + R"(VIVURUV\.DLL MAIN\.cpp:210 PARAM ffdHandle = 0x0$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(head + R"(REZIVUZUD FFDBASE\.cpp:88 VALUE m_dwFileSizeInBy = 48213$)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex(head +
                   R"(VIVURUV\.DLL CVuvodo\.cpp:97 ERROR 19 \(0x00000013\) FFD_NOT_SUPPORTED$)")))
        << lines[2];
}

// Every kind of line with the texts that need care: what follows the time and thread is fixed
// byte for byte, whatever the service does to make lines faster.
struct LineCase {
    const char* name;
    std::function<void()> log;
    std::string expected;  // the line after "YYYY-MM-DD HH:MM:SS.mmm [tid] "
};

std::vector<LineCase> LineCases() {
    return {
        {"enter", [] { LogEnter("VIVURUV.DLL", "MAIN.cpp", 429, "-----FFDCreateFile(...)"); },
         "VIVURUV.DLL MAIN.cpp:429 ENTER -----FFDCreateFile(...)"},
        {"param", [] { LogParam("VIVURUV.DLL", "MAIN.cpp", 7, "dwPos", "%lu", uint32_t{4096}); },
         "VIVURUV.DLL MAIN.cpp:7 PARAM dwPos = 4096"},
        {"value",
         [] { LogValue("REZIVUZUD", "F.cpp", 0, "m_p", "%p", static_cast<void*>(nullptr)); },
         "REZIVUZUD F.cpp:0 VALUE m_p = 0x0"},
        {"info", [] { LogInfo("VUVOVAZIRUZOD.DLL", "M.cpp", 2147483647, "DLL_PROCESS_ATTACH"); },
         "VUVOVAZIRUZOD.DLL M.cpp:2147483647 INFO DLL_PROCESS_ATTACH"},
        {"error", [] { LogError("VIVURUV.DLL", "C.cpp", 97, 19, "FFD_NOT_SUPPORTED"); },
         "VIVURUV.DLL C.cpp:97 ERROR 19 (0x00000013) FFD_NOT_SUPPORTED"},
        {"error all bits", [] { LogError("M", "C.cpp", 1, 0xC00D36C4u, "status"); },
         "M C.cpp:1 ERROR 3222091460 (0xC00D36C4) status"},
        {"error zero", [] { LogError("M", "C.cpp", 1, 0, ""); }, "M C.cpp:1 ERROR 0 (0x00000000) "},
        {"failure", [] { LogFailure("M", "F.cpp", 3, "", "Error in Open"); },
         "M F.cpp:3 FAILURE Error in Open"},
        {"failure detail", [] { LogFailure("M", "F.cpp", 3, "hr", "Error in Open"); },
         "M F.cpp:3 FAILURE Error in Open (hr)"},
        {"negative line", [] { LogInfo("M", "F.cpp", -2147483647 - 1, "x"); },
         "M F.cpp:-2147483648 INFO x"},
        {"nulls", [] { LogInfo(nullptr, nullptr, 5, nullptr); }, "(null) (null):5 INFO (null)"},
        {"null name",
         [] { LogParam("M", "F.cpp", 5, nullptr, "%s", static_cast<const char*>(nullptr)); },
         "M F.cpp:5 PARAM (null) = (null)"},
        // Control bytes anywhere in any text, early and after the first eight bytes; a tab,
        // backslashes and bytes above 0x7F stay as they are.
        {"escapes",
         [] {
             LogValue("M\n", "F\r.cpp", 1, "name\x01", "%s",
                      "C:\\rec\\a b\tc \xc3\xa9 and then\x7f\x1f\n");
         },
         "M\\n F\\r.cpp:1 VALUE name\\x01 = C:\\rec\\a b\tc \xc3\xa9 and then\\x7F\\x1F\\n"},
        {"long text", [] { LogInfo("M", "F.cpp", 1, std::string(300, 'x').append("\n").c_str()); },
         "M F.cpp:1 INFO " + std::string(300, 'x') + "\\n"},
    };
}

TEST_F(FormatTest, FileLinesOfEveryKindKeepTheirBytes) {
    Configure("Output = log.txt\nLevel = trace\n");
    for (const auto& c : LineCases()) {
        c.log();
    }
    RuzivuzFlush();
    auto lines = CallLines(dir_ / "log.txt");
    const auto cases = LineCases();
    ASSERT_EQ(lines.size(), cases.size());
    const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )");
    for (size_t i = 0; i < cases.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, head)) << lines[i];
        EXPECT_EQ(m.suffix().str(), cases[i].expected) << cases[i].name;
    }
}

// What follows "YYYY-MM-DD HH:MM:SS.mmm [tid] " in each call line of a file.
std::vector<std::string> LineTails(const std::vector<std::string>& lines) {
    const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )");
    std::vector<std::string> tails;
    for (const auto& line : lines) {
        std::smatch m;
        tails.push_back(std::regex_search(line, m, head) ? m.suffix().str() : "no head: " + line);
    }
    return tails;
}

// Numbers go straight into the file line: every count of digits, both signs and pointers of
// every length are written as printf writes them.
TEST_F(FormatTest, FileLinesWriteNumbersOfEveryLength) {
    Configure("Output = log.txt\nLevel = trace\n");
    std::vector<std::string> expected;
    auto logged = [&](std::string text) { expected.push_back("M F.cpp:1 VALUE v = " + text); };
    uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        for (uint64_t n : {power - 1, power, power + power / 2, UINT64_MAX}) {
            LogValue("M", "F.cpp", 1, "v", "%llu", n);
            logged(std::to_string(n));
            LogValue("M", "F.cpp", 1, "v", "%lld", static_cast<int64_t>(0 - n));
            logged(std::to_string(static_cast<int64_t>(0 - n)));
            const auto narrow = static_cast<uint32_t>(n);
            LogValue("M", "F.cpp", 1, "v", "%lu", narrow);
            logged(std::to_string(narrow));
            LogValue("M", "F.cpp", 1, "v", "%d", static_cast<int32_t>(narrow));
            logged(std::to_string(static_cast<int32_t>(narrow)));
        }
        power = digits < 20 ? power * 10 : power;
    }
    for (int bits = 0; bits <= 64; bits += 4) {
        const uintptr_t address = bits == 64 ? ~uintptr_t{0} : (uintptr_t{1} << bits) - 1;
        LogValue("M", "F.cpp", 1, "v", "%p", reinterpret_cast<void*>(address));
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
        logged(text);
    }
    RuzivuzFlush();
    EXPECT_EQ(LineTails(CallLines(dir_ / "log.txt")), expected);
}

// The service's own CONFIG line has the head of the LogConfigure call that caused it, byte for
// byte, including a line number above the ones the call lines use.
TEST_F(FormatTest, ConfigLineHasTheHeadOfTheCallThatConfigured) {
    const auto ini = WriteIni("Output = log.txt\nLevel = trace\n");
    LogConfigure("REZIVUZUD", "FFDBASE.cpp", 70707, ini.string().c_str());
    LogInfo("REZIVUZUD", "FFDBASE.cpp", 70707, "after");
    RuzivuzFlush();
    const auto tails = LineTails(ReadLines(dir_ / "log.txt"));
    ASSERT_EQ(tails.size(), 2u);
    const std::string head =
        "REZIVUZUD FFDBASE.cpp:70707 CONFIG settings from " + ini.string() + ": ";
    EXPECT_EQ(tails[0].substr(0, head.size()), head);
    EXPECT_EQ(tails[1], "REZIVUZUD FFDBASE.cpp:70707 INFO after");
}

// Line numbers are written from texts kept by the number: numbers that fall on the same
// place of that table (256 apart, or of both signs), one after another and back again, each
// keep their own text.
TEST_F(FormatTest, LineNumbersThatShareAPlaceKeepTheirOwnText) {
    Configure("Output = log.txt\nLevel = trace\n");
    const int32_t lines[] = {1,   257, 1,         513, -255,      1, 255,  -1,
                             255, -1,  INT32_MIN, 0,   INT32_MAX, 0, -256, 256};
    std::vector<std::string> expected;
    for (int32_t line : lines) {
        LogInfo("M", "F.cpp", line, "x");
        expected.push_back("M F.cpp:" + std::to_string(line) + " INFO x");
    }
    RuzivuzFlush();
    EXPECT_EQ(LineTails(CallLines(dir_ / "log.txt")), expected);
}

// Texts are copied a word at a time: a control byte at every place of texts of every length
// around the word sizes is still written as its escape, and a tab is still kept.
TEST_F(FormatTest, FileLinesEscapeControlBytesAtEveryPlaceOfShortTexts) {
    struct Byte {
        char byte;
        std::string written;
    };
    const Byte bytes[] = {{'\n', "\\n"}, {'\t', "\t"}, {'\x7f', "\\x7F"}, {'\x1b', "\\x1B"}};
    Configure("Output = log.txt\nLevel = trace\n");
    std::vector<std::string> expected;
    for (size_t size = 0; size <= 25; ++size) {
        const std::string plain = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, size);
        LogInfo("M", "F.cpp", 1, plain.c_str());
        expected.push_back("M F.cpp:1 INFO " + plain);
        for (const auto& b : bytes) {
            for (size_t at = 0; at < size; ++at) {
                std::string text = plain;
                text[at] = b.byte;
                LogInfo("M", "F.cpp", 1, text.c_str());
                LogValue("M", "F.cpp", 1, "v", "%s", text.c_str());
                const std::string written = plain.substr(0, at) + b.written + plain.substr(at + 1);
                expected.push_back("M F.cpp:1 INFO " + written);
                expected.push_back("M F.cpp:1 VALUE v = " + written);
            }
        }
    }
    RuzivuzFlush();
    EXPECT_EQ(LineTails(CallLines(dir_ / "log.txt")), expected);
}

// Lines of every length up to a few hundred bytes fill the buffer past the size at which it is
// written, and one line is longer than the buffer holds, most of it escaped: every byte of
// every line arrives, in order.
TEST_F(FormatTest, LinesAcrossTheBufferAndLongerThanItKeepTheirBytes) {
    Configure("Output = log.txt\nLevel = trace\n");
    std::vector<std::string> expected;
    auto burst = [&](size_t lines) {
        for (size_t i = 0; i < lines; ++i) {
            const std::string text(i * 7 % 301, static_cast<char>('a' + i % 26));
            LogValue("M", "F.cpp", static_cast<int32_t>(i), "v", "%s", text.c_str());
            expected.push_back("M F.cpp:" + std::to_string(i) + " VALUE v = " + text);
        }
    };
    burst(1000);
    std::string escaped;
    std::string text;
    for (size_t i = 0; i < 100'000; ++i) {
        text += i % 3 == 0 ? 'x' : '\x01';
        escaped += i % 3 == 0 ? "x" : "\\x01";
    }
    LogInfo("M", "F.cpp", 1, text.c_str());
    expected.push_back("M F.cpp:1 INFO " + escaped);
    burst(1000);
    RuzivuzFlush();
    EXPECT_EQ(LineTails(CallLines(dir_ / "log.txt")), expected);
}

#if defined(__unix__)
// Texts are measured as they are copied, sixteen bytes a step: a text that ends on the last
// byte of a page before one that cannot be read, in every place of a line and at every length
// around the step, is copied whole without a read of the next page (which would end the
// process), and a control byte just before that end still gets its escape.
TEST_F(FormatTest, TextsEndingAtTheEdgeOfAnUnreadablePageKeepTheirBytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const edge = static_cast<char*>(mapped) + page;
    ASSERT_EQ(mprotect(edge, page, PROT_NONE), 0);
    // The text ends with its NUL on the last readable byte.
    auto atEdge = [&](const std::string& text) {
        char* at = edge - text.size() - 1;
        text.copy(at, text.size());
        at[text.size()] = '\0';
        return static_cast<const char*>(at);
    };
    Configure("Output = log.txt\nLevel = trace\n");
    std::vector<std::string> expected;
    for (size_t size = 0; size <= 40; ++size) {
        const std::string text = std::string(size, 'a' + static_cast<char>(size % 26));
        LogInfo(atEdge(text), "F.cpp", 1, "i");
        expected.push_back(text + " F.cpp:1 INFO i");
        LogInfo("M", atEdge(text), 1, "i");
        expected.push_back("M " + text + ":1 INFO i");
        LogEnter("M", "F.cpp", 1, atEdge(text));
        expected.push_back("M F.cpp:1 ENTER " + text);
        LogValue("M", "F.cpp", 1, atEdge(text), "%u", 7u);
        expected.push_back("M F.cpp:1 VALUE " + text + " = 7");
        LogParam("M", "F.cpp", 1, "p", "%s", atEdge(text));
        expected.push_back("M F.cpp:1 PARAM p = " + text);
        LogFailure("M", "F.cpp", 1, atEdge(text), "f");
        expected.push_back(size == 0 ? "M F.cpp:1 FAILURE f"
                                     : "M F.cpp:1 FAILURE f (" + text + ")");
        if (size != 0) {
            LogError("M", "F.cpp", 1, 5, atEdge(text.substr(1) + "\n"));
            expected.push_back("M F.cpp:1 ERROR 5 (0x00000005) " + text.substr(1) + "\\n");
        }
    }
    RuzivuzFlush();
    munmap(mapped, 2 * page);
    EXPECT_EQ(LineTails(CallLines(dir_ / "log.txt")), expected);
}
#endif

// The time text of a line lies between the local times just before and just after the call.
TEST_F(FormatTest, LineTimeIsTheLocalTimeOfTheCall) {
    auto text = [](std::chrono::system_clock::time_point t) {
        std::time_t seconds = std::chrono::system_clock::to_time_t(t);
        std::tm local{};
        localtime_r(&seconds, &local);
        char stamp[32];
        size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      t - std::chrono::system_clock::from_time_t(seconds))
                      .count();
        std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(ms));
        return std::string(stamp);
    };
    Configure("Output = log.txt\nLevel = trace\n");
    std::vector<std::pair<std::string, std::string>> bounds;
    for (int i = 0; i < 50; ++i) {
        auto before = std::chrono::system_clock::now();
        LogInfo("M", "F.cpp", i, "now");
        bounds.emplace_back(text(before), text(std::chrono::system_clock::now()));
        if (i % 10 == 9) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    RuzivuzFlush();
    auto lines = CallLines(dir_ / "log.txt");
    ASSERT_EQ(lines.size(), bounds.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string stamp = lines[i].substr(0, 23);
        EXPECT_LE(bounds[i].first, stamp) << lines[i];
        EXPECT_LE(stamp, bounds[i].second) << lines[i];
    }
}

}  // namespace
}  // namespace ruzivuz_test
