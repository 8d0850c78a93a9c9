#include "LosslessPackets.h"

#include <algorithm>
#include <cstdlib>

#include "BitReader.h"
#include "PrefixedFrames.h"

namespace vivuruv::mf {
namespace {

// The decoder takes its flags from the codec data only when it is this long.
constexpr int kCodecDataBytes = 18;
int DecodeFlags(const AVCodecParameters& stream) {
    if (stream.extradata == nullptr || stream.extradata_size < kCodecDataBytes) {
        return -1;
    }
    return stream.extradata[14] | (stream.extradata[15] << 8);
}

// A packet in which a frame begins, the first of which a decode can start from: after a
// flush, an opening or a break, the decoder gives every frame from there on.
bool BeginsAfresh(const LosslessPacketHeader& header) {
    return header.seekable && header.framesBegin;
}

}  // namespace

bool ReadLosslessPacketHeader(std::span<const uint8_t> block, int blockAlign,
                              LosslessPacketHeader& header) {
    return ReadLosslessPacketHeader(block, block.size(), blockAlign, header);
}

bool ReadLosslessPacketHeader(std::span<const uint8_t> front, size_t blockSize, int blockAlign,
                              LosslessPacketHeader& header) {
    // The decoder refuses blocks whose field would be wider than 25 bits.
    constexpr int kWidestField = 25;
    if (blockAlign <= 0 || blockSize != size_t(blockAlign) || front.size() > blockSize) {
        return false;
    }
    const int field = PreviousFrameFieldBits(blockAlign);
    const int64_t headerBits = 6 + field;
    if (field > kWidestField || int64_t(front.size()) * 8 < headerBits) {
        return false;
    }
    // The bits are there (checked above), so no read fails.
    BitReader bits(front);
    uint32_t sequence = 0;
    uint32_t previousFrameBits = 0;
    bits.Read(4, sequence);
    bits.ReadBit(header.seekable);
    bits.ReadBit(header.spliced);
    bits.Read(field, previousFrameBits);
    header.sequence = static_cast<int>(sequence);
    header.previousFrameBits = previousFrameBits;
    header.framesBegin = header.previousFrameBits < int64_t(blockSize) * 8 - headerBits;
    return true;
}

int LosslessHeaderBytes(int blockAlign) {
    return blockAlign > 0 ? (6 + PreviousFrameFieldBits(blockAlign) + 7) / 8 : 0;
}

int LosslessFrameLength(const AVCodecParameters& stream) {
    const int flags = DecodeFlags(stream);
    const int rate = stream.sample_rate;
    if (flags < 0 || rate <= 0) {
        return 0;
    }
    return 1 << FrameLengthBits(rate, static_cast<unsigned>(flags));
}

bool LosslessFramesPrefixed(const AVCodecParameters& stream) {
    const int flags = DecodeFlags(stream);
    return flags < 0 || (flags & 0x40) != 0;
}

LosslessPacketCounter::LosslessPacketCounter(const AVStream& stream)
    : stream_(stream), frameLength_(LosslessFrameLength(*stream.codecpar)) {
    broken_ = frameLength_ <= 0 || LosslessFramesPrefixed(*stream.codecpar);
}

int64_t LosslessPacketCounter::FramesBegunBefore(const LosslessPacketHeader& header,
                                                 int64_t pts) const {
    if (header.sequence != ((previous_.sequence + 1) & 0xF)) {
        // A break: the decoder drops what it holds, and runs on as from the start only from a
        // packet whose first frame starts a decode afresh.
        return BeginsAfresh(header) ? 0 : -1;
    }
    if (!previous_.framesBegin) {
        return -1;  // no frame begins in the packet before: its time stands for none
    }
    // Times are whole milliseconds, a frame tens of them: the rise must be whole frames within
    // a millisecond or two, and at least one.
    const int rate = stream_.codecpar->sample_rate;
    const int64_t rise = av_rescale_q(pts - previousPts_, stream_.time_base, AVRational{1, rate});
    const int64_t frames = (rise + frameLength_ / 2) / frameLength_;
    const int64_t off = rise - frames * frameLength_;
    if (frames < 1 || std::llabs(off) > frameLength_ / 8) {
        return -1;
    }
    return frames;
}

int64_t LosslessPacketCounter::Next(const AVPacket& packet) {
    return Next(packet.pts, packet.size, {packet.data, size_t(std::max(packet.size, 0))});
}

int64_t LosslessPacketCounter::Next(int64_t pts, int size, std::span<const uint8_t> front) {
    LosslessPacketHeader header;
    if (broken_ || pts == AV_NOPTS_VALUE || size < 0 ||
        !ReadLosslessPacketHeader(front, size_t(size), stream_.codecpar->block_align, header) ||
        header.spliced) {
        broken_ = true;
        return -1;
    }
    // The first packet must begin afresh too: after its opening the decoder gives nothing
    // until a frame does.
    const int64_t frames =
        first_ ? (BeginsAfresh(header) ? 0 : -1) : FramesBegunBefore(header, pts);
    if (frames < 0) {
        broken_ = true;
        return -1;
    }
    first_ = false;
    previous_ = header;
    previousPts_ = pts;
    return frames * frameLength_;
}

}  // namespace vivuruv::mf
