// The INI file LogConfigure names: destination, level, modules, the tolerance of its syntax,
// reading it again, and the RUZIVUZ_INI override.
#include <algorithm>
#include <fstream>
#include <utility>

#include "LogTesting.h"

namespace ruzivuz_test {
namespace {

// KindsIn reads what was written and WantedKinds what the service announces; both give the same
// comma-separated text, so one expected string serves for either.
class SettingsTest : public LogTest {
  protected:
    // One line of every kind from the given module; the texts name the kind.
    static void LogEveryKind(const char* module = "VIVURUV.DLL") {
        LogEnter(module, "S.cpp", 1, "enter-line");
        LogParam(module, "S.cpp", 2, "param-line", "%d", int32_t{1});
        LogValue(module, "S.cpp", 3, "value-line", "%d", int32_t{2});
        LogInfo(module, "S.cpp", 4, "info-line");
        LogError(module, "S.cpp", 5, 32, "error-line");
        LogFailure(module, "S.cpp", 6, "", "failure-line");
        RuzivuzFlush();
    }

    static bool Contains(const std::vector<std::string>& lines, std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    // The kinds found in a file, in the order LogEveryKind writes them.
    static std::string KindsIn(const std::filesystem::path& file) {
        auto lines = CallLines(file);
        std::string kinds;
        // The order comes from this list, not from the file, and a kind counts once however often
        // it was written. With Level = error the file holds error-line and failure-line, which
        // gives "error,failure".
        for (const char* kind : {"enter", "param", "value", "info", "error", "failure"}) {
            if (Contains(lines, std::string(kind) + "-line")) {
                // A comma goes in front of every name but the first, so no kind at all gives the
                // empty text that Level = off expects.
                kinds += kinds.empty() ? "" : ",";
                kinds += kind;
            }
        }
        return kinds;
    }

    // The kinds the service says it wants (RuzivuzWantedKinds), in the same form.
    static std::string WantedKinds() {
        // The word is shared with the service, so it is read atomically; relaxed order is enough
        // because no other data is read on the strength of it.
        const uint32_t word = __atomic_load_n(RuzivuzWantedKinds(), __ATOMIC_RELAXED);
        std::string kinds;
        const std::pair<RuzivuzKind, const char*> names[] = {
            {RUZIVUZ_ENTER, "enter"}, {RUZIVUZ_PARAM, "param"}, {RUZIVUZ_VALUE, "value"},
            {RUZIVUZ_INFO, "info"},   {RUZIVUZ_ERROR, "error"}, {RUZIVUZ_FAILURE, "failure"}};
        for (const auto& [kind, name] : names) {
            // A kind's enum value is its bit position: if only the bits numbered RUZIVUZ_ERROR and
            // RUZIVUZ_FAILURE are set, the result is "error,failure".
            if ((word >> kind) & 1u) {
                kinds += kinds.empty() ? "" : ",";
                kinds += name;
            }
        }
        return kinds;
    }
};

TEST_F(SettingsTest, OutputFileIsAppendedTo) {
    {
        // The inner block closes the stream, so the old line is in the file before the service
        // opens it.
        std::ofstream old(dir_ / "log.txt");
        old << "an earlier session\n";
    }
    Configure("Output = log.txt\n");
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "this session");
    RuzivuzFlush();
    auto lines = ReadLines(dir_ / "log.txt");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "an earlier session");
    EXPECT_NE(lines.back().find("INFO this session"), std::string::npos) << lines.back();
}

TEST_F(SettingsTest, OutputStderr) {
    ::testing::internal::CaptureStderr();
    Configure("Output = StdErr\n");
    LogError("VIVURUV.DLL", "S.cpp", 7, 2, "to the console");
    // Turns the output off before the capture ends, so the service no longer writes to stderr once
    // it is restored.
    ResetLogging();
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("VIVURUV.DLL S.cpp:7 ERROR 2 (0x00000002) to the console\n"),
              std::string::npos)
        << captured;
}

struct LevelCase {
    const char* level;
    const char* kinds;
};

class LevelTest : public SettingsTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, LevelLetsThroughItsKinds) {
    Configure(std::string("Output = log.txt\nLevel = ") + GetParam().level + "\n");
    LogEveryKind();
    EXPECT_EQ(KindsIn(dir_ / "log.txt"), GetParam().kinds);
}

// A caller that skips the calls the word does not name must lose no line that would be written.
TEST_P(LevelTest, WantedKindsAreTheKindsWritten) {
    Configure(std::string("Output = log.txt\nLevel = ") + GetParam().level + "\n");
    EXPECT_EQ(WantedKinds(), GetParam().kinds);
}

// GoogleTest needs a non-empty name for each case, so the empty level is called missing, though
// its INI does have a Level line, with nothing after the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelTest,
    ::testing::Values(LevelCase{"error", "error,failure"}, LevelCase{"INFO", "info,error,failure"},
                      LevelCase{"trace", "enter,param,value,info,error,failure"},
                      LevelCase{"off", ""},
                      // A typo must not hide the trace someone asked for.
                      LevelCase{"verbose", "enter,param,value,info,error,failure"},
                      LevelCase{"", "enter,param,value,info,error,failure"}),
    [](const auto& info) { return std::string(*info.param.level ? info.param.level : "missing"); });

// Every kind while a callback is registered, whatever the output; without output nothing.
TEST_F(SettingsTest, WantedKindsFollowTheOutputAndTheCallback) {
    const std::string every = "enter,param,value,info,error,failure";
    EXPECT_EQ(WantedKinds(), "");
    Configure("Level = trace\n");  // no Output: nothing is written
    EXPECT_EQ(WantedKinds(), "");
    Configure("Output = log.txt\nLevel = off\n");
    {
        // The callback is registered only inside this block; the destructor removes it, and the
        // word must drop back to nothing because Level is still off.
        Recorder recorder;
        EXPECT_EQ(WantedKinds(), every);
    }
    EXPECT_EQ(WantedKinds(), "");
    Configure("Output = log.txt\nLevel = error\n");
    EXPECT_EQ(WantedKinds(), "error,failure");
    // An INI that cannot be read must also clear the kinds left by the error level just set.
    LogConfigure("TEST", "S.cpp", 1, (dir_ / "absent.ini").string().c_str());
    EXPECT_EQ(WantedKinds(), "");
}

TEST_F(SettingsTest, UnknownLevelIsReportedInTheSettingsLine) {
    Configure("Output = log.txt\nLevel = verbose\n");
    RuzivuzFlush();
    auto lines = ReadLines(dir_ / "log.txt");
    // No call was logged, so the one line is the settings line, and the complaint about the level
    // has to be part of it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CONFIG settings from "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("unknown Level \"verbose\""), std::string::npos) << lines[0];
}

TEST_F(SettingsTest, ModulesFilterIgnoresCase) {
    // Both names differ in case from those logged below, and the blanks around the comma must not
    // become part of a name.
    Configure("Output = log.txt\nModules = rezivuzud , VIVURUV.dll\n");
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "from the driver");
    LogInfo("REZIVUZUD", "S.cpp", 1, "from the base");
    LogInfo("VUVOVAZIRUZOD.DLL", "S.cpp", 1, "from the reader");
    RuzivuzFlush();
    auto lines = CallLines(dir_ / "log.txt");
    EXPECT_TRUE(Contains(lines, "from the driver"));
    EXPECT_TRUE(Contains(lines, "from the base"));
    EXPECT_FALSE(Contains(lines, "from the reader"));
}

TEST_F(SettingsTest, ModulesStarTakesEveryModule) {
    Configure("Output = log.txt\nModules = *\n");
    LogInfo("VUVOVAZIRUZOD.DLL", "S.cpp", 1, "from the reader");
    RuzivuzFlush();
    EXPECT_TRUE(Contains(CallLines(dir_ / "log.txt"), "from the reader"));
}

TEST_F(SettingsTest, NoReadableIniWritesNothing) {
    ::testing::internal::CaptureStderr();
    LogConfigure("TEST", "S.cpp", 1, (dir_ / "absent.ini").string().c_str());
    LogEveryKind();
    LogConfigure("TEST", "S.cpp", 1, dir_.path().string().c_str());  // a folder, not a file
    LogEveryKind();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // This test never writes an INI, so the folder starts empty and anything in it now would be a
    // file the service made.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(SettingsTest, IniWithoutOutputWritesNothing) {
    ::testing::internal::CaptureStderr();
    // The only Output stands behind a semicolon and is a comment, so the level alone must not open
    // a destination.
    Configure("Level = trace\n; Output = log.txt\n");
    LogEveryKind();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "log.txt"));
}

// A driver object configures the service on every open; a changed file takes effect then, and
// an INI that has gone away switches the output off.
TEST_F(SettingsTest, EveryLogConfigureReadsTheIniAgain) {
    auto ini = WriteIni("Output = first.txt\nLevel = error\n");
    ConfigureIni(ini);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "info while error");
    // Same name, so the file is replaced and only its content changes; the service must not go by
    // the path alone.
    WriteIni("Output = second.txt\nLevel = info\n");
    ConfigureIni(ini);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "info while info");
    std::filesystem::remove(ini);
    ConfigureIni(ini);
    LogError("VIVURUV.DLL", "S.cpp", 1, 1, "after the INI is gone");
    RuzivuzFlush();
    auto first = CallLines(dir_ / "first.txt");
    auto second = CallLines(dir_ / "second.txt");
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("info while info"), std::string::npos);
    // The notice about the missing INI goes to the output still open from the last settings, while
    // the error logged after it does not, as the size of 1 above shows.
    EXPECT_NE(ReadLines(dir_ / "second.txt").back().find("cannot be read"), std::string::npos);
}

// Someone clears the log between two opens: the next LogConfigure starts a new file.
TEST_F(SettingsTest, DeletedOutputFileIsCreatedAgainAtTheNextLogConfigure) {
    auto ini = WriteIni("Output = log.txt\n");
    ConfigureIni(ini);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "before");
    RuzivuzFlush();
    // On POSIX an open file can be removed and still take lines that nobody can find by name, so
    // the next LogConfigure has to open the path anew.
    std::filesystem::remove(dir_ / "log.txt");
    ConfigureIni(ini);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "after");
    RuzivuzFlush();
    auto lines = CallLines(dir_ / "log.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("INFO after"), std::string::npos) << lines[0];
}

TEST_F(SettingsTest, NullPathKeepsTheSettings) {
    Configure("Output = log.txt\n");
    LogConfigure("VIVURUV.DLL", "S.cpp", 1, nullptr);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "still written");
    RuzivuzFlush();
    EXPECT_TRUE(Contains(CallLines(dir_ / "log.txt"), "still written"));
}

TEST_F(SettingsTest, EnvironmentIniIsUsedInsteadOfThePathHandedIn) {
    auto handedIn = WriteIni("Output = handed.txt\n", "handed.ini");
    auto fromEnvironment = WriteIni("Output = env.txt\n", "env.ini");
    SetEnv("RUZIVUZ_INI", fromEnvironment.string().c_str());
    ConfigureIni(handedIn);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "handed a path");
    ConfigureIni(dir_ / "absent.ini");
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "handed a missing path");
    ResetLogging();  // clears RUZIVUZ_INI, so that no other test inherits it
    Configure("Output = log.txt\n");
    SetEnv("RUZIVUZ_INI", fromEnvironment.string().c_str());
    // Null would keep log.txt, but with the variable set it reads env.ini again; hence no call
    // line in log.txt below.
    LogConfigure("VIVURUV.DLL", "S.cpp", 1, nullptr);
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "handed null");
    RuzivuzFlush();
    auto env = CallLines(dir_ / "env.txt");
    EXPECT_TRUE(Contains(env, "handed a path"));
    EXPECT_TRUE(Contains(env, "handed a missing path"));
    EXPECT_TRUE(Contains(env, "handed null"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "handed.txt"));
    EXPECT_TRUE(CallLines(dir_ / "log.txt").empty());
}

// What editors and people put into INI files: a byte-order mark, comments of both kinds,
// blanks, any case, quotes, and the same keys in other sections.
TEST_F(SettingsTest, ParsingIsTolerant) {
    auto ini = dir_ / "messy.ini";
    {
        // Binary mode keeps the \r\n pairs as written on every platform.
        std::ofstream out(ini, std::ios::binary);
        out << "\xEF\xBB\xBF; written by hand\r\n"
               "[OTHER]\r\n"
               "Output = wrong.txt\r\n"
               "Level = trace\r\n"
               "\r\n"
               "  [ ruzivuz ]  \r\n"
               "# the destination\r\n"
               "  oUtPuT   =   \"with #hash.txt\"   ; quoted, so the # stays\r\n"
               "LEVEL=Info # errors and info\r\n"
               "modules =REZIVUZUD ; not a module\r\n"
               "not a setting line\r\n"
               "Colour = blue\r\n"
               "[LATER]\r\n"
               "Modules = *\r\n";
    }
    ConfigureIni(ini);
    LogInfo("REZIVUZUD", "S.cpp", 1, "base info");
    LogEnter("REZIVUZUD", "S.cpp", 1, "base enter");
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "driver info");
    RuzivuzFlush();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "wrong.txt"));
    auto lines = CallLines(dir_ / "with #hash.txt");
    // Of the three calls only the first passes: Level Info drops the enter line, and Modules names
    // REZIVUZUD alone, so the driver line is dropped too. Had the Modules line of [LATER] counted,
    // the driver line would be here, and Output from [OTHER] would have made wrong.txt.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("REZIVUZUD S.cpp:1 INFO base info"), std::string::npos) << lines[0];
}

TEST_F(SettingsTest, RelativeOutputIsBesideTheIni) {
    // WriteIni opens a stream, which does not create folders, so conf has to exist first.
    std::filesystem::create_directory(dir_ / "conf");
    ConfigureIni(WriteIni("Output = logs.txt\n", "conf/log.ini"));
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "beside");
    RuzivuzFlush();
    EXPECT_TRUE(Contains(CallLines(dir_ / "conf" / "logs.txt"), "beside"));
}

TEST_F(SettingsTest, UnopenableOutputFileIsReportedAndWritesNothing) {
    ::testing::internal::CaptureStderr();
    Configure("Output = no/such/folder/log.txt\n");
    LogError("VIVURUV.DLL", "S.cpp", 1, 1, "nowhere to go");
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("cannot be opened"), std::string::npos) << captured;
    // The report of the failed open goes to stderr, but stderr does not become a substitute for
    // the file: the logged error must not show up there.
    EXPECT_EQ(captured.find("nowhere to go"), std::string::npos) << captured;
}

// One call stays one line in the file even when its text holds line breaks.
TEST_F(SettingsTest, ControlCharactersAreEscapedInTheFile) {
    Configure("Output = log.txt\n");
    LogInfo("VIVURUV.DLL", "S.cpp", 1, "first\r\nsecond\x01");
    RuzivuzFlush();
    auto lines = CallLines(dir_ / "log.txt");
    ASSERT_EQ(lines.size(), 1u);
    // The doubled backslashes stand for single ones in the file: a carriage return comes out as
    // the two characters \r, and the byte 1 as the four characters \x01.
    EXPECT_NE(lines[0].find("INFO first\\r\\nsecond\\x01"), std::string::npos) << lines[0];
}

// Lines buffered at exit reach the file although nothing flushed them and the library was
// never unloaded.
TEST_F(SettingsTest, BufferedLinesAreWrittenAtExit) {
    auto ini = WriteIni("Output = log.txt\n");
    // The statement runs in a child process, so std::exit does not end the test program.
    // LogConfigure is inside because the child needs the output open itself. std::exit runs exit
    // handlers and static destructors but does not unwind the stack, so neither TearDown nor
    // ResetLogging runs in the child to write the lines out; the parent then reads the file.
    EXPECT_EXIT(
        {
            LogConfigure("TEST", "S.cpp", 1, ini.string().c_str());
            LogInfo("VIVURUV.DLL", "S.cpp", 1, "last words");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(Contains(CallLines(dir_ / "log.txt"), "last words"));
}

}  // namespace
}  // namespace ruzivuz_test
