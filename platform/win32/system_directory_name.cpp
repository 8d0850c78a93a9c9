// The system directory's name (system_directory.h): on POSIX /etc, where the logging
// service's REZIVUZUD.INI is looked for.
#include "system_directory.h"

namespace vivuruv::win32 {
const char* SystemDirectoryName() {
    return "/etc";
}
}  // namespace vivuruv::win32
