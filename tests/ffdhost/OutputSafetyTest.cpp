// ffdhost writes only what it was asked to write: each kind of output named with -o, as root
// and as an unprivileged user, and interruptions that must leave nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "HostRun.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using namespace ffdhost::test;
using vivuruv::test::TempDir;

namespace {

// kRoot starts ffdhost directly, as the user that runs the tests. kNobody goes through setpriv,
// which needs root, so those runs are skipped otherwise.
enum class User { kRoot, kNobody };

// The folder a case runs in, with a copy of the bundled recording as its input.
struct Fixture {
    fs::path dir;
    fs::path input;
    RunOptions run;
    // Must be joined before the fixture goes away, since destroying a joinable std::thread
    // terminates the program. Until the join, fifoBytes belongs to this thread.
    std::thread fifoReader;
    std::string fifoBytes;
};

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Expects a 44-byte header with the data size at offset 40, and a file that ends exactly where
// that size says: a size of 100 needs 144 bytes in all. A size of zero fails, so a header without
// audio does not pass. The size is taken in the machine's byte order, which is the file's on a
// little-endian host.
bool IsCompleteWav(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return false;
    }
    uint32_t dataSize = 0;
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    return dataSize > 0 && bytes.size() == 44 + size_t{dataSize};
}

// stat follows symlinks, so a link reports its target's mode. A missing file gives 0, which is
// neither a device nor a FIFO to the checks below.
mode_t ModeOf(const fs::path& file) {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? status.st_mode : 0;
}

// Looks at the link itself, so a dangling link still counts; a path that does not exist gives
// false.
bool IsSymlink(const fs::path& file) {
    std::error_code error;
    return fs::is_symlink(file, error);
}

struct Expected {
    int exitCode;
    const char* message;  // in the error output; empty for a success
};

// The test calls prepare, hands the folder to the chosen user, runs ffdhost with -o and the
// options, compares the result with the Expected for that user, and calls verify last.
struct OutputCase {
    const char* name;
    // Makes what the case needs in the fixture and returns the value of -o.
    std::function<std::string(Fixture&)> prepare;
    std::vector<std::string> options;  // besides -o
    Expected asRoot;
    Expected asNobody;
    std::function<void(Fixture&, User)> verify;
    bool failsWhileWriting = false;  // refused only once decoding has begun
};

void ExpectWavAt(const fs::path& file) {
    EXPECT_TRUE(IsCompleteWav(ReadText(file))) << file << " holds no complete WAV";
}

const std::vector<OutputCase>& Cases() {
    static const std::vector<OutputCase> cases{
        {"NewFile",
         [](Fixture& f) { return (f.dir / "out.wav").string(); },
         {},
         {0, ""},
         {0, ""},
         [](Fixture& f, User) { ExpectWavAt(f.dir / "out.wav"); }},
        {"ExistingFileWithoutOverwrite",
         [](Fixture& f) {
             WriteText(f.dir / "out.wav", "keep");
             return (f.dir / "out.wav").string();
         },
         {},
         {1, "exists; add -y"},
         {1, "exists; add -y"},
         [](Fixture& f, User) { EXPECT_EQ(ReadText(f.dir / "out.wav"), "keep"); }},
        {"ExistingFileWithOverwrite",
         [](Fixture& f) {
             WriteText(f.dir / "out.wav", "keep");
             // Under the common umask of 022 a new file would usually get 0644, so 0640 lets
             // verify notice an overwrite that lost the old file's mode.
             fs::permissions(f.dir / "out.wav", fs::perms(0640));
             return (f.dir / "out.wav").string();
         },
         {"-y"},
         {0, ""},
         {0, ""},
         [](Fixture& f, User) {
             ExpectWavAt(f.dir / "out.wav");
             EXPECT_EQ(ModeOf(f.dir / "out.wav") & 07777, 0640u);
         }},
        {"ReadOnlyFileWithOverwrite",
         [](Fixture& f) {
             WriteText(f.dir / "out.wav", "keep");
             // Root is not held back by permission bits. Nobody owns the file after GiveTo, but
             // ownership does not stand in for the missing write bit, and the refusal is expected
             // even though the folder would let its owner replace the file.
             fs::permissions(f.dir / "out.wav", fs::perms(0444));
             return (f.dir / "out.wav").string();
         },
         {"--overwrite"},
         {0, ""},
         {1, "Permission denied"},
         [](Fixture& f, User user) {
             if (user == User::kRoot) {
                 ExpectWavAt(f.dir / "out.wav");
             } else {
                 EXPECT_EQ(ReadText(f.dir / "out.wav"), "keep");
             }
             EXPECT_EQ(ModeOf(f.dir / "out.wav") & 07777, 0444u);
         }},
        {"NewFileInAReadOnlyFolder",
         [](Fixture& f) {
             fs::create_directory(f.dir / "locked");
             // GiveTo makes nobody the owner of this folder too, yet without the write bit no file
             // can be created in it. Root can still write there.
             fs::permissions(f.dir / "locked", fs::perms(0555));
             return (f.dir / "locked" / "out.wav").string();
         },
         {},
         {0, ""},
         {1, "cannot write in the folder"},
         [](Fixture& f, User user) {
             EXPECT_EQ(fs::exists(f.dir / "locked" / "out.wav"), user == User::kRoot);
         }},
        {"DevNull",
         [](Fixture&) { return std::string("/dev/null"); },
         {},
         {0, ""},
         {0, ""},
         [](Fixture&, User) { EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null"))); }},
        {"DevFull",
         [](Fixture&) { return std::string("/dev/full"); },
         {},
         {1, "No space left on device"},
         {1, "No space left on device"},
         [](Fixture&, User) { EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full"))); },
         true},
        {"Fifo",
         [](Fixture& f) {
             const fs::path fifo = f.dir / "pipe";
             mkfifo(fifo.c_str(), 0666);
             // Opening a FIFO for reading blocks until a writer opens it, hence a thread that
             // starts before ffdhost does. The path is captured by value because the local ends
             // with this function, while the fixture outlives the thread.
             f.fifoReader = std::thread([&f, fifo] { f.fifoBytes = ReadText(fifo); });
             return fifo.string();
         },
         {},
         {0, ""},
         {0, ""},
         [](Fixture& f, User) {
             EXPECT_TRUE(S_ISFIFO(ModeOf(f.dir / "pipe")));
             EXPECT_TRUE(IsCompleteWav(f.fifoBytes));
         }},
        {"SymlinkToAFileWithOverwrite",
         [](Fixture& f) {
             WriteText(f.dir / "real.wav", "keep");
             // A relative target is resolved from the link's own folder, so this points at
             // real.wav beside it.
             fs::create_symlink("real.wav", f.dir / "link.wav");
             return (f.dir / "link.wav").string();
         },
         {"-y"},
         {0, ""},
         {0, ""},
         [](Fixture& f, User) {
             // The link must still be a link and the audio must be in its target; output renamed
             // over the link would fail here.
             EXPECT_TRUE(IsSymlink(f.dir / "link.wav"));
             ExpectWavAt(f.dir / "real.wav");
         }},
        {"SymlinkToAFileWithoutOverwrite",
         [](Fixture& f) {
             WriteText(f.dir / "real.wav", "keep");
             fs::create_symlink("real.wav", f.dir / "link.wav");
             return (f.dir / "link.wav").string();
         },
         {},
         {1, "exists; add -y"},
         {1, "exists; add -y"},
         [](Fixture& f, User) {
             EXPECT_TRUE(IsSymlink(f.dir / "link.wav"));
             EXPECT_EQ(ReadText(f.dir / "real.wav"), "keep");
         }},
        {"SymlinkToDevNull",
         [](Fixture& f) {
             // The case passes no -y and still expects success: a link to a device is not treated
             // as an existing file that needs overwriting.
             fs::create_symlink("/dev/null", f.dir / "null");
             return (f.dir / "null").string();
         },
         {},
         {0, ""},
         {0, ""},
         [](Fixture& f, User) {
             EXPECT_TRUE(IsSymlink(f.dir / "null"));
             EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
         }},
        {"DanglingSymlink",
         [](Fixture& f) {
             fs::create_symlink("missing.wav", f.dir / "link.wav");
             return (f.dir / "link.wav").string();
         },
         {"-y"},
         {1, "symlink to a missing file"},
         {1, "symlink to a missing file"},
         [](Fixture& f, User) {
             EXPECT_TRUE(IsSymlink(f.dir / "link.wav"));
             EXPECT_FALSE(fs::exists(f.dir / "missing.wav"));
         }},
        {"TheInputItself",
         [](Fixture& f) { return f.input.string(); },
         {"-y"},
         {1, "itself; refusing"},
         {1, "itself; refusing"},
         [](Fixture&, User) {}},
        {"SymlinkToTheInput",
         [](Fixture& f) {
             fs::create_symlink(f.input.filename(), f.dir / "link.wav");
             return (f.dir / "link.wav").string();
         },
         {"-y"},
         {1, "itself; refusing"},
         {1, "itself; refusing"},
         [](Fixture&, User) {}},
        {"HardLinkToTheInput",
         [](Fixture& f) {
             // A hard link's path resolves to no other path, so comparing names cannot show that
             // this is the input; that takes the identity of the file. verify stays empty because
             // the test itself compares the input's bytes after the run.
             fs::create_hard_link(f.input, f.dir / "other.wav");
             return (f.dir / "other.wav").string();
         },
         {"-y"},
         {1, "itself; refusing"},
         {1, "itself; refusing"},
         [](Fixture&, User) {}},
        {"AFolder",
         [](Fixture& f) {
             fs::create_directory(f.dir / "sub");
             return (f.dir / "sub").string();
         },
         {"-y"},
         {1, "is a folder"},
         {1, "is a folder"},
         [](Fixture& f, User) { EXPECT_TRUE(fs::is_empty(f.dir / "sub")); }},
        {"AFolderNamedWithATrailingSlash",
         [](Fixture& f) {
             fs::create_directory(f.dir / "sub");
             return (f.dir / "sub").string() + "/";
         },
         {},
         {1, "is a folder"},
         {1, "is a folder"},
         [](Fixture& f, User) { EXPECT_TRUE(fs::is_empty(f.dir / "sub")); }},
        {"AMissingFolder",
         [](Fixture& f) { return (f.dir / "none" / "out.wav").string(); },
         {},
         {1, "does not exist"},
         {1, "does not exist"},
         [](Fixture& f, User) { EXPECT_FALSE(fs::exists(f.dir / "none")); }},
        {"StandardOutput",
         [](Fixture& f) {
             f.run.standardOutput = f.dir / "stdout.wav";
             return std::string("-");
         },
         {},
         {0, ""},
         {0, ""},
         [](Fixture& f, User) { ExpectWavAt(f.dir / "stdout.wav"); }},
        {"StandardOutputAppendingToTheInput",
         [](Fixture& f) {
             f.run.standardOutput = f.input;
             // Without this, StartHost would open the input with O_TRUNC and empty it before
             // ffdhost started, and the comparison with the recording would fail whatever ffdhost
             // did.
             f.run.appendStandardOutput = true;
             return std::string("-");
         },
         {},
         {1, "itself; refusing"},
         {1, "itself; refusing"},
         [](Fixture&, User) {}},
    };
    return cases;
}

class OutputSafetyTest : public ::testing::TestWithParam<std::tuple<OutputCase, User>> {};

// Hands the case's folder to the user that runs ffdhost, as that user's own files would be.
void GiveTo(const fs::path& dir, User user) {
    if (user != User::kNobody) {
        return;
    }
    // lchown changes a link itself. chown would follow it, and in the SymlinkToDevNull case root
    // would give the system's /dev/null to nobody.
    EXPECT_EQ(lchown(dir.c_str(), NobodyUid(), NobodyGid()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(lchown(entry.path().c_str(), NobodyUid(), NobodyGid()), 0) << entry.path();
    }
}

TEST_P(OutputSafetyTest, WritesOnlyWhatItWasAskedTo) {
    const auto& [testCase, user] = GetParam();
    if (user == User::kNobody && !RunningAsRoot()) {
        GTEST_SKIP() << "not root: the case as user nobody is not run (its own user's run is)";
    }
    TempDir temp;
    // Lets nobody pass through to the case folder, but not create files beside it.
    fs::permissions(temp.path(), fs::perms(0755));
    Fixture f;
    f.dir = temp / "case";
    fs::create_directory(f.dir);
    f.input = f.dir / "in.wma";
    fs::copy_file(FFDHOST_SAMPLE_PATH, f.input);
    const std::string recording = ReadText(f.input);
    const fs::path trace = temp / "trace.log";
    // prepare has to come before GiveTo, so that what it creates changes owner too, and before
    // RunHost, since it may set the stdout options in f.run.
    const std::string target = testCase.prepare(f);
    GiveTo(f.dir, user);
    if (user == User::kNobody) {
        // The temporary folder stays with the test's user, so nobody could not create the trace
        // there; an empty one is made and handed over.
        WriteText(trace, "");
        ASSERT_EQ(chown(trace.c_str(), NobodyUid(), NobodyGid()), 0);
    }
    f.run.asNobody = user == User::kNobody;

    std::vector<std::string> arguments{"--log",          trace.string(), "decode",
                                       f.input.string(), "-o",           target};
    arguments.insert(arguments.end(), testCase.options.begin(), testCase.options.end());
    const HostResult result = RunHost(arguments, f.run);
    // After a success ffdhost has closed its end and the reader meets the end of the data. After a
    // failure the pipe may never have been opened: the non-blocking open lets the reader's own
    // open return, and the close then gives it an empty result. The join must precede verify,
    // which reads fifoBytes.
    if (f.fifoReader.joinable()) {
        if (result.exitCode != 0) {
            // Releases a reader still waiting for a writer that never came.
            close(open((f.dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK));
        }
        f.fifoReader.join();
    }

    const Expected& expected = user == User::kRoot ? testCase.asRoot : testCase.asNobody;
    EXPECT_EQ(result.exitCode, expected.exitCode) << result.err;
    // An empty message marks a success, whose error output is not checked. A failure must explain
    // itself in exactly one line.
    if (*expected.message != '\0') {
        EXPECT_NE(result.err.find(expected.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // If the run created no trace, ReadText gives empty text and the check passes as well.
    if (expected.exitCode != 0 && !testCase.failsWhileWriting) {
        // Refused before the recording was opened, let alone read.
        EXPECT_EQ(ReadText(trace).find("FFDCreateFile"), std::string::npos);
    }
    EXPECT_EQ(ReadText(f.input), recording) << "the input was changed";
    // Applies to successes and refusals alike, so a finished decode may not leave a .part file
    // either.
    for (const auto& entry : fs::recursive_directory_iterator(f.dir)) {
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos)
            << "left behind: " << entry.path();
    }
    testCase.verify(f, user);
}

std::vector<std::tuple<OutputCase, User>> AllRuns() {
    std::vector<std::tuple<OutputCase, User>> runs;
    for (const auto& testCase : Cases()) {
        runs.emplace_back(testCase, User::kRoot);
        runs.emplace_back(testCase, User::kNobody);
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputSafetyTest, ::testing::ValuesIn(AllRuns()),
                         [](const auto& info) {
                             // Gives names such as Fifo_AsNobody. gtest wants them unique, so two
                             // cases may not share a name.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == User::kRoot ? "_AsThisUser"
                                                                            : "_AsNobody");
                         });

TEST(OutputSafetyTest, TheTraceIsNeverWrittenIntoTheInput) {
    TempDir temp;
    const fs::path input = temp / "in.wma";
    fs::copy_file(FFDHOST_SAMPLE_PATH, input);
    const std::string recording = ReadText(input);
    for (const char* command : {"info", "decode"}) {
        std::vector<std::string> arguments{"--log", input.string(), command, input.string()};
        if (std::string(command) == "decode") {
            arguments.insert(arguments.end(), {"-o", (temp / "out.wav").string()});
        }
        const HostResult result = RunHost(arguments);
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_NE(result.err.find("itself; refusing"), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadText(input), recording);
    EXPECT_FALSE(fs::exists(temp / "out.wav"));
}

TEST(OutputSafetyTest, TheTraceAndTheWavAreNeverOneFile) {
    TempDir temp;
    // The second spelling is a different path string for the same place. Neither file exists yet,
    // so there is no file identity to compare, and the match has to come from the paths.
    for (const char* name : {"out.wav", "./out.wav"}) {
        const HostResult result = RunHost({"--log", (temp / "out.wav").string(), "decode",
                                           FFDHOST_SAMPLE_PATH, "-o", (temp / name).string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("is also the --log file"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
}

// An interrupted decode removes its temporary WAV and its temporary trace settings and ends
// with 128 + the signal's number.
class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, LeavesNothingBehind) {
    const int signalNumber = GetParam();
    TempDir temp;
    const fs::path out = temp / "out";
    const fs::path tmp = temp / "tmp";
    fs::create_directories(out);
    fs::create_directories(tmp);
    RunOptions options;
    // Sends the host's temporary files to a folder that starts empty, where a leftover can be
    // seen.
    options.extraEnvironment["TMPDIR"] = tmp.string();
    // Two-byte blocks with a full trace make the decode take long enough to be caught in it.
    const pid_t pid =
        StartHost({"--log", (temp / "trace.log").string(), "decode", FFDHOST_SAMPLE_PATH, "-o",
                   (out / "x.wav").string(), "--block", "2"},
                  options, temp.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        // The first entry in `out` shows that writing has begun. A signal sent sooner could arrive
        // before there is anything to clean up, and the test would then prove nothing.
        writing = !fs::is_empty(out);
        if (!writing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(writing) << "the decode never began writing";
    EXPECT_FALSE(fs::is_empty(tmp)) << "the trace settings are made before the decode";
    kill(pid, signalNumber);
    // Needs the scratch folder that StartHost was given. host.stdout and host.stderr lie beside
    // `out` and `tmp`, not inside them, so they do not upset the checks for emptiness.
    const HostResult result = FinishHost(pid, options, temp.path());
    // Shows that ffdhost handled the signal and exited by itself: SIGINT (2) gives 130 and SIGTERM
    // (15) gives 143, whereas a process killed by the signal would come back from FinishHost as
    // -1.
    EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.err;
    // The message is evaluated when the check fails, so the iterator is dereferenced for a folder
    // that holds something, not for an empty one.
    EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
