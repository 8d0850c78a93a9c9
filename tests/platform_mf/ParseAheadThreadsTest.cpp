// The ASF packets parsed ahead on threads of their own, as a far scan of WMA Lossless does: the
// objects are those of a reading on one thread, object for object, and a first seek near the
// end of a recording long enough for the scan to use its threads lands on what the linear read
// has there. The ThreadSanitizer stage (ci/tsan.sh) runs this program to find any race between
// the threads that parse and the one that puts their parts together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AsfPackets.h"
#include "Demuxer.h"
#include "ReaderSupport.h"
#include "Source.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

struct Seen {
    int64_t pts;
    int64_t pos;
    uint32_t size;
    std::vector<uint8_t> bytes;
    bool operator==(const Seen&) const = default;
};

// Every object of the first audio stream with its first 8 bytes, read after the first object
// with ahead; the reading's result after the last.
std::vector<Seen> ReadObjects(const std::filesystem::path& file,
                              const mf::AsfObjectReader::ReadAhead& ahead,
                              mf::AsfObjectReader::Result& ended) {
    std::shared_ptr<const mf::Source> source;
    mf::Demuxer demuxer;
    std::vector<Seen> seen;
    if (FAILED(mf::Source::Open(file.string(), source)) ||
        FAILED(demuxer.Open(source, file.string()))) {
        ADD_FAILURE() << "cannot open " << file;
        return seen;
    }
    mf::AsfObjectReader direct;
    const auto read = [source](int64_t offset, uint8_t* data, int size) {
        return source->ReadAt(offset, data, size);
    };
    if (!direct.Open(read, int64_t(source->size()), demuxer.audio()->id)) {
        ADD_FAILURE() << "not read directly: " << file;
        return seen;
    }
    for (;;) {
        if (seen.size() == 1) {
            direct.KeepFronts(8, UINT32_MAX);
            direct.SetReadAhead(ahead);
        }
        mf::AsfObject object;
        ended = direct.Next(object);
        if (ended != mf::AsfObjectReader::Result::Object) {
            return seen;
        }
        seen.push_back({object.pts,
                        object.pos,
                        object.size,
                        {object.bytes.begin(),
                         object.bytes.begin() + long(std::min<size_t>(object.bytes.size(), 8))}});
    }
}

TEST(ParseAheadThreads, ObjectsParsedAheadOnThreadsAreThoseOfOneThread) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    const auto loop = MakePacketLoop(dir, WmaDir() / "audioscan_wma92-lossless.wma", 20);
    mf::AsfObjectReader::Result alone = mf::AsfObjectReader::Result::Unsure;
    const std::vector<Seen> expected = ReadObjects(loop, {}, alone);
    ASSERT_EQ(alone, mf::AsfObjectReader::Result::End);
    ASSERT_GT(expected.size(), 100u);
    // Parts of one packet, and of a few, for every thread.
    for (const mf::AsfObjectReader::ReadAhead ahead :
         {mf::AsfObjectReader::ReadAhead{3, 0, 1}, mf::AsfObjectReader::ReadAhead{4, 0, 3}}) {
        SCOPED_TRACE(ahead.partPackets);
        mf::AsfObjectReader::Result ended = mf::AsfObjectReader::Result::Unsure;
        EXPECT_TRUE(ReadObjects(loop, ahead, ended) == expected);
        EXPECT_EQ(ended, mf::AsfObjectReader::Result::End);
    }
}

// Four minutes of WMA Lossless hold more data than the scan reads before it parses ahead: the
// first seek near the end parses most of it on the scan's threads.
TEST(ParseAheadThreads, AFirstFarSeekThatParsesAheadLandsOnTheLinearRead) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    const auto loop = MakePacketLoop(dir, WmaDir() / "audioscan_wma92-lossless.wma", 240);
    ASSERT_GT(std::filesystem::file_size(loop), uintmax_t{20} << 20);
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(loop, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
    ASSERT_GT(linear.size(), size_t{44100} * 200);
    const size_t target = linear.size() - 44100 * 3 + 77;
    reader = nullptr;
    ASSERT_EQ(OpenReader(loop, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), 44100)), S_OK);
    const std::vector<int16_t> got = ReadAll(*reader.get(), 1, 4096).pcm;
    ASSERT_GE(got.size(), 4096u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, linear.begin() + long(target)));
}

}  // namespace
}  // namespace vivuruv::test
