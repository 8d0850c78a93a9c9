/*
 * ffd.h - what a host needs to drive a VIVURUV file-format driver.
 *
 * The driver exports one data symbol, FFD_Function_Table: 24 pointer-sized slots, each the
 * address of one entry function (slot 22 is always null). A host takes the entry points from
 * it, casts each slot to the function type named below and calls through it. Every record
 * that crosses the table has the layout of 64-bit Windows (natural alignment); the static
 * assertions at the end pin every size and offset, so host and driver can never disagree.
 *
 * Positions and lengths are unsigned 32-bit byte counts of the decoded mono 16-bit PCM
 * stream, starting at 0; a sample frame (a block) is 2 bytes. Text is narrow and
 * NUL-terminated, in the system's ANSI code page; paths have fewer than 260 characters.
 *
 * Using it: FFDCreateFile opens a recording and gives a handle; FFDGetAudioInfo and
 * FFDGetSoundDataLength describe it; FFDGetSizeOfData plans a read from the current position
 * and FFDReadData delivers exactly the planned bytes; FFDAudioSeek moves; FFDClose ends the
 * handle. Every entry but FFDCreateFile answers FFD_INVALID_HANDLE for a handle that is not
 * open (never issued, already closed, or null) and then does nothing; a null pointer where
 * an entry would store a result is refused with FFD_INVALID_PARAMETER. Recordings are only
 * read. Every call, argument and failure can be written to the driver's log.
 *
 * Ownership: the host owns every buffer and record it passes; the driver copies what it keeps
 * (the path, ffdCallbackParams). The driver owns the FFD_READ_STRUCT whose address
 * FFDGetSizeOfData hands out (see there).
 *
 * Threads: calls on one handle must not overlap (one call at a time per handle, from any
 * thread); different handles may be used on different threads at once. FFDCreateFile and
 * FFDClose must never run beside another call. Every call does its work, decoding included,
 * on the calling thread. Close every handle before unloading the library.
 *
 * C-compatible: a host in C or C++ needs this header alone.
 */
#ifndef FFD_FFD_H
#define FFD_FFD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t FFD_BYTE;
typedef uint16_t FFD_WORD;
typedef uint32_t FFD_DWORD;

/* Result of every entry but FFDCreateFile, which writes one through lpffdError. 0 is success.
 * Log lines carry a result's low 32 bits as their code. */
typedef uint64_t FFD_RESULT;

#define FFD_NOERROR ((FFD_RESULT)0)
#define FFD_INVALID_PATH ((FFD_RESULT)1)
#define FFD_INVALID_HANDLE ((FFD_RESULT)2)
#define FFD_ERROR_WRITE_PROTECT ((FFD_RESULT)4)
#define FFD_ERROR_ACCESS_DENIED ((FFD_RESULT)5)
#define FFD_FILE_ALREADY_EXISTS ((FFD_RESULT)7)
#define FFD_INVALID_POSITION ((FFD_RESULT)11)
#define FFD_BUFFER_OVERFLOW ((FFD_RESULT)15)
#define FFD_GRANULARITY_ERROR ((FFD_RESULT)18)
#define FFD_NOT_SUPPORTED ((FFD_RESULT)19)
#define FFD_FILE_NOT_FOUND ((FFD_RESULT)23)
#define FFD_INVALID_PARAMETER ((FFD_RESULT)25)
#define FFD_FILE_IO_ERROR ((FFD_RESULT)29)
#define FFD_INTERNAL_ERROR ((FFD_RESULT)32)
#define FFD_INVALID_FORMATTAG ((FFD_RESULT)35)

/* One open file. The host treats it as opaque; null means nothing was opened. */
typedef void* FFD_HANDLE;

/* Values of ffdCreation and ffdDesiredAccess in FFDCreateFile. */
#define FFD_CREATE_NEW ((FFD_DWORD)1)    /* refused with FFD_NOT_SUPPORTED */
#define FFD_OPEN_EXISTING ((FFD_DWORD)2) /* the only creation value that opens */
#define FFD_ACCESS_READ ((FFD_DWORD)1)
#define FFD_ACCESS_READWRITE ((FFD_DWORD)2) /* treated as read: recordings are never written */

/* The plan of one read, filled by FFDGetSizeOfData and handed back to FFDReadData. */
typedef struct FFD_READ_STRUCT {
    FFD_DWORD RealSizeInBytes;  /* bytes the read delivers */
    FFD_DWORD ValidSizeInBytes; /* equal to RealSizeInBytes; only logged */
    FFD_DWORD RealStartPos;     /* must equal the current position */
    FFD_DWORD RealEndPos;       /* RealStartPos + RealSizeInBytes; only logged */
} FFD_READ_STRUCT;

/* Sample format of an open file. */
typedef struct FFD_SAMPINFO {
    FFD_WORD wChannels;
    FFD_WORD wBitsPerSample;
    FFD_DWORD nAvgBytesPerSec;
    FFD_DWORD dwSamplingRate; /* sample frames per second */
    FFD_WORD wBlockAlign;     /* bytes per sample frame */
} FFD_SAMPINFO;

/* The host's audio-info record. The driver writes the named fields only (26 bytes reach
 * byReserved) and leaves every other byte as the host left it. */
typedef struct FFD_AUDIO_INFO {
    FFD_BYTE abyHost[4]; /* the host's; never written */
    FFD_WORD wChannels;
    FFD_WORD wBitsPerSample;
    FFD_BYTE abyAvgBytes[4]; /* where FFD_SAMPINFO keeps nAvgBytesPerSec; never written */
    FFD_DWORD dwSamplingRate;
    FFD_WORD wBlockAlign;
    FFD_BYTE abyGap1[2];
    FFD_BYTE bySource;
    FFD_BYTE abyGap2[1];
    FFD_WORD byCodtype; /* 16 bits wide despite its prefix */
    FFD_BYTE byCodver;
    FFD_BYTE byReserved;
} FFD_AUDIO_INFO;

/* The smallest buffer FFDGetAudioInfo accepts: the bytes up to and including byReserved. */
#define FFD_AUDIO_INFO_WRITTEN_SIZE ((FFD_DWORD)26)

/* Passed by value to FFDCreateFile and kept by the driver object. */
typedef struct FFD_CALLBACK_PARAMS {
    uint64_t hDriver;    /* the host's handle for this driver; must not be 0 */
    uint64_t dwCallback; /* callback address; the driver never calls it */
    FFD_DWORD dwExtra;
    uint64_t qwExtra;
} FFD_CALLBACK_PARAMS;

/* Records that belong to the host; the driver only passes their addresses on. */
typedef struct FFD_GRANU_INFO FFD_GRANU_INFO;
typedef struct FFD_OPEN_INFO FFD_OPEN_INFO;
typedef struct FFD_OPEN_INFO_EX FFD_OPEN_INFO_EX;

/* The Windows audio format record, 18 bytes, packed, as FFDGetWfx copies it out. A host
 * without the Windows headers gets it from here; with them, whichever comes first declares it
 * and the other keeps to that declaration (both test _WAVEFORMATEX_ and define it). */
#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    FFD_WORD wFormatTag;      /* FFD_WAVE_FORMAT_PCM */
    FFD_WORD nChannels;       /* 1 */
    FFD_DWORD nSamplesPerSec; /* the recording's own sample rate */
    FFD_DWORD nAvgBytesPerSec;
    FFD_WORD nBlockAlign; /* bytes per sample frame: 2 */
    FFD_WORD wBitsPerSample;
    FFD_WORD cbSize; /* 0: no bytes follow the record */
} WAVEFORMATEX, *PWAVEFORMATEX, *NPWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
#endif

/* wFormatTag of the PCM this driver delivers (WAVE_FORMAT_PCM of the Windows headers). */
#define FFD_WAVE_FORMAT_PCM ((FFD_WORD)1)

/* The table: slot numbers and the type of the function in each. The table is filled when the
 * library is loaded and never changes afterwards; a table that is still all null means the
 * load failed. */
enum {
    FFD_SLOT_GetCurrentPos = 0,
    FFD_SLOT_GetDictationFileSize = 1,
    FFD_SLOT_GetGranularitySize = 2,
    FFD_SLOT_GetAudioInfo = 3,
    FFD_SLOT_GetSizeOfData = 4,
    FFD_SLOT_GetFileName = 5,
    FFD_SLOT_GetFilePath = 6,
    FFD_SLOT_GetSoundDataLength = 7,
    FFD_SLOT_SetDiskspaceWarningTime = 8,
    FFD_SLOT_SetCallbackAddress = 9,
    FFD_SLOT_AudioSeek = 10,
    FFD_SLOT_SaveAs = 11,
    FFD_SLOT_Close = 12,
    FFD_SLOT_CreateFile = 13,
    FFD_SLOT_ReadData = 14,
    FFD_SLOT_WriteData = 15,
    FFD_SLOT_DeleteData = 16,
    FFD_SLOT_UndoLast = 17,
    FFD_SLOT_StoreActualFileStatus = 18,
    FFD_SLOT_RestoreFileStatus = 19,
    FFD_SLOT_GetWfx = 20,
    FFD_SLOT_GetDownloadLength = 21,
    FFD_SLOT_Unused22 = 22, /* always null */
    FFD_SLOT_GetDSSEncrypted = 23,
    FFD_SLOT_COUNT = 24
};

/* A slot holds the address of an entry function; cast it to the type of its slot. */
typedef void (*FFD_PROC)(void);

/* Slot 13. Opens the recording at lpFileName (a path, or a name in the current folder) for
 * reading and returns its handle; null when nothing was opened. *lpffdError receives
 * FFD_NOERROR or the reason: FFD_INVALID_PATH (no file name, a folder, 260 characters or more),
 * FFD_INVALID_PARAMETER (ffdCreation other than FFD_OPEN_EXISTING or FFD_CREATE_NEW,
 * ffdDesiredAccess other than FFD_ACCESS_READ or FFD_ACCESS_READWRITE, hDriver 0),
 * FFD_NOT_SUPPORTED (FFD_CREATE_NEW), FFD_INTERNAL_ERROR (a file the media reader cannot
 * open: missing, protected by DRM, not audio; the log says why),
 * FFD_INVALID_FORMATTAG. lpffdError must not be null: with null nothing is opened.
 * ffdCallbackParams is copied; lpddiOpenInfo and pffdOpenInfoEx are not read and may be null.
 * A new handle stands at position 0. */
typedef FFD_HANDLE (*FFD_PFN_CreateFile)(const char* lpFileName, FFD_DWORD ffdDesiredAccess,
                                         FFD_DWORD ffdCreation, FFD_OPEN_INFO* lpddiOpenInfo,
                                         FFD_CALLBACK_PARAMS ffdCallbackParams,
                                         FFD_RESULT* lpffdError, FFD_OPEN_INFO_EX* pffdOpenInfoEx);
/* Slot 12. Closes the recording and ends the handle, and with it the FFD_READ_STRUCT it
 * handed out. The handle is invalid afterwards (FFD_INVALID_HANDLE). */
typedef FFD_RESULT (*FFD_PFN_Close)(FFD_HANDLE ffdHandle);

/* Slot 3. Writes the format into the named fields of *lpAudioInfo: 1 channel, 16 bits, the
 * recording's own rate, block 2, source 0, coding type 1, version 0, byReserved 0; every other
 * byte stays as the host left it. ffdBufferSize is the size of the host's record: below
 * FFD_AUDIO_INFO_WRITTEN_SIZE (26) it is refused with FFD_BUFFER_OVERFLOW, nothing written.
 * Bytes per second are dwSamplingRate * wBlockAlign. */
typedef FFD_RESULT (*FFD_PFN_GetAudioInfo)(FFD_HANDLE ffdHandle, FFD_AUDIO_INFO* lpAudioInfo,
                                           FFD_DWORD ffdBufferSize);
/* Slot 7. The length of the whole stream in bytes, from the recording's duration at the
 * output's bytes per second; not always a whole number of blocks. Where the decoded audio
 * ends earlier, the rest reads as silence. */
typedef FFD_RESULT (*FFD_PFN_GetSoundDataLength)(FFD_HANDLE ffdHandle,
                                                 FFD_DWORD* lpffdSoundDataLength);
/* Slot 1. The size of the recording's file in bytes. */
typedef FFD_RESULT (*FFD_PFN_GetDictationFileSize)(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdFileSize);
/* Slots 5 and 6. Copy the file's name (with its extension) or its folder (ending in its
 * separator; for a bare name, the current folder at the open) with the terminating NUL into
 * the host's buffer of ffdBufferSize bytes. A buffer too small for the text and its NUL is
 * refused with FFD_BUFFER_OVERFLOW and nothing is written; a null buffer is never written
 * through (FFD_INVALID_PARAMETER or FFD_BUFFER_OVERFLOW). */
typedef FFD_RESULT (*FFD_PFN_GetFileName)(FFD_HANDLE ffdHandle, char* lpffdBuffer,
                                          FFD_DWORD ffdBufferSize);
typedef FFD_RESULT (*FFD_PFN_GetFilePath)(FFD_HANDLE ffdHandle, char* lpffdBuffer,
                                          FFD_DWORD ffdBufferSize);
/* Slot 20. This driver publishes no format record: every recording answers
 * FFD_INTERNAL_ERROR and *lpWfx is not written; FFDGetAudioInfo gives the format. (A driver
 * that has one copies 18 + cbSize bytes and refuses a smaller ffdBufferSize with
 * FFD_BUFFER_OVERFLOW.) */
typedef FFD_RESULT (*FFD_PFN_GetWfx)(FFD_HANDLE ffdHandle, struct tWAVEFORMATEX* lpWfx,
                                     FFD_DWORD ffdBufferSize);

/* Slot 0. The position of the next byte a read delivers. */
typedef FFD_RESULT (*FFD_PFN_GetCurrentPos)(FFD_HANDLE ffdHandle, FFD_DWORD* lpffdCurrentPos);
/* Slot 4. Plans a read of ffdLength bytes from the current position. A length beyond what
 * remains is cut to what remains (any value up to 4,294,967,295 may be asked for); at the end
 * the plan is empty (RealSizeInBytes 0). The length after the cut must be a whole number of
 * blocks, else FFD_GRANULARITY_ERROR (so on a stream of odd length the last byte cannot be
 * planned). *lplpffdReadHandle receives the address of the handle's one FFD_READ_STRUCT: the
 * driver owns it, the host only reads it; it holds this plan until the next FFDGetSizeOfData
 * on the handle overwrites it (the address stays the same) and lives until FFDClose. A plan
 * moves nothing. */
typedef FFD_RESULT (*FFD_PFN_GetSizeOfData)(FFD_HANDLE ffdHandle, FFD_DWORD ffdLength,
                                            FFD_READ_STRUCT** lplpffdReadHandle);
/* Slot 14. Delivers exactly lpcffdReadHandle->RealSizeInBytes bytes into lpffdBuffer and
 * advances the position by as many. The plan must start at the current position
 * (FFD_INVALID_POSITION otherwise, e.g. a plan made before a seek), and ffdBufferSize, the
 * size of the host's buffer, must be at least RealSizeInBytes (FFD_INTERNAL_ERROR otherwise,
 * nothing written). Bytes past the end of the decoded audio are zero (silence), so a host
 * always gets the length it was told. A decoding failure answers FFD_FILE_IO_ERROR and leaves
 * the position where it was; the buffer may then hold part of the bytes. */
typedef FFD_RESULT (*FFD_PFN_ReadData)(FFD_HANDLE ffdHandle,
                                       const FFD_READ_STRUCT* lpcffdReadHandle,
                                       FFD_DWORD ffdBufferSize, void* lpffdBuffer);
/* Slot 10. Moves to ffdSeekPos rounded down to a whole block; a position at or past the end
 * moves to the end itself (the stream's length, whole block or not). *lpffdNewPos receives
 * the position reached; the next read starts there, and bytes decoded ahead of the old
 * position are dropped. When the media reader cannot move, FFD_FILE_IO_ERROR, and the
 * position stays. */
typedef FFD_RESULT (*FFD_PFN_AudioSeek)(FFD_HANDLE ffdHandle, FFD_DWORD ffdSeekPos,
                                        FFD_DWORD* lpffdNewPos);

/* Slot 8. Stores the value; a read-only driver never warns about disk space. */
typedef FFD_RESULT (*FFD_PFN_SetDiskspaceWarningTime)(FFD_HANDLE ffdHandle,
                                                      FFD_DWORD ffdWarningUnit);
/* Slot 9. Replaces dwCallback of the kept FFD_CALLBACK_PARAMS (zero-extended); the driver
 * never calls it. */
typedef FFD_RESULT (*FFD_PFN_SetCallbackAddress)(FFD_HANDLE ffdHandle,
                                                 FFD_DWORD ffdCallbackAddress);
/* Slot 11. Succeeds without acting: the recording is neither copied nor written. */
typedef FFD_RESULT (*FFD_PFN_SaveAs)(FFD_HANDLE ffdHandle, const char* lpNewName);
/* Slots 15 to 19. Recordings are only read: each answers FFD_NOT_SUPPORTED. */
typedef FFD_RESULT (*FFD_PFN_WriteData)(FFD_HANDLE ffdHandle, FFD_DWORD ffdMethod,
                                        FFD_DWORD ffdBufferSize, const void* lpffdBuffer);
typedef FFD_RESULT (*FFD_PFN_DeleteData)(FFD_HANDLE ffdHandle, FFD_DWORD ffdLength);
typedef FFD_RESULT (*FFD_PFN_UndoLast)(FFD_HANDLE ffdHandle);
typedef FFD_RESULT (*FFD_PFN_StoreActualFileStatus)(FFD_HANDLE ffdHandle);
typedef FFD_RESULT (*FFD_PFN_RestoreFileStatus)(FFD_HANDLE ffdHandle);
/* Slot 2. FFD_NOT_SUPPORTED; the host's record is not touched. */
typedef FFD_RESULT (*FFD_PFN_GetGranularitySize)(FFD_HANDLE ffdHandle,
                                                 FFD_GRANU_INFO* lpffdGranuInfo);
/* Slot 21: FFD_NOERROR; slot 23: FFD_NOT_SUPPORTED. Neither writes the host's value. */
typedef FFD_RESULT (*FFD_PFN_GetDownloadLength)(FFD_HANDLE ffdHandle, void* lpffdDownloadLen);
typedef FFD_RESULT (*FFD_PFN_GetDSSEncrypted)(FFD_HANDLE ffdHandle, void* lpffdBool);

/* The name of the one exported data symbol: FFD_PROC FFD_Function_Table[FFD_SLOT_COUNT]. */
#define FFD_FUNCTION_TABLE_SYMBOL "FFD_Function_Table"

#ifdef __cplusplus
} /* extern "C" */
#define FFD_STATIC_ASSERT static_assert
#else
#define FFD_STATIC_ASSERT _Static_assert
#endif

FFD_STATIC_ASSERT(sizeof(FFD_RESULT) == 8, "FFD_RESULT is 64-bit");
FFD_STATIC_ASSERT(sizeof(FFD_HANDLE) == sizeof(void*), "FFD_HANDLE is pointer-sized");
FFD_STATIC_ASSERT(sizeof(FFD_PROC) == sizeof(void*), "slots are pointer-sized");

FFD_STATIC_ASSERT(sizeof(FFD_READ_STRUCT) == 16, "FFD_READ_STRUCT size");
FFD_STATIC_ASSERT(offsetof(FFD_READ_STRUCT, RealSizeInBytes) == 0, "RealSizeInBytes");
FFD_STATIC_ASSERT(offsetof(FFD_READ_STRUCT, ValidSizeInBytes) == 4, "ValidSizeInBytes");
FFD_STATIC_ASSERT(offsetof(FFD_READ_STRUCT, RealStartPos) == 8, "RealStartPos");
FFD_STATIC_ASSERT(offsetof(FFD_READ_STRUCT, RealEndPos) == 12, "RealEndPos");

FFD_STATIC_ASSERT(sizeof(FFD_SAMPINFO) == 16, "FFD_SAMPINFO size");
FFD_STATIC_ASSERT(offsetof(FFD_SAMPINFO, wChannels) == 0, "wChannels");
FFD_STATIC_ASSERT(offsetof(FFD_SAMPINFO, wBitsPerSample) == 2, "wBitsPerSample");
FFD_STATIC_ASSERT(offsetof(FFD_SAMPINFO, nAvgBytesPerSec) == 4, "nAvgBytesPerSec");
FFD_STATIC_ASSERT(offsetof(FFD_SAMPINFO, dwSamplingRate) == 8, "dwSamplingRate");
FFD_STATIC_ASSERT(offsetof(FFD_SAMPINFO, wBlockAlign) == 12, "wBlockAlign");

FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, wChannels) == 4, "wChannels");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, wBitsPerSample) == 6, "wBitsPerSample");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, abyAvgBytes) == 8, "nAvgBytesPerSec position");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, dwSamplingRate) == 12, "dwSamplingRate");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, wBlockAlign) == 16, "wBlockAlign");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, bySource) == 20, "bySource");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, byCodtype) == 22, "byCodtype");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, byCodver) == 24, "byCodver");
FFD_STATIC_ASSERT(offsetof(FFD_AUDIO_INFO, byReserved) == 25, "byReserved");
FFD_STATIC_ASSERT(sizeof(FFD_AUDIO_INFO) == 28, "FFD_AUDIO_INFO size");

FFD_STATIC_ASSERT(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX size");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, wFormatTag) == 0, "wFormatTag");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, nChannels) == 2, "nChannels");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4, "nSamplesPerSec");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8, "nAvgBytesPerSec");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, nBlockAlign) == 12, "nBlockAlign");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, wBitsPerSample) == 14, "wBitsPerSample");
FFD_STATIC_ASSERT(offsetof(WAVEFORMATEX, cbSize) == 16, "cbSize");

FFD_STATIC_ASSERT(sizeof(FFD_CALLBACK_PARAMS) == 32, "FFD_CALLBACK_PARAMS size");
FFD_STATIC_ASSERT(offsetof(FFD_CALLBACK_PARAMS, hDriver) == 0, "hDriver");
FFD_STATIC_ASSERT(offsetof(FFD_CALLBACK_PARAMS, dwCallback) == 8, "dwCallback");
FFD_STATIC_ASSERT(offsetof(FFD_CALLBACK_PARAMS, dwExtra) == 16, "dwExtra");
FFD_STATIC_ASSERT(offsetof(FFD_CALLBACK_PARAMS, qwExtra) == 24, "qwExtra");

#endif /* FFD_FFD_H */
