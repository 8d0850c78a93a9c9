// CVuvodo.h - the WMA driver object: one open Windows Media Audio recording, read only.
//
// The host sees the recording as one stream of mono 16-bit PCM at its own sample rate,
// addressed by byte position from 0. FFDCreateFile opens it through the media reader and
// fills in the format, the lengths and the names; FFDGetSizeOfData plans a read of whole
// sample frames from the current position; FFDReadData delivers exactly the planned bytes
// (first what did not fit into the previous read, then decoded chunks, then silence when the
// decoded stream ends early); FFDAudioSeek moves to a block boundary. Editing is refused.
//
// The FFDCreateFile and FFDClose entries create and destroy the object, always as a CVuvodo:
// neither it nor its base has a virtual destructor. Calls on one object must not overlap.
// Logs under the module "VIVURUV.DLL".
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ffd/ffd.h"
#include "ffdbase/FFDBASE.h"
#include "mediareader/MediaFoundationOperations.h"
#include "platform/win32.h"

class CVuvodo final : public FFDBaseClass {
  public:
    CVuvodo();
    ~CVuvodo();

    CVuvodo(const CVuvodo&) = delete;
    CVuvodo& operator=(const CVuvodo&) = delete;

    // Stores m_ffdCurrentPosInBy. FFD_INVALID_PARAMETER for a null pointer.
    FFD_RESULT FFDGetCurrentPos(FFD_DWORD* lpffdCurrentPos) override;
    // Stores the file's size in bytes. FFD_INVALID_PARAMETER for a null pointer.
    FFD_RESULT FFDGetDictationFileSize(FFD_DWORD* lpffdFileSize) override;
    // Always FFD_NOT_SUPPORTED; the record is not touched.
    FFD_RESULT FFDGetGranularitySize(FFD_GRANU_INFO* lpffdGranuInfo) override;
    // Writes the channel, bit, rate, block, source and coding fields and byReserved = 0, and
    // no other byte. FFD_INVALID_PARAMETER for a null record, FFD_BUFFER_OVERFLOW when
    // ffdBufferSize is below FFD_AUDIO_INFO_WRITTEN_SIZE; nothing is written then.
    FFD_RESULT FFDGetAudioInfo(FFD_AUDIO_INFO* lpAudioInfo, FFD_DWORD ffdBufferSize) override;
    // Plans a read of at most ffdLength bytes from the current position, cut to what remains;
    // the length must be whole sample frames (FFD_GRANULARITY_ERROR). Hands back the address
    // of the object's plan, valid until the handle is closed. Moves nothing.
    FFD_RESULT FFDGetSizeOfData(FFD_DWORD ffdLength, FFD_READ_STRUCT** lplpffdReadHandle) override;
    // Moves to ffdSeekPos rounded down to a block (to the data length when at or past it) and
    // drops the bytes kept from the previous read. FFD_FILE_IO_ERROR when the media reader
    // cannot move; nothing changes then.
    FFD_RESULT FFDAudioSeek(FFD_DWORD ffdSeekPos, FFD_DWORD* lpffdNewPos) override;
    // Answers FFD_NOERROR without saving, copying or moving anything.
    FFD_RESULT FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpNewName) override;
    // Closes and destroys the media file. Always FFD_NOERROR.
    FFD_RESULT FFDClose() override;
    // Opens an existing recording (ffdCreation 2; 1 is refused with FFD_NOT_SUPPORTED).
    // Always returns FFD_NOERROR; the outcome goes to *lpffdError: FFD_INVALID_PARAMETER,
    // FFD_NOT_SUPPORTED, FFD_INVALID_PATH, FFD_INVALID_FORMATTAG or FFD_INTERNAL_ERROR. After
    // a failure the object holds no media file and is only fit to be destroyed.
    FFD_RESULT FFDCreateFile(const char* lpFileName, FFD_DWORD ffdDesiredAccess,
                             FFD_DWORD ffdCreation, FFD_OPEN_INFO* lpddiOpenInfo,
                             FFD_CALLBACK_PARAMS ffdCallbackParams, FFD_RESULT* lpffdError,
                             FFD_OPEN_INFO_EX* pffdOpenInfoEx) override;
    // Fills lpffdBuffer with exactly RealSizeInBytes bytes of the plan, which must start at
    // the current position (FFD_INVALID_POSITION) and fit ffdBufferSize (FFD_INTERNAL_ERROR),
    // and advances the position by that much. FFD_FILE_IO_ERROR when decoding fails: the
    // position stays and the reader is sent back to it, so the next read goes on seamlessly.
    // A reader that could not be sent back is sent again by the next read, which is refused
    // (FFD_FILE_IO_ERROR) while it cannot be.
    FFD_RESULT FFDReadData(const FFD_READ_STRUCT* lpcffdReadHandle, FFD_DWORD ffdBufferSize,
                           void* lpffdBuffer) override;
    // The editing operations a read-only recording refuses with FFD_NOT_SUPPORTED.
    FFD_RESULT FFDWriteData(FFD_DWORD ffdMethod, FFD_DWORD ffdBufferSize,
                            const void* lpffdBuffer) override;
    FFD_RESULT FFDDeleteData(FFD_DWORD ffdLength) override;
    FFD_RESULT FFDUndoLast() override;
    FFD_RESULT FFDStoreActualFileStatus() override;
    FFD_RESULT FFDRestoreFileStatus() override;
    // Answers FFD_NOERROR and leaves the host's value as it was.
    FFD_RESULT FFDGetDownloadLength(void* lpffdDownloadLen) override;

  private:
    // FFDGetSizeOfData and FFDReadData with the logging kinds their lines consult
    // (WithLogKindsOnce).
    template <typename LogKinds>
    FFD_RESULT plan_read(LogKinds vivuruv_logKinds, FFD_DWORD ffdLength,
                         FFD_READ_STRUCT** lplpffdReadHandle);
    template <typename LogKinds>
    FFD_RESULT read_planned(LogKinds vivuruv_logKinds, const FFD_READ_STRUCT* lpcffdReadHandle,
                            FFD_DWORD ffdBufferSize, void* lpffdBuffer);
    FFD_RESULT check_creation_parameters(FFD_DWORD ffdDesiredAccess, FFD_DWORD ffdCreation,
                                         const FFD_CALLBACK_PARAMS& ffdCallbackParams);
    FFD_RESULT set_membervariables(const char* lpFileName,
                                   const FFD_CALLBACK_PARAMS& ffdCallbackParams);
    FFD_RESULT set_membervar_path_and_filename(const char* lpFileName);
    FFD_RESULT check_and_fill_filepath_variables();
    FFD_RESULT read_and_check_info_from_wma_file();
    FFD_RESULT set_codingtype_and_sampleinfo();
    FFD_RESULT MapZunError(MediaFoundationOperations::ZunResult zunRet);
    void log_member_variables();
    void clear_overflow();
    // Sends the reader back to the current byte position and drops the kept bytes, after a
    // read that left them disagreeing. False when the reader could not be moved: it is then
    // still elsewhere (m_bReaderBehind), and the next read tries again before it delivers.
    bool resync_reader_to_current_pos();

    std::unique_ptr<MediaFoundationOperations::MFSourceFile> m_pSourceFile;
    char m_szFilePath[MAX_PATH];
    WAVEFORMATEX m_wfxSource{};
    WAVEFORMATEX m_wfxOutput{};
    FFD_READ_STRUCT m_ReadInfo{};
    FFD_DWORD m_dwFileSize;
    // Grows to the largest remainder a read has kept and is then reused: a new array only when
    // a chunk leaves more than it holds, never one per split chunk.
    std::unique_ptr<uint8_t[]> m_overflowBuffer;
    size_t m_overflowCapacity = 0;
    // The reader's buffer that the kept bytes lie in, when a chunk left so many that keeping
    // a reference to its buffer costs less than copying them (kKeepRatherThanCopy); empty when
    // they lie in m_overflowBuffer. Let go as soon as they are all served or dropped.
    wil::com_ptr<IMFMediaBuffer> m_overflowSource;
    std::span<const uint8_t> m_overflowData;
    bool m_bReaderBehind = false;
};
