// ScriptedReader.h - a source reader that answers from a script, for the flags, failures and
// timings that no real file produces (stream ticks, error flags, type changes, a refused
// output type, a buffer that cannot be locked).
//
// A test fills a ScriptedReader, installs it, and every MFCreateSourceReaderFromURL of the
// code under test then gets a reader that plays that script; removing the installation
// restores the FFmpeg reader. The reader, its media types, samples and buffers share the
// script's state, so they stay valid however long the code under test keeps them, and the
// test can see afterwards what was asked of them and whether everything was released.
//
//     auto script = std::make_shared<ScriptedReader>();
//     script->channels = 2;
//     script->reads.push_back(ScriptedRead::Chunk(0, 1000, Bytes(400)));
//     ScriptedReaderInstallation installed(script);
//     ... code under test ...
//     EXPECT_EQ(script->liveObjects, 0);
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/mf.h"

namespace vivuruv::test {

// What one ReadSample call answers.
struct ScriptedRead {
    HRESULT status = S_OK;  // a failure is returned by ReadSample, which then fills nothing
    DWORD flags = 0;        // MF_SOURCE_READERF_*
    LONGLONG timestamp = 0;
    bool withSample = true;
    LONGLONG sampleTime = 0;
    LONGLONG sampleDuration = 0;
    std::vector<uint8_t> bytes;    // the sample's one buffer
    HRESULT convertStatus = S_OK;  // of the sample's ConvertToContiguousBuffer
    HRESULT lockStatus = S_OK;     // of the buffer's Lock
    HRESULT unlockStatus = S_OK;   // of the buffer's Unlock

    // A sample of decoded bytes; the timestamp is the sample's time.
    static ScriptedRead Chunk(LONGLONG time, LONGLONG duration, std::vector<uint8_t> bytes);
    // Stream flags without a sample.
    static ScriptedRead Flags(DWORD flags);
    // A ReadSample that fails with status.
    static ScriptedRead Failure(HRESULT status);
};

// A decoded stream played after the scripted reads: chunks of chunkBytes (the last one
// shorter) with times derived from the byte position, then end of stream. SetCurrentPosition
// moves it to the frame nearest the time asked for. The bytes are delivered as they are,
// whatever output type is set: they must already be in the type that the code under test
// asks for.
struct ScriptedPcm {
    std::vector<uint8_t> bytes;
    uint32_t rate = 16000;
    uint32_t blockAlign = 2;  // bytes per frame
    size_t chunkBytes = 4096;
    size_t position = 0;  // bytes; where the next chunk starts

    static ScriptedPcm FromSamples(std::span<const int16_t> samples, uint32_t rate,
                                   uint32_t channels = 1, size_t chunkBytes = 4096);
};

// What an output type given to SetCurrentMediaType said.
struct MediaTypeView {
    GUID majorType{};
    GUID subtype{};
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bitsPerSample = 0;
    uint32_t blockAlign = 0;
    uint32_t avgBytesPerSecond = 0;
    bool preferWaveFormatEx = false;         // MF_MT_AUDIO_PREFER_WAVEFORMATEX is present
    const IMFMediaType* identity = nullptr;  // for comparing, never for calling
};

struct ScriptedReader {
    // ---- the file ----
    std::optional<uint32_t> channels = 1;  // empty: the native type lacks the attribute
    std::optional<uint32_t> rate = 16000;
    int64_t duration = 30'000'000;  // 100 ns
    uint64_t fileSize = 12345;

    // ---- answers ----
    HRESULT createStatus = S_OK;      // of MFCreateSourceReaderFromURL
    HRESULT nativeTypeStatus = S_OK;  // of GetNativeMediaType
    HRESULT durationStatus = S_OK;    // of GetPresentationAttribute(MF_PD_DURATION)
    HRESULT fileSizeStatus = S_OK;    // of GetPresentationAttribute(MF_PD_TOTAL_FILE_SIZE)
    HRESULT positionStatus = S_OK;    // of SetCurrentPosition
    // Answers SetCurrentMediaType; empty accepts every type.
    std::function<HRESULT(const MediaTypeView&)> typeRule;
    std::deque<ScriptedRead> reads;  // played first, one per ReadSample
    std::optional<ScriptedPcm> pcm;  // then this; with neither left, end of stream

    // ---- what happened ----
    std::vector<std::wstring> openedPaths;
    std::vector<MediaTypeView> typeRequests;  // every SetCurrentMediaType, refused ones too
    std::vector<MediaTypeView> acceptedTypes;
    std::vector<int64_t> positions;        // every SetCurrentPosition, in 100 ns
    std::vector<int> liveReadersAtCreate;  // readers still alive when the next one was made
    int readSampleCalls = 0;
    int lockCalls = 0;
    int unlockCalls = 0;
    const BYTE* lockedData = nullptr;  // what the last successful Lock handed out
    int liveReaders = 0;               // readers not yet released
    int liveObjects = 0;               // readers, media types, samples and buffers not yet released

    // Builds a reader on this script, as MFCreateSourceReaderFromURL does.
    static HRESULT CreateReader(const std::shared_ptr<ScriptedReader>& script, LPCWSTR path,
                                IMFSourceReader** reader);
};

// Rules for ScriptedReader::typeRule, shaped on readers that refuse what the real platform
// takes: a type that carries MF_MT_AUDIO_PREFER_WAVEFORMATEX, or a channel count other than
// the file's. Each answers MF_E_TOPO_CODEC_NOT_FOUND for what it refuses.
HRESULT RefusePreferWaveFormatEx(const MediaTypeView& type);
std::function<HRESULT(const MediaTypeView&)> RefuseChannelsOtherThan(uint32_t channels);
// Refuses what any of the rules refuses, with the first refusal's status.
std::function<HRESULT(const MediaTypeView&)> RefuseAny(
    std::vector<std::function<HRESULT(const MediaTypeView&)>> rules);

// While it exists, every MFCreateSourceReaderFromURL plays script; then the FFmpeg reader
// is back.
class ScriptedReaderInstallation {
  public:
    explicit ScriptedReaderInstallation(std::shared_ptr<ScriptedReader> script);
    ~ScriptedReaderInstallation();
    ScriptedReaderInstallation(const ScriptedReaderInstallation&) = delete;
    ScriptedReaderInstallation& operator=(const ScriptedReaderInstallation&) = delete;
};

// n bytes counting up from first (wrapping), so that every byte of a chunk can be told apart.
std::vector<uint8_t> CountingBytes(size_t n, uint8_t first = 0);
// Interleaved 16-bit samples as bytes, in the platform's little-endian order.
std::vector<uint8_t> SampleBytes(std::span<const int16_t> samples);

}  // namespace vivuruv::test
