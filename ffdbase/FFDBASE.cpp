// FFDBASE.cpp - FFDBaseClass: the shared state of every driver object and the defaults of its
// 25 operations.
#include "ffdbase/FFDBASE.h"

#include <cstring>

#include "ffdbase/INTERNAL.h"
#include "logging/Log.h"

namespace {

// Gives a driver object its starting state and an answer for the operations that a derived driver
// leaves alone. The constructor sets up logging before anything else is logged, then puts the
// shared members into a known empty state; a derived driver fills them later, and the queries here
// only read them back. Those queries report through a result code and write to the caller's memory
// only on success. The file probe passes its system error through map_last_error_to_FFDError, so
// callers get a driver result as well as the raw code.
constexpr DWORD kIniPathSize = 260;
constexpr char kIniName[] = "REZIVUZUD.INI";

// Every refusing default: the entry line, the refusal and nothing else.
FFD_RESULT Refuse(const char* lpszEnter, const char* lpszMessage) {
    // The caller's arguments never reach this helper, so a refused call leaves output variables as
    // they were. A caller has to look at the result before it reads them.
    LOG_ENTER(kModuleBase, lpszEnter);
    LOG_ERROR(kModuleBase, FFD_NOT_SUPPORTED, lpszMessage);
    return FFD_NOT_SUPPORTED;
}

// The name and path queries: the text with its NUL, or nothing when it does not fit. Only a
// copy that would go through a null buffer is refused; one that does not fit is an overflow
// whatever the buffer.
FFD_RESULT CopyText(const std::string& cstrText, char* lpffdBuffer, FFD_DWORD ffdBufferSize) {
    // The length leaves out the NUL, so the comparison below has to be strict. A text of 8
    // characters needs a buffer of 9: with 9 the test 8 < 9 holds and 9 bytes are copied, with 8
    // the answer is FFD_BUFFER_OVERFLOW. An empty text still needs one byte, so a size of 0
    // overflows in every case.
    const FFD_DWORD dwLen = static_cast<FFD_DWORD>(cstrText.size());
    LOG_VALUE(kModuleBase, "dwLen", "%ld", dwLen);
    if (dwLen < ffdBufferSize) {
        if (lpffdBuffer == nullptr) {
            LOG_ERROR(kModuleBase, FFD_INVALID_PARAMETER,
                      "lpffdBuffer is NULL -> FFD_INVALID_PARAMETER");
            return FFD_INVALID_PARAMETER;
        }
        // The extra byte is the NUL that c_str() guarantees behind the text; without it the log
        // line below would read past the copied characters.
        std::memcpy(lpffdBuffer, cstrText.c_str(), static_cast<size_t>(dwLen) + 1);
        LOG_VALUE(kModuleBase, "lpffdBuffer", "%s", lpffdBuffer);
        return FFD_NOERROR;
    }
    // Nothing has been written at this point: a text that does not fit is not cut short, and the
    // needed size is not reported.
    LOG_ERROR(kModuleBase, FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW");
    return FFD_BUFFER_OVERFLOW;
}

}  // namespace

FFDBaseClass::FFDBaseClass() {
    // The logging configuration sits in the system directory. A directory that cannot be read
    // or a path longer than the buffer would leave a cut or stale path; the module is then
    // configured without one, and the reason is logged once logging is configured.
    char szIniPath[kIniPathSize] = "";
    // Points at the buffer while the path is being built; it is set to null further down if any
    // step fails, so a half-built path never reaches the logging setup.
    const char* lpszIniPath = szIniPath;
    DWORD dwProblem = 0;
    const char* lpszProblem = nullptr;
    // On success the return value is the length without the NUL; when the buffer is too small it
    // is the size needed with the NUL. A value of 260 or more therefore means that the buffer
    // holds no usable directory. The tests below rely on this order: strcat_s may only run once
    // the directory is known to be there.
    const UINT uDirLen = GetSystemDirectoryA(szIniPath, kIniPathSize);
    if (uDirLen == 0) {
        dwProblem = GetLastError();
        lpszProblem = "GetSystemDirectoryA failed -> REZIVUZUD configured without an INI path";
    } else if (uDirLen >= kIniPathSize ||
               strcat_s(szIniPath, kIniPathSize, VIVURUV_PATH_SEPARATOR) != 0 ||
               strcat_s(szIniPath, kIniPathSize, kIniName) != 0) {
        // The code is the number of characters the path would need, its NUL included.
        dwProblem =
            static_cast<DWORD>((uDirLen >= kIniPathSize ? uDirLen - 1 : uDirLen) +
                               std::strlen(VIVURUV_PATH_SEPARATOR) + std::strlen(kIniName) + 1);
        // Example with a one-character separator: a directory of 250 characters fits by itself,
        // but 250 + 1 + 13 + 1 = 265 does not. If the system asks for 300, its own NUL is taken
        // off first: 299 + 1 + 13 + 1 = 314.
        lpszProblem =
            "REZIVUZUD.INI path exceeds 260 characters -> REZIVUZUD configured without an "
            "INI path";
    }
    if (lpszProblem != nullptr) {
        lpszIniPath = nullptr;
    }
    // Has to come before the first log line of the constructor. That is why a problem found above
    // is only remembered in dwProblem and lpszProblem and written out afterwards.
    LOG_CONFIGURE(kModuleBase, lpszIniPath);
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDBaseClass()");
    if (lpszProblem != nullptr) {
        LOG_ERROR(kModuleBase, dwProblem, lpszProblem);
    }

    // The class declares these members without initialisers, so any that is not set here would
    // hold an indeterminate value. A new member of built-in type needs its line here too; the two
    // strings start empty by themselves.
    m_ffdCreateTime = 0;
    m_ffdModTime = 0;
    m_ffdSampinfo = FFD_SAMPINFO{};
    m_bySource = 0;
    m_byCodtype = 0;
    m_byCodver = 0;
    m_ffdCallbackParams = FFD_CALLBACK_PARAMS{};
    m_ffdCurrentPosInBy = 0;
    m_ffdDataLengthInBy = 0;
    m_dwDiskspaceWarningBytes = 0;
    m_msLength = 0;
    // Null marks that no format has been published: FFDGetWfx answers FFD_INTERNAL_ERROR until a
    // derived driver sets the pointer.
    m_lpWfx = nullptr;
}

// Does not free m_lpWfx, which the class does not own; whoever set the pointer has to deal with
// the memory behind it.
FFDBaseClass::~FFDBaseClass() {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::~FFDBaseClass()");
}

FFD_RESULT FFDBaseClass::FFDGetDSSEncrypted(void*) {
    return Refuse("-----FFDBaseClass::FFDGetDSSEncrypted(.)",
                  "FFD_NOT_SUPPORTED FFDGetDSSEncrypted()");
}

// The position member that the constructor zeroes is not reported here. A driver that keeps it
// current has to override this operation to make it visible.
FFD_RESULT FFDBaseClass::FFDGetCurrentPos(FFD_DWORD*) {
    return Refuse("-----FFDBaseClass::FFDGetCurrentPos(.)", "FFD_NOT_SUPPORTED FFDGetCurrentPos()");
}

FFD_RESULT FFDBaseClass::FFDGetDictationFileSize(FFD_DWORD*) {
    return Refuse("-----FFDBaseClass::FFDGetDictationFileSize(.)",
                  "FFD_NOT_SUPPORTED FFDGetDictationFileSize()");
}

FFD_RESULT FFDBaseClass::FFDGetGranularitySize(FFD_GRANU_INFO*) {
    return Refuse("-----FFDBaseClass::FFDGetGranularitySize(.)",
                  "FFDGetGranularitySize() FFD_NOT_SUPPORTED");
}

FFD_RESULT FFDBaseClass::FFDGetAudioInfo(FFD_AUDIO_INFO*, FFD_DWORD) {
    return Refuse("-----FFDBaseClass::FFDGetAudioInfo(..)", "FFD_NOT_SUPPORTED FFDGetAudioInfo()");
}

// Hands out the plan that FFDReadData takes, so a driver that supports reading has to override
// both.
FFD_RESULT FFDBaseClass::FFDGetSizeOfData(FFD_DWORD, FFD_READ_STRUCT**) {
    return Refuse("-----FFDBaseClass::FFDGetSizeOfData(..)",
                  "FFD_NOT_SUPPORTED FFDGetSizeOfData()");
}

// Before a derived driver has set the name, this succeeds with an empty string as long as the
// buffer has room for the NUL.
FFD_RESULT FFDBaseClass::FFDGetFileName(char* lpffdBuffer, FFD_DWORD ffdBufferSize) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDGetFileName(..)");
    LOG_PARAM(kModuleBase, "lpffdBuffer", "%p", static_cast<void*>(lpffdBuffer));
    LOG_PARAM(kModuleBase, "ffdBufferSize", "%d", ffdBufferSize);
    return CopyText(m_cstrFilename, lpffdBuffer, ffdBufferSize);
}

FFD_RESULT FFDBaseClass::FFDGetFilePath(char* lpffdBuffer, FFD_DWORD ffdBufferSize) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDGetFilePath(..)");
    LOG_PARAM(kModuleBase, "lpffdBuffer", "%p", static_cast<void*>(lpffdBuffer));
    LOG_PARAM(kModuleBase, "ffdBufferSize", "%ld", ffdBufferSize);
    return CopyText(m_cstrFilepath, lpffdBuffer, ffdBufferSize);
}

// Reports the shared byte count, which is 0 until a derived driver sets it. A 0 can therefore mean
// an empty recording or a member that was never filled.
FFD_RESULT FFDBaseClass::FFDGetSoundDataLength(FFD_DWORD* lpffdSoundDataLength) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDGetSoundDataLength(.)");
    LOG_PARAM(kModuleBase, "lpffdSoundDataLength", "%p", static_cast<void*>(lpffdSoundDataLength));
    if (lpffdSoundDataLength == nullptr) {
        LOG_ERROR(kModuleBase, FFD_INVALID_PARAMETER,
                  "lpffdSoundDataLength is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    *lpffdSoundDataLength = m_ffdDataLengthInBy;
    LOG_VALUE(kModuleBase, "*lpffdSoundDataLength", "%u", *lpffdSoundDataLength);
    return FFD_NOERROR;
}

// Stores the number exactly as passed, with no conversion and no range check, and so cannot fail.
FFD_RESULT FFDBaseClass::FFDSetDiskspaceWarningTime(FFD_DWORD ffdWarningUnit) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDSetDiskspaceWarningTime(.)");
    LOG_PARAM(kModuleBase, "ffdWarningUnit", "%lu", ffdWarningUnit);
    m_dwDiskspaceWarningBytes = ffdWarningUnit;
    LOG_VALUE(kModuleBase, "m_dwDiskspaceWarningBytes", "%lu", m_dwDiskspaceWarningBytes);
    return FFD_NOERROR;
}

// Replaces only the callback value; the other callback parameters, the host's handle among them,
// stay as they were.
FFD_RESULT FFDBaseClass::FFDSetCallbackAddress(FFD_DWORD ffdCallbackAddress) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDSetCallbackAddress(.)");
    m_ffdCallbackParams.dwCallback = ffdCallbackAddress;
    LOG_VALUE(kModuleBase, "m_ffdCallbackParams.dwCallback", "%u",
              static_cast<FFD_DWORD>(m_ffdCallbackParams.dwCallback));
    return FFD_NOERROR;
}

FFD_RESULT FFDBaseClass::FFDAudioSeek(FFD_DWORD, FFD_DWORD*) {
    return Refuse("-----FFDBaseClass::FFDAudioSeek(..)", "FFD_NOT_SUPPORTED FFDAudioSeek()");
}

FFD_RESULT FFDBaseClass::FFDReadData(const FFD_READ_STRUCT*, FFD_DWORD, void*) {
    return Refuse("-----FFDBaseClass::FFDReadData(.)", "FFD_NOT_SUPPORTED FFDReadData()");
}

FFD_RESULT FFDBaseClass::FFDWriteData(FFD_DWORD, FFD_DWORD, const void*) {
    return Refuse("-----FFDBaseClass::FFDWriteData(.)", "FFD_NOT_SUPPORTED FFDWriteData()");
}

FFD_RESULT FFDBaseClass::FFDDeleteData(FFD_DWORD) {
    return Refuse("-----FFDBaseClass::FFDDeleteData(.)", "FFD_NOT_SUPPORTED FFDDeleteData()");
}

FFD_RESULT FFDBaseClass::FFDUndoLast() {
    return Refuse("-----FFDBaseClass::FFDUndoLast()", "FFD_NOT_SUPPORTED FFDUndoLast()");
}

FFD_RESULT FFDBaseClass::FFDStoreActualFileStatus() {
    return Refuse("-----FFDBaseClass::FFDStoreActualFileStatus()",
                  "FFD_NOT_SUPPORTED FFDStoreActualFileStatus()");
}

FFD_RESULT FFDBaseClass::FFDRestoreFileStatus() {
    return Refuse("-----FFDBaseClass::FFDRestoreFileStatus()",
                  "FFD_NOT_SUPPORTED FFDRestoreFileStatus()");
}

// The checks run in a fixed order: a missing format first, then the size, then the null buffer. A
// null buffer with too small a size is thus reported as an overflow.
FFD_RESULT FFDBaseClass::FFDGetWfx(WAVEFORMATEX* lpWfx, FFD_DWORD ffdBufferSize) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::FFDGetWfx(..)");
    LOG_PARAM(kModuleBase, "lpWfx", "%p", static_cast<void*>(lpWfx));
    LOG_PARAM(kModuleBase, "ffdBufferSize", "%ld", ffdBufferSize);
    if (m_lpWfx == nullptr) {
        LOG_ERROR(kModuleBase, FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR");
        return FFD_INTERNAL_ERROR;
    }
    // Computed in 32 bits: 18 + a 16-bit cbSize cannot overflow.
    const FFD_DWORD need = static_cast<FFD_DWORD>(sizeof(WAVEFORMATEX)) + m_lpWfx->cbSize;
    if (ffdBufferSize >= need) {
        // Only a copy that would go through null is refused.
        if (lpWfx == nullptr) {
            LOG_ERROR(kModuleBase, FFD_INVALID_PARAMETER, "lpWfx is NULL -> FFD_INVALID_PARAMETER");
            return FFD_INVALID_PARAMETER;
        }
        std::memcpy(lpWfx, m_lpWfx, need);
        LOG_VALUE(kModuleBase, "lpWfx -> wFormatTag", "%u",
                  static_cast<FFD_DWORD>(lpWfx->wFormatTag));
        return FFD_NOERROR;
    }
    LOG_ERROR(kModuleBase, FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW");
    return FFD_BUFFER_OVERFLOW;
}

FFD_RESULT FFDBaseClass::FFDGetDownloadLength(void*) {
    return Refuse("-----FFDBaseClass::FFDGetDownloadLength(.)",
                  "FFD_NOT_SUPPORTED FFDGetDownloadLength()");
}

FFD_RESULT FFDBaseClass::test_create_file(const char* lpszPath, FFD_DWORD* lpdwLastError,
                                          FFD_DWORD dwDesiredAccess, FFD_DWORD dwShareMode,
                                          FFD_DWORD dwCreationDisposition,
                                          FFD_DWORD dwFlagsAndAttributes) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::test_create_file(...)");
    if (lpdwLastError == nullptr) {
        // Checked before the probe: a probe whose answer cannot be handed back must not touch
        // the file system at all.
        LOG_ERROR(kModuleBase, FFD_INVALID_PARAMETER,
                  "lpdwLastError is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    // The raw code is stored before it is mapped, since the mapping loses detail. Example:
    // TRUNCATE_EXISTING on an existing file without write access gives ERROR_INVALID_PARAMETER in
    // *lpdwLastError, while the result is FFD_FILE_IO_ERROR through the default case.
    const FFD_DWORD err = RYNFBASE_test_create_file(lpszPath, dwDesiredAccess, dwShareMode,
                                                    dwCreationDisposition, dwFlagsAndAttributes);
    *lpdwLastError = err;
    return map_last_error_to_FFDError(err);
}

// Several system errors share one driver result, so the mapping cannot be reversed. It is virtual,
// and test_create_file calls it on the object, so a derived driver that overrides it also changes
// what the probe returns.
FFD_RESULT FFDBaseClass::map_last_error_to_FFDError(FFD_DWORD dwLastError) {
    LOG_ENTER(kModuleBase, "-----FFDBaseClass::map_last_error_to_FFDError(.)");
    switch (dwLastError) {
        case NO_ERROR:
            LOG_INFO(kModuleBase, "NO_ERROR - > FFD_NOERROR");
            return FFD_NOERROR;
        case ERROR_FILE_NOT_FOUND:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_FILE_NOT_FOUND -> FFD_FILE_NOT_FOUND");
            return FFD_FILE_NOT_FOUND;
        case ERROR_INVALID_DRIVE:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_INVALID_DRIVE -> FFD_INVALID_PATH");
            return FFD_INVALID_PATH;
        case ERROR_PATH_NOT_FOUND:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_PATH_NOT_FOUND -> FFD_INVALID_PATH");
            return FFD_INVALID_PATH;
        case ERROR_BAD_PATHNAME:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_BAD_PATHNAME -> FFD_INVALID_PATH");
            return FFD_INVALID_PATH;
        case ERROR_BAD_NETPATH:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_BAD_NETPATH -> FFD_INVALID_PATH");
            return FFD_INVALID_PATH;
        case ERROR_FILE_EXISTS:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_FILE_EXISTS -> FFD_FILE_ALREADY_EXISTS");
            return FFD_FILE_ALREADY_EXISTS;
        case ERROR_ACCESS_DENIED:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_ACCESS_DENIED -> FFD_ERROR_ACCESS_DENIED");
            return FFD_ERROR_ACCESS_DENIED;
        case ERROR_NETWORK_ACCESS_DENIED:
            LOG_ERROR(kModuleBase, dwLastError,
                      "ERROR_NETWORK_ACCESS_DENIED -> FFD_ERROR_ACCESS_DENIED");
            return FFD_ERROR_ACCESS_DENIED;
        case ERROR_SHARING_VIOLATION:
            LOG_ERROR(kModuleBase, dwLastError,
                      "ERROR_SHARING_VIOLATION -> FFD_ERROR_ACCESS_DENIED");
            return FFD_ERROR_ACCESS_DENIED;
        case ERROR_WRITE_PROTECT:
            LOG_ERROR(kModuleBase, dwLastError, "ERROR_WRITE_PROTECT -> FFD_ERROR_WRITE_PROTECT");
            return FFD_ERROR_WRITE_PROTECT;
        // Any code without a case of its own ends here, so an unlisted error is still a failure
        // and never passes as success.
        default:
            LOG_ERROR(kModuleBase, dwLastError, "default GetLastError() -> FFD_FILE_IO_ERROR");
            return FFD_FILE_IO_ERROR;
    }
}
