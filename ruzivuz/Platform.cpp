/*
 * Carries out the logging service's system calls, in one branch for Windows and one for POSIX with
 * the same behaviour. AppendFile holds the system's handle as an integer and a running size beside
 * it: Open asks the system for the size, Write adds what went out, RefreshSize asks again and
 * Close resets both. Write does not check for an open file, so a successful Open must come first.
 */
#include "Platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#if !defined(__linux__)
#include <functional>
#include <thread>
#endif
#endif

namespace ruzivuz {

uint64_t CurrentThreadId() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#elif defined(__linux__)
    return static_cast<uint64_t>(gettid());
#else
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
#endif
}

bool ToLocalTime(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    // The two systems take these arguments in opposite order. Both fill the caller's struct rather
    // than a shared one, so threads do not overwrite each other's result.
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

#if defined(_WIN32)

bool AppendFile::Open(const std::filesystem::path& path) {
    Close();
    // Append access without general write access makes the system put each write at the current
    // end of the file, even when another process writes to it too.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size{};
    // A size that cannot be read counts as 0; the file still opens.
    size_ = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

void AppendFile::Close() {
    if (handle_ != kClosed) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kClosed;
    }
    size_ = 0;
}

bool AppendFile::Write(const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB:
        // 3 GiB takes three rounds.
        const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, part, &written, nullptr) ||
            written == 0) {
            return false;
        }
        size_ += written;
        data += written;
        size -= written;
    }
    return true;
}

void AppendFile::RefreshSize() {
    LARGE_INTEGER size{};
    // When the file is closed or the query fails, the old count stays.
    if (handle_ != kClosed && GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
        size_ = static_cast<uint64_t>(size.QuadPart);
    }
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

bool AppendFile::Open(const std::filesystem::path& path) {
    Close();
    // O_APPEND moves to the end as part of each write; O_CLOEXEC keeps the descriptor out of
    // programs the host starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    size_ = fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    handle_ = fd;
    return true;
}

void AppendFile::Close() {
    if (handle_ != kClosed) {
        ::close(static_cast<int>(handle_));
        handle_ = kClosed;
    }
    size_ = 0;
}

bool AppendFile::Write(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(handle_), data, size);
        // A signal came before any byte was written, so the same piece is tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, or the loop might never end.
        if (written <= 0) {
            return false;
        }
        size_ += static_cast<uint64_t>(written);
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void AppendFile::RefreshSize() {
    struct stat info {};
    if (handle_ != kClosed && fstat(static_cast<int>(handle_), &info) == 0) {
        size_ = static_cast<uint64_t>(info.st_size);
    }
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace ruzivuz
