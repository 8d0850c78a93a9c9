// The data packets of an ASF file read straight from it: the header objects, every packet's
// and payload's header, objects put together from their fragments and taken out of compressed
// payloads. The input is the file; its last byte chooses the stream (half the time the first
// audio stream of most recordings, 1). Every object must lie within what was read.
#include <algorithm>
#include <cstring>

#include "ParserTarget.h"
#include "platform/mf/AsfPackets.h"

VIVURUV_PARSER_TARGET(input) {
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    const int stream = (choice & 0x80) != 0 ? 1 : choice & 0x7F;
    const std::span<const uint8_t> file = input.Bytes();
    const auto read = [file](int64_t offset, uint8_t* data, int size) -> int64_t {
        if (offset < 0 || size < 0) {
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
    vivuruv::mf::AsfObject object;
    unsigned touched = 0;
    while (reader.Next(object) == vivuruv::mf::AsfObjectReader::Result::Object) {
        if (object.bytes.empty() || object.pos < reader.layout().dataStart ||
            object.pos >= reader.layout().dataEnd) {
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
