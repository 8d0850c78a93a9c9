// Platform.h - what the service asks of the operating system beyond the C++ library: a thread
// number people recognise from their debugger, the local time, and a log file written with
// one system call per buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

namespace ruzivuz {

// The system's number for the calling thread (a Linux tid, a Windows thread id).
uint64_t CurrentThreadId();

// The time of day as std::chrono::system_clock::now() reads it (the same system clock, the same
// call on POSIX), without the call through the C++ library that every line would pay for.
inline std::chrono::system_clock::time_point WallClockNow() {
#if defined(_WIN32)
    return std::chrono::system_clock::now();
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
#endif
}

// Local time of t; false when the system cannot convert it.
bool ToLocalTime(std::time_t t, std::tm& out);

// A file opened for appending, created when missing, that others may read, rename and delete
// while it is open (on Windows too).
class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool Open(const std::filesystem::path& path);
    bool is_open() const { return handle_ != kClosed; }
    void Close();
    // Writes all of data, in one call where the system takes it in one; false when the system
    // refuses (a full disk), the rest is then lost.
    bool Write(const char* data, size_t size);
    // Bytes in the file when it was opened (or last asked) plus what was written since.
    uint64_t size() const { return size_; }
    // Asks the system again: someone else may have written to the file or cut it short.
    void RefreshSize();

  private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
    uint64_t size_ = 0;
};

// Renames from to to, replacing a file of that name; false when the system refuses.
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ruzivuz
