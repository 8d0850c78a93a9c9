// The superframe count in the header of a WMA Voice block, for any block size.
#include "ParserTarget.h"
#include "platform/mf/PacketHeaders.h"

VIVURUV_PARSER_TARGET(input) {
    const int bits = vivuruv::mf::VoiceSpilloverBits(input.ConsumeIntegral<uint16_t>());
    if (vivuruv::mf::VoiceSuperframesIn(input.Bytes(), bits) < -1) {
        __builtin_trap();
    }
}
