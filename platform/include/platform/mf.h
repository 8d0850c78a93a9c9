// mf.h - the Media Foundation source reader and the media types, samples and buffers it
// hands out.
//
// On Windows the toolchain's own mfapi.h, mfidl.h, mfreadwrite.h and mferror.h. On POSIX our
// declarations: the interfaces carry only the methods the driver and the tests call, with the
// same names, arguments and meaning, and MFCreateSourceReaderFromURL opens a local file with
// FFmpeg (platform/mf). The reader is always synchronous. Where it differs from the platform's:
//   - it opens local files only (asf, wav, mp3 containers) and decodes only WMA v1/v2, Pro,
//     Lossless, Voice, MPEG audio and plain PCM, the first audio stream of a file;
//   - it always delivers 16-bit PCM; its current type starts as 16-bit PCM with the native
//     channels, and SetCurrentMediaType accepts only that or the same with one channel
//     (compressed output, other rates and sample formats are refused);
//   - one decoded frame per sample; sample times count decoded sample frames from 0 (never
//     the container's clock), and SetCurrentPosition lands on the exact sample frame with the
//     bytes of a decode from the start (noise-coded WMA and WMA Voice: the same alignment,
//     the substituted noise may differ beyond the first half minute).
#pragma once

#include "platform/com.h"

#if defined(_WIN32)

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

// The presentation descriptor's total file size is missing from mingw-w64's mfidl.h and
// libmfuuid; platform/windows/mf_guids.cpp defines it.
extern "C" const GUID MF_PD_TOTAL_FILE_SIZE;

#else  // POSIX

// ---- Versions and flags --------------------------------------------------------------------
inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;  // 0x20070
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

inline constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
inline constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
inline constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
inline constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;
inline constexpr DWORD MF_SOURCE_READER_CURRENT_TYPE_INDEX = 0xFFFFFFFF;

// Stream flags of ReadSample.
inline constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
inline constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
inline constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x4;
inline constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10;
inline constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
inline constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;
inline constexpr DWORD MF_SOURCE_READERF_ALLEFFECTSREMOVED = 0x200;

// ---- Status values -------------------------------------------------------------------------
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B0u);
inline constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2u);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3u);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
inline constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
inline constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36BDu);
inline constexpr HRESULT MF_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0xC00D36BEu);
inline constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = static_cast<HRESULT>(0xC00D36C4u);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = static_cast<HRESULT>(0xC00D36E3u);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
inline constexpr HRESULT MF_E_INVALID_FORMAT = static_cast<HRESULT>(0xC00D3E8Cu);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
inline constexpr HRESULT MF_E_END_OF_STREAM = static_cast<HRESULT>(0xC00D3E84u);
inline constexpr HRESULT MF_E_SOURCERESOLVER_MUTUALLY_EXCLUSIVE_FLAGS =
    static_cast<HRESULT>(0xC00D36F1u);
inline constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = static_cast<HRESULT>(0xC00D5212u);
inline constexpr HRESULT MF_E_DRM_UNSUPPORTED = static_cast<HRESULT>(0xC00D3700u);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1u);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6u);
inline constexpr HRESULT MF_E_INVALIDINDEX = static_cast<HRESULT>(0xC00D36BFu);
inline constexpr HRESULT MF_E_UNSUPPORTED_SCHEME = static_cast<HRESULT>(0xC00D36C3u);
inline constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = static_cast<HRESULT>(0xC00D36C5u);
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = static_cast<HRESULT>(0xC00D36C8u);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = static_cast<HRESULT>(0xC00D36C9u);
inline constexpr HRESULT MF_E_INVALID_STREAM_DATA = static_cast<HRESULT>(0xC00D36CBu);
inline constexpr HRESULT MF_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0xC00D3E98u);
inline constexpr HRESULT MF_E_FORMAT_CHANGE_NOT_SUPPORTED = static_cast<HRESULT>(0xC00D36FEu);

// ---- Attribute keys and type GUIDs ---------------------------------------------------------
extern const GUID MF_MT_MAJOR_TYPE;
extern const GUID MF_MT_SUBTYPE;
extern const GUID MF_MT_ALL_SAMPLES_INDEPENDENT;
extern const GUID MF_MT_AUDIO_NUM_CHANNELS;
extern const GUID MF_MT_AUDIO_SAMPLES_PER_SECOND;
extern const GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND;
extern const GUID MF_MT_AUDIO_BLOCK_ALIGNMENT;
extern const GUID MF_MT_AUDIO_BITS_PER_SAMPLE;
extern const GUID MF_MT_AUDIO_PREFER_WAVEFORMATEX;
extern const GUID MFMediaType_Audio;
extern const GUID MFAudioFormat_PCM;
extern const GUID MFAudioFormat_Float;
// Native subtypes of the compressed formats the reader opens (the wave format tag in the
// platform's standard audio GUID).
extern const GUID MFAudioFormat_MSP1;              // WMA Voice, tag 0x000A
extern const GUID MFAudioFormat_MP3;               // tag 0x0055
extern const GUID MFAudioFormat_WMAudioV8;         // WMA v2, tag 0x0161
extern const GUID MFAudioFormat_WMAudioV9;         // WMA Pro, tag 0x0162
extern const GUID MFAudioFormat_WMAudio_Lossless;  // tag 0x0163
extern const GUID MF_PD_DURATION;
extern const GUID MF_PD_TOTAL_FILE_SIZE;

extern const IID IID_IMFAttributes;
extern const IID IID_IMFMediaType;
extern const IID IID_IMFAudioMediaType;
extern const IID IID_IMFMediaBuffer;
extern const IID IID_IMFSample;
extern const IID IID_IMFSourceReader;

// ---- Interfaces ----------------------------------------------------------------------------
// A key-value store. Missing keys answer MF_E_ATTRIBUTENOTFOUND; a key of another type
// answers MF_E_INVALIDTYPE.
struct IMFAttributes : public IUnknown {
    virtual HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    virtual HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT DeleteItem(REFGUID guidKey) = 0;
    virtual HRESULT GetCount(UINT32* pcItems) = 0;

  protected:
    ~IMFAttributes() = default;
};

struct IMFMediaType : public IMFAttributes {
  protected:
    ~IMFMediaType() = default;
};

struct IMFAudioMediaType : public IMFMediaType {
  protected:
    ~IMFAudioMediaType() = default;
};

// A block of memory. Lock gives the data with its maximum and current length.
struct IMFMediaBuffer : public IUnknown {
    virtual HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    virtual HRESULT SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;

  protected:
    ~IMFMediaBuffer() = default;
};

// Times and durations are in 100-ns units.
struct IMFSample : public IMFAttributes {
    virtual HRESULT GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT SetSampleTime(LONGLONG hnsSampleTime) = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
    virtual HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
    virtual HRESULT GetBufferCount(DWORD* pdwBufferCount) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* pBuffer) = 0;
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;

  protected:
    ~IMFSample() = default;
};

struct IMFSourceReader : public IUnknown {
    virtual HRESULT GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                       IMFMediaType** ppMediaType) = 0;
    virtual HRESULT GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) = 0;
    virtual HRESULT SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                        IMFMediaType* pMediaType) = 0;
    virtual HRESULT SetCurrentPosition(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) = 0;
    virtual HRESULT ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags,
                               DWORD* pdwActualStreamIndex, DWORD* pdwStreamFlags,
                               LONGLONG* pllTimestamp, IMFSample** ppSample) = 0;
    virtual HRESULT Flush(DWORD dwStreamIndex) = 0;
    virtual HRESULT GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                             PROPVARIANT* pvarAttribute) = 0;

  protected:
    ~IMFSourceReader() = default;
};

// ---- Functions -----------------------------------------------------------------------------
// Checks the version (MF_E_BAD_STARTUP_VERSION when it is not MF_VERSION) and starts the
// platform; MFShutdown balances it.
HRESULT MFStartup(ULONG Version, DWORD dwFlags);
HRESULT MFShutdown();

// Opens a local file; attributes are ignored (the reader is synchronous). Needs a started
// platform (MF_E_PLATFORM_NOT_INITIALIZED otherwise). Refusals:
//   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)  no such file
//   E_ACCESSDENIED                            the file cannot be read
//   E_INVALIDARG                              a path that is no valid wide string
//   MF_E_UNSUPPORTED_BYTESTREAM_TYPE          not a file of a container it opens (text, a
//                                             playlist, FLAC, a folder ...)
//   MF_E_INVALID_FILE_FORMAT                  a known container whose header is broken
//   MF_E_DRM_UNSUPPORTED                      encrypted content (ASF content encryption)
//   MF_E_INVALIDSTREAMNUMBER                  no audio stream
//   MF_E_TOPO_CODEC_NOT_FOUND                 an audio codec outside the list, or one whose
//                                             decoder refuses the stream's parameters
// Reading: a packet the decoder rejects becomes silence of its length and a file cut short
// ends the stream; ReadSample fails only when reading the file fails
// (HRESULT_FROM_WIN32(ERROR_READ_FAULT)) or the stream changes its channel count or rate
// (MF_E_FORMAT_CHANGE_NOT_SUPPORTED, from then on). SetCurrentPosition takes GUID_NULL and a
// VT_I8 time of 0 or more (MF_E_UNSUPPORTED_TIME_FORMAT, E_INVALIDARG otherwise); the next
// sample then starts at round(time x rate / 10^7) sample frames, past the end it is the end
// of the stream.
HRESULT MFCreateSourceReaderFromURL(LPCWSTR pwszURL, IMFAttributes* pAttributes,
                                    IMFSourceReader** ppSourceReader);

HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
// An audio type with the keys of the record: major type, subtype, channels, rate, bytes per
// second, block alignment, bits per sample, all samples independent, and
// MF_MT_AUDIO_PREFER_WAVEFORMATEX.
HRESULT MFCreateAudioMediaType(const WAVEFORMATEX* pAudioFormat,
                               IMFAudioMediaType** ppIAudioMediaType);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);

#endif  // _WIN32
