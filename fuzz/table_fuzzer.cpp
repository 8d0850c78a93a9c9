// table_fuzzer.cpp - a host's whole session with one recording, through FFD_Function_Table:
// open, ask for format, lengths and names, read in blocks, seek and read again, close. The
// driver is linked into the fuzzer, so its coverage guides the search.
//
// The input is the recording followed by a short control tail that says how to read it. Its
// last byte t gives the tail's length, t % 32 bytes before it:
//   2 bytes  the block size in sample frames, less one (little-endian, modulo 16384)
//   1 byte   how many blocks to read from the start
//   1 byte   the size of the buffers handed to the name and format queries (modulo 64; a
//            buffer of exactly that size, null for 0, so that a byte written past it shows)
//   then per seek, 3 bytes: where to (a fraction of the length in 1/65536, little-endian;
//            0xFFFF lands beyond the end) and how many blocks to read there.
// A recording used as a seed loses only its last byte (ASF padding): it reads whole, then
// at fifteen sixteenths and at the middle.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/MAIN.h"
#include "ffd/ffd.h"
#include "logging/ruzivuz.h"
#include "platform/win32.h"

namespace {

// Bytes read per input at most: an input that announces gigabytes of silence must not make
// one execution take seconds.
constexpr uint64_t kMaxBytesPerInput = 1u << 20;

std::string g_recordingPath;
int g_recording = -1;
std::vector<uint8_t> g_buffer;
volatile size_t g_logBytes = 0;

template <typename Pfn>
Pfn Slot(int slot) {
    return reinterpret_cast<Pfn>(FFD_Function_Table[slot]);
}

[[noreturn]] void Fail(const char* what, uint64_t a, uint64_t b) {
    std::fprintf(stderr, "table_fuzzer: %s (%llu, %llu)\n", what,
                 static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    std::abort();
}

// Every line is formatted whatever the output; the callback looks at it as a host's own log
// viewer would, which keeps the formatting from being optimised away.
void CountLine(const RuzivuzLine* line, void* /*context*/) {
    g_logBytes = g_logBytes + std::strlen(line->text) + std::strlen(line->value);
}

// A file in memory named by a path, as the driver opens by path. It disappears with the
// process, however that ends.
int MemoryFile(const char* name, std::string& path) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("table_fuzzer: memfd_create");
        std::exit(1);
    }
    path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

void Store(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size))) {
        std::perror("table_fuzzer: writing the recording");
        std::exit(1);
    }
}

struct Session {
    FFD_HANDLE handle;
    FFD_DWORD length = 0;
    FFD_DWORD align = 0;
    uint64_t budget = kMaxBytesPerInput;

    FFD_DWORD Position() {
        FFD_DWORD pos = 0;
        if (Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(handle, &pos) != FFD_NOERROR) {
            Fail("FFDGetCurrentPos failed on an open handle", 0, 0);
        }
        if (pos > length || pos % align != 0) {
            Fail("position outside the stream or inside a sample frame", pos, length);
        }
        return pos;
    }

    // Reads up to count blocks of block bytes; stops at the end of the stream.
    void Read(FFD_DWORD block, unsigned count) {
        FFD_DWORD pos = Position();
        for (unsigned k = 0; k < count && budget > 0; ++k) {
            const FFD_DWORD wanted = static_cast<FFD_DWORD>(std::min<uint64_t>(block, budget));
            FFD_READ_STRUCT* plan = nullptr;
            const FFD_RESULT planned =
                Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle, wanted, &plan);
            if (planned != FFD_NOERROR) {
                return;  // a block that is not whole sample frames, answered as such
            }
            if (plan == nullptr || plan->RealStartPos != pos || plan->RealSizeInBytes > wanted ||
                plan->RealSizeInBytes % align != 0) {
                Fail("read plan out of place", pos, plan ? plan->RealSizeInBytes : 0);
            }
            if (plan->RealSizeInBytes == 0) {
                if (pos != length) {
                    Fail("an empty plan before the end of the stream", pos, length);
                }
                return;
            }
            const FFD_DWORD size = plan->RealSizeInBytes;
            g_buffer.resize(size);
            const FFD_RESULT read = Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(
                handle, plan, static_cast<FFD_DWORD>(g_buffer.size()), g_buffer.data());
            budget -= size;
            if (read != FFD_NOERROR) {
                if (Position() != pos) {
                    Fail("a failed read moved the position", pos, Position());
                }
                return;
            }
            const FFD_DWORD after = Position();
            if (after != pos + size) {
                Fail("a read did not advance by its size", pos + size, after);
            }
            pos = after;
        }
    }

    void Seek(uint16_t fraction) {
        const uint64_t target = fraction == 0xFFFF
                                    ? uint64_t{length} + align
                                    : (uint64_t{length} * fraction >> 16) / align * align;
        FFD_DWORD landed = 0;
        const FFD_DWORD before = Position();
        const FFD_RESULT result = Slot<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(
            handle, static_cast<FFD_DWORD>(std::min<uint64_t>(target, UINT32_MAX)), &landed);
        const FFD_DWORD after = Position();
        // A seek at or beyond the end lands at the end.
        const uint64_t expected = std::min<uint64_t>(target, length);
        if (result == FFD_NOERROR && (landed != expected || after != expected)) {
            Fail("a seek answered success elsewhere than asked", target, after);
        }
        if (result != FFD_NOERROR && after != before) {
            Fail("a failed seek moved the position", before, after);
        }
    }
};

// The queries that fill a buffer of the host's, each with a heap buffer of size bytes.
void Inspect(FFD_HANDLE handle, size_t size) {
    FFD_DWORD value = 0;
    Slot<FFD_PFN_GetDictationFileSize>(FFD_SLOT_GetDictationFileSize)(handle, &value);
    const auto buffer = [size] { return size == 0 ? nullptr : std::make_unique<char[]>(size); };
    const auto bufferSize = static_cast<FFD_DWORD>(size);
    Slot<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo)(
        handle, reinterpret_cast<FFD_AUDIO_INFO*>(buffer().get()), bufferSize);
    Slot<FFD_PFN_GetWfx>(FFD_SLOT_GetWfx)(handle, reinterpret_cast<tWAVEFORMATEX*>(buffer().get()),
                                          bufferSize);
    Slot<FFD_PFN_GetFileName>(FFD_SLOT_GetFileName)(handle, buffer().get(), bufferSize);
    Slot<FFD_PFN_GetFilePath>(FFD_SLOT_GetFilePath)(handle, buffer().get(), bufferSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The trace at its fullest, to nowhere, as a support engineer would ask for it.
    std::string iniPath;
    const int ini = MemoryFile("vivuruv-fuzz.ini", iniPath);
    const char kIni[] = "[RUZIVUZ]\nOutput = /dev/null\nLevel = trace\nModules = *\n";
    Store(ini, reinterpret_cast<const uint8_t*>(kIni), sizeof kIni - 1);
    setenv("RUZIVUZ_INI", iniPath.c_str(), 1);
    RuzivuzSetCallback(&CountLine, nullptr);
    g_recording = MemoryFile("vivuruv-fuzz.wma", g_recordingPath);
    if (DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != TRUE) {
        std::fprintf(stderr, "table_fuzzer: the driver refused to attach\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t tail = 0;
    if (size > 0) {
        tail = std::min<size_t>(data[size - 1] % 32, size - 1);
    }
    const size_t fileSize = size == 0 ? 0 : size - 1 - tail;
    const uint8_t* control = data + fileSize;
    Store(g_recording, data, fileSize);

    FFD_CALLBACK_PARAMS callback{};
    callback.hDriver = 1;
    FFD_RESULT error = FFD_INTERNAL_ERROR;
    const FFD_HANDLE handle = Slot<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile)(
        g_recordingPath.c_str(), FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr, callback, &error,
        nullptr);
    if (handle == nullptr) {
        if (error == FFD_NOERROR) {
            Fail("no handle but FFD_NOERROR", 0, 0);
        }
        return 0;
    }
    if (error != FFD_NOERROR) {
        Fail("a handle with an error", error, 0);
    }
    Inspect(handle, tail >= 4 ? control[3] % 64 : MAX_PATH);

    Session session{handle};
    FFD_AUDIO_INFO info{};
    if (Slot<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo)(handle, &info, sizeof info) !=
            FFD_NOERROR ||
        Slot<FFD_PFN_GetSoundDataLength>(FFD_SLOT_GetSoundDataLength)(handle, &session.length) !=
            FFD_NOERROR ||
        info.wBlockAlign == 0) {
        Fail("an open handle without format or length", info.wBlockAlign, 0);
    }
    session.align = info.wBlockAlign;

    FFD_DWORD blockFrames = 2048;
    unsigned firstBlocks = 4096;  // the whole recording, as far as the budget goes
    if (tail >= 3) {
        blockFrames = (control[0] | control[1] << 8) % 16384 + 1;
        firstBlocks = control[2];
    }
    const FFD_DWORD block = blockFrames * session.align;
    session.Read(block, firstBlocks);
    if (tail < 3) {
        // Far into the recording, where a long one is indexed from near the target, and back.
        for (const uint16_t fraction : {0xF000, 0x8000}) {
            session.Seek(fraction);
            session.Read(block, 4);
        }
    }
    for (size_t at = 4; at + 3 <= tail; at += 3) {
        session.Seek(static_cast<uint16_t>(control[at] | control[at + 1] << 8));
        session.Read(block, control[at + 2]);
    }

    if (Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle) != FFD_NOERROR) {
        Fail("FFDClose failed on an open handle", 0, 0);
    }
    return 0;
}
