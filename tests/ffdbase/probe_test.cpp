// test_create_file and map_last_error_to_FFDError: the probe's edge cases, each in a fresh
// folder, the whole mapping table, and that a probe never changes a file that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestDriver.h"
#include "platform/win32.h"
#include "support/LogCapture.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace vivuruv::test {
namespace {

using Lines = std::vector<std::string>;

// Runs the inherited probe against real files in a temporary folder, and the inherited mapping on
// bare error codes. The probe table checks the returned FFD_RESULT, the code written through the
// pointer, the state of the file and the closing log line; the mapping table checks the result and
// the exact lines. Single tests fix the full log of one probe, the process error mode, the null
// pointer refusal and the virtual call to the mapping. Each LogCapture is built after the setup,
// so its first line is already the tested call's own.
constexpr char kBytes[] = "RIFF recording bytes";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// probe or an exclusive open meets it.
void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string Contents(const fs::path& file) {
    const auto bytes = ReadFileBytes(file);
    return {bytes.begin(), bytes.end()};
}

// What the folder holds before the probe.
enum class Before { kNothing, kFile, kFileHeldExclusively };
// What the probed path must be afterwards.
enum class After { kMissing, kEmpty, kUnchanged };

// One row: the state before, the probe's arguments, and what must hold after. `result` and
// `lastError` have to agree, since the test picks the expected log line by `result`: a row with
// FFD_NOERROR carries 0, the others carry the Win32 code that must also appear in the log.
struct ProbeCase {
    const char* name;
    Before before;
    // An empty path addresses the folder itself and "nodir/rec.wma" a folder that does not exist;
    // `after` still speaks of rec.wma directly in the temporary folder.
    const char* path;  // inside the folder; the probed file is always "rec.wma"
    FFD_DWORD access;
    FFD_DWORD share;
    FFD_DWORD disposition;
    FFD_DWORD flags;
    FFD_RESULT result;
    FFD_DWORD lastError;
    After after;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

// Builds the starting state, probes once, then checks the answer, the file, the log and leftover
// handles in that order. The last step opens the file itself, so it has to come after the checks
// of the contents and the log.
TEST_P(Probe, AnswersAndKeepsFiles) {
    const ProbeCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.before != Before::kNothing) {
        WriteFile(file, kBytes);
    }
    if (c.before == Before::kFileHeldExclusively) {
        // Share mode 0 refuses other opens while this handle lives, which is what gives the held
        // rows their ERROR_SHARING_VIOLATION.
        held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    TestDriver driver;
    // A start value that no row expects: a probe that succeeded without writing through the
    // pointer would leave it here instead of the 0 the row asks for.
    FFD_DWORD lastError = 0xDEADBEEF;
    LogCapture log;
    EXPECT_EQ(driver.test_create_file((dir / c.path).c_str(), &lastError, c.access, c.share,
                                      c.disposition, c.flags),
              c.result);
    EXPECT_EQ(lastError, c.lastError);
    // The handle must be gone before the file is looked at: it shares nothing, so reading the
    // contents and the exclusive open at the end would both be refused.
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    switch (c.after) {
        case After::kMissing:
            EXPECT_FALSE(fs::exists(file));
            break;
        case After::kEmpty:
            // Asserted, not expected: file_size throws on a missing file, which would hide the
            // real finding.
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(fs::file_size(file), 0u);
            break;
        case After::kUnchanged:
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(Contents(file), kBytes);
            break;
    }
    // The mapping's line closes every probe: the success line, or the code that came in.
    ASSERT_FALSE(log.Lines().empty());
    const LogLine last = log.Lines().back();
    if (c.result == FFD_NOERROR) {
        EXPECT_EQ(Describe(last), "INFO NO_ERROR - > FFD_NOERROR");
    } else {
        // The wording belongs to the mapping's own table. Kind and code are enough here to show
        // that the raw last-error value, not the FFD_RESULT made from it, reached the log.
        EXPECT_EQ(last.kind, RUZIVUZ_ERROR);
        EXPECT_EQ(last.code, c.lastError);
    }
    // No probe leaves a handle behind: the file opens without sharing afterwards.
    if (fs::exists(file)) {
        // Asking for read and write with share mode 0 collides with a reading or writing handle
        // still open on the file, so a leaked one shows up as a failed open. Missing files are
        // skipped because OPEN_EXISTING could not open them anyway.
        HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
}

constexpr FFD_DWORD kRead = GENERIC_READ;
constexpr FFD_DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr FFD_DWORD kShareRead = FILE_SHARE_READ;
constexpr FFD_DWORD kNormal = FILE_ATTRIBUTE_NORMAL;

// Each disposition meets an existing and a missing file. The two that may create on a missing file
// and leave nothing are CREATE_NEW and CREATE_ALWAYS; OPEN_ALWAYS leaves an empty file, so do not
// copy `after` from one to the other. ERROR_INVALID_PARAMETER is expected as FFD_FILE_IO_ERROR,
// the same result the mapping's default gives. The row names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    ::testing::Values(
        ProbeCase{"open_existing_readable", Before::kFile, "rec.wma", kRead, kShareRead,
                  OPEN_EXISTING, kNormal, FFD_NOERROR, 0, After::kUnchanged},
        ProbeCase{"missing_file", Before::kNothing, "rec.wma", kRead, kShareRead, OPEN_EXISTING,
                  kNormal, FFD_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, After::kMissing},
        ProbeCase{"missing_directory", Before::kNothing, "nodir/rec.wma", kRead, kShareRead,
                  OPEN_EXISTING, kNormal, FFD_INVALID_PATH, ERROR_PATH_NOT_FOUND, After::kMissing},
        ProbeCase{"create_new_existing", Before::kFile, "rec.wma", kReadWrite, 0, CREATE_NEW,
                  kNormal, FFD_FILE_ALREADY_EXISTS, ERROR_FILE_EXISTS, After::kUnchanged},
        ProbeCase{"create_new_missing_leaves_nothing", Before::kNothing, "rec.wma", kReadWrite, 0,
                  CREATE_NEW, kNormal, FFD_NOERROR, 0, After::kMissing},
        ProbeCase{"held_without_sharing", Before::kFileHeldExclusively, "rec.wma", kRead,
                  kShareRead, OPEN_EXISTING, kNormal, FFD_ERROR_ACCESS_DENIED,
                  ERROR_SHARING_VIOLATION, After::kUnchanged},
        ProbeCase{"open_always_missing_keeps_empty_file", Before::kNothing, "rec.wma", kRead,
                  kShareRead, OPEN_ALWAYS, kNormal, FFD_NOERROR, 0, After::kEmpty},
        ProbeCase{"open_always_existing", Before::kFile, "rec.wma", kReadWrite, kShareRead,
                  OPEN_ALWAYS, kNormal, FFD_NOERROR, 0, After::kUnchanged},
        // An existing file is only opened: it keeps its bytes and is not removed.
        ProbeCase{"create_always_existing_keeps_bytes", Before::kFile, "rec.wma", kReadWrite,
                  kShareRead, CREATE_ALWAYS, kNormal, FFD_NOERROR, 0, After::kUnchanged},
        ProbeCase{"create_always_existing_held", Before::kFileHeldExclusively, "rec.wma",
                  kReadWrite, kShareRead, CREATE_ALWAYS, kNormal, FFD_ERROR_ACCESS_DENIED,
                  ERROR_SHARING_VIOLATION, After::kUnchanged},
        ProbeCase{"create_always_missing_leaves_nothing", Before::kNothing, "rec.wma", kReadWrite,
                  kShareRead, CREATE_ALWAYS, kNormal, FFD_NOERROR, 0, After::kMissing},
        ProbeCase{"truncate_existing_keeps_bytes", Before::kFile, "rec.wma", kReadWrite, kShareRead,
                  TRUNCATE_EXISTING, kNormal, FFD_NOERROR, 0, After::kUnchanged},
        ProbeCase{"truncate_existing_missing", Before::kNothing, "rec.wma", kReadWrite, kShareRead,
                  TRUNCATE_EXISTING, kNormal, FFD_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND,
                  After::kMissing},
        // The system refuses TRUNCATE_EXISTING without write access, and so does the probe;
        // a missing file it does not find whatever the access.
        ProbeCase{"truncate_existing_read_only", Before::kFile, "rec.wma", kRead, kShareRead,
                  TRUNCATE_EXISTING, kNormal, FFD_FILE_IO_ERROR, ERROR_INVALID_PARAMETER,
                  After::kUnchanged},
        ProbeCase{"truncate_existing_read_only_missing", Before::kNothing, "rec.wma", kRead,
                  kShareRead, TRUNCATE_EXISTING, kNormal, FFD_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND,
                  After::kMissing},
        // GENERIC_ALL and FILE_WRITE_DATA include write access.
        ProbeCase{"truncate_existing_generic_all", Before::kFile, "rec.wma", GENERIC_ALL,
                  kShareRead, TRUNCATE_EXISTING, kNormal, FFD_NOERROR, 0, After::kUnchanged},
        ProbeCase{"truncate_existing_write_data", Before::kFile, "rec.wma", FILE_WRITE_DATA,
                  kShareRead, TRUNCATE_EXISTING, kNormal, FFD_NOERROR, 0, After::kUnchanged},
        // A caller's own delete-on-close flag never removes a file that was there before.
        ProbeCase{"open_existing_delete_on_close", Before::kFile, "rec.wma", kRead,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                  kNormal | FILE_FLAG_DELETE_ON_CLOSE, FFD_NOERROR, 0, After::kUnchanged},
        ProbeCase{"open_always_existing_delete_on_close", Before::kFile, "rec.wma", kRead,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                  kNormal | FILE_FLAG_DELETE_ON_CLOSE, FFD_NOERROR, 0, After::kUnchanged},
        ProbeCase{"directory_as_file", Before::kNothing, "", kRead, kShareRead, OPEN_EXISTING,
                  kNormal, FFD_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, After::kMissing}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixes the order of the calls through their log: the class method enters, then the internal
// function with its five parameters, then the mapping, 2 + 5 + 2 = 9 lines. Values appear in
// decimal: GENERIC_READ | GENERIC_WRITE is 0xC0000000, so 3221225472, and FILE_ATTRIBUTE_NORMAL is
// 128. Were the flags logged after delete-on-close is added, the last parameter would read
// 67108992 (0x04000080).
TEST(ProbeLog, LinesOfOneProbe) {
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    TestDriver driver;
    FFD_DWORD lastError = 0;
    LogCapture log;
    ASSERT_EQ(driver.test_create_file(file.c_str(), &lastError, kReadWrite, kShareRead, CREATE_NEW,
                                      kNormal),
              FFD_NOERROR);
    // The flags are logged as passed in, before the probe adds delete-on-close.
    EXPECT_EQ(
        log.Texts(),
        (Lines{"ENTER -----FFDBaseClass::test_create_file(...)",
               "ENTER -----RYNFBASE_test_create_file(...)", "PARAM lpszFilepath_p=" + file.string(),
               "PARAM dwDesiredAccess_p=3221225472", "PARAM dwShareMode_p=1",
               "PARAM dwCreationDistribution_p=1", "PARAM dwFlagsAndAttributes_p=128",
               "ENTER -----FFDBaseClass::map_last_error_to_FFDError(.)",
               "INFO NO_ERROR - > FFD_NOERROR"}));
    ASSERT_EQ(log.Lines().size(), 9u);
    EXPECT_EQ(log.Lines()[0].file, "FFDBASE.cpp");
    EXPECT_EQ(log.Lines()[1].file, "INTERNAL.cpp");
    EXPECT_EQ(log.Lines()[6].file, "INTERNAL.cpp");
    EXPECT_EQ(log.Lines()[7].file, "FFDBASE.cpp");
    for (const LogLine& line : log.Lines()) {
        EXPECT_EQ(line.module, "REZIVUZUD");
    }
}

// SetErrorMode returns the mode it replaces. The first call therefore saves the process's mode
// while setting a known one, and the last call restores it and at the same time reveals what the
// probe left. The mode belongs to the whole process, so leaving it changed would reach later
// tests.
TEST(ProbeLog, ErrorModeIsPutBack) {
    TempDir dir;
    TestDriver driver;
    FFD_DWORD lastError = 0;
    const UINT original = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    driver.test_create_file((dir / "x").c_str(), &lastError, kRead, 0, OPEN_EXISTING, 0);
    EXPECT_EQ(SetErrorMode(original), SEM_NOOPENFILEERRORBOX);
}

// OPEN_ALWAYS on a missing file would leave an empty file if the probe ran, as the table above
// shows, so its absence proves that nothing was opened. The log agrees: the internal function's
// ENTER line is missing, the refusal comes before that call.
TEST(ProbeNullPointer, RefusedWithoutTouchingTheFileSystem) {
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    TestDriver driver;
    LogCapture log;
    EXPECT_EQ(driver.test_create_file(file.c_str(), nullptr, kReadWrite, 0, OPEN_ALWAYS, 0),
              FFD_INVALID_PARAMETER);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(log.Texts(), (Lines{"ENTER -----FFDBaseClass::test_create_file(...)",
                                  "ERROR 25 lpdwLastError is NULL -> FFD_INVALID_PARAMETER"}));
}

// A driver with a mapping of its own gets it from the inherited probe.
class RemappingDriver : public TestDriver {
  public:
    // Records the code and answers something the base mapping does not give for a missing file, so
    // the probe's result shows which mapping ran.
    FFD_RESULT map_last_error_to_FFDError(FFD_DWORD dwLastError) override {
        seen.push_back(dwLastError);
        return FFD_INTERNAL_ERROR;
    }
    std::vector<FFD_DWORD> seen;
};

// The missing file gives ERROR_FILE_NOT_FOUND, which the base would turn into FFD_FILE_NOT_FOUND;
// FFD_INTERNAL_ERROR can come only from the override. Comparing the whole vector also shows that
// the mapping was asked exactly once, and the caller still receives the raw code, untouched by the
// remapping.
TEST(ProbeMapping, GoesThroughTheVirtualTable) {
    TempDir dir;
    RemappingDriver driver;
    FFD_DWORD lastError = 0;
    EXPECT_EQ(
        driver.test_create_file((dir / "none").c_str(), &lastError, kRead, 0, OPEN_EXISTING, 0),
        FFD_INTERNAL_ERROR);
    EXPECT_EQ(driver.seen, std::vector<FFD_DWORD>{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(lastError, ERROR_FILE_NOT_FOUND);
}

struct MapCase {
    FFD_DWORD error;
    FFD_RESULT result;
    const char* line;  // as LogCapture describes it
};

class MapLastError : public ::testing::TestWithParam<MapCase> {};

// The code is passed in directly, so no file is involved. Comparing all texts demands exactly two
// lines: a row that logged twice, or not at all, fails even with the right result.
TEST_P(MapLastError, WholeTable) {
    const MapCase& c = GetParam();
    TestDriver driver;
    LogCapture log;
    EXPECT_EQ(driver.map_last_error_to_FFDError(c.error), c.result);
    EXPECT_EQ(log.Texts(),
              (Lines{"ENTER -----FFDBaseClass::map_last_error_to_FFDError(.)", c.line}));
}

// Several codes share one result (15, 3, 161 and 53 all give FFD_INVALID_PATH), so the log line is
// what tells them apart. The last row shows that the code is printed unsigned: 4294967295, not -1.
// Without a name generator gtest numbers the rows from 0, so the row for code 80 is case 6, and a
// row inserted before it shifts that number.
INSTANTIATE_TEST_SUITE_P(
    Rows, MapLastError,
    ::testing::Values(
        MapCase{0, FFD_NOERROR, "INFO NO_ERROR - > FFD_NOERROR"},
        MapCase{2, FFD_FILE_NOT_FOUND, "ERROR 2 ERROR_FILE_NOT_FOUND -> FFD_FILE_NOT_FOUND"},
        MapCase{15, FFD_INVALID_PATH, "ERROR 15 ERROR_INVALID_DRIVE -> FFD_INVALID_PATH"},
        MapCase{3, FFD_INVALID_PATH, "ERROR 3 ERROR_PATH_NOT_FOUND -> FFD_INVALID_PATH"},
        MapCase{161, FFD_INVALID_PATH, "ERROR 161 ERROR_BAD_PATHNAME -> FFD_INVALID_PATH"},
        MapCase{53, FFD_INVALID_PATH, "ERROR 53 ERROR_BAD_NETPATH -> FFD_INVALID_PATH"},
        MapCase{80, FFD_FILE_ALREADY_EXISTS,
                "ERROR 80 ERROR_FILE_EXISTS -> FFD_FILE_ALREADY_EXISTS"},
        MapCase{5, FFD_ERROR_ACCESS_DENIED,
                "ERROR 5 ERROR_ACCESS_DENIED -> FFD_ERROR_ACCESS_DENIED"},
        MapCase{65, FFD_ERROR_ACCESS_DENIED,
                "ERROR 65 ERROR_NETWORK_ACCESS_DENIED -> FFD_ERROR_ACCESS_DENIED"},
        MapCase{32, FFD_ERROR_ACCESS_DENIED,
                "ERROR 32 ERROR_SHARING_VIOLATION -> FFD_ERROR_ACCESS_DENIED"},
        MapCase{19, FFD_ERROR_WRITE_PROTECT,
                "ERROR 19 ERROR_WRITE_PROTECT -> FFD_ERROR_WRITE_PROTECT"},
        // Neighbours of the named rows fall to the default: only exact values match.
        MapCase{123, FFD_FILE_IO_ERROR, "ERROR 123 default GetLastError() -> FFD_FILE_IO_ERROR"},
        MapCase{183, FFD_FILE_IO_ERROR, "ERROR 183 default GetLastError() -> FFD_FILE_IO_ERROR"},
        MapCase{112, FFD_FILE_IO_ERROR, "ERROR 112 default GetLastError() -> FFD_FILE_IO_ERROR"},
        MapCase{0xFFFFFFFF, FFD_FILE_IO_ERROR,
                "ERROR 4294967295 default GetLastError() -> FFD_FILE_IO_ERROR"}));

}  // namespace
}  // namespace vivuruv::test
