// ParserTarget.h - what a fuzz target of one header parser of the reader needs. A target is
// one file in fuzz/mf, NAME.cpp, built as fuzz_mf_NAME:
//
//   #include "ParserTarget.h"
//   VIVURUV_PARSER_TARGET(input) { vivuruv::mf::SomeParser(input.Bytes()); }
//
// input is a FuzzedDataProvider with the helpers below for what a parser reads besides its
// bytes: the stream as its container header states it, and packets as FFmpeg hands them out.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vivuruv::fuzz {

class ParserInput : public FuzzedDataProvider {
  public:
    using FuzzedDataProvider::FuzzedDataProvider;

    // The rest of the input, in a buffer of exactly its size, so that reading one byte past it
    // is caught.
    std::span<const uint8_t> Bytes() {
        rest_ = ConsumeRemainingBytes<uint8_t>();
        return rest_;
    }
    // up to maxSize bytes the same way; the buffer lives as long as the input.
    std::span<const uint8_t> Bytes(size_t maxSize) {
        held_.push_back(ConsumeBytes<uint8_t>(ConsumeIntegralInRange<size_t>(0, maxSize)));
        return held_.back();
    }

    // The audio stream of a container: one of the codecs given, and the rate, channels,
    // block alignment, bit rate and codec data its header can state (WAVEFORMATEX widths).
    AVCodecParameters& Stream(std::span<const AVCodecID> codecs) {
        stream_.reset(avcodec_parameters_alloc());
        AVCodecParameters& s = *stream_;
        s.codec_type = AVMEDIA_TYPE_AUDIO;
        s.codec_id = codecs[ConsumeIntegralInRange<size_t>(0, codecs.size() - 1)];
        s.sample_rate = static_cast<int>(ConsumeIntegral<uint32_t>() & 0x7FFFFFFF);
        av_channel_layout_default(&s.ch_layout, ConsumeIntegral<uint16_t>());
        s.block_align = ConsumeIntegral<uint16_t>();
        s.bit_rate = int64_t{ConsumeIntegral<uint32_t>()} * 8;
        const std::vector<uint8_t> extra = ConsumeBytes<uint8_t>(ConsumeIntegral<uint8_t>());
        if (!extra.empty()) {
            s.extradata =
                static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(extra.begin(), extra.end(), s.extradata);
            s.extradata_size = static_cast<int>(extra.size());
        }
        return s;
    }

    // A packet over data (which must outlive it), with no padding behind it.
    AVPacket& Packet(std::span<const uint8_t> data, int64_t pts) {
        packet_.reset(av_packet_alloc());
        packet_->data = const_cast<uint8_t*>(data.data());
        packet_->size = static_cast<int>(data.size());
        packet_->pts = pts;
        return *packet_;
    }

  private:
    struct FreeParameters {
        void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
    };
    struct FreePacket {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVCodecParameters, FreeParameters> stream_;
    std::unique_ptr<AVPacket, FreePacket> packet_;
    std::vector<uint8_t> rest_;
    std::vector<std::vector<uint8_t>> held_;
};

}  // namespace vivuruv::fuzz

#define VIVURUV_PARSER_TARGET(input)                                          \
    static void ParseOne(vivuruv::fuzz::ParserInput& input);                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        vivuruv::fuzz::ParserInput input(data, size);                         \
        ParseOne(input);                                                      \
        return 0;                                                             \
    }                                                                         \
    static void ParseOne(vivuruv::fuzz::ParserInput& input)
