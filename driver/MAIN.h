// MAIN.h - the driver's outer layer: the library entry, the exported function table, the
// registry of open handles and the entry functions behind the table's slots.
//
// A host reaches the entries only through FFD_Function_Table. They are declared here for the
// library's own tests, which link the static `driver` target and call DllMain themselves.
#pragma once

#include <list>

#include "driver/DLLENTRY.h"
#include "ffd/ffd.h"
#include "ffdbase/FFDBASE.h"
#include "platform/win32.h"

extern "C" {
// The two exports. The table is null until process attach fills it; a refused attach leaves
// every slot null, which is how a host tells that the load was refused.
VIVURUV_EXPORT extern FFD_PROC FFD_Function_Table[FFD_SLOT_COUNT];
VIVURUV_EXPORT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
}

// The open handles, in the order they were opened. Plain pointers: the open and close
// entries create and destroy the objects. Every object put here by the driver is a CVuvodo.
// The entries change and walk it under a lock of MAIN.cpp's; a single-threaded test may look
// at it directly.
extern std::list<FFDBaseClass*> SoundfileList;

// The driver object that ffdHandle names, or null when it is not in SoundfileList.
FFDBaseClass* VUVODO_get_crynwma_object(FFD_HANDLE ffdHandle);

// The entry functions, in slot order.
FFD_RESULT FFDGetCurrentPos(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdCurrentPos);
FFD_RESULT FFDGetDictationFileSize(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdFileSize);
FFD_RESULT FFDGetGranularitySize(FFD_HANDLE ffdHandle, FFD_GRANU_INFO* lpffdGranuInfo);
FFD_RESULT FFDGetAudioInfo(FFD_HANDLE ffdHandle, FFD_AUDIO_INFO* lpAudioInfo,
                           FFD_DWORD ffdBufferSize);
FFD_RESULT FFDGetSizeOfData(FFD_HANDLE ffdHandle, FFD_DWORD ffdLength,
                            FFD_READ_STRUCT** lplpffdReadHandle);
FFD_RESULT FFDGetFileName(FFD_HANDLE ffdHandle, char* lpffdBuffer, FFD_DWORD ffdBufferSize);
FFD_RESULT FFDGetFilePath(FFD_HANDLE ffdHandle, char* lpffdBuffer, FFD_DWORD ffdBufferSize);
FFD_RESULT FFDGetSoundDataLength(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdSoundDataLength);
FFD_RESULT FFDSetDiskspaceWarningTime(FFD_HANDLE ffdHandle, FFD_DWORD ffdWarningUnit);
FFD_RESULT FFDSetCallbackAddress(FFD_HANDLE ffdHandle, FFD_DWORD ffdCallbackAddress);
FFD_RESULT FFDAudioSeek(FFD_HANDLE ffdHandle, FFD_DWORD ffdSeekPos, FFD_DWORD* lpffdNewPos);
FFD_RESULT FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpNewName);
FFD_RESULT FFDClose(FFD_HANDLE ffdHandle);
FFD_HANDLE FFDCreateFile(const char* lpFileName, FFD_DWORD ffdDesiredAccess, FFD_DWORD ffdCreation,
                         FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams,
                         FFD_RESULT* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx);
FFD_RESULT FFDReadData(FFD_HANDLE ffdHandle, const FFD_READ_STRUCT* lpcffdReadHandle,
                       FFD_DWORD ffdBufferSize, void* lpffdBuffer);
FFD_RESULT FFDWriteData(FFD_HANDLE ffdHandle, FFD_DWORD ffdMethod, FFD_DWORD ffdBufferSize,
                        const void* lpffdBuffer);
FFD_RESULT FFDDeleteData(FFD_HANDLE ffdHandle, FFD_DWORD ffdLength);
FFD_RESULT FFDUndoLast(FFD_HANDLE ffdHandle);
FFD_RESULT FFDStoreActualFileStatus(FFD_HANDLE ffdHandle);
FFD_RESULT FFDRestoreFileStatus(FFD_HANDLE ffdHandle);
FFD_RESULT FFDGetWfx(FFD_HANDLE ffdHandle, WAVEFORMATEX* lpWfx, FFD_DWORD ffdBufferSize);
FFD_RESULT FFDGetDownloadLength(FFD_HANDLE ffdHandle, void* lpffdDownloadLen);
FFD_RESULT FFDGetDSSEncrypted(FFD_HANDLE ffdHandle, void* lpffdBool);
