// MemoryFile.h - a fuzz input as a file of its own, in memory, that the reader's source and
// demuxer open by a path, as they open a recording.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace vivuruv::fuzz {

class MemoryFile {
  public:
    MemoryFile() : descriptor_(memfd_create("vivuruv-fuzz", 0)) {
        if (descriptor_ < 0) {
            std::perror("memfd_create");
            __builtin_trap();
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { close(descriptor_); }

    // The path of a file that holds bytes, until the next call.
    std::string Hold(std::span<const uint8_t> bytes) const {
        if (ftruncate(descriptor_, 0) != 0 ||
            (!bytes.empty() &&
             pwrite(descriptor_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))) {
            std::perror("memory file");
            __builtin_trap();
        }
        return "/proc/self/fd/" + std::to_string(descriptor_);
    }

  private:
    int descriptor_;
};

}  // namespace vivuruv::fuzz
