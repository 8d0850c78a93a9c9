#include "CodecRules.h"

#include <algorithm>
#include <array>

#include "LosslessPackets.h"
#include "PacketHeaders.h"

namespace vivuruv::mf {
namespace {

// WMA v1/v2 keep their flags in the codec data: the bit reservoir (superframes, whose
// first byte counts the frames they hold) is bit 1 of the flags word.
bool WmaUsesSuperframes(const AVCodecParameters& stream) {
    const int offset = stream.codec_id == AV_CODEC_ID_WMAV1 ? 2 : 4;
    if (stream.extradata == nullptr || stream.extradata_size < offset + 2) {
        return false;
    }
    const int flags = stream.extradata[offset] | (stream.extradata[offset + 1] << 8);
    return (flags & 0x0002) != 0;
}

// Samples of one MPEG audio frame, from its header; 0 for no valid header.
int64_t MpegFrameSamples(const uint8_t* data, int size) {
    if (size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (data[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (data[1] >> 1) & 3;    // 1: layer III, 2: II, 3: I
    switch (layer) {
        case 3:
            return 384;
        case 2:
            return 1152;
        case 1:
            return version == 3 ? 1152 : 576;
        default:
            return 0;
    }
}

}  // namespace

int WmaFrameLength(const AVCodecParameters& stream) {
    const int rate = stream.sample_rate;
    const bool v1 = stream.codec_id == AV_CODEC_ID_WMAV1;
    if (rate <= 16000) {
        return 512;
    }
    if (rate <= 22050 || (v1 && rate <= 32000)) {
        return 1024;
    }
    return 2048;  // the larger frames of rates above 48 kHz exist only for later versions
}

ProStreamFormat ProFormatOf(const AVCodecParameters& stream) {
    ProStreamFormat format;
    format.blockAlign = stream.block_align;
    format.sampleRate = stream.sample_rate;
    format.channels = stream.ch_layout.nb_channels;
    if (stream.extradata != nullptr && stream.extradata_size > 0) {
        format.codecData = {stream.extradata, size_t(stream.extradata_size)};
    }
    return format;
}

const CodecRules* CodecRules::For(AVCodecID id) {
    // Plain PCM decoders hold no state, so they seek exactly with no preroll.
    static constexpr std::array kRules = {
        // WMA v1/v2 overlap each frame with the one before (StreamDecoder keeps the decoder
        // from skipping frames after a flush); with a bit reservoir that frame may begin in
        // the packet before, and one frame more is needed (PrerollSamples).
        CodecRules(AV_CODEC_ID_WMAV1, "wmav1", &MFAudioFormat_WMAudioV8, PacketLengths::WmaBlocks,
                   2),
        CodecRules(AV_CODEC_ID_WMAV2, "wmav2", &MFAudioFormat_WMAudioV8, PacketLengths::WmaBlocks,
                   2),
        // After a flush WMA Pro cannot decode the frame that its first packet completes, and it
        // decodes the next only to start the overlap, without delivering it: two frames from the
        // start of the first packet (PrerollSamples), and the packet before adds nothing.
        CodecRules(AV_CODEC_ID_WMAPRO, "wmapro", &MFAudioFormat_WMAudioV9, PacketLengths::ProFrames,
                   2),
        // Lossless withholds output for many frames after a flush.
        CodecRules(AV_CODEC_ID_WMALOSSLESS, "wmalossless", &MFAudioFormat_WMAudio_Lossless,
                   PacketLengths::LosslessTimes, 16),
        CodecRules(AV_CODEC_ID_WMAVOICE, "wmavoice", &MFAudioFormat_MSP1,
                   PacketLengths::VoiceSuperframes, 3),
        CodecRules(AV_CODEC_ID_MP3, "mp3float,mp3", &MFAudioFormat_MP3, PacketLengths::Mpeg, 4),
        CodecRules(AV_CODEC_ID_PCM_U8, "pcm_u8", &MFAudioFormat_PCM, PacketLengths::Pcm, 0),
        CodecRules(AV_CODEC_ID_PCM_S16LE, "pcm_s16le", &MFAudioFormat_PCM, PacketLengths::Pcm, 0),
        CodecRules(AV_CODEC_ID_PCM_S24LE, "pcm_s24le", &MFAudioFormat_PCM, PacketLengths::Pcm, 0),
        CodecRules(AV_CODEC_ID_PCM_S32LE, "pcm_s32le", &MFAudioFormat_PCM, PacketLengths::Pcm, 0),
        CodecRules(AV_CODEC_ID_PCM_F32LE, "pcm_f32le", &MFAudioFormat_Float, PacketLengths::Pcm, 0),
        CodecRules(AV_CODEC_ID_PCM_F64LE, "pcm_f64le", &MFAudioFormat_Float, PacketLengths::Pcm, 0),
    };
    for (const CodecRules& rules : kRules) {
        if (rules.id_ == id) {
            return &rules;
        }
    }
    return nullptr;
}

namespace {

// The superframes of each block of a packet (a packet may hold several blocks, each with its
// header), times their length. A block whose header is cut short counts for nothing.
int64_t VoiceSamples(const AVCodecParameters& stream, const AVPacket& packet) {
    const int block = stream.block_align;
    const int spillover = VoiceSpilloverBits(block);
    int64_t samples = 0;
    for (int at = 0; at + block <= packet.size; at += block) {
        const int superframes = VoiceSuperframesIn({packet.data + at, size_t(block)}, spillover);
        samples += std::max(superframes, 0) * int64_t{kVoiceSuperframeSamples};
    }
    return samples;
}

}  // namespace

bool CodecRules::HasPacketLengths(const AVCodecParameters& stream) const {
    switch (packetLengths_) {
        case PacketLengths::None:
            return false;
        case PacketLengths::WmaBlocks:
        case PacketLengths::VoiceSuperframes:
            return stream.block_align > 0;
        case PacketLengths::LosslessTimes:
            return stream.block_align > 0 && LosslessFrameLength(stream) > 0 &&
                   !LosslessFramesPrefixed(stream);
        case PacketLengths::ProFrames:
            return ProFrameWalker::Follows(ProFormatOf(stream));
        default:
            return true;
    }
}

int64_t CodecRules::PacketSamples(const AVCodecParameters& stream, const AVPacket& packet) const {
    // Asked for every packet, each kind checks here only what HasPacketLengths would: the
    // block size of WMA v1/v2 and Voice; MPEG audio and PCM always tell, and Lossless and Pro
    // packets tell theirs only with the packets before.
    switch (packetLengths_) {
        case PacketLengths::VoiceSuperframes:
            return stream.block_align > 0 ? VoiceSamples(stream, packet) : -1;
        case PacketLengths::WmaBlocks: {
            const int block = stream.block_align;
            if (block <= 0) {
                return -1;
            }
            const int64_t frameLength = WmaFrameLength(stream);
            const int blocks = packet.size / block;
            if (!WmaUsesSuperframes(stream)) {
                return blocks * frameLength;
            }
            // A superframe's first byte: its index in the high nibble, its frame count below.
            int64_t frames = 0;
            for (int i = 0; i < blocks; ++i) {
                frames += packet.data[i * block] & 0x0F;
            }
            return frames * frameLength;
        }
        case PacketLengths::LosslessTimes:  // told by the packet together with the one before
        case PacketLengths::ProFrames:      // and with every one before
            return -1;
        case PacketLengths::Mpeg:
            return MpegFrameSamples(packet.data, packet.size);
        case PacketLengths::Pcm: {
            const int bytesPerFrame =
                stream.ch_layout.nb_channels * av_get_bits_per_sample(stream.codec_id) / 8;
            return bytesPerFrame > 0 ? packet.size / bytesPerFrame : -1;
        }
        case PacketLengths::None:
            break;
    }
    return -1;
}

int64_t CodecRules::FrameLength(const AVCodecParameters& stream, int64_t nominal) const {
    switch (packetLengths_) {
        case PacketLengths::WmaBlocks:
            return WmaFrameLength(stream);
        case PacketLengths::VoiceSuperframes:
            return kVoiceSuperframeSamples;
        case PacketLengths::Pcm:
            return 1;
        default:
            return nominal;
    }
}

bool CodecRules::StateSurvivesFlush(const AVCodecParameters& stream) const {
    if (id_ == AV_CODEC_ID_WMAVOICE) {
        return true;
    }
    if (id_ != AV_CODEC_ID_WMAV1 && id_ != AV_CODEC_ID_WMAV2) {
        return false;
    }
    // The decoder decides at its opening, by the rule the encoder followed: WMA v2 first rounds
    // its rate down to a rate class, v1 keeps its rate as it is, and only the 44.1 kHz, 22.05
    // kHz and 8 kHz classes can turn noise coding off, by the bits per sample, which it
    // computes in single precision; at every other rate noise coding stays on.
    const int rate = stream.sample_rate;
    const int channels = stream.ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0 || stream.bit_rate <= 0) {
        return true;
    }
    int rateClass = rate;
    if (id_ == AV_CODEC_ID_WMAV2) {
        for (const int lowest : {44100, 22050, 16000, 11025, 8000}) {
            if (rate >= lowest) {
                rateClass = lowest;
                break;
            }
        }
    }
    const float bps =
        static_cast<float>(stream.bit_rate) / static_cast<float>(int64_t{channels} * rate);
    const float bpsStereo = channels == 2 ? static_cast<float>(bps * 1.6) : bps;
    switch (rateClass) {
        case 44100:
            return bpsStereo < 0.61;
        case 22050:
            return bpsStereo < 1.16;
        case 8000:
            return bps <= 0.75;
        default:
            return true;
    }
}

bool UsesBitReservoir(const AVCodecParameters& stream) {
    // The decoder's flags, after the samples per block in the codec data: where frames may
    // carry bits over from one packet into the next. Without codec data, as if they did.
    const size_t at = stream.codec_id == AV_CODEC_ID_WMAV1 ? 2 : 4;
    if (stream.extradata == nullptr || size_t(stream.extradata_size) < at + 2) {
        return true;
    }
    const unsigned flags = stream.extradata[at] | unsigned(stream.extradata[at + 1]) << 8;
    return (flags & 0x0002) != 0;
}

int64_t CodecRules::PrerollSamples(const AVCodecParameters& stream) const {
    if (prerollFrames_ == 0) {
        return 0;
    }
    int64_t frameLength = 0;
    switch (id_) {
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
            frameLength = WmaFrameLength(stream);
            if (!UsesBitReservoir(stream)) {
                return frameLength;  // only the frame before the target's
            }
            break;
        case AV_CODEC_ID_WMAVOICE:
            frameLength = 480;
            break;
        case AV_CODEC_ID_MP3:
            frameLength = 1152;
            break;
        case AV_CODEC_ID_WMAPRO:
            frameLength = ProFrameWalker::SamplesPerFrame(ProFormatOf(stream));
            if (frameLength > 0) {
                break;
            }
            frameLength = 8192;  // the longest frames the decoder knows
            break;
        default:
            frameLength = 4096;  // the longest frames of WMA Lossless
            break;
    }
    return prerollFrames_ * frameLength;
}

}  // namespace vivuruv::mf
