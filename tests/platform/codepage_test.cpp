// UTF-8 <-> UTF-32 conversions: valid text both ways, strict refusal of invalid input, and the
// size rules of the Windows functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// Each row holds one text in both encodings. The wide form has one element per code point, so
// "four_bytes" is 4 chars against a single wchar_t. Lengths are taken from size(), which keeps a
// NUL inside the text part of it.
struct ValidCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

class ValidText : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidText, RoundTripsInBothCodePages) {
    const ValidCase& c = GetParam();
    for (UINT cp : {CP_ACP, CP_UTF8}) {
        // A null destination of size 0 asks for the length needed. The explicit source length
        // means that no terminator is counted: "note.wma" gives 8, not 9.
        const int wideLen =
            MultiByteToWideChar(cp, 0, c.utf8.data(), static_cast<int>(c.utf8.size()), nullptr, 0);
        // This has to be an ASSERT: the buffer below is sized from the expected text, while
        // wideLen is passed as its capacity. A larger answer would let the next call write past
        // the end.
        ASSERT_EQ(wideLen, static_cast<int>(c.wide.size()));
        // The filler occurs in none of the rows, so an element the conversion skipped shows up in
        // the comparison.
        std::wstring wide(c.wide.size(), L'#');
        ASSERT_EQ(MultiByteToWideChar(cp, 0, c.utf8.data(), static_cast<int>(c.utf8.size()),
                                      wide.data(), wideLen),
                  wideLen);
        EXPECT_EQ(wide, c.wide);

        const int narrowLen = WideCharToMultiByte(
            cp, 0, c.wide.data(), static_cast<int>(c.wide.size()), nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(narrowLen, static_cast<int>(c.utf8.size()));
        std::string narrow(c.utf8.size(), '#');
        ASSERT_EQ(WideCharToMultiByte(cp, 0, c.wide.data(), static_cast<int>(c.wide.size()),
                                      narrow.data(), narrowLen, nullptr, nullptr),
                  narrowLen);
        EXPECT_EQ(narrow, c.utf8);
    }
}

// The rows cover each UTF-8 length from one to four bytes and the edges of the valid range:
// U+10FFFF at the top, U+D7FF and U+E000 on either side of the surrogates. "embedded_nul" passes
// its length of 3 to the string constructors, since a plain literal would end at the NUL. The
// lambda turns the row's name into the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidText,
    testing::Values(ValidCase{"ascii", "note.wma", L"note.wma"},
                    ValidCase{"two_bytes", "Diktat \xC3\xBC", L"Diktat \u00FC"},
                    ValidCase{"three_bytes", "\xE2\x82\xAC", L"\u20AC"},
                    ValidCase{"four_bytes", "\xF0\x9F\x8E\xA4", L"\U0001F3A4"},
                    ValidCase{"highest", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
                    ValidCase{"below_surrogates", "\xED\x9F\xBF", L"\uD7FF"},
                    ValidCase{"above_surrogates", "\xEE\x80\x80", L"\uE000"},
                    ValidCase{"embedded_nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidUtf8Case {
    const char* name;
    std::string bytes;
};

class InvalidUtf8 : public testing::TestWithParam<InvalidUtf8Case> {};

// The measuring call and the converting call must refuse the same bytes with the same error, so a
// caller that measures first learns of bad input before it allocates.
TEST_P(InvalidUtf8, FailsWithoutWriting) {
    const InvalidUtf8Case& c = GetParam();
    for (UINT cp : {CP_ACP, CP_UTF8}) {
        // The error is cleared before each call, so that the code read afterwards cannot be left
        // over from an earlier one.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(cp, 0, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                      nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        // The longest row has five bytes, so 16 elements are plenty and a failure cannot be blamed
        // on the size of the destination.
        wchar_t out[16];
        std::fill(std::begin(out), std::end(out), L'#');
        SetLastError(0);
        EXPECT_EQ(
            MultiByteToWideChar(cp, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), out, 16),
            0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        // Rows such as "overlong_slash" and "truncated_two" begin with valid letters. A converter
        // that wrote while it was still checking would have replaced this first element.
        EXPECT_EQ(out[0], L'#');
    }
}

// The overlong rows spell a small code point with too many bytes: C0 AF and E0 80 AF both carry
// the bits of 0x2F, a slash. ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000, one past
// the maximum. In "bad_continuation" the second byte, 0x28, lacks the leading bits 10. The flags
// are 0 throughout, so refusal does not depend on MB_ERR_INVALID_CHARS.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidUtf8,
                         testing::Values(InvalidUtf8Case{"overlong_slash", "a\xC0\xAF"},
                                         InvalidUtf8Case{"overlong_nul", "\xC0\x80"},
                                         InvalidUtf8Case{"overlong_three", "\xE0\x80\xAF"},
                                         InvalidUtf8Case{"overlong_four", "\xF0\x80\x80\xAF"},
                                         InvalidUtf8Case{"surrogate_high", "\xED\xA0\x80"},
                                         InvalidUtf8Case{"surrogate_low", "\xED\xBF\xBF"},
                                         InvalidUtf8Case{"above_max", "\xF4\x90\x80\x80"},
                                         InvalidUtf8Case{"five_byte_lead", "\xF8\x88\x80\x80\x80"},
                                         InvalidUtf8Case{"lone_continuation", "ab\x80"},
                                         InvalidUtf8Case{"truncated_two", "ab\xC3"},
                                         InvalidUtf8Case{"truncated_four", "\xF0\x9F\x8E"},
                                         InvalidUtf8Case{"bad_continuation", "\xE2\x28\xA1"},
                                         InvalidUtf8Case{"latin1_byte", "caf\xE9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WideCharToMultiByte, InvalidCodePointsFail) {
    const std::vector<std::wstring> inputs = {std::wstring(1, static_cast<wchar_t>(0xD800)),
                                              std::wstring(1, static_cast<wchar_t>(0xDFFF)),
                                              std::wstring(1, static_cast<wchar_t>(0x110000)),
                                              L"ok" + std::wstring(1, static_cast<wchar_t>(-1))};
    for (const std::wstring& w : inputs) {
        char out[16] = "#";
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out, 16,
                                      nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(out[0], '#');
    }
}

TEST(MultiByteToWideChar, MinusOneCountsTheTerminator) {
    // The literal is split in two because "b" is a hex digit and would otherwise be read as part
    // of the \xBC escape. The count is one for the two-byte character, one for the letter and one
    // for the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                  "\xC3\xBC"
                                  "b",
                                  -1, nullptr, 0),
              3);
    wchar_t out[3];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                  "\xC3\xBC"
                                  "b",
                                  -1, out, 3),
              3);
    EXPECT_EQ(std::wstring(out), L"\u00FCb");
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, out, 3), 1);
    EXPECT_EQ(out[0], L'\0');
}

TEST(WideCharToMultiByte, MinusOneCountsTheTerminator) {
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
    char out[4];
    // EXPECT_STREQ reads up to a NUL, so the test must stop here unless all four bytes, three for
    // the character and one for the terminator, were written.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u20AC", -1, out, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
}

TEST(CodePageConversion, TooSmallDestinationFailsAndWritesNothing) {
    wchar_t wide[2] = {L'#', L'#'};
    SetLastError(0);
    // With its terminator the source needs four elements and the destination has two. The first
    // letters would fit, yet none may be stored.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3 - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(wide[0], L'#');

    // One byte for the letter and three for the euro sign make four, one more than there is room
    // for. The explicit length of 2 leaves the terminator out of the sum.
    char narrow[3] = {'#', '#', '#'};
    SetLastError(0);
    // The euro sign needs three bytes: a cut in the middle of a character is refused.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a\u20AC", 2, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(narrow[0], '#');
}

TEST(CodePageConversion, BadArgumentsAreRefused) {
    wchar_t wide[4];
    char narrow[4];
    struct Call {
        const char* what;
        int result;
        DWORD error;
    };
    // Both helpers read the last error straight after the call and keep it with the result. All
    // calls are made while the table below is being built, so by the time of the checks each would
    // have overwritten the error of the one before.
    const auto mb = [&](UINT cp, DWORD flags, const char* s, int n, wchar_t* d, int dn) {
        SetLastError(0);
        const int r = MultiByteToWideChar(cp, flags, s, n, d, dn);
        return Call{"", r, GetLastError()};
    };
    const auto wc = [&](UINT cp, const wchar_t* s, int n, char* d, int dn, const char* def,
                        BOOL* used) {
        SetLastError(0);
        const int r = WideCharToMultiByte(cp, 0, s, n, d, dn, def, used);
        return Call{"", r, GetLastError()};
    };
    BOOL used = TRUE;
    const std::vector<std::pair<const char*, Call>> calls = {
        {"unknown code page", mb(1252, 0, "a", 1, wide, 4)},
        {"null source", mb(CP_ACP, 0, nullptr, 1, wide, 4)},
        {"zero length", mb(CP_ACP, 0, "a", 0, wide, 4)},
        {"length below -1", mb(CP_ACP, 0, "a", -2, wide, 4)},
        {"null destination with size", mb(CP_ACP, 0, "a", 1, nullptr, 4)},
        {"wide unknown code page", wc(437, L"a", 1, narrow, 4, nullptr, nullptr)},
        {"default char with UTF-8", wc(CP_UTF8, L"a", 1, narrow, 4, "?", nullptr)},
        {"used flag with UTF-8", wc(CP_UTF8, L"a", 1, narrow, 4, nullptr, &used)},
    };
    for (const auto& [what, call] : calls) {
        EXPECT_EQ(call.result, 0) << what;
        EXPECT_EQ(call.error, ERROR_INVALID_PARAMETER) << what;
    }
    SetLastError(0);
    // An unsupported flag has an error code of its own, apart from the invalid parameter expected
    // for the rows above. MB_ERR_INVALID_CHARS is accepted.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0x1, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a", 1, wide, 4), 1);
}

TEST(WideCharToMultiByte, AnsiDefaultCharIsNeverUsed) {
    // It starts as TRUE so that the FALSE expected below must have been stored by the call. Unlike
    // CP_UTF8 in the test above, CP_ACP accepts both the default character and this pointer.
    BOOL used = TRUE;
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00FC", -1, out, 8, "?", &used), 3);
    EXPECT_EQ(used, FALSE);
    EXPECT_STREQ(out, "\xC3\xBC");
}

}  // namespace
