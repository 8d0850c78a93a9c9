// The system directory, full path names and path splitting, with POSIX separators.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "system_directory.h"

namespace {

// Copies text with its NUL when it fits and answers as the Windows path functions do: the
// length written, or the size needed with the NUL (and nothing written) when it does not.
DWORD CopyOut(std::string_view text, LPSTR lpBuffer, DWORD nBufferLength) {
    if (text.size() >= nBufferLength || lpBuffer == nullptr) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(lpBuffer, text.data(), text.size());
    lpBuffer[text.size()] = '\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    const char* directory = vivuruv::win32::SystemDirectoryName();
    if (directory == nullptr) {
        return 0;  // the last error is set
    }
    return CopyOut(directory, lpBuffer, uSize);
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpFileName[0] == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string joined;
    if (lpFileName[0] != '/') {
        std::vector<char> cwd(256);
        while (getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) {
                SetLastError(vivuruv::Win32ErrorFromErrno(errno, nullptr));
                return 0;
            }
            cwd.resize(cwd.size() * 2);
        }
        joined = cwd.data();
        joined += '/';
    }
    joined += lpFileName;

    // Lexical resolution, as Windows does it: ".." never climbs above the root and no link is
    // followed, so the answer does not depend on what exists on disk.
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    // A name that ends in a separator names a directory and keeps it; one that ends in "." or
    // ".." names the directory itself, without a separator.
    const bool trailingSlash = joined.back() == '/' && !parts.empty();

    std::string full = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            full += '/';
        }
        full += parts[i];
    }
    if (trailingSlash) {
        full += '/';
    }

    const DWORD result = CopyOut(full, lpBuffer, nBufferLength);
    if (result <= full.size() && lpFilePart != nullptr) {
        // Only a written buffer can be pointed into.
        *lpFilePart = (full.back() == '/') ? nullptr : lpBuffer + full.rfind('/') + 1;
    }
    return result;
}

errno_t _splitpath_s(const char* path, char* drive, size_t driveNumberOfElements, char* dir,
                     size_t dirNumberOfElements, char* fname, size_t nameNumberOfElements,
                     char* ext, size_t extNumberOfElements) {
    struct Part {
        char* buffer;
        size_t size;
        std::string_view text;
    };
    Part parts[] = {{drive, driveNumberOfElements, {}},
                    {dir, dirNumberOfElements, {}},
                    {fname, nameNumberOfElements, {}},
                    {ext, extNumberOfElements, {}}};
    const auto emptyAll = [&parts] {
        for (const Part& p : parts) {
            if (p.buffer != nullptr && p.size > 0) {
                p.buffer[0] = '\0';
            }
        }
    };

    bool invalid = path == nullptr;
    for (const Part& p : parts) {
        invalid = invalid || ((p.buffer == nullptr) != (p.size == 0));
    }
    if (invalid) {
        emptyAll();
        return EINVAL;
    }

    const std::string_view whole = path;
    const size_t slash = whole.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = whole.substr(nameStart);
    const size_t dot = name.rfind('.');
    parts[1].text = whole.substr(0, nameStart);
    parts[2].text = name.substr(0, dot);
    parts[3].text = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);

    for (const Part& p : parts) {
        if (p.buffer != nullptr && p.text.size() >= p.size) {
            emptyAll();
            return ERANGE;
        }
    }
    for (const Part& p : parts) {
        if (p.buffer != nullptr) {
            std::copy(p.text.begin(), p.text.end(), p.buffer);
            p.buffer[p.text.size()] = '\0';
        }
    }
    return 0;
}
