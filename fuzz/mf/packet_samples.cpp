// The sample frames a packet stands for, read from its headers: the frame counts of WMA
// superframes (and the codec data flag that says whether there are any), MPEG audio frame
// headers, PCM sizes; and the frame lengths, preroll and noise rules of the same stream.
#include <array>

#include "ParserTarget.h"
#include "platform/mf/CodecRules.h"

VIVURUV_PARSER_TARGET(input) {
    static constexpr std::array kCodecs = {
        AV_CODEC_ID_WMAV1,     AV_CODEC_ID_WMAV2,    AV_CODEC_ID_WMAPRO, AV_CODEC_ID_WMALOSSLESS,
        AV_CODEC_ID_WMAVOICE,  AV_CODEC_ID_MP3,      AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S16LE,
        AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_F64LE};
    const AVCodecParameters& stream = input.Stream(kCodecs);
    const vivuruv::mf::CodecRules* rules = vivuruv::mf::CodecRules::For(stream.codec_id);
    const int64_t samples = rules->PacketSamples(stream, input.Packet(input.Bytes(), 0));
    if (samples < -1 || (!rules->HasPacketLengths(stream) && samples != -1)) {
        __builtin_trap();
    }
    rules->FrameLength(stream, samples);
    rules->StateSurvivesFlush(stream);
    rules->PrerollSamples(stream);
}
