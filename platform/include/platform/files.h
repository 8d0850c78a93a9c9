// files.h - file services of ours that the Windows SDK has no single call for.
#pragma once

#include "platform/com.h"

namespace vivuruv::platform {

// The size in bytes of the file at lpszPath (a wide path as the source reader takes it).
// S_OK; E_INVALIDARG for a null argument or a directory; otherwise the system's error as an
// HRESULT (HRESULT_FROM_WIN32), and *lpSize is left as it was.
//
// For a source reader that does not answer MF_PD_TOTAL_FILE_SIZE (Wine's answers
// MF_E_ATTRIBUTENOTFOUND), so that the size still comes from the file itself.
HRESULT GetFileSizeFromPath(LPCWSTR lpszPath, UINT64* lpSize);

}  // namespace vivuruv::platform
