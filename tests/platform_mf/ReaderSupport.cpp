/*
 * Takes a source reader from a path to decoded PCM: the path is widened and opened, the native
 * rate is queried, 16-bit output is set at that rate, and samples are pulled into flat vectors.
 * The reader itself carries the output type and position from call to call, while the functions
 * here keep no state. SetPcmOutput therefore has to succeed before ReadAll, and both need the same
 * channel count.
 */
#include "ReaderSupport.h"

#include <cctype>
#include <cstring>

namespace vivuruv::test {

std::wstring WidePath(const std::filesystem::path& file) {
    // Decoded here rather than by path::wstring(), which depends on the process locale.
    const std::string utf8 = file.string();
    std::wstring wide;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask strips the length bits from the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For C3 A9 the lead leaves 3, and the next byte makes it (3 << 6) | 0x29 =
        // 0xE9.
        uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        wide += static_cast<wchar_t>(c);
        i += length;
    }
    return wide;
}

HRESULT OpenReader(const std::filesystem::path& file, wil::com_ptr<IMFSourceReader>& reader) {
    const std::wstring wide = WidePath(file);
    return MFCreateSourceReaderFromURL(wide.c_str(), nullptr, reader.put());
}

NativeFormat GetNative(IMFSourceReader& reader) {
    NativeFormat format;
    wil::com_ptr<IMFMediaType> type;
    // On failure the zeros from NativeFormat's initialisers stand, so a caller sees rate 0 rather
    // than an error.
    if (SUCCEEDED(reader.GetNativeMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM,
                                            MF_SOURCE_READER_CURRENT_TYPE_INDEX, type.put()))) {
        type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &format.channels);
        type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &format.rate);
    }
    return format;
}

HRESULT SetPcmOutput(IMFSourceReader& reader, UINT32 channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = GetNative(reader).rate;
    format.wBitsPerSample = 16;
    // Two bytes per 16-bit value, so 2 for mono and 4 for stereo; the byte rate below is derived
    // from it.
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    wil::com_ptr<IMFAudioMediaType> type;
    HRESULT hr = MFCreateAudioMediaType(&format, type.put());
    if (FAILED(hr)) {
        return hr;
    }
    return reader.SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, type.get());
}

Delivered ReadAll(IMFSourceReader& reader, UINT32 channels, size_t limit) {
    Delivered out;
    size_t frames = 0;
    // The limit is tested only between samples and a sample is never cut, so the result can run
    // past it; a limit of 0 reads nothing.
    while (frames < limit) {
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        wil::com_ptr<IMFSample> sample;
        const HRESULT hr = reader.ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr,
                                             &flags, &timestamp, sample.put());
        if (FAILED(hr)) {
            out.status = hr;
            break;
        }
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            break;
        }
        if (!sample) {
            out.status = E_UNEXPECTED;
            break;
        }
        // A sample without a time keeps -1 here and so fails the comparison with a timestamp of 0
        // or more; a missing duration is recorded as -1.
        LONGLONG time = -1;
        LONGLONG duration = -1;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        if (time != timestamp) {
            out.status = E_UNEXPECTED;  // the out-parameter must equal the sample's time
            break;
        }
        wil::com_ptr<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) {
            out.status = E_UNEXPECTED;
            break;
        }
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        const size_t count = length / 2;
        const size_t old = out.pcm.size();
        out.pcm.resize(old + count);
        std::memcpy(out.pcm.data() + old, data, count * 2);
        buffer->Unlock();
        out.times.push_back(time);
        out.durations.push_back(duration);
        // The PCM is interleaved, so 4096 bytes of stereo are 2048 values and 1024 frames.
        // channels must not be 0.
        out.frames.push_back(count / channels);
        frames += count / channels;
    }
    return out;
}

HRESULT SeekTo(IMFSourceReader& reader, LONGLONG hundredNs) {
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = hundredNs;
    // GUID_NULL selects the default time format, 100-ns units carried as VT_I8.
    const HRESULT hr = reader.SetCurrentPosition(GUID_NULL, position);
    PropVariantClear(&position);
    return hr;
}

LONGLONG TimeOf(int64_t frames, UINT32 rate) {
    // Adding half the divisor turns truncation into rounding for non-negative frames: frame 1 at
    // 44100 Hz is 226.76 units and gives 227, not 226. The 128-bit product keeps large positions
    // from overflowing.
    return static_cast<LONGLONG>((static_cast<__int128>(frames) * 10'000'000 + rate / 2) / rate);
}

std::string CaseName(std::string label) {
    for (char& c : label) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return label;
}

}  // namespace vivuruv::test
