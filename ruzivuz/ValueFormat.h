// ValueFormat.h - the one value of LogParam and LogValue, formatted with the widths the driver
// passes on every platform, never with the platform's own idea of "long".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace ruzivuz {

// Appends format to out with its first conversion replaced by the one argument in *args:
//   %d %i %u %x %X %o   32-bit integer, with or without "l" (long is 64-bit on Linux, but the
//                       driver passes 32 bits for %ld and %lu everywhere)
//   the same with "ll"  64-bit integer
//   "h", "hh"           a 32-bit read, narrowed as printf does
//   %p                  pointer-sized, written "0x" and lower-case hex on every platform
//   %s                  narrow string; %S (or %ls) wide string written as UTF-8
//   %f %F %e %E %g %G %a %A   a double
//   %c                  a 32-bit read, written as one byte
// Flags (-+ #0), width and precision are allowed. A null string is written as "(null)". A
// conversion not listed (or a "*" width, which would read a second argument) is copied as
// text and reads nothing. Later conversions are copied as text; "%%" is one percent sign.
// A null format writes "(null)" and reads nothing.
void FormatValue(std::string& out, const char* format, va_list* args);

// A value whose format is one bare conversion that the driver passes on almost every line
// ("%u", "%lu", "%llu", "%d", "%ld", "%lld", "%p", "%s"), read from the arguments but not yet
// written, so that a line can write it straight into its place.
struct PlainValue {
    enum class Type : uint8_t { kUnsigned, kSigned, kPointer, kText };
    Type type = Type::kUnsigned;
    uint64_t bits = 0;           // kUnsigned, kSigned (two's complement), kPointer
    const char* text = nullptr;  // kText: never null ("(null)" for a null string)
};

// The most WritePlainValue writes for a number: "-9223372036854775808", or "0x" and sixteen
// hex digits.
constexpr size_t kPlainNumberBound = 20;

// Reads the one argument when format is one of the bare conversions above; false (reading
// nothing) for every other format, which FormatValue writes. Inline: it is on the path of
// almost every line.
inline bool ReadPlainValue(const char* format, va_list* args, PlainValue& value) {
    if (format == nullptr || format[0] != '%') {
        return false;
    }
    const char* f = format + 1;
    const bool ll = f[0] == 'l' && f[1] == 'l';
    const char* conversion = ll ? f + 2 : (f[0] == 'l' ? f + 1 : f);
    if (conversion[0] == '\0' || conversion[1] != '\0') {
        return false;
    }
    switch (conversion[0]) {
        case 'u':
            value.type = PlainValue::Type::kUnsigned;
            value.bits = ll ? va_arg(*args, uint64_t) : va_arg(*args, uint32_t);
            return true;
        case 'd':
            value.type = PlainValue::Type::kSigned;
            value.bits = ll ? va_arg(*args, uint64_t)
                            : static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int32_t)));
            return true;
        case 'p':
            if (conversion != f) {
                return false;
            }
            value.type = PlainValue::Type::kPointer;
            value.bits = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
            return true;
        case 's': {
            if (conversion != f) {
                return false;
            }
            const char* text = va_arg(*args, const char*);
            value.type = PlainValue::Type::kText;
            value.text = text != nullptr ? text : "(null)";
            return true;
        }
        default:
            return false;
    }
}

// Writes a number of ReadPlainValue at out (room for kPlainNumberBound bytes) as FormatValue
// would, and returns the end. Not for kText.
char* WritePlainNumber(char* out, const PlainValue& value);

// Appends the wide string as UTF-8: UTF-32 where wchar_t has 32 bits, UTF-16 (surrogate
// pairs joined) where it has 16. Unpaired surrogates and values beyond Unicode become U+FFFD.
// At most maxChars wide characters are read (a negative count reads to the terminator).
void AppendUtf8(std::string& out, const wchar_t* text, long maxChars);

// Appends n in decimal without snprintf, which costs more than the rest of a line.
void AppendDecimal(std::string& out, uint64_t n);
// Writes n in decimal at out (room for 20 bytes) and returns the end.
char* WriteDecimal(char* out, uint64_t n);

}  // namespace ruzivuz
