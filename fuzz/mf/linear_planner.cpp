// Where each packet's output ends, planned from the packet headers and the container's times
// through a stream: the start-up packets, holes shown by the times, times that run backwards
// or leap. ASF times are whole milliseconds of 32 bits; the plan must never run backwards.
#include <array>
#include <optional>

#include "ParserTarget.h"
#include "platform/mf/CodecRules.h"
#include "platform/mf/PacketIndex.h"

VIVURUV_PARSER_TARGET(input) {
    static constexpr std::array kCodecs = {
        AV_CODEC_ID_WMAV1,       AV_CODEC_ID_WMAV2,  AV_CODEC_ID_WMAVOICE, AV_CODEC_ID_MP3,
        AV_CODEC_ID_WMALOSSLESS, AV_CODEC_ID_WMAPRO, AV_CODEC_ID_PCM_S16LE};
    AVCodecParameters& parameters = input.Stream(kCodecs);
    if (parameters.sample_rate <= 0) {
        return;  // the demuxer refuses a stream without a rate
    }
    AVStream stream{};
    stream.codecpar = &parameters;
    stream.time_base = AVRational{1, 1000};
    const vivuruv::mf::CodecRules& rules = *vivuruv::mf::CodecRules::For(parameters.codec_id);
    vivuruv::mf::LinearPlanner planner(rules, stream);
    int64_t decoded = 0;
    int64_t last = 0;
    while (input.remaining_bytes() > 0) {
        const bool timed = input.ConsumeBool();
        const int64_t pts = timed ? int64_t{input.ConsumeIntegral<uint32_t>()} : AV_NOPTS_VALUE;
        const AVPacket& packet = input.Packet(input.Bytes(4096), pts);
        const int64_t nominal = rules.PacketSamples(parameters, packet);
        const bool decode = planner.NeedsDecoding();
        if (decode) {
            decoded += input.ConsumeIntegralInRange<int64_t>(0, 1 << 16);
        }
        const std::optional<int64_t> end = planner.Next(packet, nominal, decoded);
        if (end) {
            if (*end < last) {
                __builtin_trap();
            }
            last = *end;
        }
    }
}
