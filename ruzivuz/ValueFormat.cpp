#include "ValueFormat.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace ruzivuz {
namespace {

// A width or precision from a log format is trusted only this far: a typo such as "%99999999d"
// must not turn one log line into megabytes.
constexpr long kMaxWidth = 4096;

enum class Length { kNone, kHH, kH, kL, kLL };

struct Spec {
    std::string_view flags;
    long width = -1;
    long precision = -1;
    Length length = Length::kNone;
    char conversion = 0;
};

// Reads "%[flags][width][.precision][length]conversion" at p (which points at the '%').
// Returns false for anything that is not a complete conversion of that shape, including "*"
// widths: they would read a second argument that the caller never passed.
bool ParseSpec(const char* p, Spec& spec, const char*& end) {
    const char* q = p + 1;
    const char* flagsBegin = q;
    while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) {
        ++q;
    }
    spec.flags = std::string_view(flagsBegin, static_cast<size_t>(q - flagsBegin));
    auto readNumber = [&q]() {
        long n = 0;
        while (*q >= '0' && *q <= '9') {
            n = n < kMaxWidth ? n * 10 + (*q - '0') : kMaxWidth;
            ++q;
        }
        return n < kMaxWidth ? n : kMaxWidth;
    };
    if (*q >= '0' && *q <= '9') {
        spec.width = readNumber();
    }
    if (*q == '.') {
        ++q;
        spec.precision = readNumber();
    }
    if (q[0] == 'h' && q[1] == 'h') {
        spec.length = Length::kHH;
        q += 2;
    } else if (q[0] == 'h') {
        spec.length = Length::kH;
        q += 1;
    } else if (q[0] == 'l' && q[1] == 'l') {
        spec.length = Length::kLL;
        q += 2;
    } else if (q[0] == 'l') {
        spec.length = Length::kL;
        q += 1;
    }
    if (*q == '\0') {
        return false;
    }
    spec.conversion = *q;
    end = q + 1;
    return true;
}

bool HasFlag(const Spec& spec, char flag) {
    return spec.flags.find(flag) != std::string_view::npos;
}

// Appends text padded to the conversion's width; only "-" applies to the text conversions.
void AppendPadded(std::string& out, std::string_view text, const Spec& spec) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    size_t fill = width > text.size() ? width - text.size() : 0;
    if (HasFlag(spec, '-')) {
        out.append(text);
        out.append(fill, ' ');
    } else {
        out.append(fill, ' ');
        out.append(text);
    }
}

// The conversion rebuilt for the C library with the given length modifier, so that the argument we
// hand to snprintf always matches what it reads, whatever the caller wrote.
std::string CFormat(const Spec& spec, std::string_view length) {
    std::string f = "%";
    f.append(spec.flags);
    if (spec.width >= 0) {
        f += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        f += '.';
        f += std::to_string(spec.precision);
    }
    f.append(length);
    f += spec.conversion;
    return f;
}

template <typename T>
void AppendPrintf(std::string& out, const std::string& cformat, T value) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, cformat.c_str(), value);
    if (n < 0) {
        return;
    }
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, cformat.c_str(), value);
    out.resize(at + static_cast<size_t>(n));
}

void AppendCodePoint(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendPointer(std::string& out, uintptr_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buffer[2 + 2 * sizeof(uintptr_t)];
    size_t i = sizeof buffer;
    do {
        buffer[--i] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    buffer[--i] = 'x';
    buffer[--i] = '0';
    out.append(buffer + i, sizeof buffer - i);
}

// "%d", "%lu" and the like without flags or width are most of the driver's values; they skip
// snprintf, which costs more than the rest of the line.
bool AppendPlainDecimal(std::string& out, const Spec& spec, bool isSigned,
                        unsigned long long bits) {
    if (!spec.flags.empty() || spec.width >= 0 || spec.precision >= 0 ||
        !(spec.conversion == 'd' || spec.conversion == 'i' || spec.conversion == 'u')) {
        return false;
    }
    const bool negative = isSigned && static_cast<long long>(bits) < 0;
    if (negative) {
        out += '-';
    }
    AppendDecimal(out, negative ? 0ull - bits : bits);
    return true;
}

void AppendInteger(std::string& out, const Spec& spec, va_list* args) {
    bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
    if (spec.length == Length::kLL) {
        auto bits = static_cast<unsigned long long>(va_arg(*args, uint64_t));
        if (AppendPlainDecimal(out, spec, isSigned, bits)) {
            return;
        }
        std::string cformat = CFormat(spec, "ll");
        if (isSigned) {
            AppendPrintf(out, cformat, static_cast<long long>(bits));
        } else {
            AppendPrintf(out, cformat, bits);
        }
        return;
    }
    // Everything shorter than "ll" arrives as 32 bits: "h" and "hh" are promoted to int by
    // the call, and "l" is what the driver passes for its 32-bit DWORD and LONG values.
    uint32_t raw = va_arg(*args, uint32_t);
    long long value = 0;
    switch (spec.length) {
        case Length::kHH:
            value = isSigned ? static_cast<long long>(static_cast<int8_t>(raw))
                             : static_cast<long long>(static_cast<uint8_t>(raw));
            break;
        case Length::kH:
            value = isSigned ? static_cast<long long>(static_cast<int16_t>(raw))
                             : static_cast<long long>(static_cast<uint16_t>(raw));
            break;
        default:
            value = isSigned ? static_cast<long long>(static_cast<int32_t>(raw))
                             : static_cast<long long>(raw);
            break;
    }
    if (AppendPlainDecimal(out, spec, isSigned, static_cast<unsigned long long>(value))) {
        return;
    }
    std::string cformat = CFormat(spec, "ll");
    if (isSigned) {
        AppendPrintf(out, cformat, value);
    } else {
        AppendPrintf(out, cformat, static_cast<unsigned long long>(value));
    }
}

// Formats the one value for a conversion we know; returns false (reading nothing) otherwise.
bool AppendConversion(std::string& out, const Spec& spec, va_list* args) {
    switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            AppendInteger(out, spec, args);
            return true;
        case 'c': {
            if (spec.length != Length::kNone) {
                return false;
            }
            char c = static_cast<char>(va_arg(*args, int));
            AppendPadded(out, std::string_view(&c, 1), spec);
            return true;
        }
        case 'p': {
            if (spec.length != Length::kNone) {
                return false;
            }
            // glibc writes "(nil)" and the Windows runtime sixteen digits without "0x"; one
            // spelling keeps logs of both platforms comparable.
            std::string text;
            AppendPointer(text, reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
            AppendPadded(out, text, spec);
            return true;
        }
        case 's':
        case 'S': {
            bool wide = spec.conversion == 'S' || spec.length == Length::kL;
            if (spec.length != Length::kNone && !(spec.conversion == 's' && wide)) {
                return false;
            }
            if (wide) {
                const wchar_t* text = va_arg(*args, const wchar_t*);
                if (text == nullptr) {
                    AppendPadded(out, "(null)", spec);
                    return true;
                }
                std::string utf8;
                AppendUtf8(utf8, text, spec.precision);
                AppendPadded(out, utf8, spec);
                return true;
            }
            const char* text = va_arg(*args, const char*);
            if (text == nullptr) {
                AppendPadded(out, "(null)", spec);
                return true;
            }
            size_t size = spec.precision >= 0 ? strnlen(text, static_cast<size_t>(spec.precision))
                                              : std::strlen(text);
            AppendPadded(out, std::string_view(text, size), spec);
            return true;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // "%lf" is a double as well; "%Lf" (long double) is not something we are passed.
            if (spec.length != Length::kNone && spec.length != Length::kL) {
                return false;
            }
            AppendPrintf(out, CFormat(spec, ""), va_arg(*args, double));
            return true;
        default:
            return false;
    }
}

}  // namespace

void AppendUtf8(std::string& out, const wchar_t* text, long maxChars) {
    for (long i = 0; text[i] != L'\0' && (maxChars < 0 || i < maxChars); ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            bool pairFits = maxChars < 0 || i + 1 < maxChars;
            if (c >= 0xD800 && c <= 0xDBFF && pairFits) {
                auto low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendCodePoint(out, c);
    }
}

namespace {

// Decimal digits of n, at least one: most numbers of a line have a handful, told by a few
// comparisons.
size_t DecimalDigits(uint64_t n) {
    if (n < 10000) {
        return n < 100 ? (n < 10 ? 1 : 2) : (n < 1000 ? 3 : 4);
    }
    if (n < 100'000'000) {
        return n < 1'000'000 ? (n < 100'000 ? 5 : 6) : (n < 10'000'000 ? 7 : 8);
    }
    size_t digits = 8;
    for (n /= 100'000'000; n != 0; n /= 10) {
        ++digits;
    }
    return digits;
}

}  // namespace

char* WriteDecimal(char* out, uint64_t n) {
    // Written in place from the last digit, two digits a step from a table of the hundred
    // pairs: a line's numbers are short, and a copy of a variable length would cost a call.
    // Below 2^32, which most are, the steps divide in 32 bits.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* const end = out + DecimalDigits(n);
    char* p = end;
    while (n > UINT32_MAX) {
        p -= 2;
        std::memcpy(p, kPairs + static_cast<size_t>(n % 100) * 2, 2);
        n /= 100;
    }
    auto small = static_cast<uint32_t>(n);
    while (small >= 100) {
        p -= 2;
        std::memcpy(p, kPairs + static_cast<size_t>(small % 100) * 2, 2);
        small /= 100;
    }
    if (small >= 10) {
        std::memcpy(p - 2, kPairs + static_cast<size_t>(small) * 2, 2);
    } else {
        p[-1] = static_cast<char>('0' + small);
    }
    return end;
}

void AppendDecimal(std::string& out, uint64_t n) {
    char digits[20];
    out.append(digits, static_cast<size_t>(WriteDecimal(digits, n) - digits));
}

char* WritePlainNumber(char* out, const PlainValue& value) {
    switch (value.type) {
        case PlainValue::Type::kSigned:
            if (static_cast<int64_t>(value.bits) < 0) {
                *out++ = '-';
                return WriteDecimal(out, 0ull - value.bits);
            }
            return WriteDecimal(out, value.bits);
        case PlainValue::Type::kPointer: {
            // Eight bits a step from the two hex digits of each byte value, from the last.
            static constexpr auto kHexPairs = [] {
                constexpr char kHex[] = "0123456789abcdef";
                std::array<char, 512> pairs{};
                for (size_t byte = 0; byte < 256; ++byte) {
                    pairs[2 * byte] = kHex[byte >> 4];
                    pairs[2 * byte + 1] = kHex[byte & 0xF];
                }
                return pairs;
            }();
            const size_t digits =
                value.bits == 0 ? 1 : static_cast<size_t>(16 - std::countl_zero(value.bits) / 4);
            *out++ = '0';
            *out++ = 'x';
            char* const end = out + digits;
            char* p = end;
            uint64_t bits = value.bits;
            for (; p - out >= 2; bits >>= 8) {
                p -= 2;
                std::memcpy(p, kHexPairs.data() + 2 * (bits & 0xFF), 2);
            }
            if (p != out) {
                *out = kHexPairs[2 * (bits & 0xF) + 1];
            }
            return end;
        }
        case PlainValue::Type::kUnsigned:
        case PlainValue::Type::kText:
            break;
    }
    return WriteDecimal(out, value.bits);
}

void FormatValue(std::string& out, const char* format, va_list* args) {
    if (format == nullptr) {
        out += "(null)";
        return;
    }
    PlainValue plain;
    if (ReadPlainValue(format, args, plain)) {
        if (plain.type == PlainValue::Type::kText) {
            out.append(plain.text);
        } else {
            char number[kPlainNumberBound];
            out.append(number, static_cast<size_t>(WritePlainNumber(number, plain) - number));
        }
        return;
    }
    // The caller passed exactly one value, so only the first conversion may read it; after
    // that, or after a conversion we cannot read safely, the rest is plain text.
    bool valueUsed = false;
    const char* p = format;
    while (*p != '\0') {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.append(p);
            return;
        }
        out.append(p, static_cast<size_t>(percent - p));
        p = percent;
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        if (!valueUsed) {
            valueUsed = true;
            Spec spec;
            const char* end = nullptr;
            if (ParseSpec(p, spec, end) && AppendConversion(out, spec, args)) {
                p = end;
                continue;
            }
        }
        // Copied as text: the '%' here, the rest of the conversion by the next round.
        out += '%';
        ++p;
    }
}

}  // namespace ruzivuz
