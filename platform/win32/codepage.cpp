// Conversions between the ANSI code page and wide strings. Both code pages this platform knows
// are UTF-8 and wchar_t holds one UTF-32 code point. Decoding is strict: a byte sequence that
// is not UTF-8 fails instead of being replaced, so a damaged path is refused rather than
// silently turned into the name of another file.
#include <cstring>
#include <cwchar>
#include <optional>

#include "platform/win32.h"

namespace {

bool KnownCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

bool ValidCodePoint(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Decodes one code point at text[i], advancing i; nullopt for anything that is not the
// shortest form of a valid scalar value.
std::optional<uint32_t> DecodeOne(const unsigned char* text, size_t length, size_t& i) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (length - i <= extra) {
        return std::nullopt;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char c = text[i + k];
        if ((c & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || !ValidCodePoint(cp)) {
        return std::nullopt;
    }
    i += extra + 1;
    return cp;
}

size_t EncodeOne(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (!KnownCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (lpWideCharStr == nullptr && cchWideChar != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    const size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);

    // One pass to validate and count, so that nothing is written for input that fails.
    size_t count = 0;
    for (size_t i = 0; i < length; ++count) {
        if (!DecodeOne(text, length, i)) {
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        }
    }
    if (count > static_cast<size_t>(INT32_MAX)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (cchWideChar == 0) {
        return static_cast<int>(count);
    }
    if (count > static_cast<size_t>(cchWideChar)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        lpWideCharStr[out++] = static_cast<wchar_t>(*DecodeOne(text, length, i));
    }
    return static_cast<int>(count);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
    if (!KnownCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (lpMultiByteStr == nullptr && cbMultiByte != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // UTF-8 has no default character: Windows refuses one for CP_UTF8. For CP_ACP every valid
    // character is representable, so a default is accepted and never used.
    if (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((dwFlags & ~(WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    const size_t length =
        cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);

    size_t count = 0;
    char scratch[4];
    for (size_t i = 0; i < length; ++i) {
        const auto cp = static_cast<uint32_t>(lpWideCharStr[i]);
        if (!ValidCodePoint(cp)) {
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        }
        count += EncodeOne(cp, scratch);
    }
    if (count > static_cast<size_t>(INT32_MAX)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (lpUsedDefaultChar != nullptr) {
        *lpUsedDefaultChar = FALSE;
    }
    if (cbMultiByte == 0) {
        return static_cast<int>(count);
    }
    if (count > static_cast<size_t>(cbMultiByte)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        out += EncodeOne(static_cast<uint32_t>(lpWideCharStr[i]), lpMultiByteStr + out);
    }
    return static_cast<int>(count);
}
