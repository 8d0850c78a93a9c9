// Read plans, reads and seeks of CVuvodo over a scripted source reader whose decoded stream
// counts up frame by frame, so that every delivered byte can be traced to its place.
#include <string>

#include "WmaFixture.h"

namespace vivuruv::test::wma {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- The overflow between reads -----------------------------------------------------------

TEST_F(WmaTest, PlansOfSixThousandFromChunksOfFourKilobytes) {
    // 20 000 mono frames of two bytes make a stream of 40 000 bytes, handed out in chunks of 4096.
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);

    // Clearing before each read limits the logged copy sizes to that one read.
    log.Clear();
    EXPECT_EQ(PlanAndRead(6000), PcmRange(0, 6000));
    EXPECT_THAT(log.Values("overflowCopySize"), IsEmpty());
    // The first chunk fits whole and the second gives 6000 - 4096 = 1904 bytes, so 4096 - 1904 =
    // 2192 bytes stay behind for the next read.
    EXPECT_THAT(log.Values("readCopySize"), ElementsAre("4096", "1904"));
    // The reader reports the processor's stop as the end of its request.
    EXPECT_EQ(log.Count(RUZIVUZ_INFO, "End of stream reached in CVuvodo::FFDReadData"), 1);
    EXPECT_EQ(Position(), 6000u);

    log.Clear();
    EXPECT_EQ(PlanAndRead(6000), PcmRange(6000, 6000));
    EXPECT_THAT(log.Values("overflowCopySize"), ElementsAre("2192"));
    // The 2192 kept bytes go out first, which leaves 6000 - 2192 = 3808 to take from the third
    // chunk and 4096 - 3808 = 288 to keep.
    EXPECT_THAT(log.Values("readCopySize"), ElementsAre("3808"));
    EXPECT_EQ(Position(), 12000u);

    log.Clear();
    EXPECT_EQ(PlanAndRead(6000), PcmRange(12000, 6000));
    EXPECT_THAT(log.Values("overflowCopySize"), ElementsAre("288"));
}

TEST_F(WmaTest, AnOverflowLargerThanThePlanIsServedWithoutDecoding) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    std::vector<uint8_t> all = PlanAndRead(2000);  // leaves 2096 bytes of the first chunk
    const int reads = script->readSampleCalls;

    // The two plans add up to exactly the 2096 kept bytes, so the first leaves a part of the
    // overflow in place and the second empties it, both without a call to the reader.
    for (FFD_DWORD length : {1000u, 1096u}) {
        const std::vector<uint8_t> part = PlanAndRead(length);
        all.insert(all.end(), part.begin(), part.end());
        EXPECT_EQ(script->readSampleCalls, reads) << "after a plan of " << length;
    }
    const std::vector<uint8_t> part = PlanAndRead(2000);
    all.insert(all.end(), part.begin(), part.end());
    // With the overflow used up, one more chunk is decoded, and it covers the whole plan of 2000
    // bytes.
    EXPECT_EQ(script->readSampleCalls, reads + 1);
    EXPECT_EQ(all, PcmRange(0, 6096));
}

TEST_F(WmaTest, AChunkOfExactlyTheRemainingSizeLeavesNoOverflow) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    log.Clear();
    EXPECT_EQ(PlanAndRead(4096), PcmRange(0, 4096));
    // The plan is filled by the last byte of the chunk, so no chunk has to be split and the stop
    // seen with plans of 6000 bytes does not occur.
    EXPECT_EQ(log.Count(RUZIVUZ_INFO, "End of stream reached in CVuvodo::FFDReadData"), 0);
    log.Clear();
    EXPECT_EQ(PlanAndRead(4096), PcmRange(4096, 4096));
    EXPECT_THAT(log.Values("overflowCopySize"), IsEmpty());
}

// ---- The end of the decoded stream --------------------------------------------------------

TEST_F(WmaTest, AStreamThatEndsEarlyIsFilledWithSilence) {
    ScriptRamp(500, 16000, 4096, 8000);  // 1000 decoded bytes, 8000 promised
    ASSERT_EQ(Open(), FFD_NOERROR);
    ASSERT_EQ(DataLength(), 8000u);

    log.Clear();
    const std::vector<uint8_t> bytes = PlanAndRead(6000);
    ASSERT_EQ(bytes.size(), 6000u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000), PcmRange(0, 1000));
    EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()), Each(0));
    EXPECT_EQ(log.Count(RUZIVUZ_INFO,
                        "End of stream reached, but there are still bytes to read, fill rest of "
                        "output buffer with silence"),
              1);
    // Of the 6000 planned bytes 1000 were decoded; the logged size is the part still unfilled,
    // which becomes silence.
    EXPECT_EQ(log.Last("currentOutputBuffer.size()"), "5000");
    EXPECT_EQ(Position(), 6000u);

    // The promised length governs, not the decoded one: 8000 - 6000 leaves a plan of 2000 bytes,
    // all silence, and after that plans are empty.
    EXPECT_THAT(PlanAndRead(6000), ::testing::AllOf(::testing::SizeIs(2000), Each(0)));
    EXPECT_EQ(Position(), 8000u);
    EXPECT_THAT(PlanAndRead(6000), IsEmpty());
}

// The length is cut to whole frames, so the last plan of a stream is never refused.
TEST_F(WmaTest, AStreamOfHalfAFrameMoreReadsToAnEmptyPlan) {
    // Two source channels do not double the byte count, because the driver delivers 16-bit mono:
    // 44 100 frames of two bytes are 88 200 bytes a second.
    script->channels = 2;
    script->rate = 44100;
    script->duration = 30'000'114;  // 264 601 bytes at 88 200 B/s
    ASSERT_EQ(Open(), FFD_NOERROR);
    ASSERT_EQ(DataLength(), 264600u);

    std::vector<size_t> sizes;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(PlanAndRead(100000, bytes), FFD_NOERROR);
        sizes.push_back(bytes.size());
    }
    // The third plan is cut to 264 600 - 200 000 = 64 600 bytes. With the odd length of 264 601
    // the rest would have been 64 601, which is not a whole number of frames.
    EXPECT_THAT(sizes, ElementsAre(100000, 100000, 64600, 0));

    FFD_DWORD reached = 0;
    // A target far past the end is no error: the seek stops at the data length and reports that as
    // the position reached.
    ASSERT_EQ(Seek(4'000'000'000u, &reached), FFD_NOERROR);
    EXPECT_EQ(reached, 264600u);
    EXPECT_EQ(reached % 2, 0u);
}

// ---- Plans --------------------------------------------------------------------------------

struct PlanCase {
    // Must be an even position within the data, since the test expects the seek to land on it
    // unchanged.
    FFD_DWORD from;
    FFD_DWORD wanted;
    FFD_RESULT expected;
    // Compared only when the plan is granted; a refused case leaves it at 0.
    FFD_DWORD planned;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << "at " << c.from << ", " << c.wanted << " wanted";
}

// WmaTest already is a GoogleTest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PlanTest : public WmaTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanTest, IsCutToWhatRemainsInWholeFrames) {
    const PlanCase& c = GetParam();
    script->rate = 44100;
    script->duration = 30'000'000;  // 264 600 bytes
    ASSERT_EQ(Open(), FFD_NOERROR);
    ASSERT_EQ(Seek(c.from), FFD_NOERROR);
    // Taken after the seek, so that the comparison at the end covers the planning call alone.
    const int reads = script->readSampleCalls;

    FFD_READ_STRUCT* plan = nullptr;
    EXPECT_EQ(vuvodo->FFDGetSizeOfData(c.wanted, &plan), c.expected);
    if (c.expected == FFD_NOERROR) {
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->RealSizeInBytes, c.planned);
        EXPECT_EQ(plan->ValidSizeInBytes, c.planned);
        EXPECT_EQ(plan->RealStartPos, c.from);
        EXPECT_EQ(plan->RealEndPos, c.from + c.planned);
    } else {
        // A refusal hands out no plan, so the pointer keeps its null. The log was not cleared
        // beforehand, so the open and the seek must not have added errors of their own.
        EXPECT_EQ(plan, nullptr);
        EXPECT_THAT(log.Errors(), ElementsAre("18 Block alignment does not fit into ffdLength -> "
                                              "FFD_GRANULARITY_ERROR"));
    }
    // A plan moves nothing.
    EXPECT_EQ(Position(), c.from);
    EXPECT_EQ(script->readSampleCalls, reads);
}

// The wish is cut to the remainder before its alignment is checked: 3 is refused as odd, while
// 0xFFFFFFFF, odd as well, is granted because it is first cut to 264600 - 1000 = 263600. The same
// value also guards against overflow, as 1000 + 0xFFFFFFFF would wrap to 999 in 32 bits. At the
// end of the data any of the wishes tried gives an empty plan, not an error.
INSTANTIATE_TEST_SUITE_P(Cases, PlanTest,
                         ::testing::Values(PlanCase{264600, 0, FFD_NOERROR, 0},
                                           PlanCase{264600, 6000, FFD_NOERROR, 0},
                                           PlanCase{264600, 0xFFFFFFFFu, FFD_NOERROR, 0},
                                           PlanCase{0, 3, FFD_GRANULARITY_ERROR, 0},
                                           PlanCase{0, 4, FFD_NOERROR, 4},
                                           PlanCase{1000, 0xFFFFFFFFu, FFD_NOERROR, 263600},
                                           PlanCase{263600, 2000, FFD_NOERROR, 1000}));

TEST_F(WmaTest, AnEmptyPlanAtTheEndReadsNothing) {
    ScriptRamp(1000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    // 1000 frames are 2000 bytes, so this is exactly the end of the data.
    ASSERT_EQ(Seek(2000), FFD_NOERROR);
    FFD_READ_STRUCT* plan = nullptr;
    ASSERT_EQ(vuvodo->FFDGetSizeOfData(4000, &plan), FFD_NOERROR);
    ASSERT_EQ(plan->RealSizeInBytes, 0u);
    uint8_t buffer[16];
    // The fill value differs from silence, so writing zeros into the buffer would be noticed too.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(vuvodo->FFDReadData(plan, sizeof buffer, buffer), FFD_NOERROR);
    EXPECT_THAT(buffer, Each(0xEE));
    EXPECT_EQ(script->readSampleCalls, 0);
}

TEST_F(WmaTest, APlanUsedAfterASeekIsAtTheWrongPosition) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    FFD_READ_STRUCT* plan = nullptr;
    ASSERT_EQ(vuvodo->FFDGetSizeOfData(2000, &plan), FFD_NOERROR);
    // The plan starts at 0 and the object now stands at 4000. The plan is used through the same
    // pointer afterwards, so a seek must leave it readable.
    ASSERT_EQ(Seek(4000), FFD_NOERROR);
    log.Clear();

    std::vector<uint8_t> buffer(2000, 0xEE);
    EXPECT_EQ(vuvodo->FFDReadData(plan, 2000, buffer.data()), FFD_INVALID_POSITION);
    EXPECT_THAT(log.Errors(),
                ElementsAre("11 Startpos is not current pos -> FFD_INVALID_POSITION"));
    EXPECT_THAT(buffer, Each(0xEE));
    EXPECT_EQ(Position(), 4000u);
    EXPECT_EQ(script->readSampleCalls, 0);
}

TEST_F(WmaTest, APlanLargerThanTheBufferIsRefusedUntouched) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    FFD_READ_STRUCT* plan = nullptr;
    ASSERT_EQ(vuvodo->FFDGetSizeOfData(6000, &plan), FFD_NOERROR);
    log.Clear();

    std::vector<uint8_t> buffer(6000, 0xEE);
    // One frame less than planned. The vector really holds 6000 bytes, so a read that ignored the
    // stated size would fail the checks below without writing out of bounds.
    EXPECT_EQ(vuvodo->FFDReadData(plan, 5998, buffer.data()), FFD_INTERNAL_ERROR);
    EXPECT_THAT(log.Errors(), ElementsAre("32 total bytes to read > buffer size -> "
                                          "FFD_INTERNAL_ERROR in CVuvodo::FFDReadData"));
    EXPECT_THAT(buffer, Each(0xEE));
    EXPECT_EQ(Position(), 0u);
    EXPECT_EQ(script->readSampleCalls, 0);
}

TEST_F(WmaTest, AHostPlanPastTheEndIsServedAndThenPlansWaitForASeek) {
    ScriptRamp(20000);  // 40 000 bytes
    ASSERT_EQ(Open(), FFD_NOERROR);
    ASSERT_EQ(Seek(36000), FFD_NOERROR);

    // Built by hand, because FFDGetSizeOfData would cut the plan to the 4000 bytes left before 40
    // 000. FFDReadData does not cut it: it delivers those 4000 bytes, adds 4000 of silence and
    // moves the position past the end.
    const FFD_READ_STRUCT hostPlan{8000, 8000, 36000, 44000};
    std::vector<uint8_t> buffer(8000, 0xEE);
    ASSERT_EQ(vuvodo->FFDReadData(&hostPlan, 8000, buffer.data()), FFD_NOERROR);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4000), PcmRange(36000, 4000));
    EXPECT_THAT(std::vector<uint8_t>(buffer.begin() + 4000, buffer.end()), Each(0));
    EXPECT_EQ(Position(), 44000u);

    log.Clear();
    FFD_READ_STRUCT* plan = nullptr;
    // Standing exactly at the end gives an empty plan, but at 44 000 of 40 000 bytes there is no
    // valid remainder to plan from, so the call is refused until a seek brings the position back
    // into the data.
    EXPECT_EQ(vuvodo->FFDGetSizeOfData(100, &plan), FFD_INTERNAL_ERROR);
    EXPECT_THAT(log.Errors(),
                ElementsAre("32 membervariable(s) not correct -> FFD_INTERNAL_ERRROR"));
    ASSERT_EQ(Seek(0), FFD_NOERROR);
    EXPECT_EQ(vuvodo->FFDGetSizeOfData(100, &plan), FFD_NOERROR);
}

// ---- Seeks --------------------------------------------------------------------------------

struct SeekCase {
    uint32_t channels;
    uint32_t rate;
    // In units of 100 ns, so 30'000'000 is three seconds.
    int64_t duration;
    FFD_DWORD to;
    FFD_DWORD reached;
    const char* dwRest;  // null when the seek lands at or past the end
    const char* seconds;
    // The time sent to the reader, in the same units as the duration.
    int64_t hundredNs;
};
void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << "to " << c.to << " at " << c.rate << " Hz";
}

// Same combination as PlanTest: the shared fixture plus a parameter.
class SeekTest : public WmaTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, LandsOnABlockAndSendsTheReaderToItsTime) {
    const SeekCase& c = GetParam();
    script->channels = c.channels;
    script->rate = c.rate;
    script->duration = c.duration;
    ASSERT_EQ(Open(), FFD_NOERROR);
    log.Clear();

    FFD_DWORD reached = 0;
    ASSERT_EQ(Seek(c.to, &reached), FFD_NOERROR);
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(Position(), c.reached);
    if (c.dwRest != nullptr) {
        // The rest is what the target exceeds a whole frame by: 44101 leaves 1 and lands on 44100,
        // while 86 leaves 0.
        EXPECT_EQ(log.Last("dwRest"), c.dwRest);
        EXPECT_EQ(log.Count(RUZIVUZ_INFO, "ffdSeekPos >= m_ffdDataLengthInBy"), 0);
    } else {
        EXPECT_THAT(log.Values("dwRest"), IsEmpty());
        EXPECT_EQ(log.Count(RUZIVUZ_INFO, "ffdSeekPos >= m_ffdDataLengthInBy"), 1);
    }
    EXPECT_EQ(log.Last("currentPositionInSeconds"), c.seconds);
    EXPECT_EQ(log.Last("currentPositionIn100ns"), std::to_string(c.hundredNs));
    ASSERT_FALSE(script->positions.empty());
    // The reader gets the time of the position reached, not of the one asked for; otherwise its
    // samples would not match the reported position.
    EXPECT_EQ(script->positions.back(), c.hundredNs);
    // A successful seek drops the kept bytes exactly once, also when it goes to the end.
    EXPECT_EQ(log.Count(RUZIVUZ_ENTER, "CVuvodo::clear_overflow"), 1);
}

// Each time is the position reached divided by the bytes per second: 44100 / 88200 = 0.5 s, and
// 1000 / 32000 = 0.03125 s or 312 500 units. The seek past the end sends the reader to 264600 /
// 88200 = 3 s, slightly before the stated duration.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeekTest,
    ::testing::Values(SeekCase{1, 44100, 30'000'000, 44101, 44100, "1", "0.500000", 5'000'000},
                      // 264 601 bytes by duration, whole frames: the end is 264 600.
                      SeekCase{2, 44100, 30'000'114, 4'000'000'000u, 264600, nullptr, "3.000000",
                               30'000'000},
                      SeekCase{1, 16000, 10'000'000, 1001, 1000, "1", "0.031250", 312'500},
                      // The division in double comes first: 86 bytes give one unit less.
                      SeekCase{1, 8000, 10'000'000, 86, 86, "0", "0.005375", 53'749}));

TEST_F(WmaTest, ASeekToTheCurrentPositionDropsTheKeptBytes) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    PlanAndRead(6000);  // keeps 2192 bytes of the second chunk

    FFD_DWORD reached = 0;
    // Even without a change of position the reader has to move: it stands at 8192 after decoding
    // the second chunk, and is sent back to 6000 / 32000 = 0.1875 s.
    ASSERT_EQ(Seek(6000, &reached), FFD_NOERROR);
    EXPECT_EQ(reached, 6000u);
    EXPECT_EQ(script->positions.back(), 1'875'000);
    // What the reader decodes from the new position is all that is delivered.
    script->reads.push_back(
        ScriptedRead::Chunk(1'875'000, 1'875'000, std::vector<uint8_t>(6000, 0x77)));
    log.Clear();
    // Had the 2192 kept bytes survived the seek, ramp values would come out ahead of the 0x77
    // bytes.
    EXPECT_THAT(PlanAndRead(6000), Each(0x77));
    EXPECT_THAT(log.Values("overflowCopySize"), IsEmpty());
}

TEST_F(WmaTest, AFailedSeekChangesNothing) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    PlanAndRead(6000);
    // From here on the scripted reader refuses to be repositioned.
    script->positionStatus = E_FAIL;
    log.Clear();

    // A marker value, to show that a failed seek does not write the position output.
    FFD_DWORD newPos = 0xCAFE;
    EXPECT_EQ(vuvodo->FFDAudioSeek(20000, &newPos), FFD_FILE_IO_ERROR);
    // The log names no position that the object never took.
    EXPECT_THAT(log.Values("m_ffdCurrentPosInBy"), IsEmpty());
    EXPECT_EQ(newPos, 0xCAFEu);
    EXPECT_EQ(Position(), 6000u);
    std::vector<std::string> driverErrors;
    for (const LogLine& line : log.Lines()) {
        // Only the driver's own lines are compared; errors logged under other module names are
        // left out.
        if (line.kind == RUZIVUZ_ERROR && line.module == "VIVURUV.DLL") {
            driverErrors.push_back(std::to_string(line.code) + " " + line.text);
        }
    }
    EXPECT_THAT(driverErrors, ElementsAre("26 SetReadRange() failed, position unchanged -> "
                                          "FFD_FILE_IO_ERROR in CVuvodo::FFDAudioSeek"));
    // The kept bytes may be dropped only after the reader has moved. Dropped earlier, bytes 6000
    // to 8191 would be lost, since the reader already stands behind them.
    EXPECT_EQ(log.Count(RUZIVUZ_ENTER, "CVuvodo::clear_overflow"), 0);

    // The reader did not move and the kept bytes are still there: the stream goes on.
    script->positionStatus = S_OK;
    log.Clear();
    EXPECT_EQ(PlanAndRead(6000), PcmRange(6000, 6000));
    EXPECT_THAT(log.Values("overflowCopySize"), ElementsAre("2192"));
}

// ---- Failed reads -------------------------------------------------------------------------

struct FailedReadCase {
    const char* name;
    ScriptedRead failure;
    // The number expected in front of the driver's error line, which tells the kinds of failure
    // apart.
    uint32_t zunCode;
};
void PrintTo(const FailedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedReadTest : public WmaTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedReadTest, LeavesReaderAndPositionInStep) {
    ScriptRamp(20000);
    ASSERT_EQ(Open(), FFD_NOERROR);
    PlanAndRead(6000);  // position 6000, bytes 6000..8191 kept, the reader at 8192

    // The next read takes the kept bytes, one more chunk, and then the reader fails.
    script->reads.push_back(ScriptedRead::Chunk(2'560'000, 1'280'000, PcmRange(8192, 4096)));
    // By the time this fails, 2192 kept and 4096 new bytes have been gathered, 6288 of the 10 000
    // planned.
    script->reads.push_back(GetParam().failure);
    // Puts the ramp just behind the chunk queued by hand, 8192 + 4096, so that both agree on how
    // far the reader has come.
    script->pcm->position = 12288;
    log.Clear();
    std::vector<uint8_t> bytes;
    EXPECT_EQ(PlanAndRead(10000, bytes), FFD_FILE_IO_ERROR);
    EXPECT_EQ(log.Count(RUZIVUZ_ERROR, "ReadNextAudioChunk() failed in CVuvodo::FFDReadData"), 1);
    EXPECT_EQ(log.Errors().front(), std::to_string(GetParam().zunCode) +
                                        " ReadNextAudioChunk() failed in CVuvodo::FFDReadData");
    // The bytes gathered before the failure do not count: the position stays at the start of the
    // read, and the reader is sent back to the time of byte 6000 to match it.
    EXPECT_EQ(Position(), 6000u);
    EXPECT_EQ(script->positions.back(), 1'875'000);

    // Read again: every byte once, none skipped.
    log.Clear();
    EXPECT_EQ(PlanAndRead(10000), PcmRange(6000, 10000));
    // The retry decodes everything from 6000 on. Kept bytes left over from before the failure
    // would be delivered a second time.
    EXPECT_THAT(log.Values("overflowCopySize"), IsEmpty());
    EXPECT_EQ(Position(), 16000u);
}

// A reader can fail in two ways: by the result of the call, or by an error flag among the stream
// flags. Both must lead to the same recovery and differ only in the logged number.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReadTest,
    ::testing::Values(FailedReadCase{"ReadSampleFails", ScriptedRead::Failure(E_FAIL), 27},
                      FailedReadCase{"ErrorFlag", ScriptedRead::Flags(MF_SOURCE_READERF_ERROR),
                                     38}),
    [](const ::testing::TestParamInfo<FailedReadCase>& info) {
        // Becomes part of the test name, so each name must be unique and consist of letters,
        // digits or underscores.
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace vivuruv::test::wma
