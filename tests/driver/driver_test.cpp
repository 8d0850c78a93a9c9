// The library entry, the table, the registry and the entries, called in-process: DllMain
// directly, then every entry through FFD_Function_Table as a host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/MAIN.h"
#include "platform/com.h"
#include "support/LogCapture.h"
#include "support/fixtures.h"
#include "vivuruv_version.h"
#include "wma/CVuvodo.h"

// C linkage lets this name link to a definition compiled as C, which is how the attach test gets a
// C compiler's count of the slots.
extern "C" int ffd_c_slot_count(void);

// ---- Allocation failure on demand -----------------------------------------------------------
// Replaces the global allocator for this test program only, so that one chosen allocation can
// fail the way exhausted memory does.
namespace {
// Holds the exact byte size of the allocation that is to fail; 0 means that nothing is armed. It
// is atomic because any thread of the program may be allocating while a test arms it.
std::atomic<size_t> g_failNextAllocationOfSize{0};
}

// GCC takes the malloc/free pair inside a replaced allocator for a mismatch with new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // A failed compare_exchange_strong writes the current value into its first argument. A copy is
    // handed over so that size still holds the request when malloc is called below.
    size_t armed = size;
    // Comparing and disarming are one step, so a single request fails: with 64 armed, the first
    // 64-byte request throws and the next one succeeds. The test for 0 is needed because a
    // zero-byte request would otherwise match the disarmed state and throw.
    if (size != 0 && g_failNextAllocationOfSize.compare_exchange_strong(armed, 0)) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // has to return a non-null pointer for a zero-byte request. One byte is requested instead.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Has to be replaced together with operator new, because the memory comes from malloc and must go
// back through free. A null pointer is fine, since free ignores it.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this sized form when it knows the object's size. It must release memory
// the same way as the form above; free needs no size.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using vivuruv::test::LogCapture;
using vivuruv::test::LogLine;

// What a test compares of a line: module, kind, code and text (values are the service's
// formatting and are checked only where they carry meaning).
using LineKey = std::tuple<std::string, RuzivuzKind, uint32_t, std::string>;

// Drops the value, so lines that differ only in a formatted value, such as a pointer that changes
// from run to run, compare equal.
LineKey Key(const LogLine& line) {
    return {line.module, line.kind, line.code, line.text};
}
std::vector<LineKey> Keys(const std::vector<LogLine>& lines) {
    std::vector<LineKey> keys;
    std::transform(lines.begin(), lines.end(), std::back_inserter(keys), Key);
    return keys;
}
// Keeps the order of the lines. Tests use it to compare the driver's own errors exactly while
// other modules may have logged errors of their own.
std::vector<LogLine> OfModule(const std::vector<LogLine>& lines, const std::string& module) {
    std::vector<LogLine> selected;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(selected),
                 [&](const LogLine& line) { return line.module == module; });
    return selected;
}

// The code is part of the key, so this matches only a line logged with code 0. The module is a
// parameter here because some tests also look for lines that the base class or the media platform
// logged on entry.
LineKey Enter(std::string text, std::string module = "VIVURUV.DLL") {
    return {std::move(module), RUZIVUZ_ENTER, 0, std::move(text)};
}
LineKey Param(std::string name) {
    return {"VIVURUV.DLL", RUZIVUZ_PARAM, 0, std::move(name)};
}
LineKey Value(std::string name) {
    return {"VIVURUV.DLL", RUZIVUZ_VALUE, 0, std::move(name)};
}
LineKey Info(std::string text) {
    return {"VIVURUV.DLL", RUZIVUZ_INFO, 0, std::move(text)};
}
// The one helper with a free code: it is the FFD result in some lines and the low 32 bits of a
// handle in the lookup's line.
LineKey Error(uint32_t code, std::string text) {
    return {"VIVURUV.DLL", RUZIVUZ_ERROR, code, std::move(text)};
}

// True when `wanted` appears in `lines` in this order, other lines between allowed.
bool InOrder(const std::vector<LineKey>& lines, const std::vector<LineKey>& wanted) {
    auto at = lines.begin();
    for (const auto& key : wanted) {
        // The search goes on from the last match and not from the start, which is what enforces
        // the order.
        at = std::find(at, lines.end(), key);
        if (at == lines.end()) {
            return false;
        }
        // Steps past the match so that one line cannot serve two wanted keys: {A, A} needs two A
        // lines. An empty wanted list is found in any log.
        ++at;
    }
    return true;
}

// The table stores untyped FFD_PROC pointers, so the compiler cannot check that Pfn belongs to the
// slot; callers have to name the matching pair. Calling the result needs a table that an attach
// has filled.
template <typename Pfn>
Pfn Slot(int slot) {
    return reinterpret_cast<Pfn>(FFD_Function_Table[slot]);
}

// The table is global and keeps its entries from one test to the next. Tests that check what an
// attach writes empty it first, or old entries would pass for new ones.
void ClearTable() {
    std::fill(std::begin(FFD_Function_Table), std::end(FFD_Function_Table), nullptr);
}

// One small recording for the tests that need a real handle, made once per program.
const std::filesystem::path& Recording() {
    // Static, so the directory object lives as long as the program and the file stays usable for
    // every later test.
    static vivuruv::test::TempDir dir;
    static std::filesystem::path file;
    // The path is empty only until the first successful call, so the encoding runs on first use
    // and later calls return the same file.
    if (file.empty()) {
        file = vivuruv::test::MakeEncodedFile(dir, vivuruv::test::EncodeSpec{});
    }
    return file;
}

// Opens through the table as a host does. lpffdError is passed on unchanged and may be null, which
// one test relies on; a returned handle belongs to the caller, who closes it through the Close
// slot.
FFD_HANDLE Open(const std::filesystem::path& file, FFD_RESULT* lpffdError,
                FFD_DWORD ffdCreation = FFD_OPEN_EXISTING) {
    // The braces set every field to zero, so only hDriver differs from an empty parameter block.
    FFD_CALLBACK_PARAMS callbackParams{};
    callbackParams.hDriver = 1;
    return Slot<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile)(
        file.c_str(), FFD_ACCESS_READ, ffdCreation, nullptr, callbackParams, lpffdError, nullptr);
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fills the function table that Slot() reads. ASSERT makes a refused attach fatal, and
        // googletest then skips the test body, which would otherwise call through null pointers.
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
        // Drops the lines of the attach, so a test can compare the log from its first line on.
        log_.Clear();
    }
    // Made anew for each test, since googletest builds a new fixture object every time, and
    // already capturing when SetUp attaches.
    LogCapture log_;
};

// ---- Library entry --------------------------------------------------------------------------

TEST(DllMainTest, AttachFillsEverySlotButSlot22WithItsEntry) {
    // With the table emptied, an entry found below can only come from this attach.
    ClearTable();
    LogCapture log;
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);

    // Each slot holds the entry of its number, and each entry has its slot's type.
    const std::vector<std::pair<int, FFD_PROC>> expected = {
        {FFD_SLOT_GetCurrentPos,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetCurrentPos>(&FFDGetCurrentPos))},
        {FFD_SLOT_GetDictationFileSize,
         reinterpret_cast<FFD_PROC>(
             static_cast<FFD_PFN_GetDictationFileSize>(&FFDGetDictationFileSize))},
        {FFD_SLOT_GetGranularitySize,
         reinterpret_cast<FFD_PROC>(
             static_cast<FFD_PFN_GetGranularitySize>(&FFDGetGranularitySize))},
        {FFD_SLOT_GetAudioInfo,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetAudioInfo>(&FFDGetAudioInfo))},
        {FFD_SLOT_GetSizeOfData,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetSizeOfData>(&FFDGetSizeOfData))},
        {FFD_SLOT_GetFileName,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetFileName>(&FFDGetFileName))},
        {FFD_SLOT_GetFilePath,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetFilePath>(&FFDGetFilePath))},
        {FFD_SLOT_GetSoundDataLength,
         reinterpret_cast<FFD_PROC>(
             static_cast<FFD_PFN_GetSoundDataLength>(&FFDGetSoundDataLength))},
        {FFD_SLOT_SetDiskspaceWarningTime,
         reinterpret_cast<FFD_PROC>(
             static_cast<FFD_PFN_SetDiskspaceWarningTime>(&FFDSetDiskspaceWarningTime))},
        {FFD_SLOT_SetCallbackAddress,
         reinterpret_cast<FFD_PROC>(
             static_cast<FFD_PFN_SetCallbackAddress>(&FFDSetCallbackAddress))},
        {FFD_SLOT_AudioSeek,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_AudioSeek>(&FFDAudioSeek))},
        {FFD_SLOT_SaveAs, reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_SaveAs>(&FFDSaveAs))},
        {FFD_SLOT_Close, reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_Close>(&FFDClose))},
        {FFD_SLOT_CreateFile,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_CreateFile>(&FFDCreateFile))},
        {FFD_SLOT_ReadData,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_ReadData>(&FFDReadData))},
        {FFD_SLOT_WriteData,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_WriteData>(&FFDWriteData))},
        {FFD_SLOT_DeleteData,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_DeleteData>(&FFDDeleteData))},
        {FFD_SLOT_UndoLast,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_UndoLast>(&FFDUndoLast))},
        {FFD_SLOT_StoreActualFileStatus,
         reinterpret_cast<FFD_PROC>(
             static_cast<FFD_PFN_StoreActualFileStatus>(&FFDStoreActualFileStatus))},
        {FFD_SLOT_RestoreFileStatus,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_RestoreFileStatus>(&FFDRestoreFileStatus))},
        {FFD_SLOT_GetWfx, reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetWfx>(&FFDGetWfx))},
        {FFD_SLOT_GetDownloadLength,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetDownloadLength>(&FFDGetDownloadLength))},
        {FFD_SLOT_Unused22, nullptr},
        {FFD_SLOT_GetDSSEncrypted,
         reinterpret_cast<FFD_PROC>(static_cast<FFD_PFN_GetDSSEncrypted>(&FFDGetDSSEncrypted))},
    };
    // A slot added to the header but not to this list fails here instead of going untested.
    ASSERT_EQ(expected.size(), size_t{FFD_SLOT_COUNT});
    ASSERT_EQ(ffd_c_slot_count(), FFD_SLOT_COUNT);  // the C view of the header agrees
    for (const auto& [slot, proc] : expected) {
        // Slot 22 is in the list with a null pointer, so the loop also proves that it stays empty.
        EXPECT_EQ(FFD_Function_Table[slot], proc) << "slot " << slot;
    }

    // The media platform was started, and nothing failed on the way; the last line names the
    // version, so a log says which build wrote it.
    const auto keys = Keys(log.Lines());
    EXPECT_TRUE(
        InOrder(keys, {Enter("MediaFoundationOperations::Initialize", "VUVOVAZIRUZOD.DLL")}));
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), Info("VIVURUV version " VIVURUV_VERSION));
    // googletest evaluates the streamed part only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(log.Lines(RUZIVUZ_ERROR).empty()) << log.Lines(RUZIVUZ_ERROR).front();
}

TEST(DllMainTest, OtherNotificationsLogTheirLineAndLeaveTheTable) {
    // Fills the table first, so that the check for a remaining entry below has something to find.
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    struct Case {
        DWORD reason;
        std::vector<LineKey> lines;
    };
    // The lists are compared exactly, so the two thread notifications must log nothing at all.
    // Windows defines reasons 0 to 3; 4 is the first value past them and 0xFFFFFFFF the largest a
    // DWORD holds.
    const std::vector<Case> cases = {
        {DLL_THREAD_ATTACH, {}},
        {DLL_THREAD_DETACH, {}},
        {DLL_PROCESS_DETACH, {Info("VUVODO DllMain DLL_PROCESS_DETACH")}},
        {4, {Info("VUVODO DllMain Who knows?")}},
        {0xFFFFFFFFu, {Info("VUVODO DllMain Who knows?")}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the lines of one reason out of the next comparison.
        LogCapture log;
        EXPECT_EQ(DllMain(nullptr, c.reason, nullptr), TRUE) << "reason " << c.reason;
        EXPECT_EQ(Keys(log.Lines()), c.lines) << "reason " << c.reason;
        // Holds for the process detach too: the table is not emptied then. The CreateFile slot
        // stands for the whole table.
        EXPECT_NE(FFD_Function_Table[FFD_SLOT_CreateFile], nullptr) << "reason " << c.reason;
    }
}

// A host thread that already joined the multithreaded apartment cannot host the driver: the
// load is refused and the host finds no entry to call.
TEST(DllMainTest, AttachOnAThreadInTheMultithreadedApartmentIsRefused) {
    ClearTable();
    LogCapture log;
    // Both results start with the value the test does not expect, so a thread that never set them
    // could not pass.
    BOOL attached = TRUE;
    HRESULT joined = E_FAIL;
    // An apartment belongs to a thread. Joining on a thread of its own leaves the test thread's
    // apartment as it was for the tests that follow.
    std::thread loader([&] {
        joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        attached = DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        // Balances the CoInitializeEx above, before the thread ends.
        CoUninitialize();
    });
    // The join must come before joined and attached are read, as the other thread writes them
    // without a lock.
    loader.join();
    // S_OK means that this call was the one that joined the apartment; S_FALSE would mean that the
    // thread had been in it already.
    ASSERT_EQ(joined, S_OK);
    EXPECT_EQ(attached, FALSE);
    for (int slot = 0; slot < FFD_SLOT_COUNT; ++slot) {
        // ClearTable ran before the attach, so a non-null slot would mean that the refused attach
        // had still published an entry.
        EXPECT_EQ(FFD_Function_Table[slot], nullptr) << "slot " << slot;
    }
    EXPECT_EQ(Keys(log.Lines(RUZIVUZ_ERROR)),
              std::vector<LineKey>{Error(0, "CoInitialize failed")});
}

// ---- Handles the registry does not hold -----------------------------------------------------

struct HandleEntryCase {
    std::string name;
    // Written out in full for each case because the dots in the parentheses differ from entry to
    // entry: (.), (..) or (...).
    std::string enterText;
    std::vector<std::string> params;  // after "ffdHandle"
    // The text of the entry's own error line, which follows the one the registry lookup logs.
    std::string errorText;
    // Supplies all other arguments itself, so the test can run every entry with nothing but a
    // handle.
    std::function<FFD_RESULT(FFD_HANDLE)> call;
};

// Builds one case for each entry that takes a handle. The order does not matter to the test, which
// clears the log before every call.
std::vector<HandleEntryCase> HandleEntryCases() {
    // These arguments are static because the lambdas run after this function has returned. Static
    // locals also need no capture, so the lambdas can name them with empty brackets.
    static FFD_DWORD dw;
    static FFD_READ_STRUCT* plan;
    static FFD_READ_STRUCT readStruct;
    static char text[260];
    static FFD_AUDIO_INFO audioInfo;
    static WAVEFORMATEX wfx;
    // Shared by all cases but FFDClose, which logs the shorter text "FFD_INVALID_HANDLE".
    const std::string by = "FFD_INVALID_HANDLE from VUVODO_get_crynwma_object()";
    return {
        {"FFDGetCurrentPos",
         "-----FFDGetCurrentPos(..)",
         {},
         by,
         [](FFD_HANDLE h) { return Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(h, &dw); }},
        {"FFDGetDictationFileSize",
         "-----FFDGetDictationFileSize(..)",
         {},
         by,
         [](FFD_HANDLE h) {
             // The output pointer is passed but not listed in params, as the entry does not log
             // it. The whole log is compared, so an entry that began to log it would fail the
             // test.
             return Slot<FFD_PFN_GetDictationFileSize>(FFD_SLOT_GetDictationFileSize)(h, &dw);
         }},
        {"FFDGetGranularitySize",
         "-----FFDGetGranularitySize(..)",
         {"lpffdGranuInfo"},
         by,
         [](FFD_HANDLE h) {
             // Passes null for the result on purpose: the answer must still be the invalid handle,
             // with the pointer logged but not written through.
             return Slot<FFD_PFN_GetGranularitySize>(FFD_SLOT_GetGranularitySize)(h, nullptr);
         }},
        {"FFDGetAudioInfo",
         "-----FFDGetAudioInfo(...)",
         {"lpAudioInfo", "ffdBufferSize"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo)(h, &audioInfo,
                                                                      sizeof audioInfo);
         }},
        {"FFDGetSizeOfData",
         "-----FFDGetSizeOfData(..)",
         {"ffdLength"},
         by,
         [](FFD_HANDLE h) {
             // Of the two arguments after the handle only the length is expected in the log, not
             // the address of plan.
             return Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(h, 4096, &plan);
         }},
        {"FFDGetFileName",
         "-----FFDGetFileName(...)",
         {"lpffdBuffer", "ffdBufferSize"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_GetFileName>(FFD_SLOT_GetFileName)(h, text, sizeof text);
         }},
        {"FFDGetFilePath",
         "-----FFDGetFilePath(...)",
         {"lpffdBuffer", "ffdBufferSize"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_GetFilePath>(FFD_SLOT_GetFilePath)(h, text, sizeof text);
         }},
        {"FFDGetSoundDataLength",
         "-----FFDGetSoundDataLength(..)",
         {"lpffdSoundDataLength"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_GetSoundDataLength>(FFD_SLOT_GetSoundDataLength)(h, &dw);
         }},
        {"FFDSetDiskspaceWarningTime",
         "-----FFDSetDiskspaceWarningTime(..)",
         {"ffdWarningUnit"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_SetDiskspaceWarningTime>(FFD_SLOT_SetDiskspaceWarningTime)(h, 10);
         }},
        {"FFDSetCallbackAddress",
         "-----FFDSetCallbackAddress(..)",
         {"ffdCallbackAddress"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_SetCallbackAddress>(FFD_SLOT_SetCallbackAddress)(h, 0xDEADBEEF);
         }},
        {"FFDAudioSeek",
         "-----FFDAudioSeek(...)",
         {"ffdSeekPos"},
         by,
         [](FFD_HANDLE h) { return Slot<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(h, 100, &dw); }},
        {"FFDSaveAs",
         "-----FFDSaveAs(..)",
         {"lpNewName"},
         by,
         [](FFD_HANDLE h) { return Slot<FFD_PFN_SaveAs>(FFD_SLOT_SaveAs)(h, "copy.wma"); }},
        {"FFDReadData",
         "-----FFDReadData(...)",
         {"lpcffdReadHandle", "lpffdBuffer", "ffdBufferSize"},
         by,
         [](FFD_HANDLE h) {
             // The call passes the size before the buffer, while params lists the buffer first:
             // the log order is not the argument order.
             return Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(h, &readStruct, sizeof text, text);
         }},
        {"FFDWriteData",
         "-----FFDWriteData(...)",
         {"ffdMethod", "ffdBufferSize", "lpffdBuffer"},
         by,
         [](FFD_HANDLE h) {
             // Here the logged order does follow the call: method, size, buffer.
             return Slot<FFD_PFN_WriteData>(FFD_SLOT_WriteData)(h, 1, sizeof text, text);
         }},
        {"FFDDeleteData",
         "-----FFDDeleteData(..)",
         {"ffdLength"},
         by,
         [](FFD_HANDLE h) { return Slot<FFD_PFN_DeleteData>(FFD_SLOT_DeleteData)(h, 2); }},
        {"FFDUndoLast",
         "-----FFDUndoLast(.)",
         {},
         by,
         [](FFD_HANDLE h) { return Slot<FFD_PFN_UndoLast>(FFD_SLOT_UndoLast)(h); }},
        {"FFDStoreActualFileStatus",
         "-----FFDStoreActualFileStatus(.)",
         {},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_StoreActualFileStatus>(FFD_SLOT_StoreActualFileStatus)(h);
         }},
        {"FFDRestoreFileStatus",
         "-----FFDRestoreFileStatus(.)",
         {},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_RestoreFileStatus>(FFD_SLOT_RestoreFileStatus)(h);
         }},
        {"FFDGetWfx",
         "-----FFDGetWfx(...)",
         {},
         by,
         [](FFD_HANDLE h) { return Slot<FFD_PFN_GetWfx>(FFD_SLOT_GetWfx)(h, &wfx, sizeof wfx); }},
        {"FFDGetDownloadLength",
         "-----FFDGetDownloadLength(..)",
         {"lpffdDownloadLen"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_GetDownloadLength>(FFD_SLOT_GetDownloadLength)(h, &dw);
         }},
        {"FFDGetDSSEncrypted",
         "-----FFDGetDSSEncrypted(..)",
         {"lpffdBool"},
         by,
         [](FFD_HANDLE h) {
             return Slot<FFD_PFN_GetDSSEncrypted>(FFD_SLOT_GetDSSEncrypted)(h, &dw);
         }},
        {"FFDClose",
         "-----FFDClose(.)",
         {},
         "FFD_INVALID_HANDLE",
         [](FFD_HANDLE h) { return Slot<FFD_PFN_Close>(FFD_SLOT_Close)(h); }},
    };
}

TEST_F(DriverTest, EveryEntryRefusesAHandleNotInTheRegistry) {
    // Null, and a value whose high half must not reach the lookup's code.
    const std::vector<std::pair<FFD_HANDLE, uint32_t>> handles = {
        {nullptr, 0},
        {reinterpret_cast<FFD_HANDLE>(uintptr_t{0x1234'5678'9ABCull}), 0x5678'9ABCu},
    };
    // Other tests share the registry, so the count is compared with its value before the calls and
    // not with zero.
    const size_t registered = SoundfileList.size();
    const auto cases = HandleEntryCases();
    // There are 24 slots. Slot 22 is unused and FFDCreateFile makes a handle instead of taking
    // one, which leaves 22 entries.
    ASSERT_EQ(cases.size(), 22u);
    for (const auto& c : cases) {
        for (const auto& [handle, lowBits] : handles) {
            log_.Clear();
            EXPECT_EQ(c.call(handle), FFD_INVALID_HANDLE) << c.name;
            // The expected log is built in call order: the entry's own line, its arguments with
            // the handle first, then the lookup's line and error, and last the entry's error.
            std::vector<LineKey> expected = {Enter(c.enterText), Param("ffdHandle")};
            for (const auto& name : c.params) {
                expected.push_back(Param(name));
            }
            expected.push_back(Enter("-----VUVODO_get_crynwma_object(.)"));
            // The lookup logs the handle as a 32-bit code: 0x123456789ABC appears as 0x56789ABC,
            // the null handle as 0.
            expected.push_back(Error(lowBits, " not found in SoundfileList"));
            expected.push_back(Error(2, c.errorText));
            // An exact comparison, so a line too many fails just as a missing one does.
            EXPECT_EQ(Keys(log_.Lines()), expected) << c.name << " with handle " << handle;
        }
    }
    EXPECT_EQ(SoundfileList.size(), registered);
}

// Each value reaches the log at the width its format reads: a 32-bit value logged with "%p"
// is widened to a pointer, "%ld" reads 32 signed bits and "%lu" 32 unsigned ones.
TEST_F(DriverTest, ArgumentsAreLoggedAtTheWidthOfTheirFormat) {
    // The handle is not registered, so the calls below are refused. That is enough here, because
    // the entries log their arguments before they look the handle up.
    FFD_HANDLE handle = reinterpret_cast<FFD_HANDLE>(uintptr_t{0xDEADBEEF});
    // Returns the value of the first PARAM line with this name, so the log has to be cleared
    // between calls that share a name.
    auto valueOf = [&](const std::string& name) {
        for (const auto& line : log_.Lines(RUZIVUZ_PARAM)) {
            if (line.text == name) {
                return line.value;
            }
        }
        // A text that no number formats to, so a missing line shows up as a mismatch with the
        // expected "-1" or "4294967295".
        return std::string("(not logged)");
    };
    Slot<FFD_PFN_SetCallbackAddress>(FFD_SLOT_SetCallbackAddress)(handle, 0xDEADBEEF);
    // The same number is passed once as a pointer and once as a 32-bit value; both must come out
    // as the same text.
    EXPECT_EQ(valueOf("ffdCallbackAddress"), valueOf("ffdHandle"));
    log_.Clear();
    FFD_AUDIO_INFO info{};
    Slot<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo)(handle, &info, 0xFFFFFFFF);
    // 0xFFFFFFFF read as 32 signed bits is -1. Read at 64 bits it would come out as 4294967295.
    EXPECT_EQ(valueOf("ffdBufferSize"), "-1");
    log_.Clear();
    FFD_READ_STRUCT* plan = nullptr;
    Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle, 0xFFFFFFFF, &plan);
    // The same bits as above, but read as unsigned: 4294967295 is 2^32 - 1.
    EXPECT_EQ(valueOf("ffdLength"), "4294967295");
}

// ---- Real handles ---------------------------------------------------------------------------

TEST_F(DriverTest, SaveAsAnswersSuccessAndLogsNoError) {
    VIVURUV_REQUIRE_FFMPEG();
    // Starts as an error, so the message of a failed open never shows a success code that nobody
    // set.
    FFD_RESULT ffdError = FFD_INTERNAL_ERROR;
    FFD_HANDLE handle = Open(Recording(), &ffdError);
    ASSERT_NE(handle, nullptr) << ffdError;
    // Leaves only the lines of the SaveAs call for the check on errors.
    log_.Clear();
    EXPECT_EQ(Slot<FFD_PFN_SaveAs>(FFD_SLOT_SaveAs)(handle, "elsewhere.wma"), FFD_NOERROR);
    EXPECT_TRUE(log_.Lines(RUZIVUZ_ERROR).empty());
    // Each test closes what it opened, since the registry outlives the test.
    EXPECT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle), FFD_NOERROR);
}

TEST_F(DriverTest, CreatingANewFileIsRefusedAndTheObjectDestroyed) {
    // Compared after the refused call, to show that the object made for it did not stay
    // registered.
    const size_t registered = SoundfileList.size();
    FFD_RESULT ffdError = FFD_NOERROR;
    EXPECT_EQ(Open("new.wma", &ffdError, FFD_CREATE_NEW), nullptr);
    EXPECT_EQ(ffdError, FFD_NOT_SUPPORTED);
    EXPECT_EQ(SoundfileList.size(), registered);

    const auto lines = log_.Lines();
    const auto keys = Keys(lines);
    const std::vector<LineKey> entryLines = {
        Enter("-----FFDCreateFile(...)"),
        Param("lpFileName"),
        Param("ffdDesiredAccess"),
        Param("ffdCreation"),
        Param("lpddiOpenInfo"),
        Param("ffdCallbackParams"),
        Param("lpffdError"),
        Param("pffdOpenInfoEx"),
    };
    // Guards the iterator arithmetic on the next line, which would run past the end of a shorter
    // log.
    ASSERT_GE(keys.size(), entryLines.size());
    // The entry's first eight lines must match one for one; what follows is checked only for its
    // order.
    EXPECT_EQ(std::vector<LineKey>(keys.begin(), keys.begin() + entryLines.size()), entryLines);
    // Follows the object through the call. The base class line comes first because C++ runs the
    // base constructor before the derived one, and the destructor line after the errors shows that
    // the refused object was destroyed.
    EXPECT_TRUE(
        InOrder(keys, {
                          Enter("-----FFDBaseClass::FFDBaseClass()", "REZIVUZUD"),
                          Enter("-----CVuvodo::CVuvodo(void)"),
                          Enter("-----CVuvodo::FFDCreateFile(...)"),
                          Enter("-----CVuvodo::check_creation_parameters(...)"),
                          Error(19, "FFD_NOT_SUPPORTED file creation"),
                          Error(19, "catched in FFDCreateFile()"),
                          Error(19, "returned by pVuvodo->FFDCreateFile(...) from *lpffdError"),
                          Enter("-----CVuvodo::~CVuvodo(void)"),
                      }));
    // InOrder would accept further errors in between; this exact list does not. Only the driver's
    // own module is compared.
    EXPECT_EQ(Keys(OfModule(log_.Lines(RUZIVUZ_ERROR), "VIVURUV.DLL")),
              (std::vector<LineKey>{
                  Error(19, "FFD_NOT_SUPPORTED file creation"),
                  Error(19, "catched in FFDCreateFile()"),
                  Error(19, "returned by pVuvodo->FFDCreateFile(...) from *lpffdError"),
              }));
    // The entry's last word is the null handle.
    EXPECT_EQ(keys.back(), Value("pVuvodo"));
}

TEST_F(DriverTest, CreateFileWithoutAnErrorArgumentOpensNothing) {
    VIVURUV_REQUIRE_FFMPEG();
    const size_t registered = SoundfileList.size();
    // With no place to report an error, the null handle is the host's only sign of failure,
    // although the file itself can be opened.
    EXPECT_EQ(Open(Recording(), nullptr), nullptr);
    EXPECT_EQ(SoundfileList.size(), registered);
    // Exactly one error line explains the refusal.
    EXPECT_EQ(log_.Lines(RUZIVUZ_ERROR).size(), 1u);
    // No driver object was even made.
    EXPECT_FALSE(InOrder(Keys(log_.Lines()), {Enter("-----CVuvodo::CVuvodo(void)")}));
}

TEST_F(DriverTest, TwoOpensOfOnePathAreIndependentAndACloseCountsOnce) {
    VIVURUV_REQUIRE_FFMPEG();
    // Both start as errors, so FFD_NOERROR on the first must have been written by the open.
    FFD_RESULT firstError = FFD_INTERNAL_ERROR;
    FFD_RESULT secondError = FFD_INTERNAL_ERROR;
    FFD_HANDLE first = Open(Recording(), &firstError);
    FFD_HANDLE second = Open(Recording(), &secondError);
    ASSERT_NE(first, nullptr) << firstError;
    ASSERT_NE(second, nullptr) << secondError;
    EXPECT_EQ(firstError, FFD_NOERROR);
    // The same path yields two handles, so the registry cannot be keyed by file.
    EXPECT_NE(first, second);

    // Closed while the second handle is still in use, to show that neither its object nor its file
    // goes with it.
    ASSERT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(first), FFD_NOERROR);

    // The other handle still reads.
    FFD_READ_STRUCT* plan = nullptr;
    // FFDGetSizeOfData comes first because it supplies the plan that FFDReadData takes.
    ASSERT_EQ(Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(second, 4096, &plan),
              FFD_NOERROR);
    ASSERT_NE(plan, nullptr);
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(second, plan, 4096, buffer.data()),
              FFD_NOERROR);
    FFD_DWORD position = 0;
    EXPECT_EQ(Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(second, &position), FFD_NOERROR);
    // A new handle starts at position 0, so one read of 4096 bytes ends at 4096.
    EXPECT_EQ(position, 4096u);

    log_.Clear();
    // Nothing has been opened since the first close, so no new object can have taken this address
    // and the handle must be unknown.
    EXPECT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(first), FFD_INVALID_HANDLE);
    EXPECT_EQ(Keys(log_.Lines(RUZIVUZ_ERROR)),
              (std::vector<LineKey>{
                  Error(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first)),
                        " not found in SoundfileList"),
                  Error(2, "FFD_INVALID_HANDLE"),
              }));
    EXPECT_EQ(Slot<FFD_PFN_Close>(FFD_SLOT_Close)(second), FFD_NOERROR);
}

// ---- No exception reaches the host ----------------------------------------------------------

// A driver object whose operations fail the way exhausted memory and foreign code do.
class ThrowingDriver : public FFDBaseClass {
  public:
    FFD_RESULT FFDReadData(const FFD_READ_STRUCT*, FFD_DWORD, void*) override {
        // Derived from std::exception, so a handler can log its what() text.
        throw std::bad_alloc();
    }
    // An int is no std::exception, so only a catch-all handler stops it, and the log can name it
    // only as an unknown exception.
    FFD_RESULT FFDGetCurrentPos(FFD_DWORD*) override { throw 42; }
    FFD_RESULT FFDSaveAs(FFD_HANDLE, const char*) override { return FFD_NOERROR; }
    FFD_RESULT FFDClose() override { return FFD_NOERROR; }
    FFD_RESULT FFDCreateFile(const char*, FFD_DWORD, FFD_DWORD, FFD_OPEN_INFO*, FFD_CALLBACK_PARAMS,
                             FFD_RESULT*, FFD_OPEN_INFO_EX*) override {
        return FFD_NOERROR;
    }
};

TEST_F(DriverTest, AnExceptionInAnOperationBecomesAnInternalError) {
    ThrowingDriver throwing;
    // Registers the object directly, without FFDCreateFile; its address then serves as the handle.
    SoundfileList.push_back(&throwing);
    // Removes the pointer again however the test ends. It is declared after throwing and therefore
    // destroyed before it, so the registry never points to a dead object.
    struct Unregister {
        FFDBaseClass* object;
        ~Unregister() { SoundfileList.remove(object); }
    } unregister{&throwing};
    log_.Clear();

    FFD_READ_STRUCT plan{};
    uint8_t buffer[16];
    // Starts as success, so the error checked below must have come from the entry.
    FFD_RESULT readResult = FFD_NOERROR;
    EXPECT_NO_THROW(readResult = Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(&throwing, &plan,
                                                                           sizeof buffer, buffer));
    EXPECT_EQ(readResult, FFD_INTERNAL_ERROR);

    FFD_DWORD position = 0;
    FFD_RESULT posResult = FFD_NOERROR;
    EXPECT_NO_THROW(posResult =
                        Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(&throwing, &position));
    EXPECT_EQ(posResult, FFD_INTERNAL_ERROR);

    // One line for each exception: the bad_alloc gives its what() text, the thrown int the fixed
    // words. Code 32 accompanies FFD_INTERNAL_ERROR in both.
    EXPECT_EQ(Keys(OfModule(log_.Lines(RUZIVUZ_ERROR), "VIVURUV.DLL")),
              (std::vector<LineKey>{
                  Error(32,
                        "exception (std::bad_alloc) caught in FFDReadData() -> "
                        "FFD_INTERNAL_ERROR"),
                  Error(32,
                        "exception (unknown exception) caught in FFDGetCurrentPos() -> "
                        "FFD_INTERNAL_ERROR"),
              }));
}

// Exhausted memory while the driver object is made, and while it opens its media file: no
// handle, FFD_INTERNAL_ERROR for the host, nothing registered, and an object already made is
// destroyed again.
TEST_F(DriverTest, NoMemoryDuringAnOpenOpensNothingAndKeepsNothing) {
    VIVURUV_REQUIRE_FFMPEG();
    // Made before anything is armed, so that encoding the file cannot use up the failure meant for
    // the open.
    const auto& file = Recording();
    struct Case {
        const char* allocation;
        size_t size;
        bool objectMade;
    };
    // An allocation is picked by its exact size, so these sizes must come from sizeof and follow
    // the types when they change. In the first case memory runs out before the constructor starts,
    // in the second when the object already exists.
    const Case cases[] = {
        {"the driver object", sizeof(CVuvodo), false},
        {"its media file", sizeof(MediaFoundationOperations::MFSourceFile), true},
    };
    for (const auto& c : cases) {
        log_.Clear();
        const size_t registered = SoundfileList.size();
        FFD_RESULT ffdError = FFD_NOERROR;
        FFD_HANDLE handle = nullptr;
        // Armed right before the call, since any allocation of this size would take the failure.
        g_failNextAllocationOfSize = c.size;
        EXPECT_NO_THROW(handle = Open(file, &ffdError)) << c.allocation;
        // Disarms if the open never asked for this size, so that the failure cannot hit a later
        // allocation.
        g_failNextAllocationOfSize = 0;
        EXPECT_EQ(handle, nullptr) << c.allocation;
        EXPECT_EQ(ffdError, FFD_INTERNAL_ERROR) << c.allocation;
        EXPECT_EQ(SoundfileList.size(), registered) << c.allocation;
        EXPECT_EQ(Keys(OfModule(log_.Lines(RUZIVUZ_ERROR), "VIVURUV.DLL")),
                  (std::vector<LineKey>{Error(32,
                                              "exception (std::bad_alloc) caught in "
                                              "FFDCreateFile() -> FFD_INTERNAL_ERROR")}))
            << c.allocation;
        const auto keys = Keys(log_.Lines());
        // The pair of constructor and destructor lines must be there exactly when the object was
        // made: absent in the first case, present in the second.
        EXPECT_EQ(InOrder(keys, {Enter("-----CVuvodo::CVuvodo(void)"),
                                 Enter("-----CVuvodo::~CVuvodo(void)")}),
                  c.objectMade)
            << c.allocation;
    }
}

// A handle that was found and then closed is refused, whichever thread closed it; the object
// that may take its address next is found.
TEST_F(DriverTest, AHandleFoundAndThenClosedIsRefused) {
    VIVURUV_REQUIRE_FFMPEG();
    const auto close = [](FFD_HANDLE handle) {
        return Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle);
    };
    const auto closeOnAnotherThread = [&](FFD_HANDLE handle) {
        FFD_RESULT ffdResult = FFD_INTERNAL_ERROR;
        // The temporary thread is joined in the same statement, so ffdResult is written before it
        // is returned and the reference to it cannot outlive this call.
        std::thread([&] { ffdResult = close(handle); }).join();
        return ffdResult;
    };
    const struct {
        const char* name;
        std::function<FFD_RESULT(FFD_HANDLE)> close;
    } cases[] = {{"closed on this thread", close},
                 {"closed on another thread", closeOnAnotherThread}};
    // Returns only the result code: the tests below ask whether the handle is found, not where it
    // stands.
    const auto position = [](FFD_HANDLE handle) {
        FFD_DWORD ffdPos = 0;
        return Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(handle, &ffdPos);
    };
    for (const auto& c : cases) {
        FFD_RESULT ffdError = FFD_INTERNAL_ERROR;
        FFD_HANDLE handle = Open(Recording(), &ffdError);
        ASSERT_NE(handle, nullptr) << c.name;
        EXPECT_EQ(position(handle), FFD_NOERROR) << c.name;
        // The handle is found twice before the close, so a lookup that remembers its last answer
        // would hold this one when the close comes.
        EXPECT_EQ(position(handle), FFD_NOERROR) << c.name;
        ASSERT_EQ(c.close(handle), FFD_NOERROR) << c.name;
        log_.Clear();
        EXPECT_EQ(position(handle), FFD_INVALID_HANDLE) << c.name;
        // Exactly one failed lookup after the clear, so the refusal came from the registry search
        // itself.
        EXPECT_EQ(log_.Count(RUZIVUZ_ERROR, " not found in SoundfileList"), 1) << c.name;
        FFD_HANDLE next = Open(Recording(), &ffdError);
        ASSERT_NE(next, nullptr) << c.name;
        // If the new object has the old address, the earlier refusal must not stick to it.
        EXPECT_EQ(position(next), FFD_NOERROR) << c.name;
        EXPECT_EQ(close(next), FFD_NOERROR) << c.name;
    }
}

// ---- Logging levels ---------------------------------------------------------------------------

// The lines of one host session traced to a file at a level, each without its time and thread
// (they differ from run to run) and without the service's own CONFIG lines (they name the
// level): "MODULE FILE:LINE KIND rest".
std::vector<std::string> SessionTracedAt(const std::string& level,
                                         const std::filesystem::path& absent) {
    // A directory for each call, so one session's trace file never mixes with another's.
    vivuruv::test::TempDir dir;
    const auto ini = dir / "trace.ini";
    const auto log = dir / "trace.log";
    std::ofstream(ini) << "[RUZIVUZ]\nOutput = " << log.string() << "\nLevel = " << level << "\n";
    // Set before the attach, so that the session's first lines already fall under this level; the
    // last argument replaces a value that is already set.
    setenv("RUZIVUZ_INI", ini.c_str(), 1);
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    FFD_RESULT ffdError = FFD_NOERROR;
    FFD_HANDLE handle = Open(Recording(), &ffdError);
    EXPECT_NE(handle, nullptr);
    // As large as the longest length asked for below, so each planned read fits.
    std::vector<uint8_t> buffer(6000);
    // Reads that split chunks, a refused plan, a seek, an unknown handle, a file that is not
    // there: lines of every kind, from all three modules.
    for (FFD_DWORD ffdLength : {6000u, 6000u, 3u, 512u}) {
        FFD_READ_STRUCT* plan = nullptr;
        // A length may be refused, and then there is no plan to read with; the refusal has still
        // left its lines in the trace.
        if (Slot<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData)(handle, ffdLength, &plan) ==
            FFD_NOERROR) {
            // Passes the size of the whole buffer, not the length that was planned: 6000 even when
            // the plan is for 512.
            EXPECT_EQ(Slot<FFD_PFN_ReadData>(FFD_SLOT_ReadData)(
                          handle, plan, static_cast<FFD_DWORD>(buffer.size()), buffer.data()),
                      FFD_NOERROR);
        }
    }
    FFD_DWORD ffdNewPos = 0;
    // The results of the seek and of the calls after it matter little here; they are made for the
    // lines they log.
    Slot<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek)(handle, 1001, &ffdNewPos);
    Slot<FFD_PFN_GetCurrentPos>(FFD_SLOT_GetCurrentPos)(nullptr, &ffdNewPos);
    Slot<FFD_PFN_Close>(FFD_SLOT_Close)(handle);
    EXPECT_EQ(Open(absent, &ffdError), nullptr);
    // Later tests must not be pointed at an INI in this call's directory.
    unsetenv("RUZIVUZ_INI");
    // Nothing is written any more once the INI cannot be read; what was buffered is written.
    LogConfigure("TEST", __FILE__, __LINE__, (dir / "absent.ini").c_str());

    std::vector<std::string> lines;
    // Opened only after the logging has been switched over, when the buffered lines are in the
    // file. If there is no file the loop reads nothing and the result is empty, as the "off" level
    // expects.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string date, time, thread, module, where, kind;
        // The fields are separated by blanks, and the kind is the sixth. Anything after it stays
        // unread here.
        fields >> date >> time >> thread >> module >> where >> kind;
        if (kind != "CONFIG") {
            // Cuts off everything before the module, so date, time and thread are gone. The search
            // starts at the combined length of date and time: with 10 and 12 characters it begins
            // at offset 22, past the date.
            lines.push_back(line.substr(line.find(module, date.size() + time.size())));
        }
    }
    return lines;
}

// Only the calls the service would not write are skipped: each level gives exactly the lines
// of its kinds that a full trace of the same session has, in the same order.
TEST(DriverLogLevelTest, EachLevelWritesTheTraceLinesOfItsKinds) {
    const vivuruv::test::TempDir dir;
    const auto absent = dir / "absent.wma";  // its path is in a line; the same for each level
    // One full session is the reference from which the expected lines of all other levels are
    // derived.
    const std::vector<std::string> trace = SessionTracedAt("trace", absent);
    // The lines have lost their first three fields, so the kind is now the third: module, place,
    // kind.
    const auto kindOf = [](const std::string& line) {
        std::istringstream fields(line);
        std::string module, where, kind;
        fields >> module >> where >> kind;
        return kind;
    };
    std::vector<std::string> kindsSeen;
    for (const auto& line : trace) {
        // Adds each kind once; the list is sorted afterwards because the order of first appearance
        // does not matter.
        if (std::find(kindsSeen.begin(), kindsSeen.end(), kindOf(line)) == kindsSeen.end()) {
            kindsSeen.push_back(kindOf(line));
        }
    }
    std::sort(kindsSeen.begin(), kindsSeen.end());
    // Fatal if a kind is missing from the reference, because a level that wrongly wrote or dropped
    // that kind could then go unnoticed.
    ASSERT_EQ(kindsSeen,
              (std::vector<std::string>{"ENTER", "ERROR", "FAILURE", "INFO", "PARAM", "VALUE"}));
    // The kinds each level lets through: "info" leaves out ENTER, PARAM and VALUE, "error" also
    // INFO, and "off" everything.
    const struct {
        const char* level;
        std::vector<std::string> kinds;
    } cases[] = {
        {"info", {"INFO", "ERROR", "FAILURE"}},
        {"error", {"ERROR", "FAILURE"}},
        {"off", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        // copy_if keeps the order of the reference, so the comparison also covers the order of the
        // lines.
        std::copy_if(trace.begin(), trace.end(), std::back_inserter(expected), [&](const auto& l) {
            return std::find(c.kinds.begin(), c.kinds.end(), kindOf(l)) != c.kinds.end();
        });
        // Runs the whole session again at this level. Both sides can be equal only because the
        // fields that vary between runs were cut off and the absent path is the same.
        EXPECT_EQ(SessionTracedAt(c.level, absent), expected) << c.level;
    }
}

}  // namespace
