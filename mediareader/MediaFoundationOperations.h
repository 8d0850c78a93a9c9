// MediaFoundationOperations.h - the media reader: a thin layer over the platform's source
// reader. MFSourceFile is one media file opened through a reader, with its native channel
// count, sample rate, duration and size, its PCM output format and a read range; decoded
// samples are handed one at a time, without copying, to the caller's chunk processor.
// Logs under the module "VUVOVAZIRUZOD.DLL". Platform failures are raised inside an
// operation and turned into its ZunResult at its end; none escapes but exhausted memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mf.h"
#include "platform/wil.h"

namespace MediaFoundationOperations {

// Starts the platform once for the process; a failure is only logged.
void Initialize();

enum class OpenMode : uint32_t { Unchanged = 0, Pcm = 1, Native = 2 };

struct SourceMediaInfo {
    uint32_t ChannelCount;
    uint32_t SampleRate;
};

// Results of this layer. Open may also return a status value that was thrown at it.
enum class ZunResult : uint32_t {
    Ok = 0,
    SetFormatFailed = 16,
    SetPositionFailed = 26,
    SourceFailed = 27,
    InvalidArgument = 36,
    ReadFailed = 38,
};

struct ChunkProcessorCallbackArgs {
    const BYTE* Data;        // inside the locked sample buffer; valid during the call only
    uint64_t ByteCount;      // bytes to take from Data
    int64_t SampleTime;      // 100-ns units; of the whole sample, also when its front was cut
    int64_t SampleDuration;  // of the whole sample, also when ByteCount was cut
    // The buffer that Data lies in, when its bytes stay where they are for as long as it is
    // referenced, so that a processor may keep a reference instead of a copy of what it does
    // not take now. Null otherwise: Media Foundation's buffers promise nothing once unlocked,
    // and a downmix lies in this layer's own memory.
    IMFMediaBuffer* StableBuffer = nullptr;
};

enum class ChunkProcessorResult : uint32_t { Continue = 0, Stop = 1 };

using ChunkProcessor = std::function<ChunkProcessorResult(const ChunkProcessorCallbackArgs&)>;

struct ReadChunkResult {
    ZunResult ErrorCode;  // Ok when all went well
    bool Finished;        // no further chunk for this request
};

class MFSourceFile {
  public:
    MFSourceFile(const char* sourceFilePath, OpenMode openMode);
    ~MFSourceFile();
    MFSourceFile(const MFSourceFile&) = delete;
    MFSourceFile& operator=(const MFSourceFile&) = delete;

    ZunResult Open();
    ZunResult SetOutputPCMFormat(const WAVEFORMATEX& newFormat);
    void Close();

    // Moves the reader to startTime (100 ns); a positive duration sets the end of the range.
    ZunResult SetReadRange(int64_t startTime, int64_t duration);
    // Reads one sample and hands its bytes to chunkProcessor. The first samples after
    // SetReadRange are cut at its start time: a reader may land before the time asked for.
    ReadChunkResult ReadNextAudioChunk(const ChunkProcessor& chunkProcessor);

    // Read by the owner straight after a successful Open.
    const OpenMode OpenMode_;
    std::optional<std::wstring> SourceFilePath_;
    wil::com_ptr<IMFSourceReader> SourceReader_;
    wil::com_ptr<IMFMediaType> NativeMediaType_;
    wil::com_ptr<IMFMediaType> OutputMediaType_;
    int64_t DurationInHundredNanoseconds_;
    uint64_t TotalFileSizeInBytes_;
    SourceMediaInfo SourceMediaInfo_;
    WAVEFORMATEX OutputFormat_;
    std::optional<int64_t> ReadEndTime_;

  private:
    // Gives the reader type as its output type; where a reader refuses it, takes the
    // fallbacks that keep the delivered stream what was asked for (see the .cpp).
    void SetOutputTypeFrom(const WAVEFORMATEX& format);
    // Replaces OutputMediaType_ by a type made from format and offers it to the reader.
    HRESULT OfferOutputType(const WAVEFORMATEX& format);
    // Turns the locked interleaved chunk into mono in DownmixBuffer_; returns its bytes.
    DWORD DownmixChunk(const BYTE* data, DWORD byteCount);
    // The bytes at the front of a sample of byteCount delivered bytes that lie before
    // ReadStartTime_, in whole frames; clears ReadStartTime_ once a sample reaches it.
    DWORD FrontBytesBeforeReadStart(int64_t sampleStartTime, int64_t sampleEndTime,
                                    DWORD byteCount);
    // When the first sample after a seek starts whole frames after ReadStartTime_, moves the
    // reader to an earlier time, once per SetReadRange, so that the front cut can reach the
    // time; true when it did.
    bool SeekEarlierWhenLate(int64_t sampleStartTime, int64_t sampleDuration);
    // Output frames from one time to another, rounded to the nearest; 0 when the delivered
    // type is not the PCM that OutputFormat_ describes.
    double FramesBetween(int64_t from, int64_t to) const;

    // True only between an Open that returned Ok and the next Open or Close: a failed Open
    // may leave a reader behind, and it must not be read from.
    bool IsOpen_ = false;
    // Channels the reader decodes to when it could not give mono itself; 0 when the reader
    // delivers OutputFormat_ as it is.
    uint32_t DownmixChannelCount_ = 0;
    // The mono chunk handed to the processor in that case; grows, never shrinks, so that a
    // read allocates nothing once the largest chunk has been seen.
    std::vector<int16_t> DownmixBuffer_;
    // The start time of the last SetReadRange until a delivered sample has reached it.
    // Media Foundation does not seek exactly: its first sample may start earlier, and what
    // lies before the time asked for is not delivered.
    std::optional<int64_t> ReadStartTime_;
    // A reader may also land after the time (Wine's does, by a packet); the reader is then
    // asked once for an earlier time, and this is set until the next SetReadRange.
    bool SoughtEarlier_ = false;
};

// Conversions through the ANSI code page; empty when the conversion fails. Strings of up to
// 300 characters (terminator included) use a stack buffer.
std::optional<std::wstring> ToWideString(const char* text);
std::optional<std::string> ToNarrowString(const wchar_t* text);

}  // namespace MediaFoundationOperations
