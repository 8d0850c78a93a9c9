// The sample frames of WMA Pro packets, walked packet after packet through a stream of one of
// the layouts the decoder accepts (rates, channels, block sizes, subframe and gain flags): a
// count is -1 or what the packet's frames can hold, and once -1 it stays so.
#include <array>
#include <vector>

#include "ParserTarget.h"
#include "platform/mf/ProFrames.h"

VIVURUV_PARSER_TARGET(input) {
    static constexpr std::array kRates = {8000, 16000, 22050, 32000, 44100, 48000, 96000};
    std::vector<uint8_t> codecData(18, 0);
    codecData[0] = input.ConsumeBool() ? 24 : 16;
    const uint16_t flags = input.ConsumeIntegral<uint16_t>();
    codecData[14] = static_cast<uint8_t>(flags);
    codecData[15] = static_cast<uint8_t>(flags >> 8);
    vivuruv::mf::ProStreamFormat format;
    format.blockAlign = input.ConsumeIntegralInRange(1, 8192);
    format.sampleRate = kRates[input.ConsumeIntegralInRange<size_t>(0, kRates.size() - 1)];
    format.channels = input.ConsumeIntegralInRange(1, 3);
    format.codecData = codecData;
    vivuruv::mf::ProFrameWalker walker(format);
    bool lost = !vivuruv::mf::ProFrameWalker::Follows(format);
    while (input.remaining_bytes() > 0) {
        // Mostly whole blocks, as the demuxer gives them, now and then cut or several.
        const size_t size = input.ConsumeBool() ? size_t(format.blockAlign)
                                                : input.ConsumeIntegralInRange<size_t>(0, 3 * 8192);
        const std::vector<uint8_t> packet = input.ConsumeBytes<uint8_t>(size);
        const int64_t samples = walker.Next(packet);
        // No call puts out more than one frame of at most 8192 samples.
        const int64_t most = (int64_t(packet.size()) * 8 + 2) * 8192;
        if (samples < -1 || samples > most || (lost && samples != -1) ||
            walker.following() != (samples >= 0)) {
            __builtin_trap();
        }
        lost = samples < 0;
    }
}
