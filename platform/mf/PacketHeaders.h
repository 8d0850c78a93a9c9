// PacketHeaders.h - what the packet headers of WMA Voice tell without decoding: how many
// superframes of audio a packet holds. It works on the bytes of one block (one block_align of
// the stream) and trusts nothing in them.
#pragma once

#include <cstdint>
#include <span>

namespace vivuruv::mf {

// WMA Voice: a block is a 4-bit sequence number, a flag, the count of superframes in 6-bit
// steps (63 means that another step follows) and the bits that complete the superframe
// begun in the block before. Every superframe decodes to 480 sample frames.
constexpr int kVoiceSuperframeSamples = 480;
// The bits of the spill-over field for a stream's block size.
int VoiceSpilloverBits(int blockAlign);
// The superframe count of block, or -1 when its header is cut short.
int VoiceSuperframesIn(std::span<const uint8_t> block, int spilloverBits);

}  // namespace vivuruv::mf
