/*
 * Runs a program in a child process and hands back its exit code and captured output. RunHost
 * makes a scratch folder, StartHost forks and points the child's stdout and stderr at files, and
 * FinishHost waits for the child and reads those files back. A caller that has to act while the
 * child runs, for instance to signal it, calls the two halves itself. Both halves then need the
 * same options and scratch folder, because the file names are agreed through nothing else.
 */
#include "HostRun.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ffdhost::test {

bool RunningAsRoot() {
    return geteuid() == 0;
}

uid_t NobodyUid() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

gid_t NobodyGid() {
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_gid : 65534;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t StartHost(const std::vector<std::string>& arguments, const RunOptions& options,
                const fs::path& scratch) {
    std::vector<std::string> command;
    if (options.asNobody) {
        command = {"setpriv", "--reuid=" + std::to_string(NobodyUid()),
                   "--regid=" + std::to_string(NobodyGid()), "--clear-groups", "--"};
    }
    command.push_back(options.program.empty() ? std::string(FFDHOST_PATH)
                                              : options.program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The pointers refer to the strings inside `command`, so that vector must stay alive and
    // unchanged until execvp.
    std::vector<char*> argv;
    for (auto& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const fs::path out =
        options.standardOutput.empty() ? scratch / "host.stdout" : options.standardOutput;
    const fs::path err = scratch / "host.stderr";

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int outFlags =
            O_WRONLY | O_CREAT | (options.appendStandardOutput ? O_APPEND : O_TRUNC);
        // Opened before setpriv changes the user and before chdir: a host run as nobody writes
        // through descriptors that the test's own user opened, and a relative stdout path is
        // resolved from the test's folder.
        const int outFd = open(out.c_str(), outFlags, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nullFd = open("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || nullFd < 0) {
            _exit(126);
        }
        dup2(nullFd, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        for (const auto& [name, value] : options.extraEnvironment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        execvp(argv[0], argv.data());
        // Reached when execvp failed. _exit ends the child without running the test program's exit
        // handlers, and 127 tells this from the 126 of a failed setup.
        _exit(127);
    }
    return pid;
}

HostResult FinishHost(pid_t pid, const RunOptions& options, const fs::path& scratch) {
    int status = 0;
    waitpid(pid, &status, 0);
    HostResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (options.standardOutput.empty()) {
        result.out = ReadText(scratch / "host.stdout");
    }
    result.err = ReadText(scratch / "host.stderr");
    return result;
}

HostResult RunHost(const std::vector<std::string>& arguments, const RunOptions& options) {
    char pattern[] = "/tmp/ffdhost-run-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const fs::path scratch = made;
    HostResult result = FinishHost(StartHost(arguments, options, scratch), options, scratch);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return result;
}

}  // namespace ffdhost::test
