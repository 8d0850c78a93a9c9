// MaxSize: a log file that would grow past it is renamed NAME.1 and a new one begun, without
// losing or splitting a line, also when many threads log at once.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "LogTesting.h"

namespace ruzivuz_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1 << 20;

class RotationTest : public LogTest {
  protected:
    // Lines of about 1 KiB, "VALUE <thread letter x 1000> = i", from thread t.
    static void LogLines(int t, int count) {
        const std::string padding(1000, static_cast<char>('a' + t));
        for (int i = 0; i < count; ++i) {
            LogValue("VIVURUV.DLL", "R.cpp", t, padding.c_str(), "%d", int32_t{i});
        }
    }

    static std::vector<std::string> ConfigLines(const fs::path& file) {
        std::vector<std::string> lines;
        for (auto& line : ReadLines(file)) {
            if (line.find(" CONFIG ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Every call line of the renamed file and then of the new one must be a whole line, and
    // each thread's values must run 0, 1, 2, ... without a gap.
    static void ExpectWholeLinesInOrder(const std::vector<fs::path>& files, int threads, int count,
                                        int firstThread = 0) {
        const std::regex value(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] VIVURUV\.DLL R\.cpp:(\d) VALUE ([a-h])\2{999} = (\d+)$)");
        std::map<int, int> next;
        for (const auto& file : files) {
            for (const auto& line : CallLines(file)) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(line, m, value))
                    << file << ": torn line: " << line.substr(0, 80);
                const int t = std::stoi(m[1]);
                ASSERT_EQ(std::stoi(m[3]), next[t]) << file << ": " << line.substr(0, 40);
                ++next[t];
            }
        }
        for (int t = firstThread; t < threads; ++t) {
            EXPECT_EQ(next[t], count) << "thread " << t;
        }
    }
};

TEST_F(RotationTest, FileBeyondMaxSizeIsRenamedAndANewOneBegunWithAConfigLine) {
    Configure("Output = log.txt\nMaxSize = 1\n");
    LogLines(0, 1500);  // about 1.5 MiB: one rename
    RuzivuzFlush();
    const fs::path older = dir_ / "log.txt.1";
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(older), kMiB);
    EXPECT_GT(fs::file_size(older), kMiB - 2048) << "renamed long before the limit";
    auto lines = ReadLines(dir_ / "log.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(" CONFIG the log reached MaxSize=1 MiB: the lines before this one "
                            "are in " +
                            older.string()),
              std::string::npos)
        << lines[0];
    ExpectWholeLinesInOrder({older, dir_ / "log.txt"}, 1, 1500);
}

// Only one older file is kept: an earlier NAME.1, whoever wrote it, is replaced.
TEST_F(RotationTest, OlderFileIsReplaced) {
    std::ofstream(dir_ / "log.txt.1") << "a file of an earlier day\n";
    Configure("Output = log.txt\nMaxSize = 1\n");
    LogLines(0, 2500);  // two renames
    RuzivuzFlush();
    auto older = ReadLines(dir_ / "log.txt.1");
    ASSERT_FALSE(older.empty());
    EXPECT_NE(older[0].find(" CONFIG the log reached MaxSize=1 MiB"), std::string::npos)
        << "the second file was not the one kept: " << older[0].substr(0, 80);
    EXPECT_EQ(ConfigLines(dir_ / "log.txt").size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "log.txt.2"));
}

// A log left from an earlier session that is already past MaxSize is renamed before the first
// line of this one is written.
TEST_F(RotationTest, FileAlreadyPastMaxSizeIsRenamedAtTheFirstLine) {
    std::ofstream(dir_ / "log.txt") << std::string(kMiB + 10, 'x') << "\n";
    Configure("Output = log.txt\nMaxSize = 1\n");
    LogLines(0, 1);
    RuzivuzFlush();
    auto older = ReadLines(dir_ / "log.txt.1");
    ASSERT_FALSE(older.empty());
    EXPECT_EQ(older[0], std::string(kMiB + 10, 'x'));
    auto lines = ReadLines(dir_ / "log.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" CONFIG the log reached MaxSize=1 MiB"), std::string::npos)
        << lines[0];
    ExpectWholeLinesInOrder({dir_ / "log.txt"}, 1, 1);
}

// A file cut short by someone else (logrotate's copytruncate) is measured again before it is
// renamed for what it once held.
TEST_F(RotationTest, FileCutShortBehindTheServiceIsNotRenamed) {
    Configure("Output = log.txt\nMaxSize = 1\n");
    LogLines(0, 800);
    RuzivuzFlush();
    fs::resize_file(dir_ / "log.txt", 0);
    LogLines(1, 800);  // 1.6 MiB written in all, 0.8 MiB in the file
    RuzivuzFlush();
    EXPECT_FALSE(fs::exists(dir_ / "log.txt.1"));
    ExpectWholeLinesInOrder({dir_ / "log.txt"}, 2, 800, 1);
}

TEST_F(RotationTest, LinesOfManyThreadsAreNeitherLostNorSplit) {
    constexpr int kThreads = 8;
    constexpr int kLines = 180;  // 8 x 180 x 1 KiB: one rename at 1 MiB
    Configure("Output = log.txt\nMaxSize = 1\n");
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] { LogLines(t, kLines); });
        }
    }
    RuzivuzFlush();
    ASSERT_TRUE(fs::exists(dir_ / "log.txt.1"));
    ExpectWholeLinesInOrder({dir_ / "log.txt.1", dir_ / "log.txt"}, kThreads, kLines);
}

// A link keeps its place: the file behind it grows on, and the log says why.
TEST_F(RotationTest, LinkIsNotRenamed) {
    std::ofstream(dir_ / "target.txt").flush();
    fs::create_symlink(dir_ / "target.txt", dir_ / "log.txt");
    Configure("Output = log.txt\nMaxSize = 1\n");
    LogLines(0, 1500);
    RuzivuzFlush();
    EXPECT_TRUE(fs::is_symlink(dir_ / "log.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "log.txt.1"));
    auto configs = ConfigLines(dir_ / "target.txt");
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_NE(configs[1].find("MaxSize=1 MiB and is not renamed (it is not a regular file): it "
                              "goes on growing"),
              std::string::npos)
        << configs[1];
    ExpectWholeLinesInOrder({dir_ / "target.txt"}, 1, 1500);
}

struct MaxSizeCase {
    const char* name;
    const char* value;
    const char* described;  // in the settings line
    bool renamed;           // after 1.5 MiB
};

class MaxSizeValueTest : public RotationTest, public ::testing::WithParamInterface<MaxSizeCase> {};

TEST_P(MaxSizeValueTest, ValueIsTakenOrReportedInTheSettingsLine) {
    Configure(std::string("Output = log.txt\nMaxSize = ") + GetParam().value + "\n");
    LogLines(0, 1500);
    RuzivuzFlush();
    const fs::path log = fs::exists(dir_ / "log.txt.1") ? dir_ / "log.txt.1" : dir_ / "log.txt";
    auto configs = ConfigLines(log);
    ASSERT_FALSE(configs.empty());
    EXPECT_NE(configs[0].find(GetParam().described), std::string::npos) << configs[0];
    EXPECT_EQ(fs::exists(dir_ / "log.txt.1"), GetParam().renamed);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MaxSizeValueTest,
    ::testing::Values(
        MaxSizeCase{"one", "1", "Modules=* MaxSize=1", true},
        MaxSizeCase{"zero", "0", "MaxSize=0 (no limit)", false},
        MaxSizeCase{"missing", "", "Modules=* MaxSize=64", false},
        MaxSizeCase{"word", "big",
                    "MaxSize=64; MaxSize \"big\" is not a whole number of MiB from 0 (no limit) "
                    "to 1048576, 64 used",
                    false},
        MaxSizeCase{"negative", "-1", "MaxSize \"-1\" is not a whole number", false},
        MaxSizeCase{"fraction", "0.5", "MaxSize \"0.5\" is not a whole number", false},
        MaxSizeCase{"too large", "1048577", "MaxSize \"1048577\" is not a whole number", false},
        MaxSizeCase{"largest", "1048576", "MaxSize=1048576", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
}  // namespace ruzivuz_test
