// win32.h - the Windows system services the driver calls, Windows-shaped on every platform.
//
// On Windows this is the toolchain's own <windows.h>. On POSIX the declarations below are
// ours, written from the behaviour the driver relies on; each function says what it keeps of
// the real one and where it differs. The ANSI code page is UTF-8, the system directory is
// /etc and the path separator is '/'.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: mmreg.h needs its types.
#include <windows.h>

#include <mmreg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VIVURUV_PATH_SEPARATOR "\\"

#else  // POSIX

#include <cerrno>
#include <cstddef>
#include <cstdint>

#define VIVURUV_PATH_SEPARATOR "/"

// ---- Fixed-width types ------------------------------------------------------------------
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef void* LPVOID;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef wchar_t WCHAR;
typedef wchar_t* LPWSTR;
typedef wchar_t* PWSTR;
typedef const wchar_t* LPCWSTR;
typedef const wchar_t* PCWSTR;
typedef DWORD* LPDWORD;
typedef int errno_t;

// strncpy_s: copy what fits and answer STRUNCATE instead of failing.
#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define APIENTRY

inline constexpr DWORD MAX_PATH = 260;

// ---- Loader notifications -----------------------------------------------------------------
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// ---- System error codes -------------------------------------------------------------------
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_INVALID_DRIVE = 15;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;
inline constexpr DWORD ERROR_NETWORK_ACCESS_DENIED = 65;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_DISK_QUOTA_EXCEEDED = 1295;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// ---- Files ---------------------------------------------------------------------------------
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr DWORD SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr DWORD SEM_NOOPENFILEERRORBOX = 0x8000;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- Code pages ----------------------------------------------------------------------------
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// ---- Audio format record -------------------------------------------------------------------
// ffd/ffd.h declares the same record for hosts; whichever header comes first declares it.
#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *NPWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
#endif
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 packed bytes");

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

// ---- Last error ----------------------------------------------------------------------------
// Per thread, as on Windows. Functions of this platform set it on failure; CreateFileA also
// sets it on success (0, or ERROR_ALREADY_EXISTS), as Windows does.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- System and path services --------------------------------------------------------------
// Writes the system directory, "/etc", and returns its length without the NUL; when uSize is
// too small (or lpBuffer null) writes nothing and returns the size needed with the NUL, as
// Windows does.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// Makes lpFileName absolute against the current directory and resolves "." and ".."
// lexically (".." stops at the root; no link is followed), as Windows does. Only '/'
// separates: a backslash is an ordinary character of a POSIX name. A trailing '/' is kept;
// a trailing "." or ".." is resolved away. Returns the length written without the NUL, or,
// writing nothing, the size needed with the NUL when nBufferLength is too small; 0 with the
// last error for a null (ERROR_INVALID_PARAMETER) or empty (ERROR_INVALID_NAME) name.
// *lpFilePart (when the buffer was written) points at the last component, or is null when the
// result ends in '/'.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);

// Splits a path into drive (always empty: POSIX has none), directory up to and with its last
// '/', file name, and extension from the last '.' of the last component (".profile" is all
// extension, as on Windows). Any part may be null with size 0. Returns 0; EINVAL for a null
// path or a part whose pointer and size disagree (one null or 0, the other not); ERANGE when a
// part does not fit with its NUL. On failure every given part is emptied and nothing else is
// written. The invalid-parameter handler is never called.
errno_t _splitpath_s(const char* path, char* drive, size_t driveNumberOfElements, char* dir,
                     size_t dirNumberOfElements, char* fname, size_t nameNumberOfElements,
                     char* ext, size_t extNumberOfElements);

// Bounded string functions with the runtime's return codes: 0, EINVAL (null or zero-sized
// destination, null source, strcat_s on an unterminated destination) or ERANGE (does not
// fit). On failure a usable destination is emptied. strncpy_s copies at most count characters
// and, with count _TRUNCATE, copies what fits and returns STRUNCATE. Unlike the Windows
// runtime, the invalid-parameter handler is never called and the process never ends.
errno_t strcpy_s(char* dest, size_t destsz, const char* src);
errno_t strcat_s(char* dest, size_t destsz, const char* src);
errno_t strncpy_s(char* dest, size_t destsz, const char* src, size_t count);
// Like snprintf into a buffer of sizeOfBuffer and returns the length written; when the result
// does not fit, empties the buffer and returns -1 (Windows would call the invalid-parameter
// handler); -1 with nothing written for a null or zero-sized buffer.
int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Code-page conversion ------------------------------------------------------------------
// CP_ACP and CP_UTF8 are both UTF-8; wchar_t is one UTF-32 code point. Unlike Windows, which
// replaces invalid input with U+FFFD unless asked not to, conversion is always strict:
// overlong forms, surrogates, truncated sequences and values above U+10FFFF fail with
// ERROR_NO_UNICODE_TRANSLATION and return 0. A source length of -1 means NUL-terminated, and
// the terminator is converted and counted. A destination size of 0 returns the size needed.
// A destination too small fails with ERROR_INSUFFICIENT_BUFFER and, unlike Windows, writes
// nothing. Other code pages and bad arguments: ERROR_INVALID_PARAMETER; flags other than
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS, WC_NO_BEST_FIT_CHARS: ERROR_INVALID_FLAGS.
// A default character is refused for CP_UTF8 (as Windows does) and never used for CP_ACP.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);

// ---- Files ---------------------------------------------------------------------------------
// Opens or creates a file with the five dispositions and GENERIC_READ / GENERIC_WRITE access;
// GENERIC_ALL counts as both and FILE_WRITE_DATA as write access (other access bits are
// ignored). Kept from Windows:
//  - share modes, enforced between the handles of this process (not against other
//    processes): a conflicting open fails with ERROR_SHARING_VIOLATION and changes nothing;
//  - FILE_FLAG_DELETE_ON_CLOSE: the file is removed when its last handle closes (only if the
//    name still leads to that file); while that is pending no new handle opens it
//    (ERROR_ACCESS_DENIED); the right to delete is checked at open;
//  - on success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS
//    found the file, else 0; CREATE_ALWAYS and TRUNCATE_EXISTING empty the file only after
//    the share check passed, and need write permission on it; TRUNCATE_EXISTING without
//    write access answers ERROR_INVALID_PARAMETER for a file that exists and, like any
//    open of a missing file, ERROR_FILE_NOT_FOUND for one that does not;
//  - a directory is refused with ERROR_ACCESS_DENIED (there are no backup semantics);
//  - errno becomes a Windows code through Win32ErrorFromErrno below.
// Security attributes, the template file and the attribute bits are ignored; a new file gets
// mode 0666 less the umask.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_NORMAL for anything else that
// exists (its other attributes are not told); INVALID_FILE_ATTRIBUTES with the last error
// (Win32ErrorFromErrno) when it cannot be found.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Closes a handle of CreateFileA. FALSE with ERROR_INVALID_HANDLE for anything else
// (INVALID_HANDLE_VALUE, null, an already closed handle); Windows would raise under a debugger.
BOOL CloseHandle(HANDLE hObject);
// The process's error mode is kept and the previous one returned; nothing else reads it, as
// POSIX shows no critical-error message boxes.
UINT SetErrorMode(UINT uMode);

// ---- System messages ----------------------------------------------------------------------
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// The system's text for a system error code or an HRESULT: FORMAT_MESSAGE_FROM_SYSTEM with
// FORMAT_MESSAGE_IGNORE_INSERTS only (no allocated buffer, no source module, no inserts; the
// language and the arguments are not read). The texts are ours, one for every status the
// platform layer and the source reader answer, and they end without the period and line
// break that Windows adds. Answers the characters written without the NUL, or 0 with
// ERROR_MR_MID_NOT_FOUND for a code without a text (nothing written), ERROR_INSUFFICIENT_BUFFER
// when the text and its NUL do not fit (nothing written) and ERROR_INVALID_PARAMETER for
// other flags or no buffer. An HRESULT of FACILITY_WIN32 (0x8007xxxx) answers the text of
// its system error code, as on Windows.
DWORD FormatMessageW(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, void* Arguments);

namespace vivuruv {
// The one mapping of errno to Windows system error codes, used by every function above:
//   ENOENT         ERROR_FILE_NOT_FOUND when the parent directory of path exists (or path is
//                  null), else ERROR_PATH_NOT_FOUND
//   ENOTDIR        ERROR_PATH_NOT_FOUND       EACCES, EPERM, EISDIR  ERROR_ACCESS_DENIED
//   EEXIST         ERROR_FILE_EXISTS          EROFS                  ERROR_WRITE_PROTECT
//   ENAMETOOLONG   ERROR_FILENAME_EXCED_RANGE ELOOP                  ERROR_CANT_RESOLVE_FILENAME
//   ENOSPC         ERROR_DISK_FULL            EDQUOT                 ERROR_DISK_QUOTA_EXCEEDED
//   EMFILE, ENFILE ERROR_TOO_MANY_OPEN_FILES  ENOMEM                 ERROR_NOT_ENOUGH_MEMORY
//   EINVAL         ERROR_INVALID_PARAMETER    EBADF                  ERROR_INVALID_HANDLE
//   EFBIG, EOVERFLOW ERROR_FILE_TOO_LARGE     EBUSY, ETXTBSY         ERROR_BUSY
//   EAGAIN         ERROR_LOCK_VIOLATION       ENXIO, ENODEV, ENOMEDIUM ERROR_NOT_READY
//   ENOTSUP, EXDEV ERROR_NOT_SUPPORTED        0                      ERROR_SUCCESS
//   EIO and everything else                   ERROR_GEN_FAILURE
DWORD Win32ErrorFromErrno(int err, const char* path);
}  // namespace vivuruv

#endif  // _WIN32
