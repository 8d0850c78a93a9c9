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
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// ---- Files ---------------------------------------------------------------------------------
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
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

// ---- Audio format record -------------------------------------------------------------------
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
typedef WAVEFORMATEX* LPWAVEFORMATEX;
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 packed bytes");

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

// ---- Last error ----------------------------------------------------------------------------
// Per thread, as on Windows.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- System and path services --------------------------------------------------------------
// Writes "/etc" and returns its length, or the size needed (with the NUL) when uSize is too
// small, as Windows does.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// Makes lpFileName absolute against the current directory, with '.' and '..' resolved
// lexically (no symbolic links are followed), as Windows does. Returns the length written, or
// the size needed (with the NUL) when nBufferLength is too small, or 0 with the last error
// set. *lpFilePart points at the file-name part, or is null when the path ends in '/'.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                       LPSTR* lpFilePart);

// Splits a path into drive (always empty on POSIX), directory with its trailing '/', file
// name and extension (from the last '.'). Any part may be null with size 0. Returns 0, or
// EINVAL for a null path or a part pointer without size, or ERANGE when a part does not fit;
// on failure every given buffer is emptied. The invalid-parameter handler is never called.
errno_t _splitpath_s(const char* path, char* drive, size_t driveNumberOfElements, char* dir,
                     size_t dirNumberOfElements, char* fname, size_t nameNumberOfElements,
                     char* ext, size_t extNumberOfElements);

// Bounded string functions with the runtime's return codes. On failure the destination is
// emptied and an error code returned; unlike the Windows runtime, the invalid-parameter
// handler is never called and the process never ends.
errno_t strcpy_s(char* dest, size_t destsz, const char* src);
errno_t strcat_s(char* dest, size_t destsz, const char* src);
errno_t strncpy_s(char* dest, size_t destsz, const char* src, size_t count);
// Like snprintf into a buffer of sizeOfBuffer; returns -1 and empties the buffer when the
// result does not fit.
int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Code-page conversion ------------------------------------------------------------------
// CP_ACP and CP_UTF8 are both strict UTF-8: invalid input fails with
// ERROR_NO_UNICODE_TRANSLATION and returns 0. cbMultiByte / cchWideChar -1 means
// NUL-terminated (the terminator is counted). A destination size of 0 asks for the size.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);

// ---- Files ---------------------------------------------------------------------------------
// Opens or creates a file with the five dispositions, read and write access, share modes
// (enforced between handles of this process: a conflicting open fails with
// ERROR_SHARING_VIOLATION) and FILE_FLAG_DELETE_ON_CLOSE. errno is mapped to the Windows
// codes. Security attributes and the template file are ignored.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
// The process's error mode is kept and returned; POSIX shows no critical-error boxes anyway.
UINT SetErrorMode(UINT uMode);

#endif  // _WIN32
