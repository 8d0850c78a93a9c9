// HostRun.h - runs the built ffdhost as a person would: its own process, its arguments as
// given, optionally as the unprivileged user `nobody`, with its output captured.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ffdhost::test {

struct RunOptions {
    bool asNobody = false;                 // through setpriv; only when the test runs as root
    std::filesystem::path standardOutput;  // a file to write stdout to; empty: captured
    bool appendStandardOutput = false;     // open that file for appending
    std::map<std::string, std::string> extraEnvironment;
    std::filesystem::path workingDirectory;  // empty: the test's own
    std::filesystem::path program;           // empty: the built ffdhost
};

struct HostResult {
    int exitCode = -1;  // -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Starts ffdhost and returns its process id; its stdout and stderr go to files in `scratch`.
pid_t StartHost(const std::vector<std::string>& arguments, const RunOptions& options,
                const std::filesystem::path& scratch);
// Waits for it and collects what it wrote.
HostResult FinishHost(pid_t pid, const RunOptions& options, const std::filesystem::path& scratch);
HostResult RunHost(const std::vector<std::string>& arguments, const RunOptions& options = {});

bool RunningAsRoot();
// The uid and gid of `nobody`.
uid_t NobodyUid();
gid_t NobodyGid();

std::string ReadText(const std::filesystem::path& file);

}  // namespace ffdhost::test
