// Reads of the recording's file that fail where a test asked, in place of the library's
// vivuruv::mf::ReadFileAt (platform/mf/Hooks.h); with none asked, the system's own read.
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/mf/Hooks.h"
#include "platform/mf_testing.h"

namespace {
std::mutex g_mutex;
int g_untilFirst = 0;  // reads left before the first to fail
int g_failing = 0;     // reads left to fail after that; -1 all of them
int g_error = 0;
}  // namespace

namespace vivuruv::testing {
void FailFileRead(int first, int count, int error) {
    const std::lock_guard lock(g_mutex);
    g_untilFirst = first - 1;
    g_failing = count;
    g_error = error;
}
}  // namespace vivuruv::testing

namespace vivuruv::mf {
ssize_t ReadFileAt(int descriptor, void* data, size_t size, off_t offset) {
    {
        const std::lock_guard lock(g_mutex);
        if (g_failing != 0) {
            if (g_untilFirst > 0) {
                --g_untilFirst;
            } else {
                if (g_failing > 0) {
                    --g_failing;
                }
                errno = g_error;
                return -1;
            }
        }
    }
    return ::pread(descriptor, data, size, offset);
}
}  // namespace vivuruv::mf
