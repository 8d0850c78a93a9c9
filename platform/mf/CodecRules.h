// CodecRules.h - what the reader knows about each decoder it allows: the allow-list itself,
// the native subtype, how many samples a packet stands for, and how much audio a decoder
// needs after a flush before its output equals a decode from the start.
#pragma once

#include <cstdint>

#include "FfmpegOwners.h"
#include "ProFrames.h"
#include "platform/mf.h"

namespace vivuruv::mf {

class CodecRules {
  public:
    // The rules for a stream, or null when its codec is not on the allow-list.
    static const CodecRules* For(AVCodecID id);

    AVCodecID id() const { return id_; }
    // The decoder names FFmpeg may use for this codec, for its own codec_whitelist check.
    const char* decoderNames() const { return decoderNames_; }
    const GUID& subtype() const { return *subtype_; }

    // Sample frames that a packet's output covers once the decoder runs steadily, read from
    // the packet headers alone; -1 when the codec's packets do not say (the length is then
    // learnt by decoding). A truncated tail block counts for nothing.
    int64_t PacketSamples(const AVCodecParameters& stream, const AVPacket& packet) const;
    // Whether every packet of the stream states its length so; where not, the length is
    // only learnt by decoding. WMA Lossless packets state theirs together with the packet
    // before (LosslessPacketCounter), and WMA Pro packets together with every packet before
    // (ProFrameWalker), both through LinearPlanner, so PacketSamples gives -1 for them.
    bool HasPacketLengths(const AVCodecParameters& stream) const;
    // Whether the decoder holds back until the end of the stream an amount of audio that the
    // headers do not state (WMA Lossless: the frames begun in the last packet), so that only
    // a decode to the end shows where the stream ends.
    bool HoldsBackUnstated() const { return packetLengths_ == PacketLengths::LosslessTimes; }

    // The length of one decoded frame in sample frames, for rounding a hole in the stream;
    // nominal is the length of the packet at hand.
    int64_t FrameLength(const AVCodecParameters& stream, int64_t nominal) const;

    // Whether the decoder keeps state from its opening that no flush resets, so that only a
    // fresh decoder running from the start reproduces its output exactly: the noise of
    // noise-coded WMA v1/v2 and the comfort noise of WMA Voice.
    bool StateSurvivesFlush(const AVCodecParameters& stream) const;

    // Audio to decode and throw away before a seek target, in sample frames.
    int64_t PrerollSamples(const AVCodecParameters& stream) const;
    // Whether a seek's decode starts at least one packet before the packet of its target, as
    // well as a preroll before it: where the frame a packet completes began in the packet
    // before. Not for WMA Pro, whose preroll counts from the start of a packet the frame that
    // a flushed decoder cannot complete there.
    bool StartsAPacketBefore() const { return id_ != AV_CODEC_ID_WMAPRO; }

  private:
    enum class PacketLengths {
        None,
        WmaBlocks,
        VoiceSuperframes,
        LosslessTimes,
        ProFrames,
        Mpeg,
        Pcm
    };
    constexpr CodecRules(AVCodecID id, const char* names, const GUID* subtype,
                         PacketLengths lengths, int prerollFrames)
        : id_(id),
          decoderNames_(names),
          subtype_(subtype),
          packetLengths_(lengths),
          prerollFrames_(prerollFrames) {}

    AVCodecID id_;
    const char* decoderNames_;
    const GUID* subtype_;
    PacketLengths packetLengths_;
    int prerollFrames_;
};

// The frame length of WMA v1/v2 at a rate, as their decoder derives it.
int WmaFrameLength(const AVCodecParameters& stream);
// Whether a WMA v1/v2 stream's frames may carry bits over from one packet into the next, as
// their codec data tells the decoder.
bool UsesBitReservoir(const AVCodecParameters& stream);
// What the frame layout of a WMA Pro stream depends on, as its header states it.
ProStreamFormat ProFormatOf(const AVCodecParameters& stream);

}  // namespace vivuruv::mf
