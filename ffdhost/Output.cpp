// Output.cpp - the output rules of Output.h, on POSIX and on Windows.
#include "Output.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "DriverLibrary.h"

namespace fs = std::filesystem;

namespace ffdhost {

namespace {

// ---- temporaries removed on interrupt -------------------------------------------------------

// The handler may only read what is already in place, so the paths live in fixed slots: a slot's
// path is written first and then marked used; it is unmarked before it is reused.
using PathChar = fs::path::value_type;
// Counts the terminator too, so the longest path a slot holds has 4095 characters.
constexpr size_t kMaxTemporaryPath = 4096;
struct TemporarySlot {
    // volatile sig_atomic_t is the type a signal handler may access while the interrupted code is
    // changing it.
    volatile std::sig_atomic_t used = 0;
    PathChar path[kMaxTemporaryPath] = {};
};
TemporarySlot g_temporaries[4];

// Runs inside the signal handler, so it touches only static storage and calls nothing that
// allocates or locks in this program. The slots stay marked because the process ends right after.
void RemoveTemporaries() {
    for (auto& slot : g_temporaries) {
        if (slot.used != 0) {
#if defined(_WIN32)
            DeleteFileW(slot.path);
#else
            unlink(slot.path);
#endif
        }
    }
}

extern "C" void OnInterrupt(int signalNumber) {
    RemoveTemporaries();
    // _exit skips stream flushing and destructors, which could deadlock or see half-changed state
    // if the signal arrived in the middle of them. The code follows the shell convention: SIGINT
    // (2) gives 130, SIGTERM (15) gives 143.
    _exit(128 + signalNumber);
}

// ---- files as the system sees them ----------------------------------------------------------

#if defined(_WIN32)

struct Identity {
    // Stays false when the file cannot be opened or queried, and SameFile then reports no match;
    // otherwise two missing files would compare equal with all numbers zero.
    bool known = false;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

Identity IdentityOf(const fs::path& path) {
    Identity identity;
    // Access 0 asks for metadata only, and sharing everything avoids a conflict with others that
    // have the file open. Backup semantics are needed to open a folder.
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information)) {
        identity.known = true;
        identity.volume = information.dwVolumeSerialNumber;
        identity.indexHigh = information.nFileIndexHigh;
        identity.indexLow = information.nFileIndexLow;
    }
    CloseHandle(file);
    return identity;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    const Identity x = IdentityOf(a);
    const Identity y = IdentityOf(b);
    return x.known && y.known && x.volume == y.volume && x.indexHigh == y.indexHigh &&
           x.indexLow == y.indexLow;
}

#else

// Device and inode together identify a file, so hard links and symlinks to it match as well.
// Taking a stat result lets the constructor compare standard output, for which it has a descriptor
// but no name.
bool SameFile(const struct stat& a, const fs::path& b) {
    struct stat other {};
    return stat(b.c_str(), &other) == 0 && other.st_dev == a.st_dev && other.st_ino == a.st_ino;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    struct stat first {};
    return stat(a.c_str(), &first) == 0 && SameFile(first, b);
}

#endif

// "music/out.wav" gives "music" and a bare "out.wav" gives ".". Open puts the temporary file in
// this folder, so that the final rename stays within one file system.
fs::path FolderOf(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

void RemoveTemporariesOnInterrupt() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#if defined(_WIN32)
    // Ctrl+Break arrives as its own signal on Windows.
    std::signal(SIGBREAK, OnInterrupt);
#endif
}

// Takes the first free slot. The path is complete and terminated before the slot is marked, so a
// handler that interrupts this function sees either no entry or a whole one. A path that is too
// long, or one that finds every slot taken, is not recorded.
void RegisterTemporary(const fs::path& path) {
    const auto& native = path.native();
    if (native.size() >= kMaxTemporaryPath) {
        return;
    }
    for (auto& slot : g_temporaries) {
        if (slot.used == 0) {
            std::copy(native.begin(), native.end(), slot.path);
            slot.path[native.size()] = 0;
            // Keeps the compiler from moving the mark ahead of the copy; the handler runs on top
            // of this code, where compiler reordering is what matters.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slot.used = 1;
            return;
        }
    }
}

// Called once the file is renamed or deleted. Until then the handler may still remove it, and
// afterwards the name may no longer be touched.
void ForgetTemporary(const fs::path& path) {
    for (auto& slot : g_temporaries) {
        if (slot.used != 0 && path.native() == slot.path) {
            slot.used = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    }
}

#if defined(_WIN32)
// Windows has no signal mask to change; the empty pair lets callers use the class on both
// platforms.
InterruptsHeld::InterruptsHeld() {}
InterruptsHeld::~InterruptsHeld() {}
#else
// A signal that arrives while blocked stays pending and is delivered when the destructor restores
// the mask. Since the earlier mask is restored, not an empty one, these objects can be nested.
InterruptsHeld::InterruptsHeld() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, &previous_);
}
InterruptsHeld::~InterruptsHeld() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}
#endif

// File identity settles the case where both exist. For names not created yet the resolved paths
// are compared: with an existing folder out, "out/new.wav" and "out/./new.wav" are the same
// destination.
bool SameDestination(const fs::path& a, const fs::path& b) {
    if (SameFile(a, b)) {
        return true;
    }
    std::error_code error;
    const fs::path x = fs::weakly_canonical(a, error);
    const fs::path y = fs::weakly_canonical(b, error);
    return !error && x == y;
}

// Both files must exist to match, so a name that is still free passes. The role is the word the
// message uses for the written file.
void RefuseIfSameFile(const fs::path& written, const fs::path& read, const std::string& role) {
    if (SameFile(written, read)) {
        throw HostError(written.string() + ": the " + role + " is the recording " + read.string() +
                        " itself; refusing to write over it");
    }
}

// ---- Output ---------------------------------------------------------------------------------

std::string Output::Name() const {
    return standardOutput_ ? std::string("standard output") : target_;
}

// Always throws. The error is passed in as a value because errno can change while the message is
// being built.
void Output::Fail(const std::string& what, int error) {
    throw HostError(Name() + ": " + what + ": " + std::strerror(error));
}

// An output that was not committed leaves no temporary file behind. After a successful Commit
// there is no descriptor and no temporary name left, so this does nothing.
Output::~Output() {
    Discard();
}

#if defined(_WIN32)

// Checks only, without opening anything for writing, so a bad target is refused before any audio
// is written. The outcome is one of three ways that Open, Write and Commit then follow: standard
// output, direct_ for devices and pipes, or a temporary file moved into place, with overwrite_
// telling whether it may replace a file.
Output::Output(const std::string& target, const fs::path& input, bool overwrite) : target_(target) {
    if (target == "-") {
        standardOutput_ = direct_ = true;
        if (_isatty(_fileno(stdout))) {
            throw HostError("the WAV would go to the terminal; redirect standard output");
        }
        return;
    }
    if (target.empty()) {
        throw HostError("the output file name is empty");
    }
    // A device (NUL, CON) or a pipe is written through; the file system knows no such name.
    HANDLE existing = CreateFileW(fs::path(target).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        // An ordinary file reports the disk type and goes on to the checks below.
        const DWORD type = GetFileType(existing);
        CloseHandle(existing);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            direct_ = true;
            return;
        }
    }
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    // Tested ahead of the error code, because a missing file may set that too, and here it is the
    // normal case of a new output.
    if (status.type() == fs::file_type::not_found) {
        const fs::path folder = FolderOf(target);
        if (!fs::is_directory(folder, error)) {
            throw HostError(target + ": the folder " + folder.string() + " does not exist");
        }
        return;
    }
    if (error) {
        throw HostError(target + ": cannot use it: " + error.message());
    }
    if (status.type() == fs::file_type::directory) {
        throw HostError(target + ": is a folder; name a file to write");
    }
    // Comes before the overwrite check, so that not even -y lets the recording be replaced.
    RefuseIfSameFile(target, input, "output");
    if (status.type() == fs::file_type::regular) {
        if (!overwrite) {
            throw HostError(target + ": exists; add -y (--overwrite) to replace it");
        }
        // Replacing a read-only file would fail only at the final move, after the whole decoding.
        const DWORD attributes = GetFileAttributesW(fs::path(target).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            throw HostError(target + ": cannot write: the file is read-only");
        }
        overwrite_ = true;
        return;
    }
    direct_ = true;  // NUL, CON and other devices
}

void Output::Open() {
    if (standardOutput_) {
        _setmode(_fileno(stdout), _O_BINARY);
        fd_ = _fileno(stdout);
        return;
    }
    if (direct_) {
        // Without _O_CREAT, since the device or pipe must already exist.
        fd_ = _wopen(fs::path(target_).c_str(), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) {
            Fail("cannot write", errno);
        }
        return;
    }
    std::random_device random;
    const fs::path folder = FolderOf(target_);
    const std::string name = fs::path(target_).filename().string();
    // "out.wav" may become "out.wav.4711.part". _O_EXCL makes the call fail if that name is taken,
    // and only then is another number tried; any other error ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            folder / (name + "." + std::to_string(random() % 1000000) + ".part");
        fd_ = _wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                     _S_IREAD | _S_IWRITE);
        if (fd_ >= 0) {
            temporary_ = candidate;
            RegisterTemporary(temporary_);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    Fail("cannot write in " + folder.string(), errno);
}

void Output::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // _write returns an int, so a chunk is held to 1 GiB, whose count still fits; 3 GiB go out
        // in three chunks if each is written in full.
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        const int written = _write(fd_, bytes, chunk);
        if (written <= 0) {
            // Writing nothing without an error sets no errno, so it is reported as a full disk.
            Fail("cannot write", written < 0 ? errno : ENOSPC);
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void Output::Commit() {
    if (standardOutput_) {
        // EBADF and EINVAL are accepted here, as standard output may be something that cannot be
        // flushed to disk.
        if (_commit(fd_) != 0 && errno != EBADF && errno != EINVAL) {
            Fail("cannot write", errno);
        }
        fd_ = -1;
        return;
    }
    // fd_ is cleared before the close, so that Discard does not close the descriptor a second time
    // if the close fails.
    const int fd = std::exchange(fd_, -1);
    if (_close(fd) != 0) {
        Fail("cannot write", errno);
    }
    if (direct_) {
        return;
    }
    // Without the replace flag the move fails if the target exists by now, which protects a file
    // that appeared during decoding.
    const DWORD flags = overwrite_ ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExW(temporary_.c_str(), fs::path(target_).c_str(), flags)) {
        // Saved before Discard, whose own system calls would overwrite it.
        const DWORD error = GetLastError();
        Discard();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            throw HostError(target_ +
                            ": appeared while decoding; add -y (--overwrite) to replace it");
        }
        throw HostError(target_ + ": cannot finish the file (error " + std::to_string(error) + ")");
    }
    ForgetTemporary(temporary_);
    temporary_.clear();
}

// Can be called repeatedly. The file is closed first because Windows does not delete it while this
// descriptor holds it open. Standard output is left open, as it belongs to the process.
void Output::Discard() {
    if (fd_ >= 0 && !standardOutput_) {
        _close(fd_);
    }
    fd_ = -1;
    if (!temporary_.empty()) {
        DeleteFileW(temporary_.c_str());
        ForgetTemporary(temporary_);
        temporary_.clear();
    }
}

#else  // POSIX

// Makes the same three-way choice as the Windows constructor, and also creates nothing. Permission
// problems are looked for here so that they show before the decoding.
Output::Output(const std::string& target, const fs::path& input, bool overwrite) : target_(target) {
    if (target == "-") {
        standardOutput_ = direct_ = true;
        if (isatty(STDOUT_FILENO) == 1) {
            throw HostError("the WAV would go to the terminal; redirect standard output");
        }
        struct stat out {};
        // Standard output may have been redirected to the recording itself, which only the
        // descriptor's own status can tell.
        if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && SameFile(out, input)) {
            throw HostError("standard output is the recording " + input.string() +
                            " itself; refusing to write over it");
        }
        return;
    }
    if (target.empty()) {
        throw HostError("the output file name is empty");
    }
    struct stat link {};
    // lstat does not follow a symlink, so a failure with ENOENT means the name itself is free. A
    // link to a missing file gets past this and is refused by the stat below.
    if (lstat(target.c_str(), &link) != 0) {
        if (errno != ENOENT) {
            Fail("cannot use it", errno);
        }
        const fs::path folder = FolderOf(target);
        struct stat folderStatus {};
        if (stat(folder.c_str(), &folderStatus) != 0) {
            throw HostError(target + ": the folder " + folder.string() + " does not exist");
        }
        if (!S_ISDIR(folderStatus.st_mode)) {
            throw HostError(target + ": " + folder.string() + " is not a folder");
        }
        // Creating and renaming entries takes both write and search permission on the folder.
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            Fail("cannot write in the folder " + folder.string(), errno);
        }
        return;
    }
    struct stat status {};
    if (stat(target.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            throw HostError(target + ": is a symlink to a missing file; name the file itself");
        }
        Fail("cannot use it", errno);
    }
    if (S_ISDIR(status.st_mode)) {
        throw HostError(target + ": is a folder; name a file to write");
    }
    if (SameFile(status, input)) {
        throw HostError(target + ": the output is the recording " + input.string() +
                        " itself; refusing to write over it");
    }
    // A block device holds data that could be lost, so it needs -y like a file. /dev/null or a
    // FIFO does not.
    const bool holdsData = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    if (holdsData && !overwrite) {
        throw HostError(target + ": exists; add -y (--overwrite) to replace it");
    }
    if (access(target.c_str(), W_OK) != 0) {
        Fail("cannot write", errno);
    }
    // status describes the link's target and link the name itself, so both are needed: a symlink
    // to a regular file must go the direct way, or the rename would replace the link.
    if (S_ISREG(status.st_mode) && !S_ISLNK(link.st_mode)) {
        // Replaced whole by a complete file; it keeps the permissions it had.
        const fs::path folder = FolderOf(target);
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            Fail("cannot replace it: cannot write in the folder " + folder.string(), errno);
        }
        overwrite_ = true;
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644. Open applies
        // them to the temporary file.
        mode_ = status.st_mode & 07777;
        return;
    }
    // A device, a FIFO or a symlink's target: written through, never replaced.
    direct_ = true;
}

void Output::Open() {
    if (standardOutput_) {
        fd_ = STDOUT_FILENO;
        return;
    }
    if (direct_) {
        struct stat status {};
        // The target can be a regular file here when it was named through a symlink; old contents
        // must then be cut off, or a shorter output would keep the old tail. O_NOCTTY keeps a
        // terminal device from becoming the controlling terminal.
        const bool regular = stat(target_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
        if (fd_ < 0) {
            Fail("cannot write", errno);
        }
        return;
    }
    const fs::path folder = FolderOf(target_);
    std::string pattern =
        (folder / (fs::path(target_).filename().string() + ".XXXXXX.part")).string();
    // The signal handler must see the name before the file exists, or an interrupt between
    // the two would leave it behind; it is registered once mkstemps has filled it in.
    sigset_t interrupts;
    sigset_t previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    // The 5 is the length of ".part", which mkstemps must leave alone while it fills in the X's
    // before it.
    fd_ = mkstemps(pattern.data(), 5);
    // Kept because the calls before Fail may change errno.
    const int error = errno;
    if (fd_ >= 0) {
        temporary_ = pattern;
        RegisterTemporary(temporary_);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        Fail("cannot write in the folder " + folder.string(), error);
    }
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    mode_t mode = mode_;
    // mkstemps creates the file for its owner only. A new output gets what an ordinary creation
    // would give: with a mask of 022, 0666 becomes 0644. The mask can be read only by setting it,
    // so it is put back at once.
    if (!overwrite_) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) {
        Fail("cannot set the permissions of " + temporary_.string(), errno);
    }
}

void Output::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd_, bytes, size);
        // A signal interrupted the call before any byte was written, so the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Fail("cannot write", written < 0 ? errno : ENOSPC);
        }
        // A write to a pipe may take only part of the data; the loop goes on with the rest.
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

// The order matters: sync, close, then rename. Until the rename the target is untouched, and any
// exception on the way leaves the temporary to Discard.
void Output::Commit() {
    if (standardOutput_) {
        fd_ = -1;
        return;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. Direct targets are not synced, as a pipe or device may not support it.
    if (!direct_ && fsync(fd_) != 0) {
        Fail("cannot write", errno);
    }
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) {
        Fail("cannot write", errno);
    }
    if (direct_) {
        return;
    }
    // The rename and the forgetting of the temporary name are one step for an interrupt.
    sigset_t interrupts;
    sigset_t previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    int result = 0;
    if (overwrite_) {
        // Still the regular file that was checked, not something put in its place meanwhile.
        struct stat link {};
        if (lstat(target_.c_str(), &link) == 0 && !S_ISREG(link.st_mode)) {
            // Every way out has to restore the mask, or the program would no longer react to an
            // interrupt. If the target has vanished meanwhile, lstat fails and the rename simply
            // creates it.
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            throw HostError(target_ + ": is no longer a regular file; left as it is");
        }
        result = rename(temporary_.c_str(), target_.c_str());
    } else {
        // Never over a file that appeared while decoding.
        result =
            renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        // These errors mean that the kernel or file system lacks the no-replace rename. link also
        // fails with EEXIST when the target exists, so it gives the same protection; the file then
        // has two names until the temporary one is removed.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            result = link(temporary_.c_str(), target_.c_str());
            if (result == 0) {
                unlink(temporary_.c_str());
            }
        }
    }
    // Read before sigprocmask can change it; used only if the result is a failure.
    const int error = errno;
    if (result == 0) {
        ForgetTemporary(temporary_);
        temporary_.clear();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (result != 0) {
        if (error == EEXIST) {
            throw HostError(target_ +
                            ": appeared while decoding; add -y (--overwrite) to replace it");
        }
        Fail("cannot finish the file", error);
    }
}

// The file is deleted before its name is forgotten, so an interrupt in between at worst tries to
// delete it again.
void Output::Discard() {
    if (fd_ >= 0 && !standardOutput_) {
        close(fd_);
    }
    fd_ = -1;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        ForgetTemporary(temporary_);
        temporary_.clear();
    }
}

#endif

}  // namespace ffdhost
