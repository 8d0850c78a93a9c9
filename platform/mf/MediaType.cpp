// MFCreateMediaType and MFCreateAudioMediaType.
#include "MediaType.h"

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    if (ppMFType == nullptr) {
        return E_POINTER;
    }
    *ppMFType = vivuruv::mf::MediaType::Create();
    return S_OK;
}

HRESULT MFCreateAudioMediaType(const WAVEFORMATEX* pAudioFormat,
                               IMFAudioMediaType** ppIAudioMediaType) {
    if (pAudioFormat == nullptr || ppIAudioMediaType == nullptr) {
        return E_POINTER;
    }
    *ppIAudioMediaType = nullptr;
    // Only the uncompressed tags: a compressed or extensible record carries codec data after
    // the 18 bytes that this stand-in cannot describe, so it is refused rather than half-read.
    const GUID* subtype = nullptr;
    switch (pAudioFormat->wFormatTag) {
        case WAVE_FORMAT_PCM:
            subtype = &MFAudioFormat_PCM;
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            subtype = &MFAudioFormat_Float;
            break;
        default:
            return MF_E_INVALIDMEDIATYPE;
    }
    vivuruv::mf::MediaType* type = vivuruv::mf::MediaType::Create();
    // The same keys, in the same order, as the platform's conversion of a plain record sets.
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, *subtype);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, pAudioFormat->nChannels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, pAudioFormat->nSamplesPerSec);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, pAudioFormat->nAvgBytesPerSec);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, pAudioFormat->nBlockAlign);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, pAudioFormat->wBitsPerSample);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    type->SetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1);
    *ppIAudioMediaType = type;
    return S_OK;
}
