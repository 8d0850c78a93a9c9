// Bounded string functions with the Windows runtime's return codes. Where the runtime would
// call its invalid-parameter handler (and by default end the process) these return the code
// instead: a bad buffer size in a driver must cost one failed call, not the host.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

errno_t strcpy_s(char* dest, size_t destsz, const char* src) {
    if (dest == nullptr || destsz == 0) {
        return EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    const size_t len = std::strlen(src);
    if (len >= destsz) {
        dest[0] = '\0';
        return ERANGE;
    }
    std::memcpy(dest, src, len + 1);
    return 0;
}

errno_t strcat_s(char* dest, size_t destsz, const char* src) {
    if (dest == nullptr || destsz == 0) {
        return EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    const void* nul = std::memchr(dest, '\0', destsz);
    if (nul == nullptr) {
        // An unterminated destination: appending would run past its end.
        dest[0] = '\0';
        return EINVAL;
    }
    const size_t have = static_cast<size_t>(static_cast<const char*>(nul) - dest);
    const size_t add = std::strlen(src);
    if (add >= destsz - have) {
        dest[0] = '\0';
        return ERANGE;
    }
    std::memcpy(dest + have, src, add + 1);
    return 0;
}

errno_t strncpy_s(char* dest, size_t destsz, const char* src, size_t count) {
    if (dest == nullptr && destsz == 0 && count == 0) {
        return 0;
    }
    if (dest == nullptr || destsz == 0) {
        return EINVAL;
    }
    if (count == 0) {
        dest[0] = '\0';
        return 0;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    const size_t len = strnlen(src, count == _TRUNCATE ? destsz : count);
    if (len < destsz) {
        std::memcpy(dest, src, len);
        dest[len] = '\0';
        return 0;
    }
    if (count == _TRUNCATE) {
        std::memcpy(dest, src, destsz - 1);
        dest[destsz - 1] = '\0';
        return STRUNCATE;
    }
    dest[0] = '\0';
    return ERANGE;
}

int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...) {
    if (buffer == nullptr || sizeOfBuffer == 0) {
        errno = EINVAL;
        return -1;
    }
    if (format == nullptr) {
        buffer[0] = '\0';
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeOfBuffer, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeOfBuffer) {
        // A cut-off text would be taken for the whole one; the runtime hands back nothing.
        buffer[0] = '\0';
        errno = n < 0 ? EINVAL : ERANGE;
        return -1;
    }
    return n;
}
