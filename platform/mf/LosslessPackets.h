// LosslessPackets.h - what the packet headers and times of WMA Lossless tell without decoding:
// how much audio each packet's decode adds.
//
// Its frames carry no length, so the decoder only knows where a frame ends when the next packet
// states how many of its first bits complete the frame before. A packet's frames therefore come
// out while the next packet is decoded, and a packet's time is that of the first frame that
// begins in it: the frames begun in a packet are the rise of time to the next packet, in whole
// frames. Where the packet sequence breaks (a recording joined to another), the decoder drops
// the frames begun before the break; the first frame begun in the packet after a break must
// start a decode afresh (its header says so), for the decoder to run on as from the start.
#pragma once

#include <cstdint>
#include <span>

#include "FfmpegOwners.h"

namespace vivuruv::mf {

// The header of one WMA Lossless packet (one block_align of the stream): a 4-bit sequence
// number, a flag set when a frame in the packet can begin a decode, a splice flag, and how many
// bits complete the frame begun in the packet before (log2 of the block size plus 4 bits).
struct LosslessPacketHeader {
    int sequence = 0;
    bool seekable = false;
    bool spliced = false;
    int64_t previousFrameBits = 0;
    bool framesBegin = false;  // whether a frame begins in the packet after those bits
};
// The header of block, which must be blockAlign bytes; false when it is cut short or the block
// size is out of range.
bool ReadLosslessPacketHeader(std::span<const uint8_t> block, int blockAlign,
                              LosslessPacketHeader& header);
// The same from the first bytes of a block of blockSize bytes.
bool ReadLosslessPacketHeader(std::span<const uint8_t> front, size_t blockSize, int blockAlign,
                              LosslessPacketHeader& header);
// How many of a block's first bytes its header takes, for a stream's block size.
int LosslessHeaderBytes(int blockAlign);

// The frame length of a WMA Lossless stream in sample frames, from its rate and the decode
// flags of its codec data; 0 when the stream states no such flags.
int LosslessFrameLength(const AVCodecParameters& stream);
// Whether the frames of a stream state their lengths (a flag of the codec data): then they come
// out as soon as a packet completes them, not one packet later, and the rule above does not hold.
bool LosslessFramesPrefixed(const AVCodecParameters& stream);

// Fed every packet of a stream in order from its first, says what each packet's decode adds to a
// decode from the start. Once a packet does not fit the rule (a damaged header, a time that is no
// whole number of frames, a break in the sequence onto a packet whose first frame does not start
// a decode afresh, a spliced packet), the count gives up for good: only decoding tells from
// there.
class LosslessPacketCounter {
  public:
    explicit LosslessPacketCounter(const AVStream& stream);
    // Sample frames that packet's decode adds, or -1 once the headers cannot tell.
    int64_t Next(const AVPacket& packet);
    // The same from a packet's time, its size and its first bytes (LosslessHeaderBytes).
    int64_t Next(int64_t pts, int size, std::span<const uint8_t> front);
    bool broken() const { return broken_; }
    // Whether the last packet counted states that a frame begun in it starts a decode afresh:
    // a decoder flushed before that packet then gives every frame begun in it and after it,
    // exactly as a decode from the start does. (After a flush the decoder gives nothing until
    // such a frame.)
    bool decodableFromLast() const { return !broken_ && previous_.seekable; }

  private:
    int64_t FramesBegunBefore(const LosslessPacketHeader& header, int64_t pts) const;

    const AVStream& stream_;
    const int frameLength_;
    bool first_ = true;
    bool broken_ = false;
    LosslessPacketHeader previous_;
    int64_t previousPts_ = 0;
};

}  // namespace vivuruv::mf
