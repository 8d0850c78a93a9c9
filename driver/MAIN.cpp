// MAIN.cpp - the library entry, the function table, the handle registry and the entries.
//
// Every entry logs its arguments, finds the driver object behind the handle in SoundfileList,
// calls the operation of the same name and returns its result unchanged. No exception leaves
// an entry: the table is a C boundary, and an exception crossing it would end the host.
#include "driver/MAIN.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "logging/Log.h"
#include "mediareader/MediaFoundationOperations.h"
#include "platform/com.h"
#include "vivuruv_version.h"
#include "wma/CVuvodo.h"

FFD_PROC FFD_Function_Table[FFD_SLOT_COUNT] = {};

// Built before the library entry runs and torn down after its detach: the loader's attach
// notification (on ELF the entry glue's constructor) must find the list already made, and
// its detach must still find it whole.
#if defined(__GNUC__)
#define VIVURUV_CONSTRUCTED_FIRST __attribute__((init_priority(101)))
#else
#define VIVURUV_CONSTRUCTED_FIRST
#endif
VIVURUV_CONSTRUCTED_FIRST std::list<FFDBaseClass*> SoundfileList;

namespace {
// Guards SoundfileList's structure: a host that opens and closes handles on several threads
// would otherwise corrupt the list (and the heap under it). Only the append, the removal and
// the walk of a lookup hold it; the calls on a driver object run outside it, one at a time
// per handle, as the host's contract has it. constinit: no construction order to depend on;
// mingw-w64's std::mutex has no constant constructor, so there it is built first, as the list.
#if defined(_WIN32)
VIVURUV_CONSTRUCTED_FIRST std::mutex g_soundfileListMutex;
#else
constinit std::mutex g_soundfileListMutex;
#endif

// The object that a lookup found last, on any thread: set under the mutex by the lookup that
// walked the list to it, and cleared under the mutex when that object leaves the list. A
// lookup of this handle answers without the lock: every host read is two entries on one
// handle, and the lock pair cost more than the rest of the entry's own work. An object here is
// always in the list, so the answer is the walk's; an address that a closed object leaves and
// a new one takes is not here until a lookup has found the new one.
constinit std::atomic<FFDBaseClass*> g_lastFound{nullptr};

void AppendToSoundfileList(FFDBaseClass* pVuvodo) {
    const std::lock_guard lock(g_soundfileListMutex);
    SoundfileList.push_back(pVuvodo);
}

void RemoveFromSoundfileList(FFDBaseClass* pVuvodo) {
    const std::lock_guard lock(g_soundfileListMutex);
    SoundfileList.remove(pVuvodo);
    if (g_lastFound.load(std::memory_order_relaxed) == pVuvodo) {
        g_lastFound.store(nullptr, std::memory_order_relaxed);
    }
}

FFDBaseClass* FindInSoundfileList(FFD_HANDLE ffdHandle) {
    if (FFDBaseClass* pLast = g_lastFound.load(std::memory_order_acquire);
        pLast != nullptr && pLast == ffdHandle) {
        return pLast;
    }
    const std::lock_guard lock(g_soundfileListMutex);
    const auto found = std::find(SoundfileList.begin(), SoundfileList.end(), ffdHandle);
    if (found == SoundfileList.end()) {
        return nullptr;
    }
    g_lastFound.store(*found, std::memory_order_release);
    return *found;
}
}  // namespace

namespace {

// The error line for an exception that reached an entry. Formats into a stack buffer: the
// exception may well be exhausted memory.
void LogCaughtException(const char* lpszEntry, const char* lpszWhat) noexcept {
    char szMessage[256];
    std::snprintf(szMessage, sizeof szMessage,
                  "exception (%s) caught in %s() -> FFD_INTERNAL_ERROR", lpszWhat, lpszEntry);
    try {
        LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR, szMessage);
    } catch (...) {
        // Nothing more can be said; the result code still reaches the host.
    }
}

// Runs an entry's body; an exception becomes an error line and whatever onException answers.
template <typename Body, typename OnException>
auto GuardEntry(const char* lpszEntry, Body&& body, OnException&& onException) noexcept
    -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        LogCaughtException(lpszEntry, e.what());
    } catch (...) {
        LogCaughtException(lpszEntry, "unknown exception");
    }
    return onException();
}

template <typename Body>
FFD_RESULT GuardEntry(const char* lpszEntry, Body&& body) noexcept {
    return GuardEntry(lpszEntry, std::forward<Body>(body), [] { return FFD_INTERNAL_ERROR; });
}

// What every handle entry does after logging its arguments: look the handle up, call the
// operation, log a failure, pass the result on unchanged.
template <typename LogKinds>
FFDBaseClass* FindDriverObject(LogKinds vivuruv_logKinds, FFD_HANDLE ffdHandle);

// With the kinds its entry read (the entries on the path of every read, WithLogKindsOnce).
template <typename LogKinds, typename Operation>
FFD_RESULT CallDriverObject(LogKinds vivuruv_logKinds, FFD_HANDLE ffdHandle,
                            const char* lpszByOperation, Operation&& operation) {
    FFDBaseClass* pVuvodo = FindDriverObject(vivuruv_logKinds, ffdHandle);
    if (pVuvodo == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_HANDLE,
                  "FFD_INVALID_HANDLE from VUVODO_get_crynwma_object()");
        return FFD_INVALID_HANDLE;
    }
    const FFD_RESULT ffdResult = operation(pVuvodo);
    if (ffdResult != FFD_NOERROR) {
        LOG_ERROR(kModuleDriver, ffdResult, lpszByOperation);
    }
    return ffdResult;
}

template <typename Operation>
FFD_RESULT CallDriverObject(FFD_HANDLE ffdHandle, const char* lpszByOperation,
                            Operation&& operation) {
    return CallDriverObject(vivuruv_logKinds, ffdHandle, lpszByOperation,
                            std::forward<Operation>(operation));
}

// A 32-bit value logged with "%p" is read at pointer width by the logging service.
void* Widened(FFD_DWORD dwValue) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(dwValue));
}

// Takes the slot's own function type, so an entry whose signature drifts from the host
// header does not compile.
template <typename Pfn>
FFD_PROC ToSlot(Pfn pfnEntry) {
    return reinterpret_cast<FFD_PROC>(pfnEntry);
}

void FillFunctionTable() {
    FFD_Function_Table[FFD_SLOT_GetCurrentPos] = ToSlot<FFD_PFN_GetCurrentPos>(&FFDGetCurrentPos);
    FFD_Function_Table[FFD_SLOT_GetDictationFileSize] =
        ToSlot<FFD_PFN_GetDictationFileSize>(&FFDGetDictationFileSize);
    FFD_Function_Table[FFD_SLOT_GetGranularitySize] =
        ToSlot<FFD_PFN_GetGranularitySize>(&FFDGetGranularitySize);
    FFD_Function_Table[FFD_SLOT_GetAudioInfo] = ToSlot<FFD_PFN_GetAudioInfo>(&FFDGetAudioInfo);
    FFD_Function_Table[FFD_SLOT_GetSizeOfData] = ToSlot<FFD_PFN_GetSizeOfData>(&FFDGetSizeOfData);
    FFD_Function_Table[FFD_SLOT_GetFileName] = ToSlot<FFD_PFN_GetFileName>(&FFDGetFileName);
    FFD_Function_Table[FFD_SLOT_GetFilePath] = ToSlot<FFD_PFN_GetFilePath>(&FFDGetFilePath);
    FFD_Function_Table[FFD_SLOT_GetSoundDataLength] =
        ToSlot<FFD_PFN_GetSoundDataLength>(&FFDGetSoundDataLength);
    FFD_Function_Table[FFD_SLOT_SetDiskspaceWarningTime] =
        ToSlot<FFD_PFN_SetDiskspaceWarningTime>(&FFDSetDiskspaceWarningTime);
    FFD_Function_Table[FFD_SLOT_SetCallbackAddress] =
        ToSlot<FFD_PFN_SetCallbackAddress>(&FFDSetCallbackAddress);
    FFD_Function_Table[FFD_SLOT_AudioSeek] = ToSlot<FFD_PFN_AudioSeek>(&FFDAudioSeek);
    FFD_Function_Table[FFD_SLOT_SaveAs] = ToSlot<FFD_PFN_SaveAs>(&FFDSaveAs);
    FFD_Function_Table[FFD_SLOT_Close] = ToSlot<FFD_PFN_Close>(&FFDClose);
    FFD_Function_Table[FFD_SLOT_CreateFile] = ToSlot<FFD_PFN_CreateFile>(&FFDCreateFile);
    FFD_Function_Table[FFD_SLOT_ReadData] = ToSlot<FFD_PFN_ReadData>(&FFDReadData);
    FFD_Function_Table[FFD_SLOT_WriteData] = ToSlot<FFD_PFN_WriteData>(&FFDWriteData);
    FFD_Function_Table[FFD_SLOT_DeleteData] = ToSlot<FFD_PFN_DeleteData>(&FFDDeleteData);
    FFD_Function_Table[FFD_SLOT_UndoLast] = ToSlot<FFD_PFN_UndoLast>(&FFDUndoLast);
    FFD_Function_Table[FFD_SLOT_StoreActualFileStatus] =
        ToSlot<FFD_PFN_StoreActualFileStatus>(&FFDStoreActualFileStatus);
    FFD_Function_Table[FFD_SLOT_RestoreFileStatus] =
        ToSlot<FFD_PFN_RestoreFileStatus>(&FFDRestoreFileStatus);
    FFD_Function_Table[FFD_SLOT_GetWfx] = ToSlot<FFD_PFN_GetWfx>(&FFDGetWfx);
    FFD_Function_Table[FFD_SLOT_GetDownloadLength] =
        ToSlot<FFD_PFN_GetDownloadLength>(&FFDGetDownloadLength);
    FFD_Function_Table[FFD_SLOT_Unused22] = nullptr;
    FFD_Function_Table[FFD_SLOT_GetDSSEncrypted] =
        ToSlot<FFD_PFN_GetDSSEncrypted>(&FFDGetDSSEncrypted);
}

void ClearFunctionTable() {
    for (FFD_PROC& slot : FFD_Function_Table) {
        slot = nullptr;
    }
}

// Where the logging service keeps the kinds of line it wants, when the service has the query:
// on Windows the host may bring a RUZIVUZ.dll of its own that has only the seven operations
// (imported by ordinal), so the query is looked up by its name and never imported; on ELF it is
// a weak reference, for a libruzivuz.so.1 from before it. Without it every call is made.
#if defined(_WIN32)
const uint32_t* FindLogWantedKinds() {
    const HMODULE hService = GetModuleHandleA("RUZIVUZ.dll");
    if (hService == nullptr) {
        return nullptr;
    }
    const FARPROC address = GetProcAddress(hService, "RuzivuzWantedKinds");
    if (address == nullptr) {
        return nullptr;
    }
    // Through the one function type that converts to any other without a warning.
    using Query = const uint32_t* (*)();
    return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(address))();
}
#else
#pragma weak RuzivuzWantedKinds
const uint32_t* FindLogWantedKinds() {
    return RuzivuzWantedKinds != nullptr ? RuzivuzWantedKinds() : nullptr;
}
#endif

BOOL AttachProcess() {
    LOG_CONFIGURE(kModuleDriver, nullptr);
    // Before any other line, so that every line after the configuration is decided alike.
    if (const uint32_t* lpWantedKinds = FindLogWantedKinds()) {
        g_lpLogWantedKinds = lpWantedKinds;
    }
    if (FAILED(CoInitialize(nullptr))) {
        LOG_ERROR(kModuleDriver, 0, "CoInitialize failed");
        return FALSE;
    }
    FillFunctionTable();
    MediaFoundationOperations::Initialize();
    LOG_INFO(kModuleDriver, "VIVURUV version " VIVURUV_VERSION);
    return TRUE;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE /*hinstDLL*/, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    return GuardEntry(
        "DllMain",
        [&]() -> BOOL {
            switch (fdwReason) {
                case DLL_PROCESS_ATTACH:
                    return AttachProcess();
                case DLL_THREAD_ATTACH:
                case DLL_THREAD_DETACH:
                    return TRUE;
                case DLL_PROCESS_DETACH:
                    LOG_INFO(kModuleDriver, "VUVODO DllMain DLL_PROCESS_DETACH");
                    return TRUE;
                default:
                    LOG_INFO(kModuleDriver, "VUVODO DllMain Who knows?");
                    return TRUE;
            }
        },
        // Only the attach can get this far; a host must not find a half-started library.
        [&]() -> BOOL {
            if (fdwReason != DLL_PROCESS_ATTACH) {
                return TRUE;
            }
            ClearFunctionTable();
            return FALSE;
        });
}

FFDBaseClass* VUVODO_get_crynwma_object(FFD_HANDLE ffdHandle) {
    return FindDriverObject(vivuruv_logKinds, ffdHandle);
}

namespace {
template <typename LogKinds>
FFDBaseClass* FindDriverObject(LogKinds vivuruv_logKinds, FFD_HANDLE ffdHandle) {
    LOG_ENTER(kModuleDriver, "-----VUVODO_get_crynwma_object(.)");
    if (FFDBaseClass* pVuvodo = FindInSoundfileList(ffdHandle)) {
        return pVuvodo;
    }
    LOG_ERROR(kModuleDriver, reinterpret_cast<uintptr_t>(ffdHandle), " not found in SoundfileList");
    return nullptr;
}
}  // namespace

// ---- The 21 handle entries ----------------------------------------------------------------

FFD_RESULT FFDGetCurrentPos(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdCurrentPos) {
    return GuardEntry("FFDGetCurrentPos", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetCurrentPos(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDGetCurrentPos()", [&](auto* pVuvodo) {
            return pVuvodo->FFDGetCurrentPos(lpffdCurrentPos);
        });
    });
}

FFD_RESULT FFDGetDictationFileSize(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdFileSize) {
    return GuardEntry("FFDGetDictationFileSize", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetDictationFileSize(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        return CallDriverObject(
            ffdHandle, "by pVuvodo->FFDGetDictationFileSize()",
            [&](auto* pVuvodo) { return pVuvodo->FFDGetDictationFileSize(lpffdFileSize); });
    });
}

FFD_RESULT FFDGetGranularitySize(FFD_HANDLE ffdHandle, FFD_GRANU_INFO* lpffdGranuInfo) {
    return GuardEntry("FFDGetGranularitySize", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetGranularitySize(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpffdGranuInfo", "%p", lpffdGranuInfo);
        return CallDriverObject(
            ffdHandle, "by pVuvodo->FFDGetGranularitySize()",
            [&](auto* pVuvodo) { return pVuvodo->FFDGetGranularitySize(lpffdGranuInfo); });
    });
}

FFD_RESULT FFDGetAudioInfo(FFD_HANDLE ffdHandle, FFD_AUDIO_INFO* lpAudioInfo,
                           FFD_DWORD ffdBufferSize) {
    return GuardEntry("FFDGetAudioInfo", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetAudioInfo(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpAudioInfo", "%p", lpAudioInfo);
        LOG_PARAM(kModuleDriver, "ffdBufferSize", "%ld", ffdBufferSize);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDGetAudioInfo()", [&](auto* pVuvodo) {
            return pVuvodo->FFDGetAudioInfo(lpAudioInfo, ffdBufferSize);
        });
    });
}

namespace {
template <typename LogKinds>
FFD_RESULT GetSizeOfData(LogKinds vivuruv_logKinds, FFD_HANDLE ffdHandle, FFD_DWORD ffdLength,
                         FFD_READ_STRUCT** lplpffdReadHandle) {
    return GuardEntry("FFDGetSizeOfData", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetSizeOfData(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "ffdLength", "%lu", ffdLength);
        return CallDriverObject(
            vivuruv_logKinds, ffdHandle, "by pVuvodo->FFDGetSizeOfData()",
            [&](auto* pVuvodo) { return pVuvodo->FFDGetSizeOfData(ffdLength, lplpffdReadHandle); });
    });
}
}  // namespace

FFD_RESULT FFDGetSizeOfData(FFD_HANDLE ffdHandle, FFD_DWORD ffdLength,
                            FFD_READ_STRUCT** lplpffdReadHandle) {
    return WithLogKindsOnce(
        [](auto kinds, FFD_HANDLE handle, FFD_DWORD length, FFD_READ_STRUCT** plan) {
            return GetSizeOfData(kinds, handle, length, plan);
        },
        ffdHandle, ffdLength, lplpffdReadHandle);
}

FFD_RESULT FFDGetFileName(FFD_HANDLE ffdHandle, char* lpffdBuffer, FFD_DWORD ffdBufferSize) {
    return GuardEntry("FFDGetFileName", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetFileName(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpffdBuffer", "%p", lpffdBuffer);
        LOG_PARAM(kModuleDriver, "ffdBufferSize", "%ld", ffdBufferSize);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDGetFileName()", [&](auto* pVuvodo) {
            return pVuvodo->FFDGetFileName(lpffdBuffer, ffdBufferSize);
        });
    });
}

FFD_RESULT FFDGetFilePath(FFD_HANDLE ffdHandle, char* lpffdBuffer, FFD_DWORD ffdBufferSize) {
    return GuardEntry("FFDGetFilePath", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetFilePath(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpffdBuffer", "%p", lpffdBuffer);
        LOG_PARAM(kModuleDriver, "ffdBufferSize", "%ld", ffdBufferSize);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDGetFilePath()", [&](auto* pVuvodo) {
            return pVuvodo->FFDGetFilePath(lpffdBuffer, ffdBufferSize);
        });
    });
}

FFD_RESULT FFDGetSoundDataLength(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdSoundDataLength) {
    return GuardEntry("FFDGetSoundDataLength", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetSoundDataLength(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpffdSoundDataLength", "%p", lpffdSoundDataLength);
        return CallDriverObject(
            ffdHandle, "by pVuvodo->FFDGetSoundDataLength()",
            [&](auto* pVuvodo) { return pVuvodo->FFDGetSoundDataLength(lpffdSoundDataLength); });
    });
}

FFD_RESULT FFDSetDiskspaceWarningTime(FFD_HANDLE ffdHandle, FFD_DWORD ffdWarningUnit) {
    return GuardEntry("FFDSetDiskspaceWarningTime", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDSetDiskspaceWarningTime(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "ffdWarningUnit", "%lu", ffdWarningUnit);
        return CallDriverObject(
            ffdHandle, "by pVuvodo->FFDSetDiskspaceWarningTime()",
            [&](auto* pVuvodo) { return pVuvodo->FFDSetDiskspaceWarningTime(ffdWarningUnit); });
    });
}

FFD_RESULT FFDSetCallbackAddress(FFD_HANDLE ffdHandle, FFD_DWORD ffdCallbackAddress) {
    return GuardEntry("FFDSetCallbackAddress", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDSetCallbackAddress(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "ffdCallbackAddress", "%p", Widened(ffdCallbackAddress));
        return CallDriverObject(
            ffdHandle, "by pVuvodo->FFDSetCallbackAddress()",
            [&](auto* pVuvodo) { return pVuvodo->FFDSetCallbackAddress(ffdCallbackAddress); });
    });
}

FFD_RESULT FFDAudioSeek(FFD_HANDLE ffdHandle, FFD_DWORD ffdSeekPos, FFD_DWORD* lpffdNewPos) {
    return GuardEntry("FFDAudioSeek", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDAudioSeek(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "ffdSeekPos", "%lu", ffdSeekPos);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDAudioSeek()", [&](auto* pVuvodo) {
            return pVuvodo->FFDAudioSeek(ffdSeekPos, lpffdNewPos);
        });
    });
}

FFD_RESULT FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpNewName) {
    return GuardEntry("FFDSaveAs", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDSaveAs(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpNewName", "%s", lpNewName);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDSaveAs()", [&](auto* pVuvodo) {
            return pVuvodo->FFDSaveAs(ffdHandle, lpNewName);
        });
    });
}

namespace {
template <typename LogKinds>
FFD_RESULT ReadData(LogKinds vivuruv_logKinds, FFD_HANDLE ffdHandle,
                    const FFD_READ_STRUCT* lpcffdReadHandle, FFD_DWORD ffdBufferSize,
                    void* lpffdBuffer) {
    return GuardEntry("FFDReadData", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDReadData(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpcffdReadHandle", "%p", lpcffdReadHandle);
        LOG_PARAM(kModuleDriver, "lpffdBuffer", "%p", lpffdBuffer);
        LOG_PARAM(kModuleDriver, "ffdBufferSize", "%lu", ffdBufferSize);
        return CallDriverObject(
            vivuruv_logKinds, ffdHandle, "by pVuvodo->FFDReadData()", [&](auto* pVuvodo) {
                return pVuvodo->FFDReadData(lpcffdReadHandle, ffdBufferSize, lpffdBuffer);
            });
    });
}
}  // namespace

FFD_RESULT FFDReadData(FFD_HANDLE ffdHandle, const FFD_READ_STRUCT* lpcffdReadHandle,
                       FFD_DWORD ffdBufferSize, void* lpffdBuffer) {
    return WithLogKindsOnce(
        [](auto kinds, FFD_HANDLE handle, const FFD_READ_STRUCT* plan, FFD_DWORD size,
           void* buffer) { return ReadData(kinds, handle, plan, size, buffer); },
        ffdHandle, lpcffdReadHandle, ffdBufferSize, lpffdBuffer);
}

FFD_RESULT FFDWriteData(FFD_HANDLE ffdHandle, FFD_DWORD ffdMethod, FFD_DWORD ffdBufferSize,
                        const void* lpffdBuffer) {
    return GuardEntry("FFDWriteData", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDWriteData(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "ffdMethod", "%ld", ffdMethod);
        LOG_PARAM(kModuleDriver, "ffdBufferSize", "%ld", ffdBufferSize);
        LOG_PARAM(kModuleDriver, "lpffdBuffer", "%p", lpffdBuffer);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDWriteData()", [&](auto* pVuvodo) {
            return pVuvodo->FFDWriteData(ffdMethod, ffdBufferSize, lpffdBuffer);
        });
    });
}

FFD_RESULT FFDDeleteData(FFD_HANDLE ffdHandle, FFD_DWORD ffdLength) {
    return GuardEntry("FFDDeleteData", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDDeleteData(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "ffdLength", "%lu", ffdLength);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDDeleteData()",
                                [&](auto* pVuvodo) { return pVuvodo->FFDDeleteData(ffdLength); });
    });
}

FFD_RESULT FFDUndoLast(FFD_HANDLE ffdHandle) {
    return GuardEntry("FFDUndoLast", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDUndoLast(.)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDUndoLast()",
                                [&](auto* pVuvodo) { return pVuvodo->FFDUndoLast(); });
    });
}

FFD_RESULT FFDStoreActualFileStatus(FFD_HANDLE ffdHandle) {
    return GuardEntry("FFDStoreActualFileStatus", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDStoreActualFileStatus(.)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDStoreActualFileStatus()",
                                [&](auto* pVuvodo) { return pVuvodo->FFDStoreActualFileStatus(); });
    });
}

FFD_RESULT FFDRestoreFileStatus(FFD_HANDLE ffdHandle) {
    return GuardEntry("FFDRestoreFileStatus", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDRestoreFileStatus(.)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDRestoreFileStatus()",
                                [&](auto* pVuvodo) { return pVuvodo->FFDRestoreFileStatus(); });
    });
}

FFD_RESULT FFDGetWfx(FFD_HANDLE ffdHandle, WAVEFORMATEX* lpWfx, FFD_DWORD ffdBufferSize) {
    return GuardEntry("FFDGetWfx", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetWfx(...)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDGetWfx()", [&](auto* pVuvodo) {
            return pVuvodo->FFDGetWfx(lpWfx, ffdBufferSize);
        });
    });
}

FFD_RESULT FFDGetDownloadLength(FFD_HANDLE ffdHandle, void* lpffdDownloadLen) {
    return GuardEntry("FFDGetDownloadLength", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetDownloadLength(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpffdDownloadLen", "%p", lpffdDownloadLen);
        return CallDriverObject(
            ffdHandle, "by pVuvodo->FFDGetDownloadLength()",
            [&](auto* pVuvodo) { return pVuvodo->FFDGetDownloadLength(lpffdDownloadLen); });
    });
}

FFD_RESULT FFDGetDSSEncrypted(FFD_HANDLE ffdHandle, void* lpffdBool) {
    return GuardEntry("FFDGetDSSEncrypted", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDGetDSSEncrypted(..)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        LOG_PARAM(kModuleDriver, "lpffdBool", "%p", lpffdBool);
        return CallDriverObject(ffdHandle, "by pVuvodo->FFDGetDSSEncrypted()", [&](auto* pVuvodo) {
            return pVuvodo->FFDGetDSSEncrypted(lpffdBool);
        });
    });
}

// ---- Open and close -----------------------------------------------------------------------

FFD_HANDLE FFDCreateFile(const char* lpFileName, FFD_DWORD ffdDesiredAccess, FFD_DWORD ffdCreation,
                         FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams,
                         FFD_RESULT* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx) {
    return GuardEntry(
        "FFDCreateFile",
        [&]() -> FFD_HANDLE {
            LOG_ENTER(kModuleDriver, "-----FFDCreateFile(...)");
            LOG_PARAM(kModuleDriver, "lpFileName", "%s", lpFileName);
            LOG_PARAM(kModuleDriver, "ffdDesiredAccess", "%ld", ffdDesiredAccess);
            LOG_PARAM(kModuleDriver, "ffdCreation", "%ld", ffdCreation);
            LOG_PARAM(kModuleDriver, "lpddiOpenInfo", "%p", lpddiOpenInfo);
            LOG_PARAM(kModuleDriver, "ffdCallbackParams", "%p", &ffdCallbackParams);
            LOG_PARAM(kModuleDriver, "lpffdError", "%p", lpffdError);
            LOG_PARAM(kModuleDriver, "pffdOpenInfoEx", "%p", pffdOpenInfoEx);

            // The open sequence writes its outcome through lpffdError without a test; with
            // nowhere to report to, nothing is opened.
            if (lpffdError == nullptr) {
                LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                          "lpffdError is NULL -> FFD_INVALID_PARAMETER, no file opened");
                LOG_VALUE(kModuleDriver, "pVuvodo", "%p", static_cast<void*>(nullptr));
                return nullptr;
            }

            // Owned here until the registry holds it, so that a failed open and an exception
            // both destroy the object.
            auto pVuvodo = std::make_unique<CVuvodo>();
            pVuvodo->FFDCreateFile(lpFileName, ffdDesiredAccess, ffdCreation, lpddiOpenInfo,
                                   ffdCallbackParams, lpffdError, pffdOpenInfoEx);
            FFD_HANDLE ffdHandle = nullptr;
            if (*lpffdError != FFD_NOERROR) {
                LOG_ERROR(kModuleDriver, *lpffdError,
                          "returned by pVuvodo->FFDCreateFile(...) from *lpffdError");
                pVuvodo.reset();
            } else {
                AppendToSoundfileList(pVuvodo.get());
                ffdHandle = pVuvodo.release();
            }
            LOG_VALUE(kModuleDriver, "pVuvodo", "%p", ffdHandle);
            return ffdHandle;
        },
        [&]() -> FFD_HANDLE {
            if (lpffdError != nullptr) {
                *lpffdError = FFD_INTERNAL_ERROR;
            }
            return nullptr;
        });
}

FFD_RESULT FFDClose(FFD_HANDLE ffdHandle) {
    return GuardEntry("FFDClose", [&] {
        LOG_ENTER(kModuleDriver, "-----FFDClose(.)");
        LOG_PARAM(kModuleDriver, "ffdHandle", "%p", ffdHandle);
        FFDBaseClass* pBase = VUVODO_get_crynwma_object(ffdHandle);
        if (pBase == nullptr) {
            LOG_ERROR(kModuleDriver, FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE");
            return FFD_INVALID_HANDLE;
        }
        RemoveFromSoundfileList(pBase);
        // FFDBaseClass has no virtual destructor, and every object in the registry is a
        // CVuvodo. Owned from here, so the object goes even if its close throws.
        std::unique_ptr<CVuvodo> pVuvodo(static_cast<CVuvodo*>(pBase));
        const FFD_RESULT ffdResult = pVuvodo->FFDClose();
        if (ffdResult != FFD_NOERROR) {
            LOG_ERROR(kModuleDriver, ffdResult, "by pVuvodo->FFDClose()");
        }
        return ffdResult;
    });
}
