// GetFileSizeFromPath: the size the media reader falls back on when the source reader has none.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/win32.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

// Tests GetFileSizeFromPath on real files in a temporary folder: first the sizes it finds, then
// the status for each kind of failure. Paths are built as filesystem paths and turned into the
// wide strings that the call takes. The output is preset to a number no file here has, so that a
// missing or unwanted write shows.
std::wstring Wide(const std::filesystem::path& path) {
    return path.wstring();
}

TEST(GetFileSizeFromPathTest, SizesOfFiles) {
    const TempDir dir;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{70001}}) {
        const auto file = dir / ("f" + std::to_string(size) + ".wma");
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before its size is asked for.
        std::ofstream(file, std::ios::binary) << std::string(size, 'a');
        UINT64 got = 99;
        ASSERT_EQ(platform::GetFileSizeFromPath(Wide(file).c_str(), &got), S_OK) << size;
        EXPECT_EQ(got, size);
    }
}

TEST(GetFileSizeFromPathTest, FailuresLeaveTheSizeAlone) {
    const TempDir dir;
    // Serves twice: as a file where "plain/x.wma" needs a folder, and as a valid path for the null
    // output below.
    std::ofstream(dir / "plain", std::ios::binary) << "x";
    // A lone surrogate is no Unicode text and names no file.
    const std::wstring notUnicode = Wide(dir.path()) + L"/\xD800.wma";
    struct Case {
        const char* what;
        std::wstring path;
        HRESULT want;
    };
    const Case cases[] = {
        {"missing file", Wide(dir / "missing.wma"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"missing folder", Wide(dir / "no" / "x.wma"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"below a file", Wide(dir / "plain" / "x.wma"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"directory", Wide(dir.path()), E_INVALIDARG},
        {"not unicode", notUnicode, HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)},
    };
    for (const auto& c : cases) {
        UINT64 size = 77;
        EXPECT_EQ(platform::GetFileSizeFromPath(c.path.c_str(), &size), c.want) << c.what;
        EXPECT_EQ(size, 77u) << c.what;
    }
    UINT64 size = 77;
    EXPECT_EQ(platform::GetFileSizeFromPath(nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(platform::GetFileSizeFromPath(Wide(dir / "plain").c_str(), nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace vivuruv::test
