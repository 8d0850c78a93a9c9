// What WMA Lossless packets add to a decode from the start, from their headers and times, for
// any stream the container can state and any run of packets: once the count gives up, it
// stays given up, and it never counts backwards.
#include <array>

#include "ParserTarget.h"
#include "platform/mf/LosslessPackets.h"

VIVURUV_PARSER_TARGET(input) {
    static constexpr std::array kCodecs = {AV_CODEC_ID_WMALOSSLESS};
    AVCodecParameters& parameters = input.Stream(kCodecs);
    AVStream stream{};
    stream.codecpar = &parameters;
    stream.time_base = AVRational{1, 1000};
    vivuruv::mf::LosslessPacketCounter counter(stream);
    vivuruv::mf::LosslessPacketHeader header;
    while (input.remaining_bytes() > 0) {
        const bool timed = input.ConsumeBool();
        const int64_t pts = timed ? int64_t{input.ConsumeIntegral<uint32_t>()} : AV_NOPTS_VALUE;
        const std::span<const uint8_t> block = input.Bytes(4096);
        vivuruv::mf::ReadLosslessPacketHeader(block, parameters.block_align, header);
        const bool wasBroken = counter.broken();
        const int64_t samples = counter.Next(input.Packet(block, pts));
        if (samples < -1 || (wasBroken && samples != -1) || (samples < 0) != counter.broken()) {
            __builtin_trap();
        }
    }
}
