// A read of the recording that fails where a test asked, in place of the library's
// vivuruv::mf::ReadFrame (platform/mf/Hooks.h); with none asked, FFmpeg's own read. The
// demuxer around it is the product's.
#include <atomic>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/mf/Hooks.h"
#include "platform/mf_testing.h"

namespace {
std::atomic<int> g_readsBeforeFailure{0};  // 0: none fails
std::atomic<uint64_t> g_reads{0};
}  // namespace

namespace vivuruv::testing {
void FailPacketRead(int nth) {
    g_readsBeforeFailure.store(nth);
}
uint64_t PacketReads() {
    return g_reads.load();
}
}  // namespace vivuruv::testing

namespace vivuruv::mf {
int ReadFrame(AVFormatContext* format, AVPacket* packet) {
    const int error = av_read_frame(format, packet);
    ++g_reads;
    int left = g_readsBeforeFailure.load();
    while (left > 0 && !g_readsBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1 || error < 0) {
        return error;
    }
    // The packet is lost with the read, as it is where the file fails under the demuxer.
    av_packet_unref(packet);
    return AVERROR(EIO);
}
}  // namespace vivuruv::mf
