// FFDBaseClass: construction and destruction, the refusing defaults, the buffer rules of the
// name, path and format queries, the setters, and the refusal of null out-pointers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "TestDriver.h"
#include "platform/win32_testing.h"
#include "support/LogCapture.h"

namespace vivuruv::test {
namespace {

using Lines = std::vector<std::string>;

// A host buffer that shows whether anything was written into it.
constexpr unsigned char kFill = 0xA5;
// No test tells the driver a size above 64, so a successful call stays inside the array, and a
// write past a smaller stated size hits fill bytes that a check can see.
struct HostBuffer {
    std::array<unsigned char, 64> bytes;
    HostBuffer() { bytes.fill(kFill); }
    char* chars() { return reinterpret_cast<char*>(bytes.data()); }
    bool Untouched() const {
        for (unsigned char b : bytes) {
            if (b != kFill) {
                return false;
            }
        }
        return true;
    }
};

// ---- Construction and destruction -----------------------------------------------------------

TEST(FFDBaseClassLifetime, ConstructorLogsAndClearsEveryMember) {
    // Opened before the object exists, because the configure call and the ENTER line checked below
    // are made inside the constructor.
    LogCapture log;
    // Built over dirty memory, so that a member the constructor forgets shows up.
    alignas(TestDriver) unsigned char storage[sizeof(TestDriver)];
    std::memset(storage, 0xCD, sizeof storage);
    // No parentheses after the type: with them, a class without a constructor of its own would
    // first be zeroed, and a member left unset would read 0 instead of the 0xCD pattern.
    auto* driver = ::new (storage) TestDriver;

    EXPECT_EQ(driver->CreateTime(), 0u);
    EXPECT_EQ(driver->ModTime(), 0u);
    EXPECT_EQ(driver->Filename(), "");
    EXPECT_EQ(driver->Filepath(), "");
    const FFD_SAMPINFO& s = driver->Sampinfo();
    EXPECT_EQ(s.wChannels | s.wBitsPerSample | s.nAvgBytesPerSec | s.dwSamplingRate | s.wBlockAlign,
              0u);
    EXPECT_EQ(driver->Source(), 0u);
    EXPECT_EQ(driver->Codtype(), 0u);
    EXPECT_EQ(driver->Codver(), 0u);
    const FFD_CALLBACK_PARAMS& c = driver->CallbackParams();
    EXPECT_EQ(c.hDriver | c.dwCallback | c.dwExtra | c.qwExtra, 0u);
    EXPECT_EQ(driver->CurrentPos(), 0u);
    EXPECT_EQ(driver->DataLength(), 0u);
    EXPECT_EQ(driver->DiskspaceWarning(), 0u);
    EXPECT_EQ(driver->MsLength(), 0u);
    EXPECT_EQ(driver->Wfx(), nullptr);

    ASSERT_EQ(log.Configures().size(), 1u);
    EXPECT_EQ(log.Configures()[0].module, "REZIVUZUD");
    EXPECT_EQ(log.Configures()[0].iniPath,
              std::string("/etc") + VIVURUV_PATH_SEPARATOR + "REZIVUZUD.INI");
    EXPECT_EQ(log.Texts(), Lines{"ENTER -----FFDBaseClass::FFDBaseClass()"});
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0].module, "REZIVUZUD");
    EXPECT_EQ(log.Lines()[0].file, "FFDBASE.cpp");

    // Clearing has to drop the recorded configure call as well as the lines, or the last check of
    // this test would still count the constructor's.
    log.Clear();
    // Placement new has no matching delete, so the destructor is called by hand; the storage is a
    // local array and goes with the frame. The qualified name calls this destructor directly,
    // without virtual dispatch.
    driver->TestDriver::~TestDriver();
    EXPECT_EQ(log.Texts(), Lines{"ENTER -----FFDBaseClass::~FFDBaseClass()"});
    EXPECT_TRUE(log.Configures().empty());  // destruction configures nothing
}

// Configuration happens per object and not once per process: two live drivers give two records.
// The capture is declared first and so destroyed last, which keeps it in place while both drivers
// log from their destructors.
TEST(FFDBaseClassLifetime, EveryObjectConfiguresAgain) {
    LogCapture log;
    TestDriver a;
    TestDriver b;
    EXPECT_EQ(log.Configures().size(), 2u);
}

// The system directory is replaced through the platform's seam; each case puts it back.
class IniPath : public ::testing::Test {
  protected:
    // Passing null puts the real directory back, and the return value tells whether the directory
    // can be replaced here at all. After a skip the body does not run, but GoogleTest still calls
    // TearDown.
    void SetUp() override {
        if (!vivuruv::testing::SetSystemDirectoryForTest(nullptr)) {
            GTEST_SKIP() << "the real system directory answers on this platform";
        }
    }
    // The replaced directory and the failure flag outlive the test that set them. Resetting both
    // here also covers a body that an ASSERT left early; otherwise later drivers would build their
    // path from the wrong directory.
    void TearDown() override {
        vivuruv::testing::SetSystemDirectoryForTest(nullptr);
        vivuruv::testing::SetSystemDirectoryFailsForTest(false);
    }
};

TEST_F(IniPath, LongestPathThatFits) {
    // 259 characters and the NUL: the directory, the separator and the 13 of REZIVUZUD.INI.
    std::string dir(259 - 1 - 13, 'd');
    dir.front() = '/';
    vivuruv::testing::SetSystemDirectoryForTest(dir.c_str());
    LogCapture log;
    TestDriver driver;
    ASSERT_EQ(log.Configures().size(), 1u);
    EXPECT_EQ(log.Configures()[0].iniPath, dir + VIVURUV_PATH_SEPARATOR + "REZIVUZUD.INI");
    EXPECT_EQ(log.Texts(), Lines{"ENTER -----FFDBaseClass::FFDBaseClass()"});
}

TEST_F(IniPath, TooLongConfiguresWithoutAPath) {
    struct Case {
        // 246 characters need 246 + 1 + 13 + 1 = 261, and 300 need 315. The second is over 260
        // before the file name is added, yet the reported number must still be that of the
        // complete path.
        size_t dirLength;
        uint32_t needed;  // the characters the path would need, with its NUL
    };
    // One character too many for the whole path; and a directory that alone does not fit.
    for (const Case c : {Case{260 - 1 - 13, 261}, Case{300, 315}}) {
        std::string dir(c.dirLength, 'd');
        dir.front() = '/';
        vivuruv::testing::SetSystemDirectoryForTest(dir.c_str());
        LogCapture log;
        TestDriver driver;
        ASSERT_EQ(log.Configures().size(), 1u) << c.dirLength;
        // std::nullopt stands for a null path handed to LogConfigure; an empty string or a
        // shortened path would be recorded as text and fail here.
        EXPECT_EQ(log.Configures()[0].iniPath, std::nullopt) << c.dirLength;
        EXPECT_EQ(log.Texts(), (Lines{"ENTER -----FFDBaseClass::FFDBaseClass()",
                                      "ERROR " + std::to_string(c.needed) +
                                          " REZIVUZUD.INI path exceeds 260 characters -> "
                                          "REZIVUZUD configured without an INI path"}))
            << c.dirLength;
    }
}

TEST_F(IniPath, UnreadableSystemDirectoryConfiguresWithoutAPath) {
    // The flag stays set until TearDown, so it covers the driver built below. A failed query ends
    // like an overlong path: still one configure call, with a null path, and one error line, here
    // with code 31.
    vivuruv::testing::SetSystemDirectoryFailsForTest(true);
    LogCapture log;
    TestDriver driver;
    ASSERT_EQ(log.Configures().size(), 1u);
    EXPECT_EQ(log.Configures()[0].iniPath, std::nullopt);
    EXPECT_EQ(log.Texts(),
              (Lines{"ENTER -----FFDBaseClass::FFDBaseClass()",
                     "ERROR 31 GetSystemDirectoryA failed -> REZIVUZUD configured without an "
                     "INI path"}));
}

// ---- The refusing defaults ------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Takes the base class, so the table can use nothing beyond the FFDBaseClass interface. The
    // buffer is the target for pointer arguments; calls that have none ignore it.
    std::function<FFD_RESULT(FFDBaseClass&, HostBuffer&)> call;
    const char* enter;
    const char* message;
};

class RefusingDefaults : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusingDefaults, RefuseWriteNothingAndChangeNothing) {
    const RefusalCase& c = GetParam();
    TestDriver driver;
    // The constructor leaves 0 here, so a default that reset the object would show as a changed
    // length.
    driver.SetDataLength(1234);
    HostBuffer buffer;
    // Opened after the driver is built and set up, which keeps the constructor's lines out of the
    // two expected below.
    LogCapture log;
    EXPECT_EQ(c.call(driver, buffer), FFD_NOT_SUPPORTED);
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(driver.DataLength(), 1234u);
    EXPECT_EQ(driver.CurrentPos(), 0u);
    EXPECT_EQ(log.Texts(),
              (Lines{std::string("ENTER ") + c.enter, std::string("ERROR 19 ") + c.message}));
}

// Gives a typed view of the buffer's own bytes, not a copy, so whatever a driver writes through
// the pointer is seen by Untouched().
template <typename T>
T* As(HostBuffer& b) {
    return reinterpret_cast<T*>(b.bytes.data());
}

// The pointers passed are non-null, so a refusal cannot come from a null check. Texts are compared
// letter for letter, including the one message that puts the method name before the code.
// GoogleTest builds test names from the name field, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Slots, RefusingDefaults,
    ::testing::Values(
        RefusalCase{
            "GetDSSEncrypted",
            [](FFDBaseClass& d, HostBuffer& b) { return d.FFDGetDSSEncrypted(b.bytes.data()); },
            "-----FFDBaseClass::FFDGetDSSEncrypted(.)", "FFD_NOT_SUPPORTED FFDGetDSSEncrypted()"},
        RefusalCase{
            "GetCurrentPos",
            [](FFDBaseClass& d, HostBuffer& b) { return d.FFDGetCurrentPos(As<FFD_DWORD>(b)); },
            "-----FFDBaseClass::FFDGetCurrentPos(.)", "FFD_NOT_SUPPORTED FFDGetCurrentPos()"},
        RefusalCase{"GetDictationFileSize",
                    [](FFDBaseClass& d, HostBuffer& b) {
                        return d.FFDGetDictationFileSize(As<FFD_DWORD>(b));
                    },
                    "-----FFDBaseClass::FFDGetDictationFileSize(.)",
                    "FFD_NOT_SUPPORTED FFDGetDictationFileSize()"},
        RefusalCase{"GetGranularitySize",
                    [](FFDBaseClass& d, HostBuffer& b) {
                        return d.FFDGetGranularitySize(As<FFD_GRANU_INFO>(b));
                    },
                    "-----FFDBaseClass::FFDGetGranularitySize(.)",
                    "FFDGetGranularitySize() FFD_NOT_SUPPORTED"},
        RefusalCase{"GetAudioInfo",
                    [](FFDBaseClass& d, HostBuffer& b) {
                        return d.FFDGetAudioInfo(As<FFD_AUDIO_INFO>(b), 64);
                    },
                    "-----FFDBaseClass::FFDGetAudioInfo(..)",
                    "FFD_NOT_SUPPORTED FFDGetAudioInfo()"},
        RefusalCase{"GetSizeOfData",
                    [](FFDBaseClass& d, HostBuffer& b) {
                        // The out-parameter is a pointer to a pointer: if the default stored even
                        // a null there, the fill bytes would change.
                        return d.FFDGetSizeOfData(100, As<FFD_READ_STRUCT*>(b));
                    },
                    "-----FFDBaseClass::FFDGetSizeOfData(..)",
                    "FFD_NOT_SUPPORTED FFDGetSizeOfData()"},
        RefusalCase{
            "AudioSeek",
            [](FFDBaseClass& d, HostBuffer& b) { return d.FFDAudioSeek(100, As<FFD_DWORD>(b)); },
            "-----FFDBaseClass::FFDAudioSeek(..)", "FFD_NOT_SUPPORTED FFDAudioSeek()"},
        RefusalCase{"ReadData",
                    [](FFDBaseClass& d, HostBuffer& b) {
                        const FFD_READ_STRUCT plan{8, 8, 0, 8};
                        return d.FFDReadData(&plan, 8, b.bytes.data());
                    },
                    "-----FFDBaseClass::FFDReadData(.)", "FFD_NOT_SUPPORTED FFDReadData()"},
        RefusalCase{
            "WriteData",
            [](FFDBaseClass& d, HostBuffer& b) { return d.FFDWriteData(0, 8, b.bytes.data()); },
            "-----FFDBaseClass::FFDWriteData(.)", "FFD_NOT_SUPPORTED FFDWriteData()"},
        RefusalCase{"DeleteData", [](FFDBaseClass& d, HostBuffer&) { return d.FFDDeleteData(8); },
                    "-----FFDBaseClass::FFDDeleteData(.)", "FFD_NOT_SUPPORTED FFDDeleteData()"},
        RefusalCase{"UndoLast", [](FFDBaseClass& d, HostBuffer&) { return d.FFDUndoLast(); },
                    "-----FFDBaseClass::FFDUndoLast()", "FFD_NOT_SUPPORTED FFDUndoLast()"},
        RefusalCase{"StoreActualFileStatus",
                    [](FFDBaseClass& d, HostBuffer&) { return d.FFDStoreActualFileStatus(); },
                    "-----FFDBaseClass::FFDStoreActualFileStatus()",
                    "FFD_NOT_SUPPORTED FFDStoreActualFileStatus()"},
        RefusalCase{"RestoreFileStatus",
                    [](FFDBaseClass& d, HostBuffer&) { return d.FFDRestoreFileStatus(); },
                    "-----FFDBaseClass::FFDRestoreFileStatus()",
                    "FFD_NOT_SUPPORTED FFDRestoreFileStatus()"},
        RefusalCase{
            "GetDownloadLength",
            [](FFDBaseClass& d, HostBuffer& b) { return d.FFDGetDownloadLength(b.bytes.data()); },
            "-----FFDBaseClass::FFDGetDownloadLength(.)",
            "FFD_NOT_SUPPORTED FFDGetDownloadLength()"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Name and path ----------------------------------------------------------------------

enum class Which { kName, kPath };

struct TextCase {
    const char* name;
    Which which;
    const char* text;
    // The size the driver is told, not that of the array behind it, which stays 64 bytes. The gap
    // lets the test find bytes written beyond the stated room.
    FFD_DWORD size;
    FFD_RESULT expected;
};

class NameAndPath : public ::testing::TestWithParam<TextCase> {};

// The rule is size >= length + 1. The 7 characters of "dict.wm" fit into 8 bytes and are refused
// at 7, where a check that forgot the NUL would accept them.
TEST_P(NameAndPath, NeedRoomForTheTerminator) {
    const TextCase& c = GetParam();
    TestDriver driver;
    // The other member holds something longer, so that a mix-up shows.
    driver.SetFilename(c.which == Which::kName ? c.text : "other-name.wma");
    driver.SetFilepath(c.which == Which::kPath ? c.text : "/some/other/folder/");
    HostBuffer buffer;
    LogCapture log;
    const FFD_RESULT result = c.which == Which::kName
                                  ? driver.FFDGetFileName(buffer.chars(), c.size)
                                  : driver.FFDGetFilePath(buffer.chars(), c.size);
    EXPECT_EQ(result, c.expected);

    const std::string text = c.text;
    const std::string op = c.which == Which::kName ? "FFDGetFileName" : "FFDGetFilePath";
    // The buffer's address is not known beforehand, so it is copied from the captured line into
    // the expected one and its form is checked separately at the end. at() throws if fewer than
    // two lines were logged, where [] would read out of bounds.
    Lines expected = {"ENTER -----FFDBaseClass::" + op + "(..)",
                      "PARAM lpffdBuffer=" + log.Lines().at(1).value,
                      "PARAM ffdBufferSize=" + std::to_string(c.size),
                      "VALUE dwLen=" + std::to_string(text.size())};
    if (c.expected == FFD_NOERROR) {
        // The compared length includes the terminator: a copy made without it would leave 0xA5 at
        // text.size() and fail.
        EXPECT_EQ(std::memcmp(buffer.bytes.data(), text.c_str(), text.size() + 1), 0);
        EXPECT_EQ(buffer.bytes[text.size() + 1], kFill);  // not one byte more
        expected.push_back("VALUE lpffdBuffer=" + text);
    } else {
        // A refusal must leave neither a shortened text nor a lone NUL behind. The dwLen line is
        // expected on both paths, so it has to be logged before the size is judged.
        EXPECT_TRUE(buffer.Untouched());
        expected.push_back("ERROR 15 FFD_BUFFER_OVERFLOW");
    }
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(log.Lines().at(1).value.rfind("0x", 0), 0u);  // the buffer's address
}

// An empty text still needs one byte for its NUL: size 1 succeeds and size 0 overflows.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameAndPath,
    ::testing::Values(
        TextCase{"name_fits", Which::kName, "dict.wm", 8, FFD_NOERROR},
        TextCase{"name_no_room_for_nul", Which::kName, "dict.wm", 7, FFD_BUFFER_OVERFLOW},
        TextCase{"name_size_zero", Which::kName, "dict.wm", 0, FFD_BUFFER_OVERFLOW},
        TextCase{"empty_name_size_one", Which::kName, "", 1, FFD_NOERROR},
        TextCase{"empty_name_size_zero", Which::kName, "", 0, FFD_BUFFER_OVERFLOW},
        TextCase{"path_fits", Which::kPath, "/a/b/c/", 8, FFD_NOERROR},
        TextCase{"path_no_room_for_nul", Which::kPath, "/a/b/c/", 7, FFD_BUFFER_OVERFLOW},
        TextCase{"path_size_zero", Which::kPath, "/a/b/c/", 0, FFD_BUFFER_OVERFLOW},
        TextCase{"empty_path_size_one", Which::kPath, "", 1, FFD_NOERROR},
        TextCase{"empty_path_size_zero", Which::kPath, "", 0, FFD_BUFFER_OVERFLOW}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Format description -------------------------------------------------------------------

#pragma pack(push, 1)
struct WfxWithExtra {
    // Packing to one byte lets the extra bytes follow the 18 of the fixed part without a gap,
    // where a copy of 18 + cbSize bytes looks for them.
    WAVEFORMATEX wfx;
    unsigned char extra[2];
};
#pragma pack(pop)

struct WfxCase {
    const char* name;
    bool published;
    // Number of bytes after the fixed part, so the driver needs 18 + cbSize: 18 for plain PCM, 20
    // with the two extra bytes.
    WORD cbSize;
    FFD_DWORD size;
    FFD_RESULT expected;
};

class GetWfx : public ::testing::TestWithParam<WfxCase> {};

TEST_P(GetWfx, FitsExactlyItsSize) {
    const WfxCase& c = GetParam();
    WfxWithExtra source{};
    source.wfx = {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, c.cbSize};
    source.extra[0] = 0x11;
    source.extra[1] = 0x22;
    TestDriver driver;
    if (c.published) {
        // The driver is given the address of a local; source is declared before driver and so
        // outlives it.
        driver.SetWfx(&source.wfx);
    }
    HostBuffer buffer;
    LogCapture log;
    EXPECT_EQ(driver.FFDGetWfx(As<WAVEFORMATEX>(buffer), c.size), c.expected);

    Lines expected = {"ENTER -----FFDBaseClass::FFDGetWfx(..)",
                      "PARAM lpWfx=" + log.Lines().at(1).value,
                      "PARAM ffdBufferSize=" + std::to_string(c.size)};
    const size_t need = sizeof(WAVEFORMATEX) + c.cbSize;
    if (c.expected == FFD_NOERROR) {
        EXPECT_EQ(std::memcmp(buffer.bytes.data(), &source, need), 0);
        EXPECT_EQ(buffer.bytes[need], kFill);
        expected.push_back("VALUE lpWfx -> wFormatTag=1");
    } else {
        EXPECT_TRUE(buffer.Untouched());
        // Code 32 means that no format was set, 15 that the room is too small. Without a format,
        // sizes 0, 18 and 64 must give 32 alike, so the missing format has to be noticed before
        // the size is compared.
        expected.push_back(c.expected == FFD_INTERNAL_ERROR ? "ERROR 32 FFD_INTERNAL_ERROR"
                                                            : "ERROR 15 FFD_BUFFER_OVERFLOW");
    }
    EXPECT_EQ(log.Texts(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetWfx,
    ::testing::Values(WfxCase{"pcm_exact", true, 0, 18, FFD_NOERROR},
                      WfxCase{"pcm_larger", true, 0, 64, FFD_NOERROR},
                      WfxCase{"pcm_one_short", true, 0, 17, FFD_BUFFER_OVERFLOW},
                      WfxCase{"extra_exact", true, 2, 20, FFD_NOERROR},
                      WfxCase{"extra_one_short", true, 2, 19, FFD_BUFFER_OVERFLOW},
                      WfxCase{"extra_fixed_part_only", true, 2, 18, FFD_BUFFER_OVERFLOW},
                      WfxCase{"none_size_zero", false, 0, 0, FFD_INTERNAL_ERROR},
                      WfxCase{"none_size_exact", false, 0, 18, FFD_INTERNAL_ERROR},
                      WfxCase{"none_size_large", false, 0, 64, FFD_INTERNAL_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetWfxNeed, LargestExtraDoesNotOverflow) {
    // cbSize 0xFFFF needs 65553 bytes; a 16-bit sum would wrap to 17 and copy.
    WfxWithExtra source{};
    // source holds two extra bytes while claiming 65535, so the call must refuse on the sum 18 +
    // 65535 before it reads them. The wrapped 17 would pass against the 64 offered below.
    source.wfx.cbSize = 0xFFFF;
    TestDriver driver;
    driver.SetWfx(&source.wfx);
    HostBuffer buffer;
    EXPECT_EQ(driver.FFDGetWfx(As<WAVEFORMATEX>(buffer), 64), FFD_BUFFER_OVERFLOW);
    EXPECT_TRUE(buffer.Untouched());
}

// ---- Sound-data length and the setters -------------------------------------------------------

TEST(SoundDataLength, ReportsTheMember) {
    // Length 0 is left unset, so that round also shows the constructor's value reaching the query.
    // 0xFFFFFFFF must be logged as 4294967295, where a signed conversion would print -1.
    for (const FFD_DWORD length : {0u, 1234u, 0xFFFFFFFFu}) {
        TestDriver driver;
        if (length != 0) {
            driver.SetDataLength(length);
        }
        // 7 is none of the three lengths, so a query that failed to write its result is noticed
        // even in the zero round.
        FFD_DWORD out = 7;
        LogCapture log;
        EXPECT_EQ(driver.FFDGetSoundDataLength(&out), FFD_NOERROR);
        EXPECT_EQ(out, length);
        EXPECT_EQ(log.Texts(), (Lines{"ENTER -----FFDBaseClass::FFDGetSoundDataLength(.)",
                                      "PARAM lpffdSoundDataLength=" + log.Lines().at(1).value,
                                      "VALUE *lpffdSoundDataLength=" + std::to_string(length)}));
    }
}

TEST(Setters, DiskspaceWarningIsStoredUnchanged) {
    for (const FFD_DWORD value : {300u, 0xFFFFFFFFu}) {
        TestDriver driver;
        LogCapture log;
        EXPECT_EQ(driver.FFDSetDiskspaceWarningTime(value), FFD_NOERROR);
        EXPECT_EQ(driver.DiskspaceWarning(), value);
        EXPECT_EQ(log.Texts(), (Lines{"ENTER -----FFDBaseClass::FFDSetDiskspaceWarningTime(.)",
                                      "PARAM ffdWarningUnit=" + std::to_string(value),
                                      "VALUE m_dwDiskspaceWarningBytes=" + std::to_string(value)}));
    }
}

TEST(Setters, CallbackAddressSetsOnlyItsField) {
    TestDriver driver;
    // The old dwCallback has its upper half set and its lower half clear: a store of 32 bits would
    // leave 0xFFFFFFFF00001234. The other three fields hold different values, so one that is
    // overwritten or swapped is noticed.
    driver.SetCallbackParams({0x1111222233334444ull, 0xFFFFFFFF00000000ull, 0x55, 0x66});
    LogCapture log;
    EXPECT_EQ(driver.FFDSetCallbackAddress(0x1234), FFD_NOERROR);
    const FFD_CALLBACK_PARAMS& p = driver.CallbackParams();
    EXPECT_EQ(p.dwCallback, 0x1234u);  // upper 32 bits cleared
    EXPECT_EQ(p.hDriver, 0x1111222233334444ull);
    EXPECT_EQ(p.dwExtra, 0x55u);
    EXPECT_EQ(p.qwExtra, 0x66u);
    EXPECT_EQ(log.Texts(), (Lines{"ENTER -----FFDBaseClass::FFDSetCallbackAddress(.)",
                                  "VALUE m_ffdCallbackParams.dwCallback=4660"}));
}

// ---- Null pointers that would be written through --------------------------------------------

struct NullCase {
    const char* name;
    std::function<FFD_RESULT(TestDriver&)> call;
    // The complete expected log, in order. Addresses can be written out here, because a null
    // pointer is logged as 0x0.
    Lines lines;
};

class NullPointers : public ::testing::TestWithParam<NullCase> {};

// Name, path and format are set and the sizes offered are sufficient, which leaves the null
// pointer as the one reason to refuse.
TEST_P(NullPointers, AreRefusedBeforeAnyWrite) {
    const NullCase& c = GetParam();
    TestDriver driver;
    driver.SetFilename("dict.wma");
    driver.SetFilepath("/rec/");
    static WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    driver.SetWfx(&wfx);
    LogCapture log;
    EXPECT_EQ(c.call(driver), FFD_INVALID_PARAMETER);
    EXPECT_EQ(log.Texts(), c.lines);
}

// dwLen is 8 for "dict.wma" and 5 for "/rec/". Both queries log it before they refuse the pointer,
// so moving the null check to the front of the method would break these logs.
INSTANTIATE_TEST_SUITE_P(
    Cases, NullPointers,
    ::testing::Values(NullCase{"file_name",
                               [](TestDriver& d) { return d.FFDGetFileName(nullptr, 64); },
                               {"ENTER -----FFDBaseClass::FFDGetFileName(..)",
                                "PARAM lpffdBuffer=0x0", "PARAM ffdBufferSize=64", "VALUE dwLen=8",
                                "ERROR 25 lpffdBuffer is NULL -> FFD_INVALID_PARAMETER"}},
                      NullCase{"file_path",
                               [](TestDriver& d) { return d.FFDGetFilePath(nullptr, 64); },
                               {"ENTER -----FFDBaseClass::FFDGetFilePath(..)",
                                "PARAM lpffdBuffer=0x0", "PARAM ffdBufferSize=64", "VALUE dwLen=5",
                                "ERROR 25 lpffdBuffer is NULL -> FFD_INVALID_PARAMETER"}},
                      NullCase{"wfx",
                               [](TestDriver& d) { return d.FFDGetWfx(nullptr, 64); },
                               {"ENTER -----FFDBaseClass::FFDGetWfx(..)", "PARAM lpWfx=0x0",
                                "PARAM ffdBufferSize=64",
                                "ERROR 25 lpWfx is NULL -> FFD_INVALID_PARAMETER"}},
                      NullCase{"sound_data_length",
                               [](TestDriver& d) { return d.FFDGetSoundDataLength(nullptr); },
                               {"ENTER -----FFDBaseClass::FFDGetSoundDataLength(.)",
                                "PARAM lpffdSoundDataLength=0x0",
                                "ERROR 25 lpffdSoundDataLength is NULL -> FFD_INVALID_PARAMETER"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A null buffer that is too small anyway: nothing would be written, so the answer and the log
// are those of any buffer that is too small.
class NullTooSmall : public ::testing::TestWithParam<NullCase> {};

// Together with NullPointers this fixes the order of the checks: size first, then pointer. Null
// with enough room gives FFD_INVALID_PARAMETER, null with too little gives FFD_BUFFER_OVERFLOW.
TEST_P(NullTooSmall, IsTheOrdinaryOverflow) {
    const NullCase& c = GetParam();
    TestDriver driver;
    driver.SetFilename("dict.wma");
    driver.SetFilepath("/rec/");
    static WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    driver.SetWfx(&wfx);
    LogCapture log;
    EXPECT_EQ(c.call(driver), FFD_BUFFER_OVERFLOW);
    EXPECT_EQ(log.Texts(), c.lines);
}

// Besides size 0, the sizes sit one below the need: 8 against 9 for "dict.wma", 5 against 6 for
// "/rec/", and 17 against 18 for the format.
INSTANTIATE_TEST_SUITE_P(
    Cases, NullTooSmall,
    ::testing::Values(
        NullCase{"file_name_size_0",
                 [](TestDriver& d) { return d.FFDGetFileName(nullptr, 0); },
                 {"ENTER -----FFDBaseClass::FFDGetFileName(..)", "PARAM lpffdBuffer=0x0",
                  "PARAM ffdBufferSize=0", "VALUE dwLen=8", "ERROR 15 FFD_BUFFER_OVERFLOW"}},
        // Room for the name but not its NUL.
        NullCase{"file_name_size_of_the_name",
                 [](TestDriver& d) { return d.FFDGetFileName(nullptr, 8); },
                 {"ENTER -----FFDBaseClass::FFDGetFileName(..)", "PARAM lpffdBuffer=0x0",
                  "PARAM ffdBufferSize=8", "VALUE dwLen=8", "ERROR 15 FFD_BUFFER_OVERFLOW"}},
        NullCase{"file_path_size_of_the_path",
                 [](TestDriver& d) { return d.FFDGetFilePath(nullptr, 5); },
                 {"ENTER -----FFDBaseClass::FFDGetFilePath(..)", "PARAM lpffdBuffer=0x0",
                  "PARAM ffdBufferSize=5", "VALUE dwLen=5", "ERROR 15 FFD_BUFFER_OVERFLOW"}},
        NullCase{"wfx_size_0",
                 [](TestDriver& d) { return d.FFDGetWfx(nullptr, 0); },
                 {"ENTER -----FFDBaseClass::FFDGetWfx(..)", "PARAM lpWfx=0x0",
                  "PARAM ffdBufferSize=0", "ERROR 15 FFD_BUFFER_OVERFLOW"}},
        NullCase{"wfx_one_byte_short",
                 [](TestDriver& d) { return d.FFDGetWfx(nullptr, 17); },
                 {"ENTER -----FFDBaseClass::FFDGetWfx(..)", "PARAM lpWfx=0x0",
                  "PARAM ffdBufferSize=17", "ERROR 15 FFD_BUFFER_OVERFLOW"}}),
    [](const auto& info) { return std::string(info.param.name); });

// No format is set, and that is reported although the pointer is null too. FFDGetWfx therefore has
// to check the format first, then the size, then the pointer.
TEST(NullPointers, NoFormatStillAnswersInternalError) {
    TestDriver driver;
    EXPECT_EQ(driver.FFDGetWfx(nullptr, 64), FFD_INTERNAL_ERROR);
}

}  // namespace
}  // namespace vivuruv::test
