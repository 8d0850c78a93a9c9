// Ranged chunk reading over a scripted reader: stream flags, the range-end cut, the
// processor's answers and every platform failure of a read.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedFixture.h"

namespace vivuruv::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Selects the log lines of a read through TextsFrom, and is also the text of their ENTER line, so
// it must match the name the code under test logs.
constexpr char kRead[] = "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk";

// ---- stream flags --------------------------------------------------------------------------

struct FlagCase {
    const char* name;
    DWORD flags;
    // The result expected from the read. A flag can end the stream with Ok, so code and finished
    // are checked separately.
    mfo::ZunResult code;
    bool finished;
    const char* info;       // the one flag line expected
    const char* notLogged;  // a flag line that must not appear, or null
};

// Names the case in test listings.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

// The bool says whether the scripted read brings a sample along with its flags.
class StreamFlags : public ScriptedFileTest,
                    public ::testing::WithParamInterface<std::tuple<FlagCase, bool>> {};

// Runs each flag combination with and without a sample, because the outcome must depend on the
// flags alone. The variant with a sample also shows that it is released although the processor
// does not get it.
TEST_P(StreamFlags, DecideTheResultWithoutDeliveringTheSample) {
    const auto& [flagCase, withSample] = GetParam();
    OpenFile();
    ScriptedRead read = ScriptedRead::Chunk(0, 1000, CountingBytes(64));
    read.flags = flagCase.flags;
    read.withSample = withSample;
    script->reads.push_back(read);
    // Counted after OpenFile, so the objects that an open reader keeps are in the baseline and a
    // difference can come only from the read.
    const int objectsBefore = script->liveObjects;

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, flagCase.code);
    EXPECT_EQ(result.Finished, flagCase.finished);
    EXPECT_TRUE(chunks.empty()) << "a sample that comes with a deciding flag is not delivered";
    EXPECT_EQ(script->liveObjects, objectsBefore) << "the sample must be released";
    const auto lines = log.TextsFrom(kRead);
    EXPECT_THAT(lines, Contains(std::string("INFO ") + flagCase.info));
    if (flagCase.notLogged != nullptr) {
        EXPECT_THAT(lines, Not(Contains(std::string("INFO ") + flagCase.notLogged)));
    }
}

constexpr DWORD kEos = MF_SOURCE_READERF_ENDOFSTREAM;
constexpr DWORD kTick = MF_SOURCE_READERF_STREAMTICK;
constexpr DWORD kError = MF_SOURCE_READERF_ERROR;

// The combined cases fix the precedence: end of stream wins over a tick, and a tick wins over an
// error. Tick with error is therefore Ok and unfinished, and an error gives ReadFailed only when
// it stands alone. notLogged checks that the losing flag is not reported either.
INSTANTIATE_TEST_SUITE_P(
    AloneAndTogether, StreamFlags,
    ::testing::Combine(
        ::testing::Values(FlagCase{"EndOfStream", kEos, mfo::ZunResult::Ok, true,
                                   "End of stream reached", nullptr},
                          FlagCase{"StreamTick", kTick, mfo::ZunResult::Ok, false,
                                   "MF_SOURCE_READERF_STREAMTICK", nullptr},
                          FlagCase{"Error", kError, mfo::ZunResult::ReadFailed, false,
                                   "MF_SOURCE_READERF_ERROR", nullptr},
                          FlagCase{"EndOfStreamAndError", kEos | kError, mfo::ZunResult::Ok, true,
                                   "End of stream reached", "MF_SOURCE_READERF_ERROR"},
                          FlagCase{"EndOfStreamAndTick", kEos | kTick, mfo::ZunResult::Ok, true,
                                   "End of stream reached", "MF_SOURCE_READERF_STREAMTICK"},
                          FlagCase{"TickAndError", kTick | kError, mfo::ZunResult::Ok, false,
                                   "MF_SOURCE_READERF_STREAMTICK", "MF_SOURCE_READERF_ERROR"},
                          FlagCase{"AllThree", kEos | kTick | kError, mfo::ZunResult::Ok, true,
                                   "End of stream reached", "MF_SOURCE_READERF_ERROR"}),
        ::testing::Bool()),
    [](const auto& info) {
        // Gives names such as TickAndErrorWithSample; gtest needs them to be unique.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "WithSample" : "WithoutSample");
    });

TEST_F(ScriptedFileTest, ChangedTypeIsSetAgainAndTheSampleDeliveredNormally) {
    OpenFile();
    // Opening has already set one type, so the one set again after the change is at index 1.
    ASSERT_EQ(script->acceptedTypes.size(), 1u);
    ScriptedRead read = ScriptedRead::Chunk(500, 1000, CountingBytes(40));
    read.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    script->reads.push_back(read);

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_FALSE(result.Finished);
    ASSERT_EQ(script->acceptedTypes.size(), 2u);
    // Compares object identity: the media type the file already holds is offered again, not a new
    // one with equal contents.
    EXPECT_EQ(script->acceptedTypes[1].identity, file->OutputMediaType_.get());
    EXPECT_EQ(delivered, CountingBytes(40));
    EXPECT_THAT(log.TextsFrom(kRead), Contains("INFO Current media type changed"));
}

// A read that succeeds but brings neither a sample nor a flag must not pass for an empty chunk or
// the end of the stream.
TEST_F(ScriptedFileTest, NoSampleAndNoFlagIsAReadFailure) {
    OpenFile();
    script->reads.push_back(ScriptedRead::Flags(0));

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::ReadFailed);
    EXPECT_FALSE(result.Finished);
    EXPECT_THAT(log.TextsFrom(kRead), Contains("FAILURE no sample to read?"));
}

// ---- whole samples and the processor -------------------------------------------------------

TEST_F(ScriptedFileTest, WholeSampleIsHandedOverWithoutCopyAndEveryValueLogged) {
    OpenFile();
    script->reads.push_back(ScriptedRead::Chunk(90, 30, CountingBytes(400)));
    // Differs from the sample's own time of 90, so the log shows which value came from where: 77
    // is reported by the read, 90 by the sample. The chunk carries 90, and the end time is 90 + 30
    // = 120.
    script->reads.back().timestamp = 77;

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_FALSE(result.Finished) << "without a range end only end of stream finishes";
    ASSERT_EQ(chunks.size(), 1u);
    // Equal pointers prove that no copy was made. The processor's data is therefore the locked
    // buffer, and the unlock has to wait until the processor has returned.
    EXPECT_EQ(chunks[0].Data, script->lockedData) << "the processor reads the locked buffer";
    EXPECT_EQ(chunks[0].ByteCount, 400u);
    EXPECT_EQ(chunks[0].SampleTime, 90);
    EXPECT_EQ(chunks[0].SampleDuration, 30);
    EXPECT_EQ(delivered, CountingBytes(400));
    EXPECT_EQ(script->unlockCalls, script->lockCalls);
    // ElementsAre fixes the complete list and its order, so an added, dropped or moved log line in
    // a plain read breaks this test.
    EXPECT_THAT(log.TextsFrom(kRead),
                ElementsAre(std::string("ENTER ") + kRead, "VALUE Sample time=77",
                            "VALUE Sample Start Time=90", "VALUE Sample Duration=30",
                            "VALUE Sample End Time=120", "VALUE cbCurrentLength=400",
                            "VALUE chunkProcessorResult=0"));
}

// Stop ends the reading after the current chunk, not before it: the 400 bytes have been delivered,
// and Finished tells the caller not to read on.
TEST_F(ScriptedFileTest, ProcessorThatAsksToStopFinishesTheRead) {
    OpenFile();
    script->reads.push_back(ScriptedRead::Chunk(0, 30, CountingBytes(400)));

    const mfo::ReadChunkResult result = Read(mfo::ChunkProcessorResult::Stop);

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_TRUE(result.Finished);
    EXPECT_EQ(delivered.size(), 400u);
    EXPECT_THAT(log.TextsFrom(kRead),
                IsSupersetOf({"VALUE chunkProcessorResult=1",
                              "INFO Chunk processor requested to stop processing"}));
}

// A status thrown by the processor must not escape ReadNextAudioChunk. It becomes ReadFailed,
// unlike the platform failures further down, which become SourceFailed, and the buffer is unlocked
// and released on this path too. The log gives the thrown status, E_ABORT, as 0x80004004.
TEST_F(ScriptedFileTest, StatusThrownByTheProcessorIsAReadFailureAndTheBufferIsUnlocked) {
    OpenFile();
    script->reads.push_back(ScriptedRead::Chunk(0, 30, CountingBytes(400)));
    const int objectsBefore = script->liveObjects;

    const mfo::ReadChunkResult result = file->ReadNextAudioChunk(
        [](const mfo::ChunkProcessorCallbackArgs&) -> mfo::ChunkProcessorResult { throw E_ABORT; });

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::ReadFailed);
    EXPECT_FALSE(result.Finished);
    EXPECT_EQ(script->unlockCalls, script->lockCalls);
    EXPECT_EQ(script->liveObjects, objectsBefore);
    EXPECT_THAT(log.TextsFrom(kRead),
                Contains("ERROR 0x80004004 error occured in "
                         "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk"));
}

// The check comes before ReadSample, so a call with an empty std::function does not use up a
// sample.
TEST_F(ScriptedFileTest, EmptyProcessorIsRefusedBeforeTheReaderIsTouched) {
    OpenFile();
    script->reads.push_back(ScriptedRead::Chunk(0, 30, CountingBytes(400)));

    const mfo::ReadChunkResult result = file->ReadNextAudioChunk(mfo::ChunkProcessor{});

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::InvalidArgument);
    EXPECT_FALSE(result.Finished);
    EXPECT_EQ(script->readSampleCalls, 0);
    EXPECT_THAT(log.TextsFrom(kRead),
                ElementsAre(std::string("ENTER ") + kRead,
                            "FAILURE chunkProcessor is null in "
                            "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk"));
}

// ---- the range-end cut ---------------------------------------------------------------------

struct CutCase {
    const char* name;
    LONGLONG time;
    LONGLONG duration;
    // Out of the 400 bytes that the scripted sample holds.
    uint64_t byteCount;
    bool finished;
    std::vector<std::string> lines;  // the lines between "cbCurrentLength" and the processor's
};

// Names the case in test listings.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class RangeEndCut : public ScriptedFileTest, public ::testing::WithParamInterface<CutCase> {};

// The share kept is the part of the sample's duration that lies before the end at 100. A sample at
// 90 lasting 30 keeps 10 of 30, and a third of 400 bytes gives 133. The chunk shrinks only in its
// byte count; its time and duration still describe the whole sample.
TEST_P(RangeEndCut, KeepsTheShareOfTheSampleBeforeTheEnd) {
    const CutCase& cut = GetParam();
    OpenFile();
    ASSERT_EQ(file->SetReadRange(0, 100), mfo::ZunResult::Ok);  // ReadEndTime_ = 100
    script->reads.push_back(ScriptedRead::Chunk(cut.time, cut.duration, CountingBytes(400)));

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_EQ(result.Finished, cut.finished);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].ByteCount, cut.byteCount);
    EXPECT_EQ(chunks[0].SampleTime, cut.time);
    EXPECT_EQ(chunks[0].SampleDuration, cut.duration) << "the whole sample's duration";
    const std::vector<uint8_t> all = CountingBytes(400);
    EXPECT_EQ(delivered,
              std::vector<uint8_t>(all.begin(),
                                   all.begin() + static_cast<std::ptrdiff_t>(cut.byteCount)));

    // Takes the lines strictly between the two markers, so a sample that is not cut must log
    // nothing there. The assertions guard the iterator arithmetic: from + 1 would be invalid if
    // the first marker were missing.
    const auto lines = log.TextsFrom(kRead);
    auto from = std::find(lines.begin(), lines.end(), "VALUE cbCurrentLength=400");
    auto to = std::find(lines.begin(), lines.end(), "VALUE chunkProcessorResult=0");
    ASSERT_NE(from, lines.end());
    ASSERT_NE(to, lines.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, to), cut.lines);
}

// The numbers are passed as text because the log's formatting is part of the expectation, such as
// six decimals for the share.
std::vector<std::string> CutLines(const char* keep, const char* share, const char* bytes) {
    return {"INFO Sample end time exceeds read end time",
            std::string("VALUE sampleDurationToKeep=") + keep,
            std::string("VALUE samplePercentageToKeep=") + share,
            std::string("VALUE byteCountToKeep=") + bytes};
}

// The end counts as exceeded only when a sample goes past it: 70 + 30 = 100 is delivered whole and
// does not finish. From 100 on nothing is kept, but the processor still gets a chunk of 0 bytes
// and the read finishes. The logged duration may be negative (100 - 120 = -20) while the share
// stays at 0, and a duration of 0 gives a share of 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Samples, RangeEndCut,
    ::testing::Values(
        // An odd count: the cut is not rounded to whole frames.
        CutCase{"CrossingTheEnd", 90, 30, 133, true, CutLines("10", "0.333333", "133")},
        CutCase{"EndingExactlyAtTheEnd", 70, 30, 400, false, {}},
        CutCase{"EndingBeforeTheEnd", 0, 30, 400, false, {}},
        CutCase{"StartingExactlyAtTheEnd", 100, 30, 0, true, CutLines("0", "0.000000", "0")},
        CutCase{"StartingAfterTheEnd", 120, 30, 0, true, CutLines("-20", "0.000000", "0")},
        CutCase{"WithoutDurationAfterTheEnd", 130, 0, 0, true, CutLines("-30", "0.000000", "0")}),
    [](const auto& info) { return std::string(info.param.name); });

// A sample that ends exactly at the range end leaves the read unfinished, so the caller needs one
// more read. That read returns an empty chunk with Finished set, and a caller must cope with a
// last chunk of 0 bytes.
TEST_F(ScriptedFileTest, SampleEndingAtTheEndThenOneStartingThere) {
    OpenFile();
    ASSERT_EQ(file->SetReadRange(0, 100), mfo::ZunResult::Ok);
    script->reads.push_back(ScriptedRead::Chunk(70, 30, CountingBytes(400)));
    script->reads.push_back(ScriptedRead::Chunk(100, 30, CountingBytes(400)));

    const mfo::ReadChunkResult first = Read();
    const mfo::ReadChunkResult second = Read();

    EXPECT_FALSE(first.Finished);
    EXPECT_TRUE(second.Finished);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].ByteCount, 400u);
    EXPECT_EQ(chunks[1].ByteCount, 0u);
}

// ---- the front cut after a seek ------------------------------------------------------------

// A seek to frame 1000 at 16 kHz mono; one frame lasts 625 units of 100 ns.
constexpr int64_t kFrame = 625;
// At 16000 frames a second a frame lasts 10,000,000 / 16000 = 625 units, so frame 1000 lies at
// 625000.
constexpr int64_t kSeekTime = 1000 * kFrame;

struct FrontCutCase {
    const char* name;
    int64_t start;       // the first sample's time, from kSeekTime
    // Two bytes make one 16-bit mono frame, so the value is even; an odd one would split a frame.
    uint64_t skipBytes;  // the bytes of its front that are not delivered
};

// Names the case in test listings.
void PrintTo(const FrontCutCase& c, std::ostream* os) {
    *os << c.name;
}

class FrontCut : public ScriptedFileTest, public ::testing::WithParamInterface<FrontCutCase> {};

TEST_P(FrontCut, FirstSampleAfterASeekLosesWhatPrecedesTheTime) {
    const FrontCutCase& cut = GetParam();
    OpenFile();
    // A duration of 0 sets no range end, so the front cut is tested alone and Finished stays
    // false.
    ASSERT_EQ(file->SetReadRange(kSeekTime, 0), mfo::ZunResult::Ok);
    const LONGLONG time = kSeekTime + cut.start;
    script->reads.push_back(ScriptedRead::Chunk(time, 100 * kFrame, CountingBytes(200)));

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_FALSE(result.Finished);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].SampleTime, time) << "the times stay the whole sample's";
    EXPECT_EQ(chunks[0].SampleDuration, 100 * kFrame);
    const std::vector<uint8_t> all = CountingBytes(200);
    EXPECT_EQ(delivered, std::vector<uint8_t>(
                             all.begin() + static_cast<std::ptrdiff_t>(cut.skipBytes), all.end()));
    // The same slice of the log as for the range end: a cut logs its two lines, and a sample that
    // needs none logs nothing.
    const auto lines = log.TextsFrom(kRead);
    auto from = std::find(lines.begin(), lines.end(), "VALUE cbCurrentLength=200");
    auto to = std::find(lines.begin(), lines.end(), "VALUE chunkProcessorResult=0");
    ASSERT_NE(from, lines.end());
    ASSERT_NE(to, lines.end());
    const std::vector<std::string> cutLines{
        "INFO Sample start time precedes read start time",
        "VALUE byteCountToSkip=" + std::to_string(cut.skipBytes)};
    EXPECT_EQ(std::vector<std::string>(from + 1, to),
              cut.skipBytes == 0 ? std::vector<std::string>{} : cutLines);
}

// Three frames early cost 3 * 2 = 6 bytes. In integer arithmetic -5 * 625 / 2 - 1 is -1563, just
// over 2.5 frames, which rounds to 3 frames and again 6 bytes; 311 units are just under half a
// frame and cost nothing. A start 311 units late is also accepted as it is. At 99 frames early,
// 198 of the 200 bytes go and one frame is left.
INSTANTIATE_TEST_SUITE_P(
    Samples, FrontCut,
    ::testing::Values(FrontCutCase{"ThreeFramesEarly", -3 * kFrame, 6},
                      // A time between frames is rounded to the nearest frame.
                      FrontCutCase{"TwoAndAHalfFramesAndABitEarly", -5 * kFrame / 2 - 1, 6},
                      FrontCutCase{"LessThanHalfAFrameEarly", -kFrame / 2 + 1, 0},
                      FrontCutCase{"Exact", 0, 0},
                      FrontCutCase{"LessThanHalfAFrameLate", kFrame / 2 - 1, 0},
                      FrontCutCase{"AllButTheLastFrameEarly", -99 * kFrame, 198}),
    [](const auto& info) { return std::string(info.param.name); });

// A sample that ends before the time is not delivered, the next one is cut in its turn, and
// once a sample has reached the time the cut is over.
TEST_F(ScriptedFileTest, FrontCutGoesOnUntilASampleReachesTheTime) {
    OpenFile();
    ASSERT_EQ(file->SetReadRange(kSeekTime, 0), mfo::ZunResult::Ok);
    // Covers frames -150 to -50 around the time, so it ends before it: the skip takes the full 200
    // bytes and the processor gets an empty chunk.
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime - 150 * kFrame, 100 * kFrame, CountingBytes(200)));
    // Starts 50 frames early, so the cut takes 50 * 2 = 100 bytes and delivers the second half. It
    // reaches the time and thereby ends the cut.
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime - 50 * kFrame, 100 * kFrame, CountingBytes(200)));
    // Starts 40 frames after the time. As the first sample after a seek it would count as a late
    // landing and cause an earlier seek, but by now the landing is settled and it is delivered
    // whole.
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime + 40 * kFrame, 100 * kFrame, CountingBytes(200)));

    for (int i = 0; i < 3; ++i) {
        const mfo::ReadChunkResult result = Read();
        EXPECT_EQ(result.ErrorCode, mfo::ZunResult::Ok);
        EXPECT_FALSE(result.Finished);
    }

    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].ByteCount, 0u);
    EXPECT_EQ(chunks[1].ByteCount, 100u);
    EXPECT_EQ(chunks[2].ByteCount, 200u) << "a sample after the time is whole";
    const std::vector<uint8_t> all = CountingBytes(200);
    // The back half of the second sample followed by the third one whole; the first adds nothing.
    std::vector<uint8_t> want(all.begin() + 100, all.end());
    want.insert(want.end(), all.begin(), all.end());
    EXPECT_EQ(delivered, want);
    EXPECT_THAT(log.Texts(),
                IsSupersetOf({"VALUE byteCountToSkip=200", "VALUE byteCountToSkip=100"}));
}

// Only a seek cuts: reading on from the start, or after the cut sample, delivers what the
// reader gives.
TEST_F(ScriptedFileTest, FrontCutOnlyAfterASeek) {
    OpenFile();
    script->reads.push_back(ScriptedRead::Chunk(kSeekTime, 10 * kFrame, CountingBytes(20)));
    // Starts one frame before the time but follows a sample that landed exactly on it, so the cut
    // is already over and the 20 bytes arrive whole.
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime - kFrame, 10 * kFrame, CountingBytes(20)));
    ASSERT_EQ(file->SetReadRange(kSeekTime, 0), mfo::ZunResult::Ok);
    script->reads.push_back(ScriptedRead::Chunk(kSeekTime, 10 * kFrame, CountingBytes(20)));
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime - kFrame, 10 * kFrame, CountingBytes(20)));

    for (int i = 0; i < 4; ++i) {
        Read();
    }

    ASSERT_EQ(chunks.size(), 4u);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.ByteCount, 20u);
    }
    EXPECT_THAT(log.Texts(), Not(Contains("INFO Sample start time precedes read start time")));
}

// A reader that lands after the time is asked once for an earlier one, as far before the
// time as it landed after it and one sample more; the late sample is not delivered, and the
// front cut then takes what precedes the time.
TEST_F(ScriptedFileTest, LateLandingSeeksEarlierOnceAndIsThenCut) {
    OpenFile();
    ASSERT_EQ(file->SetReadRange(kSeekTime, 0), mfo::ZunResult::Ok);
    // Lands 30 frames late and lasts 100, so the earlier seek goes 30 + 100 = 130 frames before
    // the time.
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime + 30 * kFrame, 100 * kFrame, CountingBytes(200)));
    // Starts 10 frames before even the earlier position. The cut is still measured from the time
    // first asked for, not from that position: 140 frames * 2 = 280 of the 400 bytes are skipped
    // and 120 are delivered.
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime - 140 * kFrame, 200 * kFrame, CountingBytes(400)));
    log.Clear();

    // The late read returns Ok, unfinished and without a chunk, so a caller must not take a read
    // without data for the end; its usual loop simply reads again.
    const mfo::ReadChunkResult late = Read();
    const mfo::ReadChunkResult early = Read();

    EXPECT_EQ(late.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_FALSE(late.Finished);
    EXPECT_EQ(early.ErrorCode, mfo::ZunResult::Ok);
    EXPECT_EQ(script->positions, (std::vector<int64_t>{kSeekTime, kSeekTime - 130 * kFrame}));
    ASSERT_EQ(chunks.size(), 1u) << "the late sample is not delivered";
    const std::vector<uint8_t> all = CountingBytes(400);
    EXPECT_EQ(delivered, std::vector<uint8_t>(all.begin() + 280, all.end()));
    const auto lines = log.Texts();
    const std::vector<std::string> sought{
        "VALUE Sample End Time=" + std::to_string(kSeekTime + 130 * kFrame),
        "INFO Sample start time follows read start time, seeking earlier",
        "VALUE earlierStartTime=" + std::to_string(kSeekTime - 130 * kFrame),
        std::string("ENTER ") + kRead};
    // std::search wants the four lines next to each other and in this order, which a mere Contains
    // on each would not show.
    EXPECT_NE(std::search(lines.begin(), lines.end(), sought.begin(), sought.end()), lines.end())
        << "the late sample's lines end in the earlier seek, before the next read";
    EXPECT_THAT(lines, Contains("VALUE byteCountToSkip=280"));
}

// Once per seek: a reader that lands late again is read from where it landed; and the earlier
// time is never before the start of the stream.
TEST_F(ScriptedFileTest, LateLandingSeeksEarlierOnlyOnceAndNeverBeforeZero) {
    OpenFile();
    // The first landing is 10 frames late and the sample lasts 100, so the earlier position would
    // be 10 - 110 = -100 frames, and it is held at 0. The second landing at frame 20 is just as
    // late, but no third position is requested and its 200 bytes are delivered whole.
    ASSERT_EQ(file->SetReadRange(10 * kFrame, 0), mfo::ZunResult::Ok);
    script->reads.push_back(ScriptedRead::Chunk(20 * kFrame, 100 * kFrame, CountingBytes(200)));
    script->reads.push_back(ScriptedRead::Chunk(20 * kFrame, 100 * kFrame, CountingBytes(200)));

    Read();
    Read();

    EXPECT_EQ(script->positions, (std::vector<int64_t>{10 * kFrame, 0}));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(delivered, CountingBytes(200));
}

// Both ends in one sample: the range end is counted from the sample's start, as it is without
// a front cut, and the front comes off what it leaves.
TEST_F(ScriptedFileTest, FrontCutAndRangeEndInOneSample) {
    OpenFile();
    // The end lies 50 frames after the time and the sample starts 10 before it, so 60 of its 100
    // frames, 120 bytes, lie before the end. Of these the first 10 frames, 20 bytes, are skipped.
    // Bytes 20 to 120 remain, which are the 50 frames asked for; taking the kept share after the
    // skip would give another count.
    ASSERT_EQ(file->SetReadRange(kSeekTime, 50 * kFrame), mfo::ZunResult::Ok);
    script->reads.push_back(
        ScriptedRead::Chunk(kSeekTime - 10 * kFrame, 100 * kFrame, CountingBytes(200)));

    const mfo::ReadChunkResult result = Read();

    EXPECT_TRUE(result.Finished);
    const std::vector<uint8_t> all = CountingBytes(200);
    EXPECT_EQ(delivered, std::vector<uint8_t>(all.begin() + 20, all.begin() + 120));
    EXPECT_THAT(log.TextsFrom(kRead),
                IsSupersetOf({"VALUE byteCountToSkip=20", "VALUE byteCountToKeep=120"}));
}

// ---- SetReadRange --------------------------------------------------------------------------

constexpr char kRange[] = "MediaFoundationOperations::MFSourceFile::SetReadRange";

// The range is given as a start and a duration but stored as an absolute end, 50 + 100 = 150,
// which later reads compare with sample end times.
TEST_F(ScriptedFileTest, ReadRangeWithDurationSetsTheEnd) {
    OpenFile();

    EXPECT_EQ(file->SetReadRange(50, 100), mfo::ZunResult::Ok);

    EXPECT_EQ(script->positions, std::vector<int64_t>{50});
    EXPECT_EQ(file->ReadEndTime_, 150);
    EXPECT_THAT(log.TextsFrom(kRange),
                ElementsAre(std::string("ENTER ") + kRange, "PARAM startTime=50",
                            "PARAM duration=100", "VALUE ReadEndTime_=150"));
}

TEST_F(ScriptedFileTest, ReadRangeWithoutPositiveDurationClearsTheEnd) {
    OpenFile();
    for (const int64_t duration : {0, -1}) {
        // Sets an end in each round, so that the next call has something to clear; without it the
        // second round would pass on the state left by the first.
        ASSERT_EQ(file->SetReadRange(10, 100), mfo::ZunResult::Ok);
        log.Clear();

        EXPECT_EQ(file->SetReadRange(50, duration), mfo::ZunResult::Ok);

        EXPECT_FALSE(file->ReadEndTime_.has_value());
        EXPECT_THAT(log.TextsFrom(kRange),
                    ElementsAre(std::string("ENTER ") + kRange, "PARAM startTime=50",
                                "PARAM duration=" + std::to_string(duration)));
    }
}

TEST_F(ScriptedFileTest, ReadRangeEndThatWouldOverflowHasNoReachableEnd) {
    OpenFile();
    // The sum would pass INT64_MAX, and signed overflow is undefined, so the end is held at the
    // largest value instead of turning into a negative time that would cut the first sample.
    ASSERT_EQ(file->SetReadRange(INT64_MAX - 5, 100), mfo::ZunResult::Ok);
    EXPECT_EQ(file->ReadEndTime_, INT64_MAX);
}

TEST_F(ScriptedFileTest, FailedSeekKeepsThePreviousEnd) {
    OpenFile();
    ASSERT_EQ(file->SetReadRange(0, 100), mfo::ZunResult::Ok);
    // Set after the first range was accepted, so only the second seek fails.
    script->positionStatus = E_FAIL;
    log.Clear();

    EXPECT_EQ(file->SetReadRange(500, 1000), mfo::ZunResult::SetPositionFailed);

    // The end changes only after the seek has succeeded. Setting it first would leave the reader
    // at its old position with the new end of 1500.
    EXPECT_EQ(file->ReadEndTime_, 100);
    const auto lines = log.TextsFrom(kRange);
    // ENTER, two PARAM lines, the failure and its status text. There is no VALUE line, because no
    // new end was computed into effect.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "FAILURE Error in MediaFoundationOperations::MFSourceFile::SetReadRange");
    EXPECT_THAT(lines[4], ::testing::HasSubstr("0x80004005"));
}

// ---- platform failures ---------------------------------------------------------------------

struct PlatformFailureCase {
    const char* name;
    // Makes one platform call of the read fail; a plain function pointer is enough because the
    // lambdas capture nothing.
    void (*arrange)(ScriptedRead&);
    // True for Unlock, which comes after the processor has run: the chunk has been delivered by
    // then although the read reports a failure.
    bool processorCalled;
};

// Names the case in test listings.
void PrintTo(const PlatformFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadPlatformFailure : public ScriptedFileTest,
                            public ::testing::WithParamInterface<PlatformFailureCase> {};

TEST_P(ReadPlatformFailure, IsASourceFailureWithTheFailureText) {
    OpenFile();
    ScriptedRead read = ScriptedRead::Chunk(0, 30, CountingBytes(400));
    GetParam().arrange(read);
    script->reads.push_back(read);
    const int objectsBefore = script->liveObjects;

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::SourceFailed);
    EXPECT_FALSE(result.Finished);
    EXPECT_EQ(chunks.size(), GetParam().processorCalled ? 1u : 0u);
    EXPECT_EQ(script->liveObjects, objectsBefore) << "sample and buffer released";
    const auto lines = log.TextsFrom(kRead);
    ASSERT_GE(lines.size(), 2u);
    // The failure line and the status text must be the last two, so nothing may be logged after
    // them. E_UNEXPECTED appears as 0x8000FFFF.
    EXPECT_EQ(lines[lines.size() - 2],
              "FAILURE Error in MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk");
    EXPECT_THAT(lines.back(), ::testing::HasSubstr("0x8000FFFF"));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReadPlatformFailure,
    ::testing::Values(
        PlatformFailureCase{"ReadSample", [](ScriptedRead& r) { r.status = E_UNEXPECTED; }, false},
        PlatformFailureCase{"ConvertToContiguousBuffer",
                            [](ScriptedRead& r) { r.convertStatus = E_UNEXPECTED; }, false},
        PlatformFailureCase{"Lock", [](ScriptedRead& r) { r.lockStatus = E_UNEXPECTED; }, false},
        PlatformFailureCase{"Unlock", [](ScriptedRead& r) { r.unlockStatus = E_UNEXPECTED; },
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedFileTest, RefusedTypeAfterATypeChangeIsASourceFailure) {
    OpenFile();
    // Replaced after OpenFile, so the type set while opening is accepted and the refusal meets the
    // one set again after the change. The sample that came with the flag is then not delivered.
    script->typeRule = [](const MediaTypeView&) { return E_UNEXPECTED; };
    ScriptedRead read = ScriptedRead::Chunk(0, 30, CountingBytes(400));
    read.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    script->reads.push_back(read);

    const mfo::ReadChunkResult result = Read();

    EXPECT_EQ(result.ErrorCode, mfo::ZunResult::SourceFailed);
    EXPECT_TRUE(chunks.empty());
    EXPECT_THAT(log.TextsFrom(kRead),
                Contains("FAILURE Error in "
                         "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk"));
}

// ---- before Open ---------------------------------------------------------------------------

TEST_F(ScriptedFileTest, CallsBeforeASuccessfulOpenTouchNothing) {
    // Covers a file that was not opened and one whose Open failed after its reader had been made;
    // both must refuse the calls in the same way.
    for (const bool failedOpen : {false, true}) {
        SCOPED_TRACE(failedOpen ? "after a failed Open" : "before Open");
        file = std::make_unique<mfo::MFSourceFile>(kScriptedPath, mfo::OpenMode::Pcm);
        if (failedOpen) {
            script->fileSizeStatus = E_FAIL;  // the reader exists, but the Open fails
            ASSERT_EQ(file->Open(), mfo::ZunResult::SourceFailed);
        }
        // A failed Open may already have asked for types, so the count is compared with its value
        // here and not with zero.
        const auto typesBefore = script->typeRequests.size();
        const WAVEFORMATEX before = file->OutputFormat_;

        // Without an open reader each of the three calls answers with an error code of its own, so
        // callers cannot test for one common value.
        EXPECT_EQ(file->SetOutputPCMFormat(PcmFormat(1, 16000)), mfo::ZunResult::SetFormatFailed);
        EXPECT_EQ(file->SetReadRange(0, 100), mfo::ZunResult::SetPositionFailed);
        EXPECT_EQ(file->ReadNextAudioChunk(
                          [](const auto&) { return mfo::ChunkProcessorResult::Continue; })
                      .ErrorCode,
                  mfo::ZunResult::SourceFailed);

        EXPECT_EQ(script->typeRequests.size(), typesBefore);
        EXPECT_TRUE(script->positions.empty());
        EXPECT_EQ(script->readSampleCalls, 0);
        EXPECT_FALSE(file->ReadEndTime_.has_value());
        // The refused format must not have been stored: a later look at OutputFormat_ would
        // otherwise describe a format that no reader had accepted.
        EXPECT_EQ(std::memcmp(&before, &file->OutputFormat_, sizeof before), 0);
        const auto lines = log.Texts();
        EXPECT_THAT(lines, IsSupersetOf({"FAILURE No open source reader in "
                                         "MediaFoundationOperations::MFSourceFile::"
                                         "SetOutputPCMFormat",
                                         "FAILURE No open source reader in "
                                         "MediaFoundationOperations::MFSourceFile::SetReadRange",
                                         "FAILURE No open source reader in "
                                         "MediaFoundationOperations::MFSourceFile::"
                                         "ReadNextAudioChunk"}));
        // Keeps the first round's failure lines from satisfying the second round's check.
        log.Clear();
    }
}

}  // namespace
}  // namespace vivuruv::test
