// The next packet of a container (Hooks.h): FFmpeg's own read.
#include "FfmpegOwners.h"
#include "Hooks.h"

namespace vivuruv::mf {
int ReadFrame(AVFormatContext* format, AVPacket* packet) {
    return av_read_frame(format, packet);
}
}  // namespace vivuruv::mf
