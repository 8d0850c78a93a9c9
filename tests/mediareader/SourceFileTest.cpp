// Start-up and the source file over a scripted reader: paths, modes, formats, failures and the
// release of every reference.
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedFixture.h"
#include "platform/mf_testing.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Method names as the log writes them after ENTER. The tests use them to pick out the lines of one
// call and to spell the expected texts, so renaming a method in the log means changing them here.
constexpr char kOpen[] = "MediaFoundationOperations::MFSourceFile::Open";
constexpr char kSetFormat[] = "MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat";
constexpr char kConstructor[] = "MediaFoundationOperations::MFSourceFile::MFSourceFile";

// Compares every byte, cbSize included, so a format copied field by field with one left out would
// not pass.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- Initialize ----------------------------------------------------------------------------

TEST(Initialize, StartsThePlatformAndLogsOnlyItsEntry) {
    LogCapture log{MediaReaderLog()};
    mfo::Initialize();
    EXPECT_THAT(log.Texts(), ElementsAre("ENTER MediaFoundationOperations::Initialize"));
    // Initialize leaves the platform started; this balances it so that the next test begins with
    // the platform as this one found it.
    MFShutdown();
}

TEST(Initialize, FailedStartIsLoggedWithItsStatus) {
    LogCapture log{MediaReaderLog()};
    // The status applies to every start until it is set back, so it is reset right after the call.
    // Left in place, it would reach the fixtures of later tests, which start the platform in their
    // constructors.
    testing::SetStartupStatus(E_OUTOFMEMORY);
    mfo::Initialize();
    testing::SetStartupStatus(S_OK);
    EXPECT_THAT(log.Texts(), ElementsAre("ENTER MediaFoundationOperations::Initialize",
                                         "ERROR 0x8007000E MFStartup failed in "
                                         "MediaFoundationOperations::Initialize"));
}

// ---- Open ----------------------------------------------------------------------------------

TEST_F(ScriptedFileTest, OpenReadsTheFileAndSetsExactlyTheBuiltPcmType) {
    // The script has to be filled before OpenFile, because Open reads these values while it runs.
    // Size and duration are chosen to show lost digits: the size needs more than 32 bits, and the
    // duration is one unit short of 3679 ms.
    script->channels = 2;
    script->rate = 44100;
    script->duration = 36'789'999;
    script->fileSize = 987654321012ull;

    mfo::MFSourceFile& opened = OpenFile(mfo::OpenMode::Pcm);

    EXPECT_EQ(opened.SourceMediaInfo_.ChannelCount, 2u);
    EXPECT_EQ(opened.SourceMediaInfo_.SampleRate, 44100u);
    EXPECT_EQ(opened.DurationInHundredNanoseconds_, 36'789'999);
    EXPECT_EQ(opened.TotalFileSizeInBytes_, 987654321012ull);
    EXPECT_TRUE(SameFormat(opened.OutputFormat_, PcmFormat(2, 44100)));
    // An ASSERT, since the next line takes element 0 and must not run on an empty list.
    ASSERT_EQ(script->typeRequests.size(), 1u) << "no retry when the type is taken";
    const MediaTypeView& type = script->typeRequests[0];
    // Compares the pointers: the type the reader was given is the very object the file keeps, not
    // an equal copy.
    EXPECT_EQ(type.identity, opened.OutputMediaType_.get());
    EXPECT_EQ(type.subtype, MFAudioFormat_PCM);
    EXPECT_EQ(type.channels, 2u);
    EXPECT_EQ(type.rate, 44100u);
    EXPECT_EQ(type.bitsPerSample, 16u);
    EXPECT_EQ(type.blockAlign, 4u);
    // 44100 frames of 4 bytes each make 176400.
    EXPECT_EQ(type.avgBytesPerSecond, 176400u);
    EXPECT_TRUE(type.preferWaveFormatEx) << "the type is left exactly as the platform built it";
    EXPECT_EQ(script->openedPaths, std::vector<std::wstring>{L"/recordings/dictation.wma"});
    // ElementsAre fixes the order and the number of lines, so an extra log line in Open fails this
    // test too. The duration in milliseconds is 36'789'999 / 10'000, cut to 3678.
    EXPECT_THAT(log.TextsFrom(kOpen),
                ElementsAre(std::string("ENTER ") + kOpen, "VALUE SourceMediaInfo_.ChannelCount=2",
                            "VALUE SourceMediaInfo_.SampleRate=44100",
                            "VALUE DurationInHundredNanoseconds_=36789999",
                            "VALUE durationInMilliseconds=3678",
                            "VALUE TotalFileSizeInBytes_=987654321012"));
}

struct ModeCase {
    const char* name;
    mfo::OpenMode mode;
    // How many types Open hands to the reader: none when the mode leaves the output alone,
    // otherwise one.
    size_t typeRequests;
    // Whether the type set is the same object as the native type. It is looked at only when a type
    // was requested.
    bool outputIsNative;
};

// Names the case in test listings.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenModes : public ScriptedFileTest, public ::testing::WithParamInterface<ModeCase> {};

// All modes describe the output as 16-bit PCM in OutputFormat_, even where another type or none is
// set on the reader. The format record alone therefore does not tell what the reader was asked
// for.
TEST_P(OpenModes, FillTheSameFormatAndSetTheirOwnType) {
    script->channels = 2;
    script->rate = 22050;

    mfo::MFSourceFile& opened = OpenFile(GetParam().mode);

    EXPECT_TRUE(SameFormat(opened.OutputFormat_, PcmFormat(2, 22050)));
    EXPECT_EQ(script->typeRequests.size(), GetParam().typeRequests);
    if (GetParam().typeRequests == 0) {
        EXPECT_FALSE(opened.OutputMediaType_);
    } else {
        EXPECT_EQ(script->typeRequests[0].identity, opened.OutputMediaType_.get());
        EXPECT_EQ(opened.OutputMediaType_.get() == opened.NativeMediaType_.get(),
                  GetParam().outputIsNative);
    }
}

INSTANTIATE_TEST_SUITE_P(All, OpenModes,
                         ::testing::Values(ModeCase{"Unchanged", mfo::OpenMode::Unchanged, 0,
                                                    false},
                                           ModeCase{"Pcm", mfo::OpenMode::Pcm, 1, false},
                                           ModeCase{"Native", mfo::OpenMode::Native, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedFileTest, InvalidModeOpensAndReadsEverythingThenRefuses) {
    // 3 is none of the three modes in the table above; the cast lets it through to Open, which has
    // to judge it.
    file = std::make_unique<mfo::MFSourceFile>(kScriptedPath, static_cast<mfo::OpenMode>(3));

    EXPECT_EQ(file->Open(), mfo::ZunResult::InvalidArgument);

    // The mode is judged last: by then the reader exists and duration and size are stored, and
    // they stay so after the refusal. A caller cannot take a filled object as proof that Open
    // succeeded.
    EXPECT_TRUE(file->SourceReader_);
    EXPECT_EQ(file->DurationInHundredNanoseconds_, script->duration);
    EXPECT_EQ(file->TotalFileSizeInBytes_, script->fileSize);
    EXPECT_TRUE(script->typeRequests.empty());
    const auto lines = log.TextsFrom(kOpen);
    ASSERT_FALSE(lines.empty());
    // The rejected mode itself is logged as the error code, hence 0x00000003 and not an HRESULT.
    EXPECT_EQ(lines.back(),
              "ERROR 0x00000003 Invalid OpenMode in MediaFoundationOperations::MFSourceFile::Open");
    EXPECT_THAT(lines, Contains("VALUE TotalFileSizeInBytes_=12345"));
}

TEST_F(ScriptedFileTest, MillisecondsAreTruncatedTowardZero) {
    // Each case sits at a boundary of 10'000 units per millisecond. The negative one tells
    // truncation from rounding down: -19'999 gives -1, where rounding down would give -2.
    for (const auto& [duration, text] : std::vector<std::pair<int64_t, std::string>>{
             {19'999, "1"}, {9'999, "0"}, {20'000, "2"}, {-19'999, "-1"}}) {
        script->duration = duration;
        // Without this, Contains could be satisfied by a line from an earlier round.
        log.Clear();
        OpenFile();
        EXPECT_THAT(log.Texts(), Contains("VALUE durationInMilliseconds=" + text)) << duration;
    }
}

TEST_F(ScriptedFileTest, SecondOpenReleasesTheFirstReaderBeforeMakingTheNext) {
    OpenFile();
    ASSERT_EQ(file->Open(), mfo::ZunResult::Ok);
    // One entry for each reader created, holding the number of readers alive at that moment. Were
    // the old reader given up only once the new one was there, the second entry would be 1.
    EXPECT_EQ(script->liveReadersAtCreate, (std::vector<int>{0, 0}));
    EXPECT_EQ(script->liveReaders, 1);
}

TEST_F(ScriptedFileTest, CloseReleasesEverythingAndTwiceIsHarmless) {
    // In Native mode the native and the output type are one object held through two members, so
    // both references must be given up for the count to reach 0.
    OpenFile(mfo::OpenMode::Native);
    const int64_t duration = file->DurationInHundredNanoseconds_;

    file->Close();
    // Checked while the file object still exists, so that the release is the work of Close and not
    // of the destructor.
    EXPECT_EQ(script->liveObjects, 0);
    file->Close();
    EXPECT_FALSE(file->SourceReader_);
    EXPECT_FALSE(file->NativeMediaType_);
    EXPECT_FALSE(file->OutputMediaType_);
    EXPECT_EQ(file->DurationInHundredNanoseconds_, duration) << "stored values remain";
    file.reset();  // the destructor closes once more; a double release would show under ASan
    EXPECT_EQ(script->liveObjects, 0);
    EXPECT_THAT(log.Texts(),
                IsSupersetOf({"ENTER MediaFoundationOperations::MFSourceFile::~MFSourceFile",
                              "ENTER MediaFoundationOperations::MFSourceFile::Close"}));
}

TEST_F(ScriptedFileTest, ReopenAfterCloseWorks) {
    OpenFile();
    file->Close();
    EXPECT_EQ(file->Open(), mfo::ZunResult::Ok);
    // A chunk is read as well, since Open answering Ok would not yet show that the second reader
    // delivers data.
    script->reads.push_back(ScriptedRead::Chunk(0, 10, CountingBytes(8)));
    EXPECT_EQ(Read().ErrorCode, mfo::ZunResult::Ok);
    EXPECT_EQ(delivered, CountingBytes(8));
}

// ---- paths ---------------------------------------------------------------------------------

TEST_F(ScriptedFileTest, UnconvertiblePathOpensNothing) {
    // The bytes FF and FE never occur in UTF-8, so the conversion fails already in the
    // constructor. A constructor cannot return a result, so the path stays empty and Open reports
    // the failure.
    file = std::make_unique<mfo::MFSourceFile>("/recordings/\xff\xfe.wma", mfo::OpenMode::Pcm);

    EXPECT_FALSE(file->SourceFilePath_.has_value());
    EXPECT_EQ(file->Open(), mfo::ZunResult::SourceFailed);

    EXPECT_TRUE(script->openedPaths.empty());
    const auto lines = log.Texts();
    // The failure is logged twice, once where it happens and once where it is returned. The narrow
    // path appears in the log byte for byte, although it could not be converted.
    EXPECT_THAT(lines,
                ElementsAre(std::string("ENTER ") + kConstructor,
                            "PARAM sourceFilePath=/recordings/\xff\xfe.wma", "PARAM openMode=1",
                            "FAILURE Conversion of source file path to wide string failed "
                            "in MediaFoundationOperations::MFSourceFile::MFSourceFile",
                            std::string("ENTER ") + kOpen,
                            "FAILURE Conversion of source file path to wide string failed "
                            "in MediaFoundationOperations::MFSourceFile::Open"));
}

// Lengths around the 300-character stack buffer; non-ASCII letters make the narrow and the
// wide lengths differ.
class PathLengths : public ScriptedFileTest, public ::testing::WithParamInterface<size_t> {};

// Lengths count wide characters. For 300 the path holds 293 accented letters between the 7 fixed
// characters, which makes 593 bytes in the narrow form, so a buffer sized by the wrong one of the
// two lengths would show.
TEST_P(PathLengths, AreConvertedAndOpenedAlike) {
    std::string path = "/r/";
    std::wstring widePath = L"/r/";
    // Leaves room for the four characters of the ending. For the shortest case, 8, one letter is
    // added: 3 + 1 + 4. Lengths under 7 cannot be built this way.
    while (widePath.size() < GetParam() - 4) {
        path += "\xc3\xa9";  // é
        widePath += L'\u00e9';
    }
    path += ".wma";
    widePath += L".wma";
    ASSERT_EQ(widePath.size(), GetParam());

    file = std::make_unique<mfo::MFSourceFile>(path.c_str(), mfo::OpenMode::Pcm);
    // The stored path is an optional; an empty one never equals a string, so this also checks that
    // the conversion succeeded.
    ASSERT_EQ(file->SourceFilePath_, widePath);
    EXPECT_EQ(file->Open(), mfo::ZunResult::Ok);

    EXPECT_EQ(script->openedPaths, std::vector<std::wstring>{widePath});
    // How the service renders non-ASCII wide text is its own business; the line must be there.
    EXPECT_THAT(log.Texts(), Contains(::testing::StartsWith("VALUE SourceFilePath_=/r/")));
}

// 299 characters and their terminator just fill a buffer of 300, while 300 no longer fit. The
// other lengths lie well to either side.
INSTANTIATE_TEST_SUITE_P(AroundTheStackBuffer, PathLengths,
                         ::testing::Values(size_t{8}, size_t{299}, size_t{300}, size_t{301},
                                           size_t{2000}));

TEST(Conversions, RoundTripAndRefuseWhatCannotBeConverted) {
    // Length 0 has to give an empty string and not an empty optional, as the latter stands for a
    // failed conversion.
    for (const size_t length : {size_t{0}, size_t{299}, size_t{300}, size_t{5000}}) {
        const std::wstring wide(length, L'\u00e9');
        const std::optional<std::string> narrow = mfo::ToNarrowString(wide.c_str());
        ASSERT_TRUE(narrow.has_value()) << length;
        // The letter takes two bytes in UTF-8, so 300 characters become 600 bytes.
        EXPECT_EQ(narrow->size(), 2 * length);
        EXPECT_EQ(mfo::ToWideString(narrow->c_str()), wide);
    }
    // The first byte of a two-byte sequence with the second missing. A null pointer is answered in
    // the same way, with an empty optional.
    EXPECT_FALSE(mfo::ToWideString("\xc3").has_value());
    EXPECT_FALSE(mfo::ToWideString(nullptr).has_value());
    EXPECT_FALSE(mfo::ToNarrowString(nullptr).has_value());
}

// ---- SetOutputPCMFormat --------------------------------------------------------------------

TEST_F(ScriptedFileTest, NonPcmFormatIsRefusedAndChangesNothing) {
    OpenFile();
    const WAVEFORMATEX before = file->OutputFormat_;
    WAVEFORMATEX floatFormat = PcmFormat(1, 16000);
    floatFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    floatFormat.wBitsPerSample = 32;

    EXPECT_EQ(file->SetOutputPCMFormat(floatFormat), mfo::ZunResult::InvalidArgument);

    EXPECT_TRUE(SameFormat(file->OutputFormat_, before));
    // The one request comes from Open; the refused format never reached the reader.
    EXPECT_EQ(script->typeRequests.size(), 1u);
    EXPECT_EQ(log.TextsFrom(kSetFormat).back(),
              "FAILURE Only PCM newFormat is supported in "
              "MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat");
}

TEST_F(ScriptedFileTest, MonoPcmFormatIsTakenByteForByte) {
    script->channels = 2;
    script->rate = 16000;
    OpenFile();
    WAVEFORMATEX mono = PcmFormat(1, 16000);
    // Sets cbSize apart from the 0 that PcmFormat leaves, so that the comparison below notices if
    // it is not carried over.
    mono.cbSize = 7;  // copied too, though nothing reads it

    EXPECT_EQ(file->SetOutputPCMFormat(mono), mfo::ZunResult::Ok);

    EXPECT_TRUE(SameFormat(file->OutputFormat_, mono));
    // The first accepted type is the one Open set, the second the mono type from this call, even
    // though the source has two channels.
    ASSERT_EQ(script->acceptedTypes.size(), 2u);
    EXPECT_EQ(script->acceptedTypes[1].channels, 1u);
    EXPECT_EQ(script->acceptedTypes[1].identity, file->OutputMediaType_.get());
    EXPECT_THAT(log.TextsFrom(kSetFormat),
                ElementsAre(std::string("ENTER ") + kSetFormat, "PARAM newFormat.wFormatTag=1",
                            "PARAM newFormat.nChannels=1", "PARAM newFormat.nSamplesPerSec=16000",
                            "PARAM newFormat.nAvgBytesPerSec=32000",
                            "PARAM newFormat.nBlockAlign=2", "PARAM newFormat.wBitsPerSample=16"));
}

TEST_F(ScriptedFileTest, RefusedFormatKeepsTheNewRecordAndTheRefusedType) {
    OpenFile();
    // Set after OpenFile, so that Open's own type is accepted and only the later change is
    // refused.
    script->typeRule = [](const MediaTypeView&) { return MF_E_INVALIDMEDIATYPE; };
    const WAVEFORMATEX wanted = PcmFormat(1, 8000);

    EXPECT_EQ(file->SetOutputPCMFormat(wanted), mfo::ZunResult::SetFormatFailed);

    // Nothing is rolled back: after the failure both the format and the type describe what was
    // asked for, not what the reader accepted last. A refusal for a wrong format tag, by contrast,
    // leaves the old format in place.
    EXPECT_TRUE(SameFormat(file->OutputFormat_, wanted));
    EXPECT_EQ(script->typeRequests.back().identity, file->OutputMediaType_.get());
    const auto lines = log.TextsFrom(kSetFormat);
    // Protects the size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "FAILURE Error in MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat");
    EXPECT_THAT(lines.back(), HasSubstr("0xC00D36B4"));
    EXPECT_THAT(lines.back(), HasSubstr("SetCurrentMediaType")) << "the refusing call is named";
}

// ---- Open failures -------------------------------------------------------------------------

struct OpenFailureCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they change the script
    // through the argument alone.
    void (*arrange)(ScriptedReader&);
    // The HRESULT as it must appear in the last log line, which ties the failure to the call that
    // was made to fail.
    const char* status;
};

// Names the case in test listings.
void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailures : public ScriptedFileTest,
                     public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailures, AreSourceFailuresWithTheFailureText) {
    GetParam().arrange(*script);
    file = std::make_unique<mfo::MFSourceFile>(kScriptedPath, mfo::OpenMode::Pcm);

    EXPECT_EQ(file->Open(), mfo::ZunResult::SourceFailed);

    const auto lines = log.TextsFrom(kOpen);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "FAILURE Error in MediaFoundationOperations::MFSourceFile::Open");
    EXPECT_THAT(lines.back(), HasSubstr(GetParam().status));
    // The count is taken after the file is gone: wherever Open stopped, what it had obtained up to
    // then must be released.
    file.reset();
    EXPECT_EQ(script->liveObjects, 0);
}

// The cases follow Open from creating the reader to setting the type. Different causes may share a
// status: a missing channel count and a missing rate both end as 0xC00D36E6, the code for an
// attribute that was not found.
INSTANTIATE_TEST_SUITE_P(
    Calls, OpenFailures,
    ::testing::Values(
        OpenFailureCase{"CreateReader", [](ScriptedReader& s) { s.createStatus = E_ACCESSDENIED; },
                        "0x80070005"},
        OpenFailureCase{"NativeType", [](ScriptedReader& s) { s.nativeTypeStatus = E_FAIL; },
                        "0x80004005"},
        OpenFailureCase{"NoChannelCount", [](ScriptedReader& s) { s.channels.reset(); },
                        "0xC00D36E6"},
        OpenFailureCase{"NoRate", [](ScriptedReader& s) { s.rate.reset(); }, "0xC00D36E6"},
        OpenFailureCase{"Duration", [](ScriptedReader& s) { s.durationStatus = E_FAIL; },
                        "0x80004005"},
        OpenFailureCase{"FileSize", [](ScriptedReader& s) { s.fileSizeStatus = E_FAIL; },
                        "0x80004005"},
        OpenFailureCase{"TypeRefused",
                        [](ScriptedReader& s) {
                            // Refuses every type, so a second attempt with another type would not
                            // rescue the Open either.
                            s.typeRule = [](const MediaTypeView&) { return MF_E_INVALIDMEDIATYPE; };
                        },
                        "0xC00D36B4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedFileTest, SizeUnknownToTheReaderIsTakenFromTheFile) {
    TempDir dir;
    const auto path = dir / "sized.wma";
    // The stream is a temporary and closes at the end of this statement, so all 4321 bytes are in
    // the file before Open asks for its size.
    std::ofstream(path, std::ios::binary) << std::string(4321, 'x');
    // Only this status leads to the file system; the E_FAIL in the failure table above makes Open
    // fail.
    script->fileSizeStatus = MF_E_ATTRIBUTENOTFOUND;
    file = std::make_unique<mfo::MFSourceFile>(path.string().c_str(), mfo::OpenMode::Pcm);

    EXPECT_EQ(file->Open(), mfo::ZunResult::Ok);

    EXPECT_EQ(file->TotalFileSizeInBytes_, 4321u);
    EXPECT_THAT(log.TextsFrom(kOpen),
                IsSupersetOf({"INFO MF_PD_TOTAL_FILE_SIZE not found, taking the size from the file",
                              "VALUE TotalFileSizeInBytes_=4321"}));
}

TEST_F(ScriptedFileTest, SizeUnknownToTheReaderAndTheFileSystemFailsTheOpen) {
    script->fileSizeStatus = MF_E_ATTRIBUTENOTFOUND;
    // The scripted reader needs no real file, so it is the size lookup on a missing path that
    // fails here.
    file = std::make_unique<mfo::MFSourceFile>("/nonexistent/dir/gone.wma", mfo::OpenMode::Pcm);

    EXPECT_EQ(file->Open(), mfo::ZunResult::SourceFailed);

    EXPECT_THAT(log.TextsFrom(kOpen),
                Contains("FAILURE Error in MediaFoundationOperations::MFSourceFile::Open"));
}

TEST_F(ScriptedFileTest, StatusThrownInsideOpenIsItsResult) {
    // A status thrown as a plain value, as a reader's own code might do, becomes Open's result.
    script->typeRule = [](const MediaTypeView&) -> HRESULT { throw MF_E_INVALIDTYPE; };
    file = std::make_unique<mfo::MFSourceFile>(kScriptedPath, mfo::OpenMode::Pcm);

    // Compared as numbers, because the thrown status is passed on unchanged and not mapped to
    // SourceFailed as a returned failure is.
    EXPECT_EQ(static_cast<uint32_t>(file->Open()), static_cast<uint32_t>(MF_E_INVALIDTYPE));

    EXPECT_EQ(log.TextsFrom(kOpen).back(),
              "ERROR 0xC00D36BD error occured in MediaFoundationOperations::MFSourceFile::Open");
    file.reset();
    // Leaving Open by an exception must not leak what it had already obtained.
    EXPECT_EQ(script->liveObjects, 0);
}

}  // namespace
}  // namespace vivuruv::test
