// The one place where POSIX errno values become Windows system error codes. Callers above
// platform/ decide by the Windows code alone, so each row keeps the meaning Windows gives.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace {

// ENOENT says only that something on the way is missing; Windows tells a missing file (the
// directory is there) from a missing directory.
DWORD NotFoundError(const char* path) {
    if (path == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::string_view name = path;
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string_view::npos
                                   ? std::string(".")
                                   : std::string(name.substr(0, slash == 0 ? 1 : slash));
    struct stat st {};
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

}  // namespace

namespace vivuruv {

DWORD Win32ErrorFromErrno(int err, const char* path) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return NotFoundError(path);
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        // Windows answers an open of a directory as a file with a denied access.
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EDQUOT:
            return ERROR_DISK_QUOTA_EXCEEDED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EFBIG:
        case EOVERFLOW:
            return ERROR_FILE_TOO_LARGE;
        case EBUSY:
        case ETXTBSY:
            return ERROR_BUSY;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case ENXIO:
        case ENODEV:
#ifdef ENOMEDIUM
        case ENOMEDIUM:
#endif
            return ERROR_NOT_READY;
        case ENOTSUP:
        case EXDEV:
            return ERROR_NOT_SUPPORTED;
        case EIO:
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace vivuruv
