// Many threads logging at once: every line arrives whole, once, and in its thread's order.
#include <map>
#include <regex>
#include <thread>

#include "LogTesting.h"

namespace ruzivuz_test {
namespace {

class ThreadsTest : public LogTest {};

TEST_F(ThreadsTest, LinesOfManyThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    Configure("Output = log.txt\nLevel = trace\n");
    {
        // A jthread joins when the vector goes out of scope, so all lines are logged before the
        // flush below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Long enough lines that a torn write would show inside one.
                const std::string padding(120, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    LogValue("VIVURUV.DLL", "ThreadsTest.cpp", t, padding.c_str(), "%d",
                             int32_t{i});
                    // True at i = 999 and 1999, so each thread logs two errors; 8 threads give 16,
                    // which is kThreads * kLines / 1000 at the end.
                    if (i % 1000 == 999) {
                        LogError("VIVURUV.DLL", "ThreadsTest.cpp", t, static_cast<uint32_t>(i),
                                 "flushes in between");
                    }
                }
            });
        }
    }
    RuzivuzFlush();

    // The line number carries the thread index, and \2{119} demands 119 more of the captured
    // letter, 120 in all. One digit and [a-h] cover at most 8 threads.
    const std::regex value(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] VIVURUV\.DLL ThreadsTest\.cpp:(\d) VALUE ([a-h])\2{119} = (\d+)$)");
    const std::regex error(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] VIVURUV\.DLL ThreadsTest\.cpp:\d ERROR \d+ \(0x[0-9A-F]{8}\) flushes in between$)");
    std::map<int, int> next;  // thread -> the value its next line must carry
    int errors = 0;
    for (const auto& line : CallLines(dir_ / "log.txt")) {
        std::smatch m;
        if (std::regex_match(line, m, value)) {
            int t = std::stoi(m[1]);
            // Index and letter come from the same thread, so a mismatch means parts of two lines
            // were joined.
            ASSERT_EQ(m[2].str()[0], 'a' + t) << line;
            ASSERT_EQ(std::stoi(m[3]), next[t]) << line;
            ++next[t];
        } else {
            ASSERT_TRUE(std::regex_match(line, error)) << "torn or foreign line: " << line;
            ++errors;
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        // A thread with no line at all gets 0 here from operator[] and fails too.
        EXPECT_EQ(next[t], kLines) << "thread " << t;
    }
    EXPECT_EQ(errors, kThreads * kLines / 1000);
}

}  // namespace
}  // namespace ruzivuz_test
