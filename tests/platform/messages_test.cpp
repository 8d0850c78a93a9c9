// FormatMessageW: every status that the platform layer, the source reader and the media
// reader can answer has the system's text, so that no failure in the log is a bare number.
#include <gtest/gtest.h>

#include <string>

#include "platform/com.h"
#include "platform/mf.h"
#include "platform/win32.h"

namespace {

constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::wstring Text(DWORD code) {
    wchar_t buffer[512];
    const DWORD written = FormatMessageW(kFlags, nullptr, code, 0, buffer, 512, nullptr);
    return written == 0 ? std::wstring() : std::wstring(buffer, written);
}

TEST(FormatMessage, TheTextsThatSupportStaffReadMost) {
    struct Case {
        HRESULT hr;
        const wchar_t* text;
    };
    const Case cases[] = {
        {MF_E_DRM_UNSUPPORTED, L"The file is protected by DRM"},
        {MF_E_UNSUPPORTED_BYTESTREAM_TYPE, L"The file is not a supported media file"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified"},
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"The system cannot find the path specified"},
        {E_ACCESSDENIED, L"Access is denied"},
        {HRESULT_FROM_WIN32(ERROR_READ_FAULT), L"The system cannot read from the specified device"},
        {MF_E_TOPO_CODEC_NOT_FOUND, L"No decoder is available for the file's audio codec"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(static_cast<DWORD>(c.hr)), c.text) << std::hex << c.hr;
    }
    // A system error code and its HRESULT have the same text, as on Windows.
    EXPECT_EQ(Text(ERROR_FILE_NOT_FOUND), Text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

TEST(FormatMessage, EveryStatusOfTheReaderHasAText) {
    // Each status that the FFmpeg reader, its media types, samples and buffers, the start-up,
    // COM and the file services return.
    const HRESULT statuses[] = {
        E_POINTER,
        E_INVALIDARG,
        E_OUTOFMEMORY,
        E_ACCESSDENIED,
        E_UNEXPECTED,
        E_NOINTERFACE,
        E_FAIL,
        E_NOTIMPL,
        E_ABORT,
        E_HANDLE,
        RPC_E_CHANGED_MODE,
        CO_E_NOTINITIALIZED,
        MF_E_PLATFORM_NOT_INITIALIZED,
        MF_E_INVALIDREQUEST,
        MF_E_INVALIDSTREAMNUMBER,
        MF_E_INVALIDMEDIATYPE,
        MF_E_NOTACCEPTING,
        MF_E_INVALIDTYPE,
        MF_E_INVALID_FILE_FORMAT,
        MF_E_UNSUPPORTED_BYTESTREAM_TYPE,
        MF_E_BAD_STARTUP_VERSION,
        MF_E_ATTRIBUTENOTFOUND,
        MF_E_INVALID_FORMAT,
        MF_E_NO_MORE_TYPES,
        MF_E_END_OF_STREAM,
        MF_E_SOURCERESOLVER_MUTUALLY_EXCLUSIVE_FLAGS,
        MF_E_TOPO_CODEC_NOT_FOUND,
        MF_E_DRM_UNSUPPORTED,
        MF_E_BUFFERTOOSMALL,
        MF_E_NOT_INITIALIZED,
        MF_E_INVALIDINDEX,
        MF_E_UNSUPPORTED_SCHEME,
        MF_E_UNSUPPORTED_TIME_FORMAT,
        MF_E_NO_SAMPLE_TIMESTAMP,
        MF_E_NO_SAMPLE_DURATION,
        MF_E_INVALID_STREAM_DATA,
        MF_E_UNSUPPORTED_FORMAT,
        MF_E_FORMAT_CHANGE_NOT_SUPPORTED,
        HRESULT_FROM_WIN32(ERROR_READ_FAULT),
        HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
    };
    for (const HRESULT hr : statuses) {
        EXPECT_FALSE(Text(static_cast<DWORD>(hr)).empty()) << std::hex << hr;
    }
    // The file services turn every errno into a system error code; each of those has a text.
    for (int err = 0; err < 256; ++err) {
        const DWORD code = vivuruv::Win32ErrorFromErrno(err, nullptr);
        EXPECT_FALSE(Text(HRESULT_FROM_WIN32(code)).empty()) << "errno " << err << " -> " << code;
    }
}

TEST(FormatMessage, AnswersAsTheSystemDoesWithoutAText) {
    wchar_t buffer[64] = L"kept";
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(kFlags, nullptr, 0x80041234u, 0, buffer, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_STREQ(buffer, L"kept");

    // Too small for the text and its NUL: nothing written.
    const std::wstring drm = L"The file is protected by DRM";
    EXPECT_EQ(FormatMessageW(kFlags, nullptr, static_cast<DWORD>(MF_E_DRM_UNSUPPORTED), 0, buffer,
                             static_cast<DWORD>(drm.size()), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buffer, L"kept");
    EXPECT_EQ(FormatMessageW(kFlags, nullptr, static_cast<DWORD>(MF_E_DRM_UNSUPPORTED), 0, buffer,
                             static_cast<DWORD>(drm.size() + 1), nullptr),
              drm.size());
    EXPECT_EQ(std::wstring(buffer), drm);

    // Only the system's table, without inserts, is kept.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer,
                             64, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
