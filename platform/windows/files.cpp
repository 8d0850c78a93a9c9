// files.cpp - file services that the SDK offers only in a shape the driver cannot use as is.
#include "platform/files.h"

namespace vivuruv::platform {

HRESULT GetFileSizeFromPath(LPCWSTR lpszPath, UINT64* lpSize) {
    if (lpszPath == nullptr || lpSize == nullptr) {
        return E_INVALIDARG;
    }
    // The attributes, not an open handle: the source reader already holds the file, and an
    // open here could collide with its share mode.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(lpszPath, GetFileExInfoStandard, &attributes)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return E_INVALIDARG;
    }
    *lpSize = (static_cast<UINT64>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    return S_OK;
}

}  // namespace vivuruv::platform
