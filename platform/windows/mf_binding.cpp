// mf_binding.cpp - the Media Foundation functions the driver calls, bound when first called.
//
// VIVURUV.DLL must load on a Windows without Media Foundation (an N edition without the Media
// Feature Pack): there a failed start-up is only logged and every open fails, but the host
// keeps its driver. So the library imports nothing from mfplat or mfreadwrite; these
// definitions carry the SDK's names and signatures, load the platform's DLL from the system
// folder on first use and call on into it. The driver's code calls the same names as ever.
//
// What a call answers when Media Foundation cannot be had:
//   - MFStartup: the loader's own status (HRESULT_FROM_WIN32 of ERROR_MOD_NOT_FOUND when
//     mfplat.dll is missing, ERROR_PROC_NOT_FOUND when it lacks the entry). Its failure is the
//     one that the start-up logs, and this status names the real cause.
//   - every other function, while mfplat.dll is missing: MF_E_PLATFORM_NOT_INITIALIZED, what
//     the platform answers to a call made without a successful start-up, which is the state
//     the process is in; when mfplat.dll is there but the function's own DLL or entry is not,
//     the loader's status, as for MFStartup.
// The DLLs stay loaded until the process ends, as Media Foundation stays started.
#include <windows.h>

#include "platform/mf.h"

namespace {

constexpr wchar_t kPlatformDll[] = L"mfplat.dll";
constexpr wchar_t kReadWriteDll[] = L"mfreadwrite.dll";

struct LoadedDll {
    HMODULE module = nullptr;
    HRESULT failure = S_OK;  // the loader's status when module is null
};

// Loads a DLL of the system folder by its full path, so that no copy beside the host or in
// the current folder is ever taken for the platform's.
LoadedDll LoadSystemDll(const wchar_t* name) {
    wchar_t path[MAX_PATH + 1] = {};
    const UINT folderChars = GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameChars = wcslen(name);
    if (folderChars == 0 || folderChars + 1 + nameChars > MAX_PATH) {
        return {nullptr,
                HRESULT_FROM_WIN32(folderChars == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW)};
    }
    path[folderChars] = L'\\';
    wcscpy(path + folderChars + 1, name);
    HMODULE module = LoadLibraryW(path);
    return {module, module != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError())};
}

const LoadedDll& PlatformDll() {
    static const LoadedDll dll = LoadSystemDll(kPlatformDll);
    return dll;
}

const LoadedDll& ReadWriteDll() {
    static const LoadedDll dll = LoadSystemDll(kReadWriteDll);
    return dll;
}

// One function of one DLL: its address, or the status that stands in for its answer.
template <typename Function>
struct Bound {
    Function call = nullptr;
    HRESULT failure = S_OK;
};

template <typename Function>
Bound<Function> Bind(const LoadedDll& dll, const char* name, bool startsThePlatform) {
    Bound<Function> bound;
    if (!startsThePlatform && PlatformDll().module == nullptr) {
        bound.failure = MF_E_PLATFORM_NOT_INITIALIZED;
        return bound;
    }
    if (dll.module == nullptr) {
        bound.failure = dll.failure;
        return bound;
    }
    const FARPROC address = GetProcAddress(dll.module, name);
    if (address == nullptr) {
        bound.failure = HRESULT_FROM_WIN32(GetLastError());
        return bound;
    }
    // Through the one function type that converts to any other without a warning.
    bound.call = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return bound;
}

using StartupFunction = HRESULT(WINAPI*)(ULONG, DWORD);
using ShutdownFunction = HRESULT(WINAPI*)();
using CreateSourceReaderFunction = HRESULT(WINAPI*)(LPCWSTR, IMFAttributes*, IMFSourceReader**);
using CreateAudioMediaTypeFunction = HRESULT(WINAPI*)(const WAVEFORMATEX*, IMFAudioMediaType**);

}  // namespace

extern "C" {

HRESULT WINAPI MFStartup(ULONG Version, DWORD dwFlags) {
    static const auto bound = Bind<StartupFunction>(PlatformDll(), "MFStartup", true);
    return bound.call != nullptr ? bound.call(Version, dwFlags) : bound.failure;
}

HRESULT WINAPI MFShutdown() {
    static const auto bound = Bind<ShutdownFunction>(PlatformDll(), "MFShutdown", false);
    return bound.call != nullptr ? bound.call() : bound.failure;
}

HRESULT WINAPI MFCreateSourceReaderFromURL(LPCWSTR pwszURL, IMFAttributes* pAttributes,
                                           IMFSourceReader** ppSourceReader) {
    static const auto bound =
        Bind<CreateSourceReaderFunction>(ReadWriteDll(), "MFCreateSourceReaderFromURL", false);
    return bound.call != nullptr ? bound.call(pwszURL, pAttributes, ppSourceReader) : bound.failure;
}

HRESULT WINAPI MFCreateAudioMediaType(const WAVEFORMATEX* pAudioFormat,
                                      IMFAudioMediaType** ppIAudioMediaType) {
    static const auto bound =
        Bind<CreateAudioMediaTypeFunction>(PlatformDll(), "MFCreateAudioMediaType", false);
    return bound.call != nullptr ? bound.call(pAudioFormat, ppIAudioMediaType) : bound.failure;
}

}  // extern "C"
