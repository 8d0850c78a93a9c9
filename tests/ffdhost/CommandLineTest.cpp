// ffdhost's command line as a person and a script meet it: usage errors and their exit code,
// help and version, several files at once, a failed open that says why, and check's verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "DriverLog.h"
#include "HostRun.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using namespace ffdhost::test;
using vivuruv::test::TempDir;
using vivuruv::test::WmaDir;

namespace {

// Runs the ffdhost program with chosen arguments and checks what its caller gets: exit code,
// standard output and standard error. Inputs are the bundled recording or files made in a
// temporary folder, such as a cut copy or a text file with a media extension. Exit code 2 stands
// for a wrong command line and 1 for a file that failed, and the tests keep the two apart. The
// suites at the end call ffdhost's functions for reading failure lines directly, without starting
// the program. Output is split into lines without an extra empty one after the final newline, so
// the vector's size is the number of printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A copy of the bundled recording cut after `bytes`: its header still announces the whole
// length, its audio stops early.
fs::path Truncated(const TempDir& dir, size_t bytes) {
    const std::string whole = ReadText(FFDHOST_SAMPLE_PATH);
    const fs::path file = dir / "cut.wma";
    // substr takes at most what is there: with `bytes` at or above the recording's length the copy
    // would be whole and nothing would be damaged. The temporary stream closes the file before
    // ffdhost opens it.
    std::ofstream(file, std::ios::binary) << whole.substr(0, bytes);
    return file;
}

// The name has a recording's extension and the content is plain text, so a refusal has to come
// from the content. The name is fixed: a second call in the same folder overwrites the first file.
fs::path TextFile(const TempDir& dir) {
    const fs::path file = dir / "notes.wma";
    std::ofstream(file) << "Call the office on Monday.\n";
    return file;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    // A fragment to be found in standard error, not the whole message; for an unknown command or
    // option it is just the offending word.
    const char* message;
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Standard output must stay empty: a script that pipes it onward must not receive the usage text
// as data. The reason and the usage both go to standard error.
TEST_P(UsageErrorTest, IsExitTwoWithTheReasonAndTheUsage) {
    const HostResult result = RunHost(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: ffdhost"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// Where a row names no FILE, the complaint must still be about the fault it is named after: `bench
// --json` has to mention --json, and --from 20 with --to 10 is refused as a range before a file
// comes into play. " -1" starts with a blank, so it does not have the shape of an option and is
// judged as a number. The names become test names and must stay unique and free of blanks and
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"play"}, "play"},
        UsageCase{"AnOptionOfAnotherCommand", {"info", "-o", "x.wav"}, "-o"},
        UsageCase{"JsonForBench", {"bench", "--json"}, "--json"},
        UsageCase{"OverwriteForCat", {"cat", "-y"}, "-y"},
        UsageCase{"DecodeWithoutOutput", {"decode"}, "--output is required"},
        UsageCase{"TwoFilesToDecode", {"decode", "a.wma", "b.wma", "-o", "x.wav"}, "one FILE"},
        UsageCase{"StandardInputAsRecording", {"info", "-"}, "reads files by path"},
        UsageCase{"ZeroBlock", {"decode", "-o", "x.wav", "--block", "0"}, "--block must be"},
        UsageCase{"NegativeTime", {"cat", "--from", " -1"}, "needs a whole number"},
        UsageCase{"FromAfterTo", {"cat", "--from", "20", "--to", "10"}, "--from lies after --to"},
        UsageCase{"HelpOnNoCommand", {"help", "play"}, "no command 'play'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help can be asked for in two ways, and both must print the same text: `help` against `--help`,
// and `help decode` against `decode --help`. Only one text of each pair is then searched. A new
// command has to be added to this list and to the one in the manual page test.
TEST(HelpTest, EveryCommandHasItsHelpAndTheExitCodesAreStated) {
    const HostResult overview = RunHost({"--help"});
    ASSERT_EQ(overview.exitCode, 0) << overview.err;
    EXPECT_EQ(RunHost({"help"}).out, overview.out);
    for (const char* command : {"table", "info", "check", "decode", "cat", "bench", "help"}) {
        // The two blanks in front tie the match to the indented list of commands, so that a name
        // used within a sentence after a single blank does not count.
        EXPECT_NE(overview.out.find(std::string("  ") + command), std::string::npos) << command;
        const HostResult asOption = RunHost({command, "--help"});
        EXPECT_EQ(asOption.exitCode, 0) << command;
        EXPECT_NE(asOption.out.find(std::string("Usage: ffdhost ") + command), std::string::npos)
            << asOption.out;
        EXPECT_EQ(RunHost({"help", command}).out, asOption.out) << command;
        EXPECT_NE(asOption.out.find("Exit codes: 0 ok; 1 a file failed; 2 usage error; 130 and "
                                    "143 interrupted"),
                  std::string::npos)
            << asOption.out;
    }
}

// The manual page is written by hand: it must not fall behind the commands and options.
TEST(HelpTest, TheManualPageNamesEveryCommandAndOption) {
    const std::string page = ReadText(FFDHOST_MAN_PAGE);
    // An empty page would otherwise report each word as a separate failure.
    ASSERT_FALSE(page.empty());
    const HostResult overview = RunHost({"--help"});
    std::vector<std::string> words;
    for (const char* command : {"table", "info", "check", "decode", "cat", "bench", "help"}) {
        words.push_back(command);
        // The options are read from the help that ffdhost prints, so a new long option is looked
        // for in the manual page without a change here.
        for (const std::string& line : Lines(RunHost({command, "--help"}).out)) {
            // "  -y,--overwrite   ..." and "  --block BYTES   ...": every long option.
            static const std::regex option(R"(^  (?:-[a-z],)?--([a-z]+))");
            std::smatch match;
            // From "  -y,--overwrite   ..." the group keeps "overwrite", without dashes. The group
            // takes lower-case letters alone, so a hyphenated name would contribute just its first
            // part. "help" is left out because the list of commands already brings it in.
            if (std::regex_search(line, match, option) && match[1] != "help") {
                words.push_back(match[1]);
            }
        }
    }
    // Added by hand, as the loop above reads the help of the single commands and not that of the
    // program itself.
    for (const char* global : {"driver", "log", "version", "VIVURUV_DRIVER"}) {
        words.push_back(global);
    }
    for (const std::string& word : words) {
        // Manual pages often write a dash with a backslash before it; the words were gathered
        // without their dashes, so either spelling matches. An option shared by several commands
        // is simply looked up more than once.
        EXPECT_NE(page.find(word), std::string::npos) << word << " is not in ffdhost.1";
    }
}

// In these expressions a dot does not match a line break, so FFmpeg, the libavformat version and
// libavcodec must stand on one line in this order. The version numbers are matched by shape, three
// groups of digits, so an update of ffdhost or of FFmpeg does not break the test.
TEST(VersionTest, NamesTheVersionAndTheFfmpegTheDriverRunsOn) {
    const HostResult result = RunHost({"--version"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(^ffdhost [0-9]+\.[0-9]+\.[0-9]+)")))
        << result.out;
    // Asked of the libraries the driver loaded, with the versions FFmpeg states of itself.
    EXPECT_TRUE(std::regex_search(
        result.out, std::regex(R"(FFmpeg .*libavformat [0-9]+\.[0-9]+\.[0-9]+.*libavcodec)")))
        << result.out;
}

TEST(FileArgumentTest, DoubleDashEndsTheOptions) {
    TempDir dir;
    fs::copy_file(FFDHOST_SAMPLE_PATH, dir / "-y.wma");
    RunOptions options;
    // The file has to be named relative to its own folder: an absolute path starts with a slash,
    // and the leading dash that could be mistaken for -y would never be met.
    options.workingDirectory = dir.path();
    const HostResult result = RunHost({"info", "--", "-y.wma"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("name:        -y.wma"), std::string::npos) << result.out;
    // The recording named after the options of a single-file command, as run.sh names it.
    const HostResult decode = RunHost({"decode", "-o", "out.wav", "--", "-y.wma"}, options);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
}

// Standard output is the very file being read, as with `cat in.wma >> in.wma` in a shell. ffdhost
// must notice that both are one file and refuse before the first byte of audio. That counts as a
// failed file, exit code 1, not as a usage error.
TEST(CatTest, NeverWritesIntoTheRecording) {
    TempDir dir;
    const fs::path input = dir / "in.wma";
    fs::copy_file(FFDHOST_SAMPLE_PATH, input);
    const std::string recording = ReadText(input);
    RunOptions options;
    options.standardOutput = input;
    // Appending matters: opening the file for plain writing would empty it before ffdhost started,
    // and there would be no recording left to compare.
    options.appendStandardOutput = true;
    const HostResult result = RunHost({"cat", input.string()}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("itself; refusing"), std::string::npos) << result.err;
    // The whole content is compared, so a single appended byte would fail.
    EXPECT_EQ(ReadText(input), recording);
}

// The bad file stands between two good ones, so the second block proves that the run goes on after
// a failure. Eight lines for each described file and one blank line between them make 2 * 8 + 1 =
// 17 newlines; the failed file adds none to standard output.
TEST(InfoTest, SeveralFilesAreDescribedEachAndOneFailureFailsTheRun) {
    TempDir dir;
    const std::string good = FFDHOST_SAMPLE_PATH;
    const std::string bad = TextFile(dir).string();

    const HostResult text = RunHost({"info", good, bad, good});
    EXPECT_EQ(text.exitCode, 1);
    // Two blocks one blank line apart on stdout; the failure on stderr alone.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2 * 8 + 1) << text.out;
    EXPECT_NE(text.out.find("\n\nfile:"), std::string::npos) << text.out;
    EXPECT_EQ(Lines(text.err).size(), 1u) << text.err;
    // The reader's stream beside the PCM the host sees.
    EXPECT_NE(text.out.find("stream:      1 channel, 16000 Hz"), std::string::npos) << text.out;

    const HostResult json = RunHost({"info", "--json", good, bad});
    EXPECT_EQ(json.exitCode, 1);
    const auto lines = Lines(json.out);
    // With --json there is one line for each file in the order given, and the failed one is among
    // them as an error object. Text mode sends that failure to standard error instead.
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_NE(lines[0].find("\"sample_rate\": 16000"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"source_channels\": 1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"error\": {\"code\": 32, \"name\": \"FFD_INTERNAL_ERROR\""),
              std::string::npos)
        << lines[1];

    // The same file twice succeeds, so the exit code 1 above comes from the bad file and not from
    // there being several.
    EXPECT_EQ(RunHost({"info", good, good}).exitCode, 0);
}

// A failed open is one line: the file, the reason in words, the driver's code.
struct OpenCase {
    const char* name;
    // A function and not a path, because the temporary folder does not exist until the test runs.
    std::function<fs::path(const TempDir&)> file;  // empty path: the case cannot run here
    const char* reason;
    // Name and number separated by one blank; the JSON check splits it there.
    const char* code = "FFD_INTERNAL_ERROR 32";
};

class OpenFailureTest : public ::testing::TestWithParam<OpenCase> {};

// The same failure must read alike from three commands. The whole stream is compared, not
// searched, so an extra line such as a library's own message fails too. For check the failure is a
// verdict and goes to standard output; info and decode report it on standard error.
TEST_P(OpenFailureTest, SaysWhyInOneLine) {
    TempDir dir;
    const fs::path file = GetParam().file(dir);
    if (file.empty()) {
        GTEST_SKIP() << "the folder of real recordings is absent (set VIVURUV_WMA_DIR)";
    }
    const std::string expected =
        file.string() + ": cannot open: " + GetParam().reason + " (" + GetParam().code + ")\n";
    for (const char* command : {"info", "decode", "check"}) {
        std::vector<std::string> arguments{command, file.string()};
        // Without -o decode would stop with a usage error, exit code 2, before it tried to open
        // the file.
        if (std::string(command) == "decode") {
            arguments.insert(arguments.end(), {"-o", (dir / "out.wav").string()});
        }
        const HostResult result = RunHost(arguments);
        EXPECT_EQ(result.exitCode, 1) << command;
        if (std::string(command) == "check") {
            EXPECT_EQ(result.out, expected) << command;
        } else {
            EXPECT_EQ(result.err, expected) << command;
        }
    }
    // A decode that could not open its input must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    const HostResult json = RunHost({"info", "--json", file.string()});
    const std::string code = GetParam().code;
    // "FFD_INVALID_PATH 1" becomes the name "FFD_INVALID_PATH" and the number "1", which the JSON
    // holds in separate fields.
    const std::string name = code.substr(0, code.find(' '));
    const std::string number = code.substr(code.find(' ') + 1);
    EXPECT_NE(json.out.find("\"error\": {\"code\": " + number + ", \"name\": \"" + name +
                            "\", \"reason\": \"" + GetParam().reason + "\""),
              std::string::npos)
        << json.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(OpenCase{"Drm",
                               [](const TempDir&) {
                                   // The empty path makes the test skip instead of fail on a
                                   // machine without the folder of real recordings.
                                   return WmaDir().empty()
                                              ? fs::path()
                                              : WmaDir() / "audioscan_drm_rhapsody.wma";
                               },
                               "protected by DRM"},
                      OpenCase{"TextFile", [](const TempDir& dir) { return TextFile(dir); },
                               "not a supported media file"},
                      OpenCase{"MissingFile", [](const TempDir& dir) { return dir / "absent.wma"; },
                               "the system cannot find the file specified"},
                      OpenCase{"Folder", [](const TempDir& dir) { return dir.path(); },
                               "it is a folder", "FFD_INVALID_PATH 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// at(0) throws on empty output, so a silent run fails the test instead of reading past the vector.
TEST(CheckTest, AWholeRecordingIsOk) {
    const HostResult result = RunHost({"check", FFDHOST_SAMPLE_PATH});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out).at(0), std::string(FFDHOST_SAMPLE_PATH) + ": ok") << result.out;
    EXPECT_NE(result.out.find("seeks:     9 of 9 landed and read"), std::string::npos)
        << result.out;
}

TEST(CheckTest, ACutRecordingIsDamagedAndSaysWhereTheAudioEnds) {
    TempDir dir;
    const fs::path cut = Truncated(dir, 40000);
    const HostResult text = RunHost({"check", cut.string()});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(std::regex_search(
        text.out,
        std::regex(cut.string() + R"(: damaged: the audio ends at [0-9.]+ s of [0-9.]+ s; )"
                                  R"(the remaining [0-9.]+ s \([0-9]+%\) read as silence)")))
        << text.out;

    // The damaged file comes first and the whole one second: each keeps its own verdict, while the
    // exit code reports that at least one failed.
    const HostResult json = RunHost({"check", "--json", cut.string(), FFDHOST_SAMPLE_PATH});
    EXPECT_EQ(json.exitCode, 1);
    const auto lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    // The match points into lines[0] and copies nothing, so `lines` has to stay alive and
    // unchanged while the groups are read.
    std::smatch audio;
    ASSERT_TRUE(std::regex_search(
        lines[0], audio,
        std::regex(R"("announced_bytes": ([0-9]+), .*"audio_bytes": ([0-9]+), .*"silence_bytes": )"
                   R"(([0-9]+), .*"silence_from_byte": ([0-9]+))")))
        << lines[0];
    // Real audio and silence make up the announced length, and the silence starts where the
    // real audio ends.
    const uint64_t announced = std::stoull(audio[1]);
    // With 1000 bytes announced and 600 of real audio, for example, silence_bytes must be 400 and
    // silence_from_byte 600.
    const uint64_t real = std::stoull(audio[2]);
    EXPECT_EQ(real + std::stoull(audio[3]), announced);
    EXPECT_EQ(audio[2], audio[4]);
    // The sum would also hold for a whole recording with no silence; this shows that the cut
    // really cost audio.
    EXPECT_LT(real, announced);
    EXPECT_NE(lines[0].find("\"verdict\": \"damaged\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"verdict\": \"ok\""), std::string::npos);
}

// Where ffdhost looks for the driver: --driver, VIVURUV_DRIVER, beside the program, ../lib/
// beside it (under the plain name or the SONAME an installed runtime has), the build's own.
struct LookupCase {
    const char* name;
    std::vector<const char*> installed;  // copies of the driver, relative to the install root
    bool environment;                    // VIVURUV_DRIVER names root/env/libvivuruv.so
    bool option;                         // --driver names root/option/libvivuruv.so
    const char* found;                   // relative to the root; empty: the build's own
};

class DriverLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Builds a small install tree with its own copy of the program, so "beside the program" and
// "../lib" lead into the temporary folder and not to the build. --version prints the path of the
// driver it loaded, and that line is compared.
TEST_P(DriverLookupTest, FindsTheDriverInOrder) {
    const LookupCase& c = GetParam();
    TempDir root;
    fs::create_directories(root / "bin");
    fs::copy_file(FFDHOST_PATH, root / "bin" / "ffdhost");
    // create_directories accepts a folder that is already there, such as bin, but copy_file throws
    // if the target file exists: place each path once.
    auto place = [&](const std::string& relative) {
        fs::create_directories((root / relative).parent_path());
        fs::copy_file(VIVURUV_DRIVER_PATH, root / relative);
    };
    for (const char* relative : c.installed) {
        place(relative);
    }
    RunOptions options;
    // Given in every case, so that a value from the tester's own environment does not decide the
    // lookup.
    options.extraEnvironment["VIVURUV_DRIVER"] = "";
    if (c.environment) {
        place("env/libvivuruv.so");
        options.extraEnvironment["VIVURUV_DRIVER"] = (root / "env/libvivuruv.so").string();
    }
    std::vector<std::string> arguments{"--version"};
    if (c.option) {
        place("option/libvivuruv.so");
        // --driver belongs to the program and not to a command, so it goes in front of the other
        // arguments.
        arguments.insert(arguments.begin(), {"--driver", (root / "option/libvivuruv.so").string()});
    }
    // The copy of ffdhost runs from the install root's bin folder.
    options.program = root / "bin" / "ffdhost";
    const HostResult result = RunHost(arguments, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string expected =
        *c.found == '\0' ? std::string(VIVURUV_DRIVER_PATH) : (root / c.found).string();
    // The line break closes the comparison, so a longer path that merely begins with the expected
    // one does not pass.
    EXPECT_NE(result.out.find("driver: " + expected + "\n"), std::string::npos) << result.out;
}

// Higher places are tested with lower ones filled as well: OptionFirst has a driver in option, env
// and bin, and BesideTheProgram has one in bin and lib. Each row thus proves precedence and not
// just that the driver is found. UnderItsSoname offers only the SONAME, so the plain name cannot
// answer for it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DriverLookupTest,
    ::testing::Values(
        LookupCase{"OptionFirst", {"bin/libvivuruv.so"}, true, true, "option/libvivuruv.so"},
        LookupCase{
            "EnvironmentBeforeInstalled", {"bin/libvivuruv.so"}, true, false, "env/libvivuruv.so"},
        LookupCase{"BesideTheProgram",
                   {"bin/libvivuruv.so", "lib/libvivuruv.so"},
                   false,
                   false,
                   "bin/libvivuruv.so"},
        LookupCase{"InTheLibraryFolder", {"lib/libvivuruv.so"}, false, false, "lib/libvivuruv.so"},
        LookupCase{"UnderItsSoname",
                   {"lib/" VIVURUV_DRIVER_SONAME},
                   false,
                   false,
                   "lib/" VIVURUV_DRIVER_SONAME},
        LookupCase{"TheBuildsOwnLast", {}, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the driver's failure lines as ffdhost reads them ----------------------------------------

struct FailureLineCase {
    const char* name;
    const char* line;
    // When false, the line must give no result at all, and the two fields below are not compared.
    bool parsed;
    uint32_t status;
    const char* text;
};

class ReaderFailureTest : public ::testing::TestWithParam<FailureLineCase> {};

TEST_P(ReaderFailureTest, ParsesStatusAndText) {
    const auto failure = ffdhost::ParseReaderFailure(GetParam().line);
    ASSERT_EQ(failure.has_value(), GetParam().parsed);
    if (failure) {
        EXPECT_EQ(failure->status, GetParam().status);
        EXPECT_EQ(failure->text, GetParam().text);
    }
}

// The text begins after the colon that follows the failed call. The first row's call holds inner
// parentheses, c_str() and put(), so ending the call at the first closing one would cut it in the
// middle. A call without text still parses, with an empty text, whereas a status of four digits
// instead of eight is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderFailureTest,
    ::testing::Values(
        FailureLineCase{"CallWithText",
                        "MediaFoundationOperations.cpp(181): failure 0xC00D3700 in "
                        "MFCreateSourceReaderFromURL(SourceFilePath_->c_str(), nullptr, "
                        "SourceReader_.put()): The file is protected by DRM",
                        true, 0xC00D3700, "The file is protected by DRM"},
        // A driver whose failure strings carry no text: the status alone.
        FailureLineCase{"CallWithoutText",
                        "MediaFoundationOperations.cpp(181): failure 0x80070002 in "
                        "MFCreateSourceReaderFromURL(a, b)",
                        true, 0x80070002, ""},
        FailureLineCase{"PlainNameWithText",
                        "MediaFoundationOperations.cpp(227): failure 0x80070005 in sizeStatus: "
                        "Access is denied",
                        true, 0x80070005, "Access is denied"},
        FailureLineCase{"NotAFailureString",
                        "Error in MediaFoundationOperations::MFSourceFile::Open", false, 0, ""},
        FailureLineCase{"ShortStatus", "x.cpp(1): failure 0xC00D in f()", false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason is printed after "cannot open: ", so the first message loses "The file is " and the
// second only its capital T. The open failure cases above expect these same two wordings from the
// running program.
TEST(ReasonTest, MessagesAreWordedToFollowCannotOpen) {
    EXPECT_EQ(ffdhost::ReasonFromMessage("The file is protected by DRM"), "protected by DRM");
    EXPECT_EQ(ffdhost::ReasonFromMessage("The system cannot find the file specified"),
              "the system cannot find the file specified");
    // A name keeps its capital.
    EXPECT_EQ(ffdhost::ReasonFromMessage("Media Foundation platform is not initialized"),
              "Media Foundation platform is not initialized");
}

}  // namespace
