// FormatMessageW over our own table: the system's text for every status that the platform
// layer, the source reader and the media reader can answer, so that a failure in the log
// says why in words as it does on Windows.
#include <cwchar>
#include <string_view>

#include "platform/com.h"
#include "platform/mf.h"
#include "platform/win32.h"

namespace {

// One table row: a code and its text. The view points at a string literal, so its length is known
// without counting and its characters last as long as the process. The texts end without a full
// stop or line break, so a caller can put one straight into a log line.
struct Message {
    DWORD code;
    std::wstring_view text;
};

// System error codes: every code that Win32ErrorFromErrno and the file services answer, and
// the few that COM's FACILITY_WIN32 statuses carry (E_ACCESSDENIED, E_HANDLE, E_OUTOFMEMORY,
// E_INVALIDARG).
constexpr Message kSystemErrors[] = {
    {ERROR_SUCCESS, L"The operation completed successfully"},
    {ERROR_INVALID_FUNCTION, L"Incorrect function"},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified"},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified"},
    {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file: too many files are open"},
    {ERROR_ACCESS_DENIED, L"Access is denied"},
    {ERROR_INVALID_HANDLE, L"The handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory is available to process this command"},
    {ERROR_OUTOFMEMORY, L"Not enough memory is available to complete this operation"},
    {ERROR_INVALID_DRIVE, L"The system cannot find the drive specified"},
    {ERROR_WRITE_PROTECT, L"The media is write protected"},
    {ERROR_NOT_READY, L"The device is not ready"},
    {ERROR_WRITE_FAULT, L"The system cannot write to the specified device"},
    {ERROR_READ_FAULT, L"The system cannot read from the specified device"},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning"},
    {ERROR_SHARING_VIOLATION,
     L"The process cannot access the file because it is being used by another process"},
    {ERROR_LOCK_VIOLATION,
     L"The process cannot access the file because another process has locked a portion of it"},
    {ERROR_HANDLE_DISK_FULL, L"The disk is full"},
    {ERROR_NOT_SUPPORTED, L"The request is not supported"},
    {ERROR_BAD_NETPATH, L"The network path was not found"},
    {ERROR_NETWORK_ACCESS_DENIED, L"Network access is denied"},
    {ERROR_FILE_EXISTS, L"The file exists"},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect"},
    {ERROR_DISK_FULL, L"There is not enough space on the disk"},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small"},
    {ERROR_INVALID_NAME, L"The file name, directory name or volume label syntax is incorrect"},
    {ERROR_NEGATIVE_SEEK, L"An attempt was made to move the file pointer before its beginning"},
    {ERROR_DIR_NOT_EMPTY, L"The directory is not empty"},
    {ERROR_BAD_PATHNAME, L"The specified path is invalid"},
    {ERROR_BUSY, L"The requested resource is in use"},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists"},
    {ERROR_FILENAME_EXCED_RANGE, L"The file name or extension is too long"},
    {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed"},
    {ERROR_INVALID_FLAGS, L"Invalid flags"},
    {ERROR_NO_UNICODE_TRANSLATION,
     L"No mapping for the Unicode character exists in the target code page"},
    {ERROR_DISK_QUOTA_EXCEEDED, L"The disk quota has been exceeded"},
    {ERROR_CANT_RESOLVE_FILENAME, L"The name of the file cannot be resolved by the system"},
};

// Statuses of COM and of the media platform, by their full value.
constexpr Message kStatuses[] = {
    {static_cast<DWORD>(S_FALSE), L"The operation completed with a partial result"},
    {static_cast<DWORD>(E_NOTIMPL), L"Not implemented"},
    {static_cast<DWORD>(E_NOINTERFACE), L"No such interface supported"},
    {static_cast<DWORD>(E_POINTER), L"Invalid pointer"},
    {static_cast<DWORD>(E_ABORT), L"Operation aborted"},
    {static_cast<DWORD>(E_FAIL), L"Unspecified error"},
    {static_cast<DWORD>(E_UNEXPECTED), L"Catastrophic failure"},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE), L"Cannot change thread mode after it is set"},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), L"CoInitialize has not been called"},
    {static_cast<DWORD>(MF_E_PLATFORM_NOT_INITIALIZED), L"The media platform is not started"},
    {static_cast<DWORD>(MF_E_BUFFERTOOSMALL), L"The buffer is too small"},
    {static_cast<DWORD>(MF_E_INVALIDREQUEST), L"The request is invalid in the current state"},
    {static_cast<DWORD>(MF_E_INVALIDSTREAMNUMBER), L"The file has no such audio stream"},
    {static_cast<DWORD>(MF_E_INVALIDMEDIATYPE), L"The media type is not valid for the stream"},
    {static_cast<DWORD>(MF_E_NOTACCEPTING), L"The object is not accepting data now"},
    {static_cast<DWORD>(MF_E_NOT_INITIALIZED), L"The object is not initialised"},
    {static_cast<DWORD>(MF_E_NO_MORE_TYPES), L"There are no more media types"},
    {static_cast<DWORD>(MF_E_INVALIDTYPE), L"The value is not of the type asked for"},
    {static_cast<DWORD>(MF_E_INVALID_FILE_FORMAT), L"The file is damaged: its format is invalid"},
    {static_cast<DWORD>(MF_E_INVALIDINDEX), L"The index is out of range"},
    {static_cast<DWORD>(MF_E_UNSUPPORTED_SCHEME), L"The scheme of the URL is not supported"},
    {static_cast<DWORD>(MF_E_UNSUPPORTED_BYTESTREAM_TYPE),
     L"The file is not a supported media file"},
    {static_cast<DWORD>(MF_E_UNSUPPORTED_TIME_FORMAT), L"The time format is not supported"},
    {static_cast<DWORD>(MF_E_NO_SAMPLE_TIMESTAMP), L"The sample has no time stamp"},
    {static_cast<DWORD>(MF_E_NO_SAMPLE_DURATION), L"The sample has no duration"},
    {static_cast<DWORD>(MF_E_INVALID_STREAM_DATA), L"The stream's data is invalid"},
    {static_cast<DWORD>(MF_E_BAD_STARTUP_VERSION),
     L"The media platform was started with a version it does not support"},
    {static_cast<DWORD>(MF_E_ATTRIBUTENOTFOUND), L"The attribute was not found"},
    {static_cast<DWORD>(MF_E_FORMAT_CHANGE_NOT_SUPPORTED),
     L"The stream changed its format, which is not supported"},
    {static_cast<DWORD>(MF_E_DRM_UNSUPPORTED), L"The file is protected by DRM"},
    {static_cast<DWORD>(MF_E_END_OF_STREAM), L"The end of the stream has been reached"},
    {static_cast<DWORD>(MF_E_INVALID_FORMAT), L"The data is not in a valid format"},
    {static_cast<DWORD>(MF_E_UNSUPPORTED_FORMAT), L"The format is not supported"},
    {static_cast<DWORD>(MF_E_SOURCERESOLVER_MUTUALLY_EXCLUSIVE_FLAGS),
     L"The flags given cannot be used together"},
    {static_cast<DWORD>(MF_E_TOPO_CODEC_NOT_FOUND),
     L"No decoder is available for the file's audio codec"},
};

// The upper half of an HRESULT holds severity and facility, the lower half the code. Comparing the
// whole upper half, severity included, means that only failures of FACILITY_WIN32 match:
// 0x80070005 does, 0x00070005 does not.
constexpr DWORD kFacilityWin32Mask = 0xFFFF0000u;
constexpr DWORD kFacilityWin32 = 0x80070000u;

// Answers the text for a plain system error code or a full status value, or null when neither
// table has it. The pointer leads into a constant table: it stays valid for good and nobody frees
// it.
const std::wstring_view* Find(DWORD dwMessageId) {
    // A wrapped system error is cut down to the plain code, so that both spellings share one row:
    // E_ACCESSDENIED, 0x80070005, becomes 5, which is ERROR_ACCESS_DENIED. A row in kStatuses with
    // a value of this range would therefore never be found; such a code belongs in kSystemErrors
    // under its plain number.
    if ((dwMessageId & kFacilityWin32Mask) == kFacilityWin32) {
        dwMessageId &= 0xFFFFu;
    }
    // The lambda copies dwMessageId when it is created, so it has to come after the reduction
    // above. It is generic because the two tables differ in length and so in type, and it takes
    // them by reference to keep that length for the loop. The return type is spelled out because a
    // pointer and nullptr would not deduce to one type.
    const auto lookUp = [dwMessageId](const auto& table) -> const std::wstring_view* {
        // Bound by reference on purpose: the address returned below must be that of the table's
        // row, and a copy would be gone when the loop ends.
        for (const Message& message : table) {
            if (message.code == dwMessageId) {
                return &message.text;
            }
        }
        return nullptr;
    };
    // The full statuses are tried only after the system codes have missed. A media status such as
    // MF_E_END_OF_STREAM is not of the Win32 facility, so it arrives here with all its bits and is
    // matched in the second table.
    const std::wstring_view* text = lookUp(kSystemErrors);
    return text != nullptr ? text : lookUp(kStatuses);
}

}  // namespace

// Looks the code up with Find and copies its text with a NUL. Answers the length in characters
// without the NUL; 0 means failure, which cannot be mistaken for a success because no text in the
// tables is empty. On failure the buffer is left as it was and the calling thread's last error
// holds the reason; on success the last error is not touched.
DWORD FormatMessageW(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                     LPWSTR lpBuffer, DWORD nSize, void* /*Arguments*/) {
    // Exactly these two flags are taken, no more and no fewer. Another flag could change what the
    // arguments mean: with FORMAT_MESSAGE_ALLOCATE_BUFFER, for one, lpBuffer would be the address
    // of a pointer and not a buffer. Ignoring inserts is required because Arguments is never read.
    constexpr DWORD kSupported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (dwFlags != kSupported || lpSource != nullptr || lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The lookup comes before the size check, so an unknown code is reported as such however small
    // the buffer is.
    const std::wstring_view* text = Find(dwMessageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // nSize counts characters, not bytes, and must leave room for the NUL. "Access is denied" has
    // 16 characters: with nSize 16 the call fails, with 17 it fits. The test also refuses an nSize
    // of 0, and a text is never cut short.
    if (text->size() >= nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // wmemcpy counts in wchar_t, so the length needs no scaling. The view's size leaves out the
    // terminator, which is why it is written separately.
    std::wmemcpy(lpBuffer, text->data(), text->size());
    lpBuffer[text->size()] = L'\0';
    return static_cast<DWORD>(text->size());
}
