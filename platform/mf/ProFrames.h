// ProFrames.h - how many sample frames FFmpeg's WMA Pro decoder puts out for each packet, told
// from the packets' bits without decoding them.
//
// A WMA Pro block (one block_align of a packet) starts with a 4-bit sequence number and the
// count of bits that complete the frame begun in the block before; then come frames, each
// prefixed with its length in bits and ended by a bit that says whether another follows in
// the block. The last frame of a block may go on in the next. Every frame stands for the
// same number of samples, but the decoder puts out fewer: it drops the first frame after its
// opening, drops the frame a break in the sequence numbers cuts (at every seam of a joined
// recording, and at the start), and trims frames by counts that follow the frame's tile
// layout. The walker follows the decoder's own steps on the same bits, so that its count is
// the decoder's, packet for packet. It trusts nothing in the bytes: every read is checked,
// and on anything it cannot follow (damage, a frame longer than a block) it says so for
// good, and the stream's positions are then learnt by decoding.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "BitReader.h"

namespace vivuruv::mf {

// What the stream's header states that the frames' layout depends on.
struct ProStreamFormat {
    int blockAlign = 0;
    int sampleRate = 0;
    int channels = 0;
    std::span<const uint8_t> codecData;  // the codec data of the stream's header
};

class ProFrameWalker {
  public:
    explicit ProFrameWalker(const ProStreamFormat& format);
    // Whether streams of this format can be followed: frames with length prefixes, one or two
    // channels, and a layout the decoder accepts.
    static bool Follows(const ProStreamFormat& format);
    // The sample frames of every frame of streams of this format; 0 where the header does not
    // give a layout.
    static int SamplesPerFrame(const ProStreamFormat& format);

    // The next packet of the stream, in order from the first, as the demuxer yields it: the
    // sample frames the decoder puts out for it, or -1 from the first packet on that the
    // walker cannot follow.
    int64_t Next(std::span<const uint8_t> packet);
    bool following() const { return !lost_; }

  private:
    // The constants of a stream, as the decoder derives them at its opening.
    struct Layout {
        bool valid = false;
        int blockAlign = 0;
        int channels = 0;
        int log2FrameSize = 0;    // the width of the length fields
        int samplesPerFrame = 0;  // of every frame
        int trimBits = 0;         // the width of the trim counts
        int maxSubframes = 0;     // per channel and frame
        int minSubframe = 0;      // the shortest subframe, in samples
        int subframeLengthBits = 0;
        bool maxLengthBit = false;  // a first bit says the subframe is of full length
        bool gain = false;          // frames carry a dynamic range gain
    };
    static Layout LayoutOf(const ProStreamFormat& format);

    int64_t Call(std::span<const uint8_t> data, int64_t& output);
    bool ReadBlockHeader(std::span<const uint8_t> data, BitReader& bits, int64_t& samples);
    bool ReadFramesInBlock(std::span<const uint8_t> data, BitReader& bits, int64_t& output);
    bool DecodeFrame(BitReader frame, int64_t frameBits, bool inBlock, int64_t& samples,
                     bool& more);
    bool ReadTiles(BitReader& frame) const;
    int SubframeLength(BitReader& frame, int offset) const;
    bool ReadFrameEnds(BitReader& frame);
    bool SaveFresh(const BitReader& bits, int64_t count, bool tail);
    bool Append(std::span<const uint8_t> block, const BitReader& bits, int64_t count);
    BitReader KeptFrame() const;
    void KeepTail(std::span<const uint8_t> block, const BitReader& bits, int64_t count);
    void KeepMore(std::span<const uint8_t> block, const BitReader& bits, int64_t count);
    void Trim(int64_t& samples);
    bool Lose() {
        lost_ = true;
        return false;
    }

    Layout layout_;
    bool lost_ = false;
    // The decoder's state between calls, as it keeps it.
    bool packetDone_ = false;
    bool packetLoss_ = true;  // as after its opening: the first frame begun before is dropped
    bool skipFrame_ = true;   // the first frame decoded is not put out
    int packetOffset_ = 0;    // bits into the byte where the next call goes on
    int64_t nextPacketStart_ = 0;
    uint32_t sequence_ = 0;
    int64_t savedBits_ = 0;    // in its frame buffer, from its start
    int64_t frameOffset_ = 0;  // where the frame starts in that buffer
    int64_t writtenBits_ = 0;  // written into that buffer since it was last reset
    int trimStart_ = 0;
    int trimEnd_ = 0;
    // The first bytes of what the frame buffer holds, as the decoder lays it out (the frame
    // starts frameOffset_ bits in), enough for any frame header of two channels, while it
    // holds the rest of the block before.
    static constexpr int kKeptBytes = 64;
    std::array<uint8_t, kKeptBytes> kept_{};
    int64_t keptBits_ = 0;  // of the frame, from its start
    bool tailKept_ = false;
};

}  // namespace vivuruv::mf
