// Output.h - where ffdhost writes a result, and the promise that it writes only there: a
// regular file appears under its name only once it is complete (written beside it under a
// temporary name, then renamed), a device, a FIFO, a symlink's target or standard output is
// written through and never replaced, the input is never the output, and an existing file is
// replaced only when the user said so. Whatever is temporary goes when the program is
// interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace ffdhost {

// Removes the registered temporary files and ends the process with 128 + the signal's number
// on SIGINT and SIGTERM (and Ctrl-C or Ctrl-Break on Windows). Installed once, at start.
void RemoveTemporariesOnInterrupt();

// A file that goes when the program is interrupted, until it is forgotten (at most a few at a
// time: the output and the trace settings).
void RegisterTemporary(const std::filesystem::path& path);
void ForgetTemporary(const std::filesystem::path& path);

// Holds SIGINT and SIGTERM back while it lives, so that a temporary file and its registration
// come into being together (on Windows, where Ctrl-C runs on a thread of its own, it does
// nothing).
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
#if !defined(_WIN32)
    sigset_t previous_;
#endif
};

// Refuses a file the program would write when it is one of the inputs it reads (the same
// file, whatever the name, symlink or hard link). Writes nothing.
void RefuseIfSameFile(const std::filesystem::path& written, const std::filesystem::path& read,
                      const std::string& role);
// Whether two names are the one file (existing) or the one path (not yet existing).
bool SameDestination(const std::filesystem::path& a, const std::filesystem::path& b);

class Output {
  public:
    // Checks `target` ("-" is standard output) before anything is read: a folder, a missing
    // folder, the input itself, an existing file without `overwrite`, a file this user may not
    // write. Throws HostError with the reason; creates nothing.
    Output(const std::string& target, const std::filesystem::path& input, bool overwrite);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Opens the destination: the temporary file beside a regular target, else the target.
    void Open();
    void Write(const void* data, size_t size);
    // Writes out, closes and, for a regular target, renames the temporary file over it. A
    // failure of any of these is reported; nothing is left behind.
    void Commit();

    // "standard output" or the target as given.
    std::string Name() const;
    bool IsStandardOutput() const { return standardOutput_; }

  private:
    [[noreturn]] void Fail(const std::string& what, int error);
    void Discard();

    std::string target_;
    bool standardOutput_ = false;
    bool direct_ = false;     // written through: a device, FIFO, symlink's target or stdout
    bool overwrite_ = false;  // a regular target exists and may be replaced
    uint32_t mode_ = 0;       // its permissions, kept by the replacement
    std::filesystem::path temporary_;
    int fd_ = -1;
};

}  // namespace ffdhost
