// The time at the head of a line, made once a millisecond and once a second: each text in a
// run of times against the local time it stands for, across the roll-over of a millisecond, a
// second, a day and a year, both changes of daylight saving time, a clock set back and times
// before 1970.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "TimeText.h"

namespace ruzivuz {
namespace {

// Central European time with its rules written out, so that no zone database is needed:
// UTC+1, and UTC+2 from the last Sunday of March at 02:00 to the last Sunday of October at
// 03:00.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

class TimeTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) {
            saved_ = zone;
        }
        setenv("TZ", kZone, 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

struct Instant {
    int64_t nanoseconds;  // since 1970-01-01 00:00:00 UTC
    const char* text;
};

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMs = 1'000'000;
// 2026-12-31 23:00:00 UTC, midnight of the new year in central Europe.
constexpr int64_t kNewYear = 1'798'758'000 * kSecond;
// 2027-03-28 01:00:00 UTC: 02:00 CET becomes 03:00 CEST.
constexpr int64_t kSummer = 1'806'195'600 * kSecond;
// 2027-10-31 01:00:00 UTC: 03:00 CEST becomes 02:00 CET.
constexpr int64_t kWinter = 1'824'944'400 * kSecond;

TEST_F(TimeTextTest, EveryTimeOfARunIsWrittenAsTheLocalTimeItStandsFor) {
    const Instant run[] = {
        {kNewYear - 2 * kMs, "2026-12-31 23:59:59.998"},
        {kNewYear - 1, "2026-12-31 23:59:59.999"},
        {kNewYear, "2027-01-01 00:00:00.000"},
        {kNewYear, "2027-01-01 00:00:00.000"},
        {kNewYear + kMs - 1, "2027-01-01 00:00:00.000"},
        {kNewYear + kMs, "2027-01-01 00:00:00.001"},
        // The same millisecond of the next second.
        {kNewYear + kSecond + kMs, "2027-01-01 00:00:01.001"},
        // The clock set back into the last year, and into the second before.
        {kNewYear - kMs, "2026-12-31 23:59:59.999"},
        {kNewYear + kSecond - kMs, "2027-01-01 00:00:00.999"},
        {kSummer - kMs, "2027-03-28 01:59:59.999"},
        {kSummer, "2027-03-28 03:00:00.000"},
        {kWinter - kMs, "2027-10-31 02:59:59.999"},
        {kWinter, "2027-10-31 02:00:00.000"},
        // Before 1970: the second and the millisecond are those of the day before.
        {-3600 * kSecond - 500 * kMs, "1969-12-31 23:59:59.500"},
        {-1, "1970-01-01 00:59:59.999"},
        {0, "1970-01-01 01:00:00.000"},
        {kNewYear + 42 * kMs, "2027-01-01 00:00:00.042"},
    };
    TimeText time;
    for (const auto& instant : run) {
        char out[TimeText::kCopySize];
        const std::chrono::system_clock::time_point at{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(instant.nanoseconds))};
        const char* end = time.Put(out, at);
        EXPECT_EQ(std::string(static_cast<const char*>(out), end), instant.text)
            << instant.nanoseconds << " ns";
    }
}

}  // namespace
}  // namespace ruzivuz
