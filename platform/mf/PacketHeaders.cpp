/*
 * Counts a packet's superframes from its header bits, giving -1 when they run out.
 */
#include "PacketHeaders.h"

#include "BitReader.h"

namespace vivuruv::mf {

int VoiceSpilloverBits(int blockAlign) {
    int ceilLog2 = 0;
    // Rounds the logarithm up: 1000 bytes give 10, so 13 bits.
    while (ceilLog2 < 31 && (int64_t{1} << ceilLog2) < blockAlign) {
        ++ceilLog2;
    }
    return 3 + ceilLog2;
}

int VoiceSuperframesIn(std::span<const uint8_t> block, int spilloverBits) {
    BitReader bits(block);
    uint32_t field = 0;
    if (!bits.Read(5, field)) {
        return -1;
    }
    int64_t superframes = 0;
    // Steps of 63 and then 5 make 68.
    do {
        if (!bits.Read(6, field)) {
            return -1;
        }
        superframes += field;
    } while (field == 0x3F && superframes < (int64_t{1} << 24));
    // The spill-over value is dropped; reading it proves the header whole.
    return bits.Read(spilloverBits, field) ? static_cast<int>(superframes) : -1;
}

}  // namespace vivuruv::mf
