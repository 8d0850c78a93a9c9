// FFDBASE.h - FFDBaseClass, the abstract base of every file-format driver object.
//
// It holds the state every driver shares, declares the 25 operations of a driver object in
// the order the entries reach them, and answers every one but the three pure ones with a
// default: most refuse with FFD_NOT_SUPPORTED; the name, path, sound-data length, disk-space
// warning, callback address and format queries work on the shared members. A derived driver
// fills the members while it opens its file. Logs under the module "REZIVUZUD".
#pragma once

#include <string>

#include "ffd/ffd.h"
#include "platform/win32.h"

class FFDBaseClass {
  public:
    FFDBaseClass();
    // Not virtual: a driver object is always destroyed through its most-derived type.
    ~FFDBaseClass();

    FFDBaseClass(const FFDBaseClass&) = delete;
    FFDBaseClass& operator=(const FFDBaseClass&) = delete;

    // Slots 0 to 24, in this order.
    virtual FFD_RESULT FFDGetDSSEncrypted(void* lpffdBool);
    virtual FFD_RESULT FFDGetCurrentPos(FFD_DWORD* lpffdCurrentPos);
    virtual FFD_RESULT FFDGetDictationFileSize(FFD_DWORD* lpffdFileSize);
    virtual FFD_RESULT FFDGetGranularitySize(FFD_GRANU_INFO* lpffdGranuInfo);
    virtual FFD_RESULT FFDGetAudioInfo(FFD_AUDIO_INFO* lpAudioInfo, FFD_DWORD ffdBufferSize);
    virtual FFD_RESULT FFDGetSizeOfData(FFD_DWORD ffdLength, FFD_READ_STRUCT** lplpffdReadHandle);
    virtual FFD_RESULT FFDGetFileName(char* lpffdBuffer, FFD_DWORD ffdBufferSize);
    virtual FFD_RESULT FFDGetFilePath(char* lpffdBuffer, FFD_DWORD ffdBufferSize);
    virtual FFD_RESULT FFDGetSoundDataLength(FFD_DWORD* lpffdSoundDataLength);
    virtual FFD_RESULT FFDSetDiskspaceWarningTime(FFD_DWORD ffdWarningUnit);
    virtual FFD_RESULT FFDSetCallbackAddress(FFD_DWORD ffdCallbackAddress);
    virtual FFD_RESULT FFDAudioSeek(FFD_DWORD ffdSeekPos, FFD_DWORD* lpffdNewPos);
    virtual FFD_RESULT FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpInputString) = 0;
    virtual FFD_RESULT FFDClose() = 0;
    virtual FFD_RESULT FFDCreateFile(const char* lpFileName, FFD_DWORD ffdDesiredAccess,
                                     FFD_DWORD ffdCreation, FFD_OPEN_INFO* lpddiOpenInfo,
                                     FFD_CALLBACK_PARAMS ffdCallbackParams, FFD_RESULT* lpffdError,
                                     FFD_OPEN_INFO_EX* pffdOpenInfoEx) = 0;
    virtual FFD_RESULT FFDReadData(const FFD_READ_STRUCT* lpcffdReadHandle, FFD_DWORD ffdBufferSize,
                                   void* lpffdBuffer);
    virtual FFD_RESULT FFDWriteData(FFD_DWORD ffdMethod, FFD_DWORD ffdBufferSize,
                                    const void* lpffdBuffer);
    virtual FFD_RESULT FFDDeleteData(FFD_DWORD ffdLength);
    virtual FFD_RESULT FFDUndoLast();
    virtual FFD_RESULT FFDStoreActualFileStatus();
    virtual FFD_RESULT FFDRestoreFileStatus();
    virtual FFD_RESULT FFDGetWfx(WAVEFORMATEX* lpWfx, FFD_DWORD ffdBufferSize);
    virtual FFD_RESULT FFDGetDownloadLength(void* lpffdDownloadLen);
    // Probes whether lpszPath can be opened or created that way; the system error of the
    // attempt goes to *lpdwLastError and, mapped, into the result.
    virtual FFD_RESULT test_create_file(const char* lpszPath, FFD_DWORD* lpdwLastError,
                                        FFD_DWORD dwDesiredAccess, FFD_DWORD dwShareMode,
                                        FFD_DWORD dwCreationDisposition,
                                        FFD_DWORD dwFlagsAndAttributes);
    virtual FFD_RESULT map_last_error_to_FFDError(FFD_DWORD dwLastError);

  protected:
    uint64_t m_ffdCreateTime;
    uint64_t m_ffdModTime;
    std::string m_cstrFilename;
    std::string m_cstrFilepath;
    FFD_SAMPINFO m_ffdSampinfo;
    FFD_BYTE m_bySource;
    FFD_WORD m_byCodtype;
    FFD_BYTE m_byCodver;
    FFD_CALLBACK_PARAMS m_ffdCallbackParams;
    FFD_DWORD m_ffdCurrentPosInBy;
    FFD_DWORD m_ffdDataLengthInBy;
    FFD_DWORD m_dwDiskspaceWarningBytes;
    FFD_DWORD m_msLength;
    WAVEFORMATEX* m_lpWfx;  // not owned; null when the driver publishes no format
};
