#include "Source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Hooks.h"

namespace vivuruv::mf {
namespace {

// One read position per demuxer over the shared descriptor.
struct Cursor {
    std::shared_ptr<const Source> source;
    int64_t position = 0;
    int failure = 0;  // the errno of the last read, when it failed
};

int ReadCallback(void* opaque, uint8_t* data, int size) {
    auto& cursor = *static_cast<Cursor*>(opaque);
    const int64_t got = cursor.source->ReadAt(cursor.position, data, size);
    cursor.failure = got < 0 ? static_cast<int>(-got) : 0;
    if (got < 0) {
        return AVERROR(cursor.failure);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    cursor.position += got;
    return static_cast<int>(got);
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
    auto& cursor = *static_cast<Cursor*>(opaque);
    const int64_t size = static_cast<int64_t>(cursor.source->size());
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += cursor.position;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    cursor.position = offset;
    return offset;
}

}  // namespace

void IoContextDeleter::operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer it was given; the one it holds now is the one to free.
    delete static_cast<Cursor*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

HRESULT Source::Open(const std::string& path, std::shared_ptr<const Source>& source) {
    // Without blocking: a FIFO with no writer or a device must not hold the caller up; none
    // of them is a recording, and they are refused below as a folder is.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == EACCES || errno == EPERM ? E_ACCESSDENIED
                                                 : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    source.reset(new Source(descriptor, static_cast<uint64_t>(info.st_size)));
    return S_OK;
}

Source::~Source() {
    ::close(descriptor_);
}

int64_t Source::ReadAt(int64_t offset, uint8_t* data, int size) const {
    for (;;) {
        const ssize_t got = ReadFileAt(descriptor_, data, static_cast<size_t>(size), offset);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

int Source::ReadFailure(const AVIOContext& io) {
    return static_cast<const Cursor*>(io.opaque)->failure;
}

HRESULT Source::MakeIo(IoContextPtr& io) const {
    // Large enough for a few ASF data packets per read, small enough to cost nothing.
    constexpr int kBufferSize = 32 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
        return E_OUTOFMEMORY;
    }
    auto* cursor = new Cursor{shared_from_this(), 0};
    AVIOContext* made =
        avio_alloc_context(buffer, kBufferSize, 0, cursor, ReadCallback, nullptr, SeekCallback);
    if (made == nullptr) {
        delete cursor;
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    made->seekable = AVIO_SEEKABLE_NORMAL;
    io.reset(made);
    return S_OK;
}

}  // namespace vivuruv::mf
