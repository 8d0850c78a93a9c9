// The ASF data packets read straight from the file against the reader's demuxer on the same
// bytes: wherever the direct reading hands out an object, the demuxer hands out the same one
// (time, size, packet, bytes) at the same place in the stream, and where the direct reading
// says the stream ends, the demuxer has nothing more. Saying "unsure" is always allowed. The
// input is the file, read whole and in each of the ways the index reads it (only the first bytes
// of each object, packets read many at a time, parsed ahead in parts, or each by its first
// bytes).
//
// Half the mutations are the fuzzer's own; the other half change the first bytes of one data
// packet of a file whose header reads, where the packet and payload headers lie.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "platform/mf/AsfPackets.h"
#include "platform/mf/Demuxer.h"
#include "platform/mf/Source.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using vivuruv::mf::AsfObject;
using vivuruv::mf::AsfObjectReader;

// A media object as the demuxer handed it out.
struct Handed {
    int64_t pts;
    int64_t pos;
    std::vector<uint8_t> bytes;
};

// Whether the index reads the stream's objects directly: those of the WMA codecs, which FFmpeg
// hands out as the container holds them (others, MPEG audio, it frames anew with a parser).
bool ReadDirectly(const vivuruv::mf::Demuxer& demuxer) {
    const AVCodecID codec = demuxer.audio()->codecpar->codec_id;
    return std::strcmp(demuxer.format()->iformat->name, "asf") == 0 &&
           (codec == AV_CODEC_ID_WMAV1 || codec == AV_CODEC_ID_WMAV2 ||
            codec == AV_CODEC_ID_WMAVOICE || codec == AV_CODEC_ID_WMAPRO ||
            codec == AV_CODEC_ID_WMALOSSLESS);
}

// The demuxer's objects of its audio stream, to the end; false where the index would not read
// the file directly.
bool ReadWithTheDemuxer(const std::string& path, std::vector<Handed>& handed, int& stream) {
    std::shared_ptr<const vivuruv::mf::Source> source;
    vivuruv::mf::Demuxer demuxer;
    if (FAILED(vivuruv::mf::Source::Open(path, source)) ||
        FAILED(demuxer.Open(source, "input.wma")) || !ReadDirectly(demuxer)) {
        return false;
    }
    stream = demuxer.audio()->id;
    vivuruv::mf::PacketPtr packet(av_packet_alloc());
    while (demuxer.ReadPacket(*packet) == S_OK) {
        handed.push_back({packet->pts, packet->pos, {packet->data, packet->data + packet->size}});
    }
    return true;
}

struct Reading {
    const char* name;
    uint32_t kept;            // bytes kept of each object, 0 for all
    uint32_t readFrontsFrom;  // packet size from which packets are read by their first bytes
    size_t from;              // objects read whole before
    AsfObjectReader::ReadAhead ahead{};  // none unless asked
    int failing = 0;                     // the read after the open that fails, once; 0 none
};
constexpr Reading kReadings[] = {
    {"whole objects", 0, 0, 0},
    {"first 3 bytes, packets many at a time", 3, UINT32_MAX, 3},
    {"first 3 bytes, parsed ahead here in parts of 1 packet", 3, UINT32_MAX, 3, {1, 0, 1}},
    {"first 8 bytes, parsed ahead on 2 threads in parts of 3 packets", 8, UINT32_MAX, 1, {2, 0, 3}},
    {"first 3 bytes, each packet by its first bytes", 3, 0, 3},
    {"first 300 bytes, each packet by its first bytes", 300, 0, 0},
    {"first 2000 bytes, each packet by its first bytes", 2000, 0, 0},
    // A read that fails is answered as such, and the next call reads there again.
    {"whole objects, the second read failing", 0, 0, 0, {}, 2},
    {"first 3 bytes, each packet by its first bytes, the fourth read failing", 3, 0, 3, {}, 4},
    {"first 8 bytes, parsed ahead on 2 threads, the third read failing",
     8,
     UINT32_MAX,
     1,
     {2, 0, 3},
     3},
};

[[noreturn]] void Differ(const Reading& how, size_t k, const std::string& what) {
    std::fprintf(stderr, "asf_against_demuxer: %s, object %zu: %s\n", how.name, k, what.c_str());
    __builtin_trap();
}

std::string Describe(const Handed& h, const AsfObject& o) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "demuxer pts %" PRId64 " size %zu pos %" PRId64 ", direct pts %" PRId64
                  " size %" PRIu32 " (%zu held) pos %" PRId64,
                  h.pts, h.bytes.size(), h.pos, o.pts, o.size, o.bytes.size(), o.pos);
    return text;
}

void Compare(std::span<const uint8_t> file, int stream, const std::vector<Handed>& handed,
             const Reading& how) {
    std::atomic<int> reads{-1};  // counted from the open on
    const auto read = [file, &reads, &how](int64_t offset, uint8_t* data, int size) -> int64_t {
        if (offset < 0 || size < 0) {
            __builtin_trap();
        }
        if (reads >= 0 && ++reads == how.failing) {
            return -5;  // EIO
        }
        if (uint64_t(offset) >= file.size()) {
            return 0;
        }
        const size_t count = std::min(size_t(size), file.size() - size_t(offset));
        std::memcpy(data, file.data() + offset, count);
        return int64_t(count);
    };
    AsfObjectReader direct;
    if (!direct.Open(read, int64_t(file.size()), stream)) {
        return;
    }
    reads = 0;
    int failed = 0;
    for (size_t k = 0;; ++k) {
        const bool fronts = how.kept != 0 && k >= how.from;
        if (fronts && !direct.keepsFronts()) {
            direct.KeepFronts(how.kept, how.readFrontsFrom);
            direct.SetReadAhead(how.ahead);
        }
        AsfObject object;
        const AsfObjectReader::Result result = direct.Next(object);
        if (result == AsfObjectReader::Result::Unsure) {
            return;
        }
        if (result == AsfObjectReader::Result::Failed) {
            if (++failed > 1 || how.failing == 0) {
                Differ(how, k, "a read failed where none did, or twice where one did");
            }
            --k;  // the same object again (unsigned: from 0, back to 0 after the loop's step)
            continue;
        }
        if (result != AsfObjectReader::Result::Object) {
            if (result != AsfObjectReader::Result::End || k < handed.size()) {
                Differ(how, k, "the direct reading ended before the demuxer");
            }
            return;
        }
        if (k >= handed.size()) {
            Differ(how, k, "the demuxer ended first");
        }
        const Handed& h = handed[k];
        const size_t size = h.bytes.size();
        // All of it, or at least the bytes kept (small objects are held whole).
        const size_t atLeast = fronts ? std::min<size_t>(how.kept, size) : size;
        const size_t held = object.bytes.size();
        if (h.pts != object.pts || size != object.size || h.pos != object.pos || held < atLeast ||
            held > size) {
            Differ(how, k, Describe(h, object));
        }
        if (held > 0 && std::memcmp(h.bytes.data(), object.bytes.data(), held) != 0) {
            Differ(how, k, "bytes: " + Describe(h, object));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vivuruv::fuzz::MemoryFile memory;
    const std::span<const uint8_t> file(data, size);
    std::vector<Handed> handed;
    int stream = -1;
    if (!ReadWithTheDemuxer(memory.Hold(file), handed, stream)) {
        return 0;
    }
    for (const Reading& how : kReadings) {
        Compare(file, stream, handed, how);
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned seed) {
    const std::span<const uint8_t> file(data, size);
    vivuruv::mf::AsfLayout layout;
    const int64_t header = size >= 30 ? vivuruv::mf::AsfHeaderBytes(file.first(30)) : 0;
    if ((seed & 1) != 0 || header == 0 || header > int64_t(size) ||
        !vivuruv::mf::ParseAsfLayout(file.first(size_t(header)), layout) ||
        layout.dataStart >= int64_t(size)) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    // A packet that lies in the input, and a stretch of its first bytes: the packet's header
    // and the first payloads' headers lie there.
    const uint64_t packets = std::max<uint64_t>(
        1, (std::min<int64_t>(layout.dataEnd, int64_t(size)) - layout.dataStart) /
               std::max<uint32_t>(layout.packetSize, 1));
    const size_t at = size_t(layout.dataStart) + size_t((seed >> 1) % packets) * layout.packetSize;
    constexpr size_t kHeaders = 48;
    const size_t span = std::min(kHeaders, size - std::min(at, size));
    if (span == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    uint8_t window[kHeaders];
    std::memcpy(window, data + at, span);
    const size_t mutated = LLVMFuzzerMutate(window, span, span);
    std::memcpy(data + at, window, mutated);
    return size;
}
