// The system directory, full path names and path splitting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "platform/win32_testing.h"

namespace {

// Checks GetSystemDirectoryA, GetFullPathNameA and _splitpath_s on slash-separated paths. Plain
// cases sit in tables, each feeding one parameterized test body, while buffer sizes, null
// arguments and the test seams have tests of their own. The two functions that return a length
// share a convention: on success the length without the NUL, with too little room the size needed
// including the NUL. Buffers are often filled with a marker first, so that an untouched one can be
// told from an emptied one. The seams change what later calls answer, so the test that sets them
// also undoes them.
TEST(GetSystemDirectoryA, WritesEtcOrAsksForRoom) {
    char buffer[8];
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "/etc");
    EXPECT_EQ(GetSystemDirectoryA(buffer, 5), 4u);  // exactly room for the NUL

    // Seven marks and a NUL make a valid string, so the comparison below shows a write by the
    // refused call.
    std::memcpy(buffer, "#######", 8);
    EXPECT_EQ(GetSystemDirectoryA(buffer, 4), 5u);  // size needed, with the NUL
    EXPECT_STREQ(buffer, "#######");
    // A null buffer of size 0 is a pure size query: four characters and the NUL make 5.
    EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), 5u);
}

TEST(GetSystemDirectoryA, TestSeamReplacesAndFails) {
    ASSERT_TRUE(vivuruv::testing::SetSystemDirectoryForTest("/some/where"));
    char buffer[32];
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 11u);
    EXPECT_STREQ(buffer, "/some/where");
    // Null puts the default directory back.
    vivuruv::testing::SetSystemDirectoryForTest(nullptr);

    vivuruv::testing::SetSystemDirectoryFailsForTest(true);
    // Cleared first, so that the error read below can only come from the failing call.
    SetLastError(0);
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    vivuruv::testing::SetSystemDirectoryFailsForTest(false);
    // 4 is the length of "/etc" again, which shows that both seams are undone.
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 4u);
}

// One row of the table. The name becomes the suffix of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct FullPathCase {
    const char* name;
    const char* input;
    const char* expected;  // "~" stands for the current directory
    const char* filePart;  // null: no file part
};

class GetFullPathNameATest : public testing::TestWithParam<FullPathCase> {};

TEST_P(GetFullPathNameATest, ResolvesLexically) {
    const FullPathCase& c = GetParam();
    std::string expected = c.expected;
    if (expected.starts_with("~")) {
        const std::string cwd = std::filesystem::current_path().string();
        // In "/" the current directory already ends in the separator, so it is dropped:
        // "~/x/y.wma" becomes "/x/y.wma", not "//x/y.wma". From "/home/u" it becomes
        // "/home/u/x/y.wma".
        expected = (cwd == "/" ? "" : cwd) + expected.substr(1);
    }
    char buffer[1024];
    // A non-null start value, never read through: the null check below passes only if the call
    // itself stores null.
    char* filePart = reinterpret_cast<char*>(1);
    const DWORD n = GetFullPathNameA(c.input, sizeof buffer, buffer, &filePart);
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    if (c.filePart == nullptr) {
        EXPECT_EQ(filePart, nullptr);
    } else {
        // ASSERT stops here on null, because the string comparison would read through the pointer.
        ASSERT_NE(filePart, nullptr);
        EXPECT_STREQ(filePart, c.filePart);
    }
}

// Dots are resolved on the text alone, and ".." at the root stays there. A trailing separator is
// kept and means no file part, but a trailing "." or ".." is resolved away, so "/a/b/." gives
// "/a/b" with the file part "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, GetFullPathNameATest,
    testing::Values(FullPathCase{"absolute", "/a/b/c.wma", "/a/b/c.wma", "c.wma"},
                    FullPathCase{"dots", "/a/./b/../c.wma", "/a/c.wma", "c.wma"},
                    FullPathCase{"doubled_separators", "//a///b", "/a/b", "b"},
                    FullPathCase{"above_root", "/../../x", "/x", "x"},
                    FullPathCase{"root", "/", "/", nullptr},
                    FullPathCase{"trailing_separator", "/a/b/", "/a/b/", nullptr},
                    FullPathCase{"trailing_dot", "/a/b/.", "/a/b", "b"},
                    FullPathCase{"trailing_dotdot", "/a/b/..", "/a", "a"},
                    FullPathCase{"relative", "x/y.wma", "~/x/y.wma", "y.wma"},
                    FullPathCase{"backslash_is_a_character", "/a\\b", "/a\\b", "a\\b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetFullPathNameA, TooSmallBufferAsksForRoomAndWritesNothing) {
    char buffer[8];
    std::memcpy(buffer, "#######", 8);
    char* filePart = nullptr;
    // The path has 8 characters, so a buffer of 8 lacks just the NUL.
    EXPECT_EQ(GetFullPathNameA("/abc/def", 8, buffer, &filePart), 9u);  // needs the NUL too
    EXPECT_STREQ(buffer, "#######");
    EXPECT_EQ(GetFullPathNameA("/abc/def", 0, nullptr, nullptr), 9u);
    // One character less, 7 and the NUL, fills the same buffer exactly.
    EXPECT_EQ(GetFullPathNameA("/abc/de", 8, buffer, &filePart), 7u);
    EXPECT_STREQ(filePart, "de");
}

TEST(GetFullPathNameA, RefusesNullAndEmptyNames) {
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameA(nullptr, 8, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Null and empty names both answer 0 and differ only in the last error.
    EXPECT_EQ(GetFullPathNameA("", 8, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// The directory keeps its trailing slash and the extension its dot, so dir, fname and ext joined
// give the path back: "/rec/day/" + "note" + ".wma".
struct SplitCase {
    const char* name;
    const char* path;
    const char* dir;
    const char* fname;
    const char* ext;
};

class SplitpathS : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitpathS, SplitsIntoParts) {
    const SplitCase& c = GetParam();
    // Each part starts as "x", so one that is expected empty must have been emptied by the call.
    char drive[4] = "x", dir[64] = "x", fname[64] = "x", ext[16] = "x";
    ASSERT_EQ(_splitpath_s(c.path, drive, sizeof drive, dir, sizeof dir, fname, sizeof fname, ext,
                           sizeof ext),
              0);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(fname, c.fname);
    EXPECT_STREQ(ext, c.ext);
}

// The extension begins at the last dot after the last slash: "a.b.wma" keeps "a.b" as its name,
// and the dot in "/r.d/note" counts for nothing. A leading dot begins one too, which leaves the
// name of ".profile" empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitpathS,
    testing::Values(SplitCase{"full", "/rec/day/note.wma", "/rec/day/", "note", ".wma"},
                    SplitCase{"bare_name", "note.wma", "", "note", ".wma"},
                    SplitCase{"no_extension", "/rec/note", "/rec/", "note", ""},
                    SplitCase{"last_dot_only", "/r/a.b.wma", "/r/", "a.b", ".wma"},
                    SplitCase{"dot_in_directory", "/r.d/note", "/r.d/", "note", ""},
                    SplitCase{"leading_dot", "/r/.profile", "/r/", "", ".profile"},
                    SplitCase{"directory_only", "/r/d/", "/r/d/", "", ""},
                    SplitCase{"root_file", "/x.wma", "/", "x", ".wma"},
                    SplitCase{"empty", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitpathS, NullPartsAreSkipped) {
    char fname[16];
    ASSERT_EQ(_splitpath_s("/a/b.c", nullptr, 0, nullptr, 0, fname, sizeof fname, nullptr, 0), 0);
    EXPECT_STREQ(fname, "b");
}

// The sizes are what the call is told. They must not exceed the arrays in the test body, which are
// 64, 64 and 16.
struct SplitFailCase {
    const char* name;
    const char* path;
    size_t dirSize;
    size_t fnameSize;
    size_t extSize;
    errno_t expected;
};

class SplitpathSFails : public testing::TestWithParam<SplitFailCase> {};

TEST_P(SplitpathSFails, EmptiesEveryPart) {
    const SplitFailCase& c = GetParam();
    char drive[4] = "x", dir[64] = "x", fname[64] = "x", ext[16] = "x";
    // A dirSize of 0 would pass a null pointer as well, which means skip. The name and extension
    // pointers are passed even with size 0, and that is the mistake the last row makes.
    EXPECT_EQ(_splitpath_s(c.path, drive, sizeof drive, c.dirSize ? dir : nullptr, c.dirSize, fname,
                           c.fnameSize, ext, c.extSize),
              c.expected);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, c.dirSize ? "" : "x");
    // With size 0 there is no room even for a NUL, so the "x" must survive. The other parts are
    // emptied even if they would have fitted.
    EXPECT_STREQ(fname, c.fnameSize ? "" : "x");
    EXPECT_STREQ(ext, c.extSize ? "" : "x");
}

// Each ERANGE row is short by the NUL alone: "/abc/" needs 6 and gets 5, "name" needs 5 and gets
// 4, ".wma" needs 5 and gets 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitpathSFails,
    testing::Values(SplitFailCase{"directory_too_small", "/abc/n.e", 5, 64, 16, ERANGE},
                    SplitFailCase{"name_too_small", "/a/name.e", 64, 4, 16, ERANGE},
                    SplitFailCase{"extension_too_small", "/a/n.wma", 64, 64, 4, ERANGE},
                    SplitFailCase{"null_path", nullptr, 64, 64, 16, EINVAL},
                    // A buffer given with size 0 is a caller's mistake, not "skip this part".
                    SplitFailCase{"pointer_without_size", "/a/n.e", 64, 0, 16, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitpathS, FitsExactly) {
    // The sizes are the text and its NUL: 3 + 1, 1 + 1 and 2 + 1.
    char dir[4], fname[2], ext[3];
    EXPECT_EQ(
        _splitpath_s("/a/b.c", nullptr, 0, dir, sizeof dir, fname, sizeof fname, ext, sizeof ext),
        0);
    EXPECT_STREQ(dir, "/a/");
    EXPECT_STREQ(fname, "b");
    EXPECT_STREQ(ext, ".c");
}

}  // namespace
