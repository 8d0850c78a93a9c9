// CreateFileA and CloseHandle over POSIX descriptors, with the Windows share modes enforced
// between the handles of this process. POSIX has no share modes; without this table a probe
// could open a file that the same process holds open for exclusive use, which Windows refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/win32.h"

namespace {

struct FileKey {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct OpenFile {
    int fd = -1;
    FileKey key{};
    DWORD access = 0;  // GENERIC_READ and GENERIC_WRITE as asked for
    DWORD share = 0;
    bool deleteOnClose = false;
    std::string absolutePath;  // for the unlink at the last close; the cwd may change
};

// Every open handle of the process. The handle value is the address of its record.
struct HandleTable {
    std::mutex mutex;
    std::map<HANDLE, std::unique_ptr<OpenFile>> handles;
    // Files whose delete-on-close handle has closed while other handles still hold them: the
    // last of those removes the file, and no new handle may open it meanwhile.
    std::map<FileKey, std::string> pendingDeletes;
};

// Never destroyed: a handle closed by another static object's destructor at exit must still
// find the table.
HandleTable& Table() {
    alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
    static HandleTable* const table = ::new (storage) HandleTable;
    return *table;
}

std::atomic<UINT> g_errorMode{0};

bool Conflicts(const OpenFile& held, DWORD access, DWORD share, bool deleteOnClose) {
    const auto wants = [](DWORD a, DWORD bit) { return (a & bit) != 0; };
    // The new handle must allow what the held one does, and the held one what the new wants.
    return (wants(access, GENERIC_READ) && !wants(held.share, FILE_SHARE_READ)) ||
           (wants(access, GENERIC_WRITE) && !wants(held.share, FILE_SHARE_WRITE)) ||
           (deleteOnClose && !wants(held.share, FILE_SHARE_DELETE)) ||
           (wants(held.access, GENERIC_READ) && !wants(share, FILE_SHARE_READ)) ||
           (wants(held.access, GENERIC_WRITE) && !wants(share, FILE_SHARE_WRITE)) ||
           (held.deleteOnClose && !wants(share, FILE_SHARE_DELETE));
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name the kernel resolved for the open descriptor, so that the unlink at the last close
// hits the file that was opened even when the path went through links or "..". The lexical
// full path is the fallback where /proc is not mounted.
std::string OpenedPath(int fd, const char* path) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 0 && link[0] == '/') {
        return std::string(link, static_cast<size_t>(n));
    }
    char buffer[4096];
    const DWORD len = GetFullPathNameA(path, sizeof buffer, buffer, nullptr);
    if (len == 0 || len >= sizeof buffer) {
        return path;
    }
    return buffer;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE FailErrno(int err, const char* path) {
    return Fail(vivuruv::Win32ErrorFromErrno(err, path));
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    if (lpFileName == nullptr || dwCreationDisposition < CREATE_NEW ||
        dwCreationDisposition > TRUNCATE_EXISTING) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (lpFileName[0] == '\0') {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    // What the handle may do, in the two generic rights the share checks compare.
    DWORD access = dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE);
    if ((dwDesiredAccess & GENERIC_ALL) != 0) {
        access |= GENERIC_READ | GENERIC_WRITE;
    }
    if ((dwDesiredAccess & FILE_WRITE_DATA) != 0) {
        access |= GENERIC_WRITE;
    }
    const bool deleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // Windows looks for the file before it refuses to empty it without write access: a
    // missing file is not found whatever the access.
    const bool truncateRefused =
        dwCreationDisposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0;
    const bool truncate =
        (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING) &&
        !truncateRefused;

    // Emptying a file needs write access to it, as on Windows; the handle still records only
    // the access that was asked for, which is what the share checks compare.
    const bool needWrite = (access & GENERIC_WRITE) != 0 || truncate;
    const int accessFlags =
        !needWrite ? O_RDONLY : ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a peer; it is cleared afterwards.
    const int baseFlags = accessFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

    HandleTable& table = Table();
    // One lock over open, check and registration, so that two threads cannot both pass the
    // share check for the same file.
    std::lock_guard lock(table.mutex);

    int fd = -1;
    bool created = false;
    bool existed = false;
    // A file may vanish between the two opens of CREATE_ALWAYS and OPEN_ALWAYS; a few rounds
    // settle that race without looping forever on a path that keeps changing.
    for (int round = 0; round < 8 && fd < 0; ++round) {
        switch (dwCreationDisposition) {
            case CREATE_NEW:
                fd = OpenRetrying(lpFileName, baseFlags | O_CREAT | O_EXCL, 0666);
                created = fd >= 0;
                break;
            case OPEN_EXISTING:
            case TRUNCATE_EXISTING:
                fd = OpenRetrying(lpFileName, baseFlags, 0);
#ifdef O_PATH
                // A handle without access only asks about the file, which Windows allows
                // without the right to read it.
                if (fd < 0 && errno == EACCES && access == 0) {
                    fd = OpenRetrying(lpFileName, O_PATH | O_CLOEXEC, 0);
                }
#endif
                existed = fd >= 0;
                break;
            case CREATE_ALWAYS:
            case OPEN_ALWAYS:
                fd = OpenRetrying(lpFileName, baseFlags | O_CREAT | O_EXCL, 0666);
                created = fd >= 0;
                if (fd < 0 && errno == EEXIST) {
                    fd = OpenRetrying(lpFileName, baseFlags, 0);
                    existed = fd >= 0;
                    if (fd < 0 && errno == ENOENT) {
                        continue;
                    }
                }
                break;
        }
        if (fd < 0) {
            break;
        }
    }
    if (fd < 0) {
        return FailErrno(errno, lpFileName);
    }
    const auto discard = [&](DWORD error) {
        close(fd);
        if (created) {
            unlink(lpFileName);
        }
        return Fail(error);
    };

    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return discard(vivuruv::Win32ErrorFromErrno(errno, lpFileName));
    }
    if (S_ISDIR(st.st_mode)) {
        // Windows opens a directory only with backup semantics, which this platform lacks.
        return discard(ERROR_ACCESS_DENIED);
    }
    if (truncateRefused) {
        return discard(ERROR_INVALID_PARAMETER);
    }
    const FileKey key{st.st_dev, st.st_ino};
    if (table.pendingDeletes.count(key) != 0) {
        return discard(ERROR_ACCESS_DENIED);
    }
    for (const auto& [handle, file] : table.handles) {
        if (!(file->key < key) && !(key < file->key) &&
            Conflicts(*file, access, dwShareMode, deleteOnClose)) {
            return discard(ERROR_SHARING_VIOLATION);
        }
    }
    std::string absolutePath;
    if (deleteOnClose) {
        absolutePath = OpenedPath(fd, lpFileName);
        // Windows checks the right to delete when the handle is opened, not when it closes.
        if (faccessat(AT_FDCWD, ParentOf(absolutePath).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            return discard(vivuruv::Win32ErrorFromErrno(errno, lpFileName));
        }
    }
    if (truncate && existed && ftruncate(fd, 0) != 0) {
        return discard(vivuruv::Win32ErrorFromErrno(errno, lpFileName));
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) {
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }

    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->key = key;
    file->access = access;
    file->share = dwShareMode;
    file->deleteOnClose = deleteOnClose;
    file->absolutePath = std::move(absolutePath);
    HANDLE handle = file.get();
    table.handles.emplace(handle, std::move(file));

    // As on Windows, success over an existing file says so through the last error.
    const bool reportsExisting =
        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    struct stat st {};
    if (lpFileName == nullptr || lpFileName[0] == '\0') {
        SetLastError(lpFileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (stat(lpFileName, &st) != 0) {
        SetLastError(vivuruv::Win32ErrorFromErrno(errno, lpFileName));
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CloseHandle(HANDLE hObject) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.handles.find(hObject);
    if (it == table.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_ptr<OpenFile> file = std::move(it->second);
    table.handles.erase(it);

    if (file->deleteOnClose) {
        table.pendingDeletes.emplace(file->key, file->absolutePath);
    }
    bool lastHandle = true;
    for (const auto& [handle, other] : table.handles) {
        lastHandle = lastHandle && (other->key < file->key || file->key < other->key);
    }
    if (lastHandle) {
        const auto pending = table.pendingDeletes.find(file->key);
        if (pending != table.pendingDeletes.end()) {
            // Only the file these handles opened: if the name now leads elsewhere, it stays.
            struct stat st {};
            if (lstat(pending->second.c_str(), &st) == 0 && st.st_dev == file->key.dev &&
                st.st_ino == file->key.ino) {
                unlink(pending->second.c_str());
            }
            table.pendingDeletes.erase(pending);
        }
    }
    const int rc = close(file->fd);
    if (rc != 0 && errno != EINTR) {
        SetLastError(vivuruv::Win32ErrorFromErrno(errno, nullptr));
        return FALSE;
    }
    return TRUE;
}

UINT SetErrorMode(UINT uMode) {
    return g_errorMode.exchange(uMode);
}
