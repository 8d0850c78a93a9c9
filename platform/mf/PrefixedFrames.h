// PrefixedFrames.h - what WMA Pro and WMA Lossless streams share in the layout of their frames,
// which carry a length prefix: the frame length, by the rate and the codec data's decode flags,
// and the width of the field at the start of every block that gives the bits of the frame
// begun in the block before.
#pragma once

#include <bit>

namespace vivuruv::mf {

// The length of a frame in samples, as a power of two: by the rate, then shifted by flags.
constexpr int FrameLengthBits(int rate, unsigned flags) {
    int bits = 13;
    if (rate <= 16000) {
        bits = 9;
    } else if (rate <= 22050) {
        bits = 10;
    } else if (rate <= 48000) {
        bits = 11;
    } else if (rate <= 96000) {
        bits = 12;
    }
    switch (flags & 0x6) {
        case 0x2:
            return bits + 1;
        case 0x4:
            return bits - 1;
        case 0x6:
            return bits - 2;
        default:
            return bits;
    }
}

// The bits of the field that completes the frame before: log2 of the block size, plus 4.
// Worked out for every packet a scan reads: one instruction, not a loop.
constexpr int PreviousFrameFieldBits(int blockAlign) {
    return (blockAlign > 1 ? std::bit_width(unsigned(blockAlign)) - 1 : 0) + 4;
}

}  // namespace vivuruv::mf
