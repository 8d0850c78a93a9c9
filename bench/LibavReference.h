// LibavReference.h - what the driver is measured against: FFmpeg used directly, the way a
// careful program would without our layers: demux, decode, and a libswresample downmix to
// mono 16-bit at the recording's own rate, into one reused buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

namespace vivuruv::bench {

class LibavReference {
  public:
    // Throws std::runtime_error when the file has no audio FFmpeg can decode.
    explicit LibavReference(const std::filesystem::path& file);
    ~LibavReference();
    LibavReference(const LibavReference&) = delete;
    LibavReference& operator=(const LibavReference&) = delete;

    struct Totals {
        int64_t frames = 0;   // decoded frames the decoder handed out
        int64_t samples = 0;  // mono sample frames after the downmix
    };
    // Decodes from the current position to the end, or until `limit` mono samples have come
    // (the length a host is told, where the file decodes to more).
    Totals DecodeToEnd(int64_t limit = INT64_MAX);

    // FFmpeg's own seek: av_seek_frame backwards to the target's time, a flush, then decoded
    // frames discarded up to the target and `count` mono samples kept. Returns the samples kept.
    int64_t SeekAndRead(int64_t targetSample, int64_t count);

    int sampleRate() const;
    // Demuxed packets of the audio stream, from the start (the file is read once more).
    static int64_t CountPackets(const std::filesystem::path& file);

  private:
    // Sends one packet (or the drain when null) and converts every frame it gives;
    // onFrame(startSample, samples, count) sees each converted frame.
    template <typename OnFrame>
    bool Feed(AVPacket* packet, OnFrame&& onFrame);
    int64_t ConvertFrame();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    std::vector<int16_t> mono_;
};

}  // namespace vivuruv::bench
