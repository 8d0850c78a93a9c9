// The data packets of an ASF file read straight from it: the header objects, every packet's
// and payload's header, objects put together from their fragments and taken out of compressed
// payloads, and objects of which only the first bytes are kept, with packets read by their
// first bytes. The input is the file; its last byte chooses the stream (half the time the first
// audio stream of most recordings, 1, then read in one of four ways). Every object must lie
// within what was read, and no packet is read outside the data object.
#include <algorithm>
#include <cstring>

#include "ParserTarget.h"
#include "platform/mf/AsfPackets.h"

namespace {

struct Reading {
    uint32_t kept;            // bytes kept of each object, 0 for all
    uint32_t readFrontsFrom;  // packet size from which packets are read by their first bytes
    unsigned from;            // objects read whole before
};
constexpr Reading kReadings[] = {{0, 0, 0}, {3, UINT32_MAX, 3}, {3, 0, 3}, {300, 0, 0}};

}  // namespace

VIVURUV_PARSER_TARGET(input) {
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    const int stream = (choice & 0x80) != 0 ? 1 : choice & 0x7F;
    const Reading how = kReadings[(choice & 0x80) != 0 ? (choice >> 5) & 3 : 0];
    const std::span<const uint8_t> file = input.Bytes();
    int64_t dataStart = 0;
    int64_t dataEnd = INT64_MAX;
    const auto read = [file, &dataStart, &dataEnd](int64_t offset, uint8_t* data,
                                                   int size) -> int64_t {
        if (offset < 0 || size < 0 || offset < dataStart || size > dataEnd - offset) {
            __builtin_trap();
        }
        if (uint64_t(offset) >= file.size()) {
            return 0;
        }
        const size_t count = std::min(size_t(size), file.size() - size_t(offset));
        std::memcpy(data, file.data() + offset, count);
        return int64_t(count);
    };
    vivuruv::mf::AsfObjectReader reader;
    if (!reader.Open(read, int64_t(file.size()), stream)) {
        return;
    }
    // From here only packets are read.
    dataStart = reader.layout().dataStart;
    dataEnd = reader.layout().dataEnd;
    vivuruv::mf::AsfObject object;
    unsigned touched = 0;
    unsigned objects = 0;
    for (;;) {
        if (how.kept != 0 && objects == how.from) {
            reader.KeepFronts(how.kept, how.readFrontsFrom);
        }
        if (reader.Next(object) != vivuruv::mf::AsfObjectReader::Result::Object) {
            break;
        }
        ++objects;
        if (object.bytes.empty() || object.bytes.size() > object.size ||
            object.pos < reader.layout().dataStart || object.pos >= reader.layout().dataEnd) {
            __builtin_trap();
        }
        // The bytes lie within what was read, from the first to the last.
        touched += object.bytes.front() + object.bytes.back();
    }
    asm volatile("" : : "g"(touched) : "memory");
    if (reader.Next(object) == vivuruv::mf::AsfObjectReader::Result::Object) {
        __builtin_trap();  // an end or a doubt stays so
    }
}
