/*
 * Makes a temporary folder, gives out file names in it and removes it when the object dies or a
 * signal arrives. Paths are held twice: in path_ for ordinary code, and in fixed global arrays
 * that the signal handler can read. The destructor deletes the folder recursively, while the
 * handler unlinks only names registered through File, so an unregistered file would keep the
 * folder from going.
 */
#include "Workspace.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vivuruv::bench {
namespace {

// What an interruption removes: fixed storage, so that the handler only calls unlink and
// rmdir, which are safe there, on names written before the files are made.
constexpr size_t kMaxFiles = 128;
constexpr size_t kMaxPath = 512;
std::array<std::array<char, kMaxPath>, kMaxFiles> g_files{};
volatile sig_atomic_t g_fileCount = 0;
std::array<char, kMaxPath> g_folder{};

// Files go first because rmdir removes only an empty folder; unlinking a name that was never
// created just fails.
void RemoveAll() {
    for (sig_atomic_t i = 0; i < g_fileCount; ++i) {
        unlink(g_files[static_cast<size_t>(i)].data());
    }
    if (g_folder[0] != '\0') {
        rmdir(g_folder.data());
    }
}

void OnSignal(int signal) {
    RemoveAll();
    ::signal(signal, SIG_DFL);
    // Raised again under the default action, the signal ends the process, and the parent sees a
    // death by signal.
    raise(signal);
}

void Copy(std::array<char, kMaxPath>& to, const std::string& from) {
    // One byte is kept for the terminator: 511 characters fit, 512 throw.
    if (from.size() >= kMaxPath) {
        throw std::runtime_error("temporary path too long: " + from);
    }
    from.copy(to.data(), from.size());
    to[from.size()] = '\0';
}

}  // namespace

std::string Quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) {
        // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

Workspace::Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vivuruv-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder from " + pattern);
    }
    path_ = pattern;
    // Recorded before the handlers are installed, so they find the folder's name.
    Copy(g_folder, pattern);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal, OnSignal);
    }
}

Workspace::~Workspace() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    // Cleared after the removal, so a signal during it still finds the names; the next workspace
    // starts with every slot free.
    g_fileCount = 0;
    g_folder[0] = '\0';
}

std::filesystem::path Workspace::File(const std::string& name) {
    std::filesystem::path file = path_ / name;
    if (g_fileCount >= static_cast<sig_atomic_t>(kMaxFiles)) {
        throw std::runtime_error("too many temporary files");
    }
    Copy(g_files[static_cast<size_t>(g_fileCount)], file.string());
    // Raised only after the name is complete, so the handler never reads a half-written path.
    g_fileCount = g_fileCount + 1;
    return file;
}

void Workspace::Ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error " + arguments;
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("ffmpeg failed: " + command);
    }
}

std::filesystem::path Workspace::Loop(const std::filesystem::path& source, double seconds,
                                      const std::string& name) {
    std::filesystem::path out = File(name);
    // The input repeats without end, so -t alone stops the output.
    Ffmpeg("-stream_loop -1 -i " + Quote(source) + " -map 0:a:0 -t " + std::to_string(seconds) +
           " -c copy -f asf " + Quote(out));
    return out;
}

}  // namespace vivuruv::bench
