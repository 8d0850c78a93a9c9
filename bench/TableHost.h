// TableHost.h - the driver as the benchmark calls it: loaded with dlopen and driven through
// FFD_Function_Table alone, as a dictation host does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ffd/ffd.h"

namespace vivuruv::bench {

class TableDriver {
  public:
    // Throws std::runtime_error when the library does not load or has no table.
    explicit TableDriver(const std::filesystem::path& library);
    TableDriver(const TableDriver&) = delete;
    TableDriver& operator=(const TableDriver&) = delete;

    template <typename Pfn>
    Pfn Entry(int slot) const {
        return reinterpret_cast<Pfn>(table_[slot]);
    }

  private:
    FFD_PROC* table_ = nullptr;  // the library stays loaded until the process ends
};

// One open recording. Every failed call throws std::runtime_error naming the entry.
class TableRecording {
  public:
    TableRecording(const TableDriver& driver, const std::filesystem::path& file);
    ~TableRecording();
    TableRecording(const TableRecording&) = delete;
    TableRecording& operator=(const TableRecording&) = delete;

    uint32_t length() const { return length_; }  // bytes of mono 16-bit PCM
    uint32_t sampleRate() const { return sampleRate_; }

    // Seeks to a byte position; returns the position reached.
    uint32_t Seek(uint32_t position);
    // Plans and reads up to `block` bytes at the current position; 0 at the end.
    uint32_t Read(uint32_t block);
    // Reads from the current position to the end in blocks of `block` bytes; returns bytes.
    uint64_t ReadToEnd(uint32_t block);

  private:
    void Check(const char* entry, FFD_RESULT result) const;

    const TableDriver& driver_;
    std::string path_;
    FFD_HANDLE handle_ = nullptr;
    uint32_t length_ = 0;
    uint32_t sampleRate_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace vivuruv::bench
