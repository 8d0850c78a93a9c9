/*
 * Loads the driver library and reads a recording through its exported table of function pointers.
 * TableDriver finds the table, and TableRecording casts the slots it needs, opening the file in
 * its constructor and closing it in its destructor. A read takes two calls, a plan and then the
 * data, and ReadToEnd repeats them until a plan is empty. A recording holds a reference to its
 * TableDriver, which must outlive it.
 */
#include "TableHost.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vivuruv::bench {

TableDriver::TableDriver(const std::filesystem::path& library) {
    // RTLD_NOW resolves symbols at load, so a missing function fails here and not in the middle of
    // a run.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        throw std::runtime_error("cannot load the driver " + library.string() + ": " + dlerror());
    }
    table_ = static_cast<FFD_PROC*>(dlsym(module, FFD_FUNCTION_TABLE_SYMBOL));
    if (table_ == nullptr || table_[FFD_SLOT_CreateFile] == nullptr) {
        throw std::runtime_error(library.string() + " has no usable " FFD_FUNCTION_TABLE_SYMBOL);
    }
}

TableRecording::TableRecording(const TableDriver& driver, const std::filesystem::path& file)
    : driver_(driver), path_(file.string()) {
    FFD_CALLBACK_PARAMS callback{};
    callback.hDriver = reinterpret_cast<uintptr_t>(this);  // the driver refuses a null one
    // Starts as a failure, so a driver that returns a handle but never writes the code is still
    // treated as failed.
    FFD_RESULT error = FFD_INTERNAL_ERROR;
    handle_ = driver_.Entry<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile)(
        path_.c_str(), FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr, callback, &error, nullptr);
    if (handle_ == nullptr || error != FFD_NOERROR) {
        throw std::runtime_error(path_ + ": FFDCreateFile failed with code " +
                                 std::to_string(error));
    }
    Check("FFDGetSoundDataLength", driver_.Entry<FFD_PFN_GetSoundDataLength>(
                                       FFD_SLOT_GetSoundDataLength)(handle_, &length_));
    FFD_AUDIO_INFO info{};
    Check("FFDGetAudioInfo",
          driver_.Entry<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo)(handle_, &info, sizeof info));
    sampleRate_ = info.dwSamplingRate;
}

TableRecording::~TableRecording() {
    // The result is dropped: Check would throw, and an exception leaving a destructor ends the
    // process.
    driver_.Entry<FFD_PFN_Close>(FFD_SLOT_Close)(handle_);
}

void TableRecording::Check(const char* entry, FFD_RESULT result) const {
    if (result != FFD_NOERROR) {
        throw std::runtime_error(path_ + ": " + entry + " failed with code " +
                                 std::to_string(result));
    }
}

uint32_t TableRecording::Seek(uint32_t position) {
    FFD_DWORD reached = 0;
    Check("FFDAudioSeek",
          driver_.Entry<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(handle_, position, &reached));
    return reached;
}

uint32_t TableRecording::Read(uint32_t block) {
    if (buffer_.size() < block) {
        buffer_.resize(block);
    }
    FFD_READ_STRUCT* plan = nullptr;
    Check("FFDGetSizeOfData",
          driver_.Entry<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle_, block, &plan));
    if (plan == nullptr || plan->RealSizeInBytes == 0) {
        return 0;
    }
    // The plan is the driver's memory, so its size is copied before ReadData gets the pointer
    // back.
    const uint32_t planned = plan->RealSizeInBytes;
    Check("FFDReadData",
          driver_.Entry<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(handle_, plan, block, buffer_.data()));
    return planned;
}

uint64_t TableRecording::ReadToEnd(uint32_t block) {
    uint64_t total = 0;
    // Adds the planned sizes, not the block size, so a short last block counts correctly.
    while (const uint32_t got = Read(block)) {
        total += got;
    }
    return total;
}

}  // namespace vivuruv::bench
