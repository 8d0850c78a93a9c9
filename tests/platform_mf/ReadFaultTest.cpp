// Reads of the recording's file that fail (a failing disk, a lost network share): the reader
// answers the read fault, never an early end of the stream that the host would fill with
// silence; a read interrupted by a signal is made again; once the file reads again, reading
// goes on where it stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "AsfPackets.h"
#include "PacketIndex.h"
#include "ReaderSupport.h"
#include "Source.h"
#include "platform/mf_testing.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

constexpr UINT32 kRate = 44100;
constexpr size_t kCompared = 4096;  // sample frames compared after the fault
const HRESULT kReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

// Restores reads that succeed, also when a test fails half way.
struct FileReadsFail {
    FileReadsFail(int first, int count, int error) {
        vivuruv::testing::FailFileRead(first, count, error);
    }
    ~FileReadsFail() { vivuruv::testing::FailFileRead(0, 0, 0); }
    FileReadsFail(const FileReadsFail&) = delete;
    FileReadsFail& operator=(const FileReadsFail&) = delete;
};

// Where the reads begin to fail, counted from the step's first read of the file.
enum class Step {
    kOpen,        // opening the reader
    kLinearRead,  // reading on, two seconds in
    kNearSeek,    // a seek ahead, which the index from the start scans for
    kFarSeek,     // a far seek, which an index near the target serves
};

struct Case {
    const char* label;
    Step step;
    int first;  // the first read of the step to fail (1: its first)
    int count;  // reads that fail (-1: all of them, until the test lets them succeed)
    int error;
};

const Case kCases[] = {
    {"open", Step::kOpen, 1, -1, EIO},
    {"linear read", Step::kLinearRead, 1, -1, EIO},
    {"linear read, a read that ends on its own", Step::kLinearRead, 1, 1, EIO},
    {"linear read interrupted", Step::kLinearRead, 1, 5, EINTR},
    {"near seek, the index's open", Step::kNearSeek, 1, -1, EIO},
    {"near seek, the index's scan", Step::kNearSeek, 5, -1, EIO},
    {"near seek, a read of the index's scan", Step::kNearSeek, 5, 1, EIO},
    {"far seek", Step::kFarSeek, 1, -1, EIO},
    {"far seek, after its first reads", Step::kFarSeek, 4, -1, EIO},
    {"far seek interrupted", Step::kFarSeek, 1, 5, EINTR},
};

// A stereo wmav2 recording of the given length, made once for a suite of cases, and its
// linear read as mono: what every read after a fault must give back.
template <typename Param, int Seconds>
class RecordingWithLinearRead : public ::testing::TestWithParam<Param> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        EncodeSpec spec;
        spec.codec = "wmav2";
        spec.rate = int(kRate);
        spec.channels = 2;
        spec.bitrate = "128k";
        spec.seconds = Seconds;
        file_ = new std::filesystem::path(MakeEncodedFile(*dir_, spec));
        linear_ = new std::vector<int16_t>();
        if (file_->empty()) {
            return;
        }
        PlatformStarted platform;
        wil::com_ptr<IMFSourceReader> reader;
        if (OpenReader(*file_, reader) == S_OK && SetPcmOutput(*reader.get(), 1) == S_OK) {
            *linear_ = ReadAll(*reader.get(), 1).pcm;
        }
    }
    static void TearDownTestSuite() {
        delete linear_;
        delete file_;
        delete dir_;
    }

    inline static TempDir* dir_ = nullptr;
    inline static std::filesystem::path* file_ = nullptr;
    inline static std::vector<int16_t>* linear_ = nullptr;
};

// Some 700 KB: many reads of the reader and of its index.
class ReadFault : public RecordingWithLinearRead<Case, 45> {};

// Whether got lies in the linear read from frame at on, sample for sample.
bool MatchesLinear(const std::vector<int16_t>& linear, size_t at, const std::vector<int16_t>& got) {
    return at + got.size() <= linear.size() &&
           std::equal(got.begin(), got.end(), linear.begin() + long(at));
}

TEST_P(ReadFault, IsAnsweredAsAFaultAndReadingGoesOnOnceTheFileReads) {
    VIVURUV_REQUIRE_FFMPEG();
    const Case& c = GetParam();
    const std::vector<int16_t>& linear = *linear_;
    ASSERT_FALSE(file_->empty());
    ASSERT_GT(linear.size(), size_t(kRate) * 44);
    const bool fails = c.error != EINTR;
    PlatformStarted platform;
    wil::com_ptr<IMFSourceReader> reader;
    if (c.step == Step::kOpen) {
        HRESULT hr = S_OK;
        {
            const FileReadsFail failing(c.first, c.count, c.error);
            hr = OpenReader(*file_, reader);
        }
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(reader.get(), nullptr);
        return;
    }
    ASSERT_EQ(OpenReader(*file_, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    Delivered before = ReadAll(*reader.get(), 1, size_t(kRate) * 2);
    ASSERT_EQ(before.status, S_OK);
    ASSERT_TRUE(MatchesLinear(linear, 0, before.pcm));
    size_t at = before.pcm.size();  // where the reader stands

    Delivered during;
    size_t target = 0;  // of a seek
    {
        const FileReadsFail failing(c.first, c.count, c.error);
        if (c.step == Step::kLinearRead) {
            during = ReadAll(*reader.get(), 1);
            // Only audio of the recording was handed over, and not all of it.
            EXPECT_TRUE(MatchesLinear(linear, at, during.pcm));
            at += during.pcm.size();
        } else {
            // The reader moves at its next read, which answers for the seek.
            target = size_t(kRate) * (c.step == Step::kNearSeek ? 9 : 40) + 123;
            ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
            during = ReadAll(*reader.get(), 1, kCompared);
            if (SUCCEEDED(during.status)) {
                EXPECT_TRUE(MatchesLinear(linear, target, during.pcm));
                at = target + during.pcm.size();
            } else {
                EXPECT_TRUE(during.pcm.empty());
            }
        }
        if (c.count < 0) {
            // The fault lasts: asked again, the reader answers it again, not the end.
            EXPECT_EQ(ReadAll(*reader.get(), 1).status, kReadFault);
        }
    }
    if (fails) {
        EXPECT_EQ(during.status, kReadFault);
        EXPECT_LT(at, linear.size());
    } else {
        EXPECT_EQ(during.status, S_OK);
    }
    // The file reads again: a read goes on where the last one ended, as the linear read;
    // the host moves a reader whose seek failed to where it wants it again.
    if (fails && c.step != Step::kLinearRead) {
        ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
        at = target;
    }
    const Delivered after = ReadAll(*reader.get(), 1);
    EXPECT_EQ(after.status, S_OK);
    EXPECT_EQ(at + after.pcm.size(), linear.size());
    EXPECT_TRUE(MatchesLinear(linear, at, after.pcm));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return CaseName(info.param.label); });

// Restores packet reads that succeed, also when a test fails half way.
struct PacketReadFails {
    explicit PacketReadFails(int nth) { vivuruv::testing::FailPacketRead(nth); }
    ~PacketReadFails() { vivuruv::testing::FailPacketRead(0); }
    PacketReadFails(const PacketReadFails&) = delete;
    PacketReadFails& operator=(const PacketReadFails&) = delete;
};

struct SeekFaultCase {
    const char* label;
    bool far;     // 40 s ahead, which the index near the target serves; else 9 s, by reading on
    bool packet;  // the nth packet read from the seek on fails (ReadFrame), else file reads
    int first;    // that nth packet, or the first file read to fail (1: the seek's first)
    int count;    // file reads that fail (-1: all of them, until the test lets them succeed)
};

// The index near a far target learns the layout from the stream's first 160 packets through a
// demuxer of its own, then reads the packets where the demuxer landed through the reader's.
const SeekFaultCase kSeekFaultCases[] = {
    {"far, once at the index's open", true, false, 1, 1},
    {"far, always", true, false, 1, -1},
    {"far, once in the index's scan", true, false, 4, 1},
    {"far, a packet of the index's scan", true, true, 5, 1},
    {"far, the first packet of the reader's own demuxer", true, true, 161, 1},
    {"far, a later packet of the reader's own demuxer", true, true, 163, 1},
    {"near, the reader's first packet", false, true, 1, 1},
    {"near, a packet read after the seek", false, true, 5, 1},
};

// Room for a far seek beyond what an index from the start reads.
class SeekFault : public RecordingWithLinearRead<SeekFaultCase, 100> {};

// A seek whose reads of the recording fail, once or for as long as the fault lasts, is
// answered as the read fault, never with audio from elsewhere; the host's next read makes the
// seek again, and once the file reads it lands as the linear read. A fault tells nothing of
// how the recording is laid out: a later far seek is served by an index near its target again,
// which reads a few packets, not every one up to it.
TEST_P(SeekFault, IsAnsweredAndTheNextReadSeeksAgain) {
    VIVURUV_REQUIRE_FFMPEG();
    const SeekFaultCase& c = GetParam();
    const std::vector<int16_t>& linear = *linear_;
    ASSERT_FALSE(file_->empty());
    ASSERT_GT(linear.size(), size_t(kRate) * 99);
    PlatformStarted platform;
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(*file_, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    ASSERT_EQ(ReadAll(*reader.get(), 1, size_t(kRate) * 2).status, S_OK);

    const size_t target = size_t(kRate) * (c.far ? 40 : 9) + 123;
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
    Delivered during;
    {
        const PacketReadFails packets(c.packet ? c.first : 0);
        const FileReadsFail files(c.packet ? 0 : c.first, c.packet ? 0 : c.count, EIO);
        during = ReadAll(*reader.get(), 1, kCompared);
        EXPECT_EQ(during.status, kReadFault);
        if (c.count < 0) {
            EXPECT_EQ(ReadAll(*reader.get(), 1).status, kReadFault);  // it lasts
        }
    }
    // Whatever came before the fault is the target's audio; the next read goes on from where
    // that ended, or, when nothing came, makes the seek again.
    EXPECT_TRUE(MatchesLinear(linear, target, during.pcm));
    const size_t at = target + during.pcm.size();
    const Delivered after = ReadAll(*reader.get(), 1, kCompared);
    ASSERT_EQ(after.status, S_OK);
    ASSERT_FALSE(after.times.empty());
    EXPECT_EQ(after.times.front(), TimeOf(int64_t(at), kRate));
    EXPECT_TRUE(MatchesLinear(linear, at, after.pcm));

    const size_t later = size_t(kRate) * 90 + 77;
    const uint64_t before = mf::PacketIndex::PacketsRead();
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(later), kRate)), S_OK);
    const Delivered there = ReadAll(*reader.get(), 1, kCompared);
    EXPECT_EQ(there.status, S_OK);
    EXPECT_TRUE(MatchesLinear(linear, later, there.pcm));
    EXPECT_LT(mf::PacketIndex::PacketsRead() - before, 200u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeekFault, ::testing::ValuesIn(kSeekFaultCases),
                         [](const auto& info) { return CaseName(info.param.label); });

// The direct packet reader of the index's scans answers a read of the file that fails as
// Failed (not as the end, nor as "unsure", which would give up reading directly), and its next
// call reads the same packets again: the objects are those of a run without failures.
TEST(DirectPacketReadFault, IsAnsweredAndTheNextCallReadsOn) {
    VIVURUV_REQUIRE_FFMPEG();
    TempDir dir;
    EncodeSpec spec;
    spec.rate = int(kRate);
    spec.channels = 2;
    spec.bitrate = "128k";
    spec.seconds = 20;  // some 320 KB: three loads of whole packets
    const std::filesystem::path file = MakeEncodedFile(dir, spec);
    ASSERT_FALSE(file.empty());
    std::shared_ptr<const mf::Source> source;
    ASSERT_EQ(mf::Source::Open(file.string(), source), S_OK);

    using Object = std::tuple<int64_t, int64_t, std::vector<uint8_t>>;  // pts, pos, bytes
    struct Run {
        std::vector<Object> objects;
        int failed = 0;
        int reads = 0;  // of the file after the header
        mf::AsfObjectReader::Result end = mf::AsfObjectReader::Result::Unsure;
    };
    // Reads the stream, with count reads of the file from the failAt-th after the header's
    // failing (0: none).
    const auto run = [&](uint32_t fronts, uint32_t parts, int failAt, int count) {
        Run out;
        bool armed = false;
        const auto read = [&](int64_t offset, uint8_t* data, int size) -> int64_t {
            if (armed && ++out.reads >= failAt && out.reads < failAt + count) {
                return -EIO;
            }
            return source->ReadAt(offset, data, size);
        };
        mf::AsfObjectReader reader;
        if (!reader.Open(read, int64_t(source->size()), 1)) {
            return out;
        }
        if (fronts > 0 && parts == 0) {
            reader.KeepFronts(fronts, 0);  // every packet by its first bytes: a read each
        }
        if (parts > 0) {
            // Parsed ahead in parts of that many packets (a read each), one after the other
            // on this thread, from where the first load of packets ends.
            reader.KeepFronts(fronts, UINT32_MAX);
            reader.SetReadAhead({1, 0, parts});
        }
        armed = true;
        mf::AsfObject object;
        for (size_t calls = 0; calls < 100000; ++calls) {
            const mf::AsfObjectReader::Result result = reader.Next(object);
            if (result == mf::AsfObjectReader::Result::Failed) {
                ++out.failed;
                continue;
            }
            if (result != mf::AsfObjectReader::Result::Object) {
                out.end = result;
                break;
            }
            out.objects.emplace_back(
                object.pts, object.pos,
                std::vector<uint8_t>(object.bytes.begin(), object.bytes.end()));
        }
        return out;
    };
    struct Case {
        uint32_t fronts;  // bytes kept of each object, 0 for all
        uint32_t parts;   // packets of each part parsed ahead, 0 for none
        int failAt;       // -1: the middle one of a run without failures
        int count;
    };
    // Where each packet is read by its first bytes, a read of them that fails is made again
    // as a read of the whole packet: that one must fail too. Parsed ahead, the first read of
    // the parts (#2) and one in the middle fail.
    const Case cases[] = {{0, 0, 1, 1},  {0, 0, 2, 1},   {0, 0, 3, 1},  {16, 0, 1, 2},
                          {16, 0, 2, 2}, {16, 0, -1, 2}, {16, 3, 2, 1}, {16, 3, -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fronts > 0 ? "first bytes" : "whole objects") +
                     (c.parts > 0 ? " parsed ahead" : "") + ", reads #" +
                     (c.failAt > 0 ? std::to_string(c.failAt) : "middle") + " on fail");
        const Run clean = run(c.fronts, c.parts, 0, 0);
        ASSERT_EQ(clean.end, mf::AsfObjectReader::Result::End);
        ASSERT_GT(clean.objects.size(), 100U);
        const Run faulty =
            run(c.fronts, c.parts, c.failAt > 0 ? c.failAt : clean.reads / 2, c.count);
        EXPECT_EQ(faulty.failed, 1);
        EXPECT_EQ(faulty.end, mf::AsfObjectReader::Result::End);
        EXPECT_TRUE(faulty.objects == clean.objects);
    }
}

}  // namespace
}  // namespace vivuruv::test
