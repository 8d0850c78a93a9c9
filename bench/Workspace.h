// Workspace.h - the benchmark's temporary folder: the recordings it makes with the ffmpeg
// command line and the trace it writes live here, and nothing of it stays behind, also when
// the run is interrupted (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <filesystem>
#include <string>

namespace vivuruv::bench {

// The path in single quotes for the shell.
std::string Quote(const std::filesystem::path& path);

class Workspace {
  public:
    // A new folder under TMPDIR (or /tmp). Only one workspace exists at a time.
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The path of a file in the folder, registered so that an interruption removes it.
    std::filesystem::path File(const std::string& name);

    // Runs the ffmpeg command line with these arguments (quiet, never asking); throws
    // std::runtime_error when it fails.
    static void Ffmpeg(const std::string& arguments);

    // `seconds` of source as a packet-level loop (no decode, no encode) into a new file.
    std::filesystem::path Loop(const std::filesystem::path& source, double seconds,
                               const std::string& name);

  private:
    std::filesystem::path path_;
};

}  // namespace vivuruv::bench
