// The bounded string functions: codes, emptied destinations, and never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

// Exercises strcpy_s, strcat_s, strncpy_s and sprintf_s on 8-byte buffers, checking both the
// answer and what the destination holds afterwards. The three copying functions are driven by
// tables, whose rows pass through one body per function that first fills the destination with this
// marker. A refused call leaves an empty string where it has a destination with room, and a cut
// text is kept only when truncation was asked for. sprintf_s answers a length or -1 instead of an
// error code, so it has plain tests.
constexpr char kUntouched[] = "#######";  // what a buffer holds before the call

// destsz is the size the call is told, while the real array has 8 bytes, so no row may give more
// than 8.
struct CopyCase {
    const char* name;
    size_t destsz;
    const char* src;
    errno_t expected;
    const char* result;  // the destination afterwards
};

class StrcpyS : public testing::TestWithParam<CopyCase> {};

TEST_P(StrcpyS, AnswersAndLeavesDestination) {
    const CopyCase& c = GetParam();
    char dest[8];
    // Copies 8 bytes, the exact size of kUntouched with its NUL. A larger dest would read past the
    // marker.
    std::memcpy(dest, kUntouched, sizeof dest);
    EXPECT_EQ(strcpy_s(dest, c.destsz, c.src), c.expected);
    EXPECT_STREQ(dest, c.result);
}

// "abc" needs 4 bytes: size 4 takes it, size 3 answers ERANGE and empties the destination instead
// of cutting. With size 0 not even a NUL may be written, so the marker stays.
INSTANTIATE_TEST_SUITE_P(Cases, StrcpyS,
                         testing::Values(CopyCase{"fits", 8, "abc", 0, "abc"},
                                         CopyCase{"fills_exactly", 4, "abc", 0, "abc"},
                                         CopyCase{"one_too_long", 3, "abc", ERANGE, ""},
                                         CopyCase{"empty_source", 8, "", 0, ""},
                                         CopyCase{"null_source", 8, nullptr, EINVAL, ""},
                                         CopyCase{"zero_size_untouched", 0, "abc", EINVAL,
                                                  kUntouched}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrcpyS, NullDestination) {
    EXPECT_EQ(strcpy_s(nullptr, 8, "abc"), EINVAL);
}

struct CatCase {
    const char* name;
    const char* start;
    size_t destsz;
    const char* src;
    errno_t expected;
    const char* result;
};

class StrcatS : public testing::TestWithParam<CatCase> {};

TEST_P(StrcatS, AnswersAndLeavesDestination) {
    const CatCase& c = GetParam();
    char dest[8];
    std::memcpy(dest, kUntouched, sizeof dest);
    // A null start would keep the marker as the text to append to. The copy is unbounded, so start
    // may have at most 7 characters.
    if (c.start != nullptr) {
        std::strcpy(dest, c.start);
    }
    EXPECT_EQ(strcat_s(dest, c.destsz, c.src), c.expected);
    EXPECT_STREQ(dest, c.result);
}

// "abcd" and "efgh" make 8 characters and need 9 bytes, so the call fails and the old text is lost
// too. In the last row the first 4 bytes are "abcd", without a NUL.
INSTANTIATE_TEST_SUITE_P(Cases, StrcatS,
                         testing::Values(CatCase{"appends", "ab", 8, "cd", 0, "abcd"},
                                         CatCase{"fills_exactly", "abc", 8, "defg", 0, "abcdefg"},
                                         CatCase{"one_too_long", "abcd", 8, "efgh", ERANGE, ""},
                                         CatCase{"null_source", "ab", 8, nullptr, EINVAL, ""},
                                         // No NUL within destsz: appending would overrun.
                                         CatCase{"unterminated", "abcdefg", 4, "x", EINVAL, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// count limits the characters taken from src, apart from destsz, which limits the room including
// the NUL.
struct NcpyCase {
    const char* name;
    size_t destsz;
    const char* src;
    size_t count;
    errno_t expected;
    const char* result;
};

class StrncpyS : public testing::TestWithParam<NcpyCase> {};

TEST_P(StrncpyS, AnswersAndLeavesDestination) {
    const NcpyCase& c = GetParam();
    char dest[8];
    std::memcpy(dest, kUntouched, sizeof dest);
    EXPECT_EQ(strncpy_s(dest, c.destsz, c.src, c.count), c.expected);
    EXPECT_STREQ(dest, c.result);
}

// Size 4 shows the difference: a count of 4 needs 5 bytes and fails with ERANGE and an empty
// string, while _TRUNCATE keeps "abc" and reports the cut as STRUNCATE.
INSTANTIATE_TEST_SUITE_P(Cases, StrncpyS,
                         testing::Values(NcpyCase{"count_cuts", 8, "abcdef", 3, 0, "abc"},
                                         NcpyCase{"source_shorter", 8, "ab", 5, 0, "ab"},
                                         NcpyCase{"count_exceeds_room", 4, "abcdef", 4, ERANGE, ""},
                                         NcpyCase{"count_zero", 8, "abc", 0, 0, ""},
                                         NcpyCase{"truncate_fits", 8, "abc", _TRUNCATE, 0, "abc"},
                                         NcpyCase{"truncate_cuts", 4, "abcdef", _TRUNCATE,
                                                  STRUNCATE, "abc"},
                                         NcpyCase{"null_source", 8, nullptr, 3, EINVAL, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null destination is accepted when size and count are both 0, as there is nothing to do.
TEST(StrncpyS, NothingAtAll) {
    EXPECT_EQ(strncpy_s(nullptr, 0, nullptr, 0), 0);
}

TEST(SprintfS, FormatsWhatFits) {
    char buffer[8];
    EXPECT_EQ(sprintf_s(buffer, sizeof buffer, "%s-%d", "ab", 42), 5);
    EXPECT_STREQ(buffer, "ab-42");
    // Seven characters and the NUL fill the buffer; the answer leaves out the NUL.
    EXPECT_EQ(sprintf_s(buffer, sizeof buffer, "%s", "1234567"), 7);
    EXPECT_STREQ(buffer, "1234567");
}

TEST(SprintfS, TooLongEmptiesTheBuffer) {
    char buffer[8] = "xxxxxxx";
    // Eight characters need 9 bytes, and the text is dropped, not cut to seven.
    EXPECT_EQ(sprintf_s(buffer, sizeof buffer, "%s", "12345678"), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(sprintf_s(nullptr, 8, "%d", 1), -1);
    EXPECT_EQ(sprintf_s(buffer, 0, "%d", 1), -1);
}

}  // namespace
