// posix_files.cpp - the file services of platform/files.h over POSIX.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"
#include "platform/win32.h"

namespace vivuruv::platform {

HRESULT GetFileSizeFromPath(LPCWSTR lpszPath, UINT64* lpSize) {
    if (lpszPath == nullptr || lpSize == nullptr) {
        return E_INVALIDARG;
    }
    // The same strict conversion as every other path of this platform: a name that is not
    // valid Unicode cannot name a file here.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, lpszPath, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    std::vector<char> path(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_UTF8, 0, lpszPath, -1, path.data(), needed, nullptr, nullptr) == 0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    struct stat status {};
    if (stat(path.data(), &status) != 0) {
        return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno, path.data()));
    }
    if (S_ISDIR(status.st_mode)) {
        return E_INVALIDARG;
    }
    *lpSize = static_cast<UINT64>(status.st_size);
    return S_OK;
}

}  // namespace vivuruv::platform
