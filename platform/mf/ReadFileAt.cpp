// A read of the recording's file (Hooks.h): the system's own.
#include <unistd.h>

#include "Hooks.h"

namespace vivuruv::mf {
ssize_t ReadFileAt(int descriptor, void* data, size_t size, off_t offset) {
    return ::pread(descriptor, data, size, offset);
}
}  // namespace vivuruv::mf
