#include "ProFrames.h"

#include <algorithm>

#include "PrefixedFrames.h"

namespace vivuruv::mf {
namespace {

// The decoder's frame buffer; a frame that would not fit is a loss to it.
constexpr int64_t kFrameBufferBytes = 32768;
constexpr int kMaxSubframesPerChannel = 32;
constexpr int kMaxChannels = 2;

int Log2(uint32_t value) {
    int log = 0;
    while (value >>= 1) {
        ++log;
    }
    return log;
}

}  // namespace

ProFrameWalker::Layout ProFrameWalker::LayoutOf(const ProStreamFormat& format) {
    Layout layout;
    const std::span<const uint8_t> data = format.codecData;
    if (data.size() < 18 || format.blockAlign <= 0 || format.sampleRate <= 0 ||
        format.channels < 1 || format.channels > kMaxChannels) {
        return layout;
    }
    const unsigned flags = data[14] | unsigned{data[15]} << 8;
    const unsigned bitsPerSample = data[0] | unsigned{data[1]} << 8;
    const int frameBits = FrameLengthBits(format.sampleRate, flags);
    const int log2Subframes = static_cast<int>((flags & 0x38) >> 3);
    layout.blockAlign = format.blockAlign;
    layout.channels = format.channels;
    layout.log2FrameSize = PreviousFrameFieldBits(format.blockAlign);
    layout.samplesPerFrame = 1 << std::clamp(frameBits, 0, 13);
    layout.trimBits = frameBits + 1;
    layout.maxSubframes = 1 << log2Subframes;
    layout.minSubframe = layout.samplesPerFrame / layout.maxSubframes;
    layout.maxLengthBit = layout.maxSubframes == 16 || layout.maxSubframes == 4;
    layout.subframeLengthBits = Log2(static_cast<uint32_t>(log2Subframes)) + 1;
    layout.gain = (flags & 0x80) != 0;
    // What the decoder refuses at its opening, frames without a length prefix, and blocks too
    // small for their own header.
    layout.valid = bitsPerSample >= 1 && bitsPerSample <= 32 && layout.log2FrameSize <= 25 &&
                   frameBits <= 13 && layout.maxSubframes <= kMaxSubframesPerChannel &&
                   layout.minSubframe >= 64 && (flags & 0x40) != 0 &&
                   int64_t{format.blockAlign} * 8 > 6 + layout.log2FrameSize;
    return layout;
}

int ProFrameWalker::SamplesPerFrame(const ProStreamFormat& format) {
    return LayoutOf(format).samplesPerFrame;
}

bool ProFrameWalker::Follows(const ProStreamFormat& format) {
    return LayoutOf(format).valid;
}

ProFrameWalker::ProFrameWalker(const ProStreamFormat& format)
    : layout_(LayoutOf(format)), lost_(!layout_.valid) {}

int64_t ProFrameWalker::Next(std::span<const uint8_t> packet) {
    if (packet.empty()) {
        Lose();  // an empty packet would end the stream for the decoder
    }
    // The decoder is called on what is left of the packet until it has taken all of it; each
    // call takes at most one frame, and a failure drops the rest.
    int64_t output = 0;
    const size_t mostCalls = packet.size() * 8 + 2;
    for (size_t calls = 0; !lost_; ++calls) {
        const int64_t used = calls < mostCalls ? Call(packet, output) : -1;
        if (used < 0) {
            Lose();
        }
        if (used < 0 || used >= int64_t(packet.size())) {
            break;
        }
        packet = packet.subspan(size_t(used));
    }
    return lost_ ? -1 : output;
}

int64_t ProFrameWalker::Call(std::span<const uint8_t> data, int64_t& output) {
    BitReader bits;
    int64_t samples = -1;  // what this call puts out: none, or a frame (before its trims)
    // (The frames that follow in a block are calls of their own to the decoder, each for one
    // frame, taken here in one go.)
    const bool read = packetDone_ || packetLoss_ ? ReadBlockHeader(data, bits, samples)
                                                 : ReadFramesInBlock(data, bits, output);
    // The rest of a finished block begins the frame that the next block completes.
    if (!read || (packetDone_ && bits.left() > 0 && !SaveFresh(bits, bits.left(), true))) {
        Lose();
        return -1;
    }
    if (packetDone_ && bits.left() > 0) {
        KeepTail(data, bits, bits.left());
        bits.Skip(bits.left());
    }
    packetOffset_ = static_cast<int>(bits.position() & 7);
    Trim(samples);
    output += std::max<int64_t>(samples, 0);
    return bits.position() >> 3;
}

void ProFrameWalker::Trim(int64_t& samples) {
    // Trims apply to the frame of the call that read them, and are spent even by a call that
    // puts nothing out.
    for (int* trim : {&trimStart_, &trimEnd_}) {
        if (*trim != 0) {
            samples = *trim < samples ? samples - *trim : -1;
            *trim = 0;
        }
    }
}

bool ProFrameWalker::ReadBlockHeader(std::span<const uint8_t> data, BitReader& bits,
                                     int64_t& samples) {
    packetDone_ = false;
    if (int64_t(data.size()) < layout_.blockAlign) {
        return false;  // too short for a block: damage
    }
    nextPacketStart_ = int64_t(data.size()) - layout_.blockAlign;
    bits = BitReader(data.first(size_t(layout_.blockAlign)));
    uint32_t sequence = 0;
    uint32_t previousBits = 0;
    if (!bits.Read(4, sequence) || !bits.Skip(2) ||
        !bits.Read(layout_.log2FrameSize, previousBits)) {
        return false;
    }
    if (!packetLoss_ && ((sequence_ + 1) & 0xF) != sequence) {
        packetLoss_ = true;  // the frame begun before this block is not this one's
    }
    sequence_ = sequence;
    if (previousBits > 0) {
        // A frame that fills the whole block the decoder would take for complete too early.
        const bool tail = tailKept_;
        if (previousBits >= bits.left() || !Append(data, bits, previousBits)) {
            return false;
        }
        bits.Skip(previousBits);
        bool more = false;
        if (!packetLoss_ &&
            (!tail || !DecodeFrame(KeptFrame(), savedBits_ - frameOffset_, false, samples, more))) {
            return false;
        }
    }
    if (packetLoss_) {
        savedBits_ = 0;
        packetLoss_ = false;
        tailKept_ = false;
    }
    return true;
}

bool ProFrameWalker::ReadFramesInBlock(std::span<const uint8_t> data, BitReader& bits,
                                       int64_t& output) {
    if (int64_t(data.size()) < nextPacketStart_) {
        return false;
    }
    const std::span<const uint8_t> block = data.first(data.size() - size_t(nextPacketStart_));
    bits = BitReader(block);
    if (!bits.Skip(packetOffset_)) {
        return false;
    }
    for (;;) {
        uint32_t frameBits = 0;
        if (bits.left() <= layout_.log2FrameSize ||
            !bits.Peek(bits.position(), layout_.log2FrameSize, frameBits) || frameBits == 0 ||
            frameBits > bits.left()) {
            packetDone_ = true;  // no frame begins here that ends in this block
            return true;
        }
        BitReader frame(block, bits.position() + frameBits);
        frame.Skip(bits.position());
        if (!SaveFresh(bits, frameBits, false)) {
            return false;
        }
        bits.Skip(frameBits);
        int64_t samples = -1;
        bool more = false;
        if (!DecodeFrame(frame, frameBits, true, samples, more)) {
            return false;
        }
        Trim(samples);
        output += std::max<int64_t>(samples, 0);
        packetDone_ = !more;
        // A call that ends the block, or takes the packet's last byte, is the last.
        if (packetDone_ || (bits.position() >> 3) >= int64_t(data.size())) {
            return true;
        }
    }
}

bool ProFrameWalker::DecodeFrame(BitReader frame, int64_t frameBits, bool inBlock, int64_t& samples,
                                 bool& more) {
    const int64_t start = frame.position();
    uint32_t length = 0;
    if (!frame.Read(layout_.log2FrameSize, length) || length != frameBits || !ReadTiles(frame) ||
        !ReadFrameEnds(frame)) {
        return false;
    }
    // The subframes follow, then a bit the decoder passes over and the bit that says whether
    // another frame follows in the block: the header must leave room for both.
    if (frame.position() - start + 2 > frameBits) {
        return false;
    }
    uint32_t trailer = 0;
    if (inBlock && !frame.Peek(start + frameBits - 1, 1, trailer)) {
        return false;
    }
    more = trailer != 0;
    samples = skipFrame_ ? -1 : layout_.samplesPerFrame;
    skipFrame_ = false;
    return true;
}

bool ProFrameWalker::ReadFrameEnds(BitReader& frame) {
    // A transform after the tiles (a flag, and a matrix of 4-bit entries when stated), the
    // gain, then the trims of the frame's start and end.
    bool flag = false;
    if (layout_.channels > 1) {
        if (!frame.ReadBit(flag)) {
            return false;
        }
        if (flag && (!frame.ReadBit(flag) ||
                     (flag && !frame.Skip(int64_t{4} * layout_.channels * layout_.channels)))) {
            return false;
        }
    }
    if ((layout_.gain && !frame.Skip(8)) || !frame.ReadBit(flag)) {
        return false;
    }
    if (!flag) {
        trimStart_ = trimEnd_ = 0;
        return true;
    }
    for (int* trim : {&trimStart_, &trimEnd_}) {
        uint32_t value = 0;
        if (!frame.ReadBit(flag) || (flag && !frame.Read(layout_.trimBits, value))) {
            return false;
        }
        *trim = flag ? static_cast<int>(value) : *trim;
    }
    return true;
}

int ProFrameWalker::SubframeLength(BitReader& frame, int offset) const {
    if (offset == layout_.samplesPerFrame - layout_.minSubframe) {
        return layout_.minSubframe;  // the only length that fits
    }
    uint32_t shift = 0;
    bool full = false;
    if (layout_.maxLengthBit) {
        if (!frame.ReadBit(full) || (full && !frame.Read(layout_.subframeLengthBits - 1, shift))) {
            return -1;
        }
        shift = full ? shift + 1 : 0;
    } else if (!frame.Read(layout_.subframeLengthBits, shift)) {
        return -1;
    }
    const int length = layout_.samplesPerFrame >> shift;
    return length >= layout_.minSubframe ? length : -1;
}

namespace {

// The subframes of a frame's channels as its tile layout gives them, one length at a time.
struct Tiling {
    std::array<int, kMaxChannels> samples{};
    std::array<int, kMaxChannels> subframes{};
    std::array<bool, kMaxChannels> holds{};
    int channels = 0;
    int atFewest = 0;  // how many channels have the fewest samples
    int fewest = 0;

    // Which channels hold the next subframe: of those with the fewest samples, each one, or
    // as a bit of each says.
    bool ReadHolders(BitReader& frame, bool asked) {
        for (int c = 0; c < channels; ++c) {
            holds[c] = samples[c] == fewest;
            if (holds[c] && asked && atFewest != 1 && !frame.ReadBit(holds[c])) {
                return false;
            }
        }
        return true;
    }
    // Gives the holders a subframe of length; false when a channel overflows its frame.
    bool Add(int length, int samplesPerFrame) {
        fewest += length;
        for (int c = 0; c < channels; ++c) {
            if (holds[c]) {
                samples[c] += length;
                if (++subframes[c] > kMaxSubframesPerChannel || samples[c] > samplesPerFrame) {
                    return false;
                }
            } else if (samples[c] <= fewest) {
                atFewest = samples[c] < fewest ? 0 : atFewest;
                fewest = std::min(fewest, samples[c]);
                ++atFewest;
            }
        }
        return true;
    }
};

}  // namespace

bool ProFrameWalker::ReadTiles(BitReader& frame) const {
    // How each channel's samples are split into subframes: subframe lengths in turn, each for
    // the channels that have the fewest samples so far (all of them when the layout is the
    // same for every channel, else as a bit per channel says).
    Tiling tiling;
    tiling.channels = layout_.channels;
    tiling.atFewest = layout_.channels;
    bool same = layout_.maxSubframes == 1;
    if (!same && !frame.ReadBit(same)) {
        return false;
    }
    const int lastStart = layout_.samplesPerFrame - layout_.minSubframe;
    for (int rounds = 0; tiling.fewest < layout_.samplesPerFrame; ++rounds) {
        if (!tiling.ReadHolders(frame, !same && tiling.fewest != lastStart)) {
            return false;
        }
        const int length = SubframeLength(frame, tiling.fewest);
        if (length <= 0 || rounds > 4 * kMaxSubframesPerChannel * kMaxChannels ||
            !tiling.Add(length, layout_.samplesPerFrame)) {
            return false;
        }
    }
    return true;
}

bool ProFrameWalker::SaveFresh(const BitReader& bits, int64_t count, bool tail) {
    frameOffset_ = bits.position() & 7;
    savedBits_ = frameOffset_ + count;
    writtenBits_ = savedBits_;
    if ((savedBits_ + 7) >> 3 > kFrameBufferBytes) {
        return false;
    }
    tailKept_ = tail;
    keptBits_ = 0;
    return true;
}

bool ProFrameWalker::Append(std::span<const uint8_t> block, const BitReader& bits, int64_t count) {
    if ((writtenBits_ + count + 7) >> 3 > kFrameBufferBytes) {
        return false;
    }
    savedBits_ += count;
    writtenBits_ += count;
    if (tailKept_) {
        KeepMore(block, bits, count);
    }
    tailKept_ = false;
    return true;
}

BitReader ProFrameWalker::KeptFrame() const {
    BitReader frame(kept_, frameOffset_ + keptBits_);
    frame.Skip(frameOffset_);
    return frame;
}

void ProFrameWalker::KeepTail(std::span<const uint8_t> block, const BitReader& bits,
                              int64_t count) {
    // The bytes as they are, from the one the tail begins in.
    const size_t first = size_t(bits.position() >> 3);
    const size_t bytes = std::min<size_t>(size_t((frameOffset_ + count + 7) >> 3), kKeptBytes);
    std::copy_n(block.begin() + long(first), std::min(bytes, block.size() - first), kept_.begin());
    keptBits_ = std::min<int64_t>(count, int64_t{kKeptBytes} * 8 - frameOffset_);
}

void ProFrameWalker::KeepMore(std::span<const uint8_t> block, const BitReader& bits,
                              int64_t count) {
    // Appended after the tail, as far as kept_ holds, a byte at a time: the tail ends where
    // its block ends, on a byte, and the bits appended begin anywhere in a byte of theirs.
    const int64_t to = frameOffset_ + keptBits_;
    count = std::min<int64_t>(count, int64_t{kKeptBytes} * 8 - to);
    if (count <= 0 || (to & 7) != 0) {
        return;
    }
    const size_t from = size_t(bits.position() >> 3);
    const int shift = static_cast<int>(bits.position() & 7);
    const size_t bytes = size_t((count + 7) >> 3);
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned high = block[from + i];
        const unsigned low = from + i + 1 < block.size() ? block[from + i + 1] : 0;
        kept_[size_t(to >> 3) + i] = static_cast<uint8_t>(high << shift | low >> (8 - shift));
    }
    keptBits_ += count;
}

}  // namespace vivuruv::mf
