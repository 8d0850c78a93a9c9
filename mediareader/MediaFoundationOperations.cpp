/*
 * Decodes the first audio stream of a file through a Media Foundation source reader and hands it
 * out chunk by chunk, in a chosen format and trimmed to a time range. The platform has to be
 * started before Open creates the reader; IsOpen_ then gates format changes, seeks and reads. A
 * seek only leaves the wanted times in ReadStartTime_ and ReadEndTime_, and the reads that follow
 * enforce them. A read takes one sample through the late-landing check, the downmix, the front cut
 * and the end cut to the caller's processor, in that order. Platform failures travel as exceptions
 * inside and leave as ZunResult values.
 */
#include "mediareader/MediaFoundationOperations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "logging/Log.h"
#include "platform/files.h"
#include "platform/win32.h"

namespace MediaFoundationOperations {

namespace {

constexpr const char* kModule = kModuleMediaReader;

// Conversions up to this many characters, terminator included, need no heap.
constexpr int kStackConversionChars = 300;
constexpr size_t kFailureTextChars = 2048;

// The reader's methods take the stream index as a DWORD, so the SDK's enum value is converted once
// here.
constexpr DWORD kFirstAudioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

// Clears the value on every way out, also when a failure passes through.
class ScopedPropVariant {
  public:
    // The destructor clears whatever the type tag says is held, so the value must be a valid empty
    // one from the start, even if no call ever fills it.
    ScopedPropVariant() { PropVariantInit(&value); }
    ~ScopedPropVariant() { Clear(); }
    ScopedPropVariant(const ScopedPropVariant&) = delete;
    ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;
    // PropVariantClear also leaves the value empty again, so one object can receive several
    // attributes in turn, as in Open, and a second clear by the destructor does nothing.
    void Clear() { PropVariantClear(&value); }

    PROPVARIANT value;
};

// The one way of both conversions: convert(nullptr, 0) answers the characters needed,
// terminator included, and convert(buffer, size) converts, 0 meaning that it failed.
template <typename Char, typename Convert>
std::optional<std::basic_string<Char>> ConvertText(const Convert& convert) {
    const int needed = convert(nullptr, 0);
    // Even an empty text needs one character for its terminator, so 0 can only mean that the
    // conversion failed.
    if (needed <= 0) {
        return std::nullopt;
    }
    Char stackBuffer[kStackConversionChars];
    std::vector<Char> heapBuffer;
    Char* buffer = stackBuffer;
    // A text needing exactly 300 characters still fits the stack buffer; 301 goes to the heap.
    if (needed > kStackConversionChars) {
        heapBuffer.assign(static_cast<size_t>(needed), Char{});
        buffer = heapBuffer.data();
    }
    if (convert(buffer, needed) == 0) {
        return std::nullopt;
    }
    // The string is built up to the first terminator, so the terminator counted in needed does not
    // become part of it: "abc" needs 4 characters and gives a string of length 3.
    return std::basic_string<Char>(buffer);
}

// A failure raised by a platform call: where it was found, then the kit's own text of it.
void LogResultException(const char* message, const wil::ResultException& failure) {
    // Zeroed, so that the text is terminated and empty if nothing is written into it.
    wchar_t failureText[kFailureTextChars] = {};
    wil::GetFailureLogString(failureText, kFailureTextChars, failure.GetFailureInfo());
    LOG_FAILURE(kModule, message);
    // The log takes narrow text. If the conversion fails, the line with the caller's message has
    // already been written and stands alone.
    if (const std::optional<std::string> narrow = ToNarrowString(failureText)) {
        LOG_FAILURE(kModule, narrow->c_str());
    }
}

// The buffer must not stay locked when the processor throws: a locked platform buffer is
// never recycled.
class BufferLock {
  public:
    // Takes no reference and does not lock: the buffer must outlive this object, and the caller
    // reports a successful Lock through Locked(). Until then the destructor leaves the buffer
    // alone, so a failed Lock is not followed by an Unlock.
    explicit BufferLock(IMFMediaBuffer* buffer) : buffer_(buffer) {}
    ~BufferLock() {
        if (locked_) {
            buffer_->Unlock();
        }
    }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

    void Locked() { locked_ = true; }
    HRESULT Unlock() {
        // Cleared before the call, so that when Unlock fails and the caller throws, the destructor
        // does not unlock a second time.
        locked_ = false;
        return buffer_->Unlock();
    }

  private:
    IMFMediaBuffer* buffer_;
    bool locked_ = false;
};

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which end was passed: the largest value plus 1 stays the largest value.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

// Overflow needs operands of opposite signs here, so a negative b means that the difference ran
// past the top and a positive b past the bottom.
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return difference;
}

// The reader's refusal of an output type, raised with the refusing call as its text.
void ThrowIfTypeRefused(HRESULT hr, unsigned int line) {
    if (FAILED(hr)) {
        // The line comes from the caller, so the logged failure tells which of the two offers in
        // SetOutputTypeFrom was refused.
        wil::ThrowResultException(hr, VIVURUV_WIL_FILE, line,
                                  "SourceReader_->SetCurrentMediaType(kFirstAudioStream, nullptr, "
                                  "OutputMediaType_.get())");
    }
}

}  // namespace

// Media Foundation must be started before Open can create a source reader. A failure is logged and
// not returned, so the caller gets no sign of it here.
void Initialize() {
    LOG_ENTER(kModule, "MediaFoundationOperations::Initialize");
    const HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr)) {
        LOG_ERROR(kModule, hr, "MFStartup failed in MediaFoundationOperations::Initialize");
    }
}

// The length -1 makes the platform count and copy the terminator too, which ConvertText relies on.
// Null gives no value, while an empty text gives an empty string, so callers can tell the two
// apart.
std::optional<std::wstring> ToWideString(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return ConvertText<wchar_t>([text](wchar_t* buffer, int size) {
        return MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, size);
    });
}

// The counterpart of ToWideString, in the same system code page. With no default character or flag
// passed, a character that the code page lacks is replaced by the system's default one and the
// conversion still succeeds.
std::optional<std::string> ToNarrowString(const wchar_t* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return ConvertText<char>([text](char* buffer, int size) {
        return WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, size, nullptr, nullptr);
    });
}

// Touches no file: it stores the mode and the converted path. A constructor has no result to
// return, so a failed conversion leaves SourceFilePath_ without a value and Open turns that into
// SourceFailed.
MFSourceFile::MFSourceFile(const char* sourceFilePath, OpenMode openMode)
    : OpenMode_(openMode),
      DurationInHundredNanoseconds_(0),
      TotalFileSizeInBytes_(0),
      SourceMediaInfo_{},
      OutputFormat_{} {
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::MFSourceFile");
    LOG_PARAM(kModule, "sourceFilePath", "%s", sourceFilePath);
    LOG_PARAM(kModule, "openMode", "%u", static_cast<uint32_t>(openMode));
    SourceFilePath_ = ToWideString(sourceFilePath);
    if (!SourceFilePath_) {
        LOG_FAILURE(kModule,
                    "Conversion of source file path to wide string failed in "
                    "MediaFoundationOperations::MFSourceFile::MFSourceFile");
    } else {
        LOG_VALUE(kModule, "SourceFilePath_", "%S", SourceFilePath_->c_str());
    }
}

MFSourceFile::~MFSourceFile() {
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::~MFSourceFile");
    Close();
}

// Creates the reader, reads the source's channels, rate, duration and size, then sets the output
// type for the mode. It can be called again on the same object, which starts over from the stored
// path.
ZunResult MFSourceFile::Open() {
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::Open");
    if (!SourceFilePath_) {
        LOG_FAILURE(kModule,
                    "Conversion of source file path to wide string failed in "
                    "MediaFoundationOperations::MFSourceFile::Open");
        return ZunResult::SourceFailed;
    }
    // Cleared before anything can fail and set again as the last step, so after a failed open the
    // other methods refuse to work, even if a reader was already created.
    IsOpen_ = false;
    // A front cut still pending from the previous reader must not be applied to the new one's
    // first samples.
    ReadStartTime_.reset();
    ScopedPropVariant propertyValue;
    try {
        // The previous reader goes first, so that a second Open never holds two files.
        SourceReader_ = nullptr;
        // Unchanged and Native do not pass through SetOutputTypeFrom, so without this a second
        // open could go on mixing down for a count that belonged to the previous reader.
        DownmixChannelCount_ = 0;
        THROW_IF_FAILED(
            MFCreateSourceReaderFromURL(SourceFilePath_->c_str(), nullptr, SourceReader_.put()));

        NativeMediaType_ = nullptr;
        THROW_IF_FAILED(SourceReader_->GetNativeMediaType(
            kFirstAudioStream, static_cast<DWORD>(MF_SOURCE_READER_CURRENT_TYPE_INDEX),
            NativeMediaType_.put()));

        THROW_IF_FAILED(
            NativeMediaType_->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &SourceMediaInfo_.ChannelCount));
        THROW_IF_FAILED(NativeMediaType_->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND,
                                                    &SourceMediaInfo_.SampleRate));
        LOG_VALUE(kModule, "SourceMediaInfo_.ChannelCount", "%u", SourceMediaInfo_.ChannelCount);
        LOG_VALUE(kModule, "SourceMediaInfo_.SampleRate", "%u", SourceMediaInfo_.SampleRate);

        // The default format is 16-bit PCM with the source's own channels and rate: 2 channels at
        // 44100 Hz give a block of 4 bytes and 176400 bytes a second. It is filled in for all
        // modes, but only Pcm asks the reader for it.
        OutputFormat_.wFormatTag = WAVE_FORMAT_PCM;
        OutputFormat_.nChannels = static_cast<WORD>(SourceMediaInfo_.ChannelCount);
        OutputFormat_.nSamplesPerSec = SourceMediaInfo_.SampleRate;
        OutputFormat_.nAvgBytesPerSec =
            SourceMediaInfo_.SampleRate * SourceMediaInfo_.ChannelCount * static_cast<uint32_t>(2);
        OutputFormat_.nBlockAlign = static_cast<WORD>(SourceMediaInfo_.ChannelCount * 2);
        OutputFormat_.wBitsPerSample = 16;
        OutputFormat_.cbSize = 0;

        THROW_IF_FAILED(SourceReader_->GetPresentationAttribute(
            static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION,
            &propertyValue.value));
        // The unit is 100 nanoseconds, so 10000 of them make a millisecond: 30000000 is logged as
        // 3000 ms.
        DurationInHundredNanoseconds_ = propertyValue.value.hVal.QuadPart;
        LOG_VALUE(kModule, "DurationInHundredNanoseconds_", "%lld",
                  static_cast<long long>(DurationInHundredNanoseconds_));
        LOG_VALUE(kModule, "durationInMilliseconds", "%lld",
                  static_cast<long long>(DurationInHundredNanoseconds_ / 10000));
        // The same variable receives the file size next, and the call that fills it does not
        // release what it held.
        propertyValue.Clear();

        const HRESULT sizeStatus = SourceReader_->GetPresentationAttribute(
            static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), MF_PD_TOTAL_FILE_SIZE,
            &propertyValue.value);
        if (sizeStatus == MF_E_ATTRIBUTENOTFOUND) {
            // Wine's reader does not know the file size; the file system does. Only this
            // answer leads here: any other failure still fails the open.
            LOG_INFO(kModule, "MF_PD_TOTAL_FILE_SIZE not found, taking the size from the file");
            THROW_IF_FAILED(vivuruv::platform::GetFileSizeFromPath(SourceFilePath_->c_str(),
                                                                   &TotalFileSizeInBytes_));
        } else {
            THROW_IF_FAILED(sizeStatus);
            TotalFileSizeInBytes_ = propertyValue.value.uhVal.QuadPart;
        }
        LOG_VALUE(kModule, "TotalFileSizeInBytes_", "%llu",
                  static_cast<unsigned long long>(TotalFileSizeInBytes_));
        propertyValue.Clear();

        switch (OpenMode_) {
            // The reader keeps the output type it picked itself.
            case OpenMode::Unchanged:
                break;
            case OpenMode::Pcm:
                SetOutputTypeFrom(OutputFormat_);
                break;
            case OpenMode::Native:
                // Asking for the native type makes the reader deliver the stream undecoded. Both
                // pointers then share one media type object.
                OutputMediaType_ = NativeMediaType_;
                THROW_IF_FAILED(SourceReader_->SetCurrentMediaType(kFirstAudioStream, nullptr,
                                                                   OutputMediaType_.get()));
                break;
            default:
                LOG_ERROR(kModule, static_cast<uint32_t>(OpenMode_),
                          "Invalid OpenMode in MediaFoundationOperations::MFSourceFile::Open");
                // Leaves with IsOpen_ still false, so the reader just created cannot be read from.
                return ZunResult::InvalidArgument;
        }
        IsOpen_ = true;
        return ZunResult::Ok;
    } catch (const wil::ResultException& failure) {
        LogResultException("Error in MediaFoundationOperations::MFSourceFile::Open", failure);
        return ZunResult::SourceFailed;
    } catch (HRESULT hr) {
        // A bare HRESULT keeps its own number in the result instead of becoming SourceFailed.
        LOG_ERROR(kModule, hr, "error occured in MediaFoundationOperations::MFSourceFile::Open");
        return static_cast<ZunResult>(hr);
    }
}

// Changes the delivered format on an already open reader. Only the format tag is checked here;
// whether the rate, channels and sample size are possible is left to the reader, whose refusal
// comes back as SetFormatFailed.
ZunResult MFSourceFile::SetOutputPCMFormat(const WAVEFORMATEX& newFormat) {
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat");
    LOG_PARAM(kModule, "newFormat.wFormatTag", "%u", static_cast<uint32_t>(newFormat.wFormatTag));
    LOG_PARAM(kModule, "newFormat.nChannels", "%u", static_cast<uint32_t>(newFormat.nChannels));
    LOG_PARAM(kModule, "newFormat.nSamplesPerSec", "%u",
              static_cast<uint32_t>(newFormat.nSamplesPerSec));
    LOG_PARAM(kModule, "newFormat.nAvgBytesPerSec", "%u",
              static_cast<uint32_t>(newFormat.nAvgBytesPerSec));
    LOG_PARAM(kModule, "newFormat.nBlockAlign", "%u", static_cast<uint32_t>(newFormat.nBlockAlign));
    LOG_PARAM(kModule, "newFormat.wBitsPerSample", "%u",
              static_cast<uint32_t>(newFormat.wBitsPerSample));
    if (!IsOpen_) {
        LOG_FAILURE(kModule,
                    "No open source reader in "
                    "MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat");
        return ZunResult::SetFormatFailed;
    }
    if (newFormat.wFormatTag != WAVE_FORMAT_PCM) {
        LOG_FAILURE(kModule,
                    "Only PCM newFormat is supported in "
                    "MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat");
        return ZunResult::InvalidArgument;
    }
    std::memcpy(&OutputFormat_, &newFormat, sizeof OutputFormat_);
    try {
        SetOutputTypeFrom(OutputFormat_);
        return ZunResult::Ok;
    } catch (const wil::ResultException& failure) {
        LogResultException("Error in MediaFoundationOperations::MFSourceFile::SetOutputPCMFormat",
                           failure);
        return ZunResult::SetFormatFailed;
    }
}

// Builds a media type from the format and offers it to the reader. Failures to build the type are
// thrown, but the reader's own answer is returned, because SetOutputTypeFrom treats a refusal as a
// case to handle. OutputMediaType_ holds the offered type afterwards, and ReadNextAudioChunk sets
// it again when the reader reports a type change.
HRESULT MFSourceFile::OfferOutputType(const WAVEFORMATEX& format) {
    // Released on every way out; the reader and OutputMediaType_ keep their own references.
    wil::com_ptr<IMFAudioMediaType> audioType;
    THROW_IF_FAILED(MFCreateAudioMediaType(&format, audioType.put()));
    OutputMediaType_ = nullptr;
    THROW_IF_FAILED(audioType->QueryInterface(IID_IMFMediaType, OutputMediaType_.put_void()));
    HRESULT hr =
        SourceReader_->SetCurrentMediaType(kFirstAudioStream, nullptr, OutputMediaType_.get());
    if (hr == MF_E_TOPO_CODEC_NOT_FOUND) {
        // Wine 8's reader answers this for PCM types that carry the WAVEFORMATEX preference;
        // the type means the same without it. Only a refusal leads here, so a platform that
        // takes the type gets it exactly as MFCreateAudioMediaType built it.
        LOG_INFO(kModule,
                 "Output type refused with MF_E_TOPO_CODEC_NOT_FOUND, retrying without "
                 "MF_MT_AUDIO_PREFER_WAVEFORMATEX");
        // The preference is removed from OutputMediaType_ itself, so a later re-set of the type
        // uses the form that was accepted.
        THROW_IF_FAILED(OutputMediaType_->DeleteItem(MF_MT_AUDIO_PREFER_WAVEFORMATEX));
        hr = SourceReader_->SetCurrentMediaType(kFirstAudioStream, nullptr, OutputMediaType_.get());
    }
    return hr;
}

// Offers the format as asked and, if mono is refused, falls back to decoding all channels and
// mixing here. OutputFormat_ goes on describing what the processor receives: with a stereo source
// mixed down, its block stays 2 bytes although the reader delivers 4 a frame, and the frame
// arithmetic of the cuts depends on that.
void MFSourceFile::SetOutputTypeFrom(const WAVEFORMATEX& format) {
    const HRESULT hr = OfferOutputType(format);
    // The fallback is limited to what DownmixChunk can do: it reads 16-bit samples and writes one
    // channel. A source with one channel has nothing to mix, and a count above 0xFFFF does not fit
    // the nChannels field.
    const bool monoFromMore = format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 1 &&
                              format.wBitsPerSample == 16 && SourceMediaInfo_.ChannelCount > 1 &&
                              SourceMediaInfo_.ChannelCount <= 0xFFFF;
    if (SUCCEEDED(hr) || !monoFromMore) {
        // Reached with a success, which passes through, or with a refusal that has no fallback,
        // which throws before the downmix is switched off.
        ThrowIfTypeRefused(hr, __LINE__);
        DownmixChannelCount_ = 0;
        return;
    }
    // Wine 8's reader cannot reduce the channel count. The host must still get mono, so the
    // reader decodes every native channel and each chunk is mixed down here (DownmixChunk).
    LOG_INFO(kModule,
             "Mono output type refused, decoding the native channels and mixing them down to "
             "mono");
    // The rate is kept and the fields that depend on the channels are recomputed: 6 channels at
    // 48000 Hz give a block of 12 bytes and 576000 bytes a second.
    WAVEFORMATEX decodedFormat = format;
    decodedFormat.nChannels = static_cast<WORD>(SourceMediaInfo_.ChannelCount);
    decodedFormat.nBlockAlign = static_cast<WORD>(SourceMediaInfo_.ChannelCount * 2);
    decodedFormat.nAvgBytesPerSec = format.nSamplesPerSec * decodedFormat.nBlockAlign;
    decodedFormat.cbSize = 0;
    ThrowIfTypeRefused(OfferOutputType(decodedFormat), __LINE__);
    // Set only once the reader has taken the multichannel type, since from here on
    // ReadNextAudioChunk interprets its buffers by this count.
    DownmixChannelCount_ = SourceMediaInfo_.ChannelCount;
    LOG_VALUE(kModule, "DownmixChannelCount_", "%u", DownmixChannelCount_);
}

// Works in any state, also repeatedly or before an open. The path is kept, so Open can follow.
void MFSourceFile::Close() {
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::Close");
    OutputMediaType_ = nullptr;
    NativeMediaType_ = nullptr;
    SourceReader_ = nullptr;
    IsOpen_ = false;
}

// Seeks and records the range, in units of 100 nanoseconds. The reader may land before or after
// the time asked for, so the exact start is left to the next reads: SeekEarlierWhenLate handles a
// late landing and FrontBytesBeforeReadStart an early one. A duration of zero or less means
// reading to the end of the stream.
ZunResult MFSourceFile::SetReadRange(int64_t startTime, int64_t duration) {
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::SetReadRange");
    LOG_PARAM(kModule, "startTime", "%lld", static_cast<long long>(startTime));
    LOG_PARAM(kModule, "duration", "%lld", static_cast<long long>(duration));
    if (!IsOpen_) {
        LOG_FAILURE(
            kModule,
            "No open source reader in MediaFoundationOperations::MFSourceFile::SetReadRange");
        return ZunResult::SetPositionFailed;
    }
    ScopedPropVariant position;
    // With GUID_NULL as the time format the reader expects a signed 64-bit time in 100-nanosecond
    // units.
    position.value.vt = VT_I8;
    position.value.hVal.QuadPart = startTime;
    try {
        THROW_IF_FAILED(SourceReader_->SetCurrentPosition(GUID_NULL, position.value));
        // Recorded only after the seek succeeded, so a failed one leaves the previous range in
        // force.
        ReadStartTime_ = startTime;
        // Each new range gets its own single retry.
        SoughtEarlier_ = false;
        if (duration > 0) {
            // A range that would end past the clock's end simply has no reachable end.
            ReadEndTime_ = SaturatingAdd(startTime, duration);
            LOG_VALUE(kModule, "ReadEndTime_", "%lld", static_cast<long long>(*ReadEndTime_));
        } else {
            ReadEndTime_.reset();
        }
        return ZunResult::Ok;
    } catch (const wil::ResultException& failure) {
        LogResultException("Error in MediaFoundationOperations::MFSourceFile::SetReadRange",
                           failure);
        return ZunResult::SetPositionFailed;
    }
}

// Mixes interleaved 16-bit frames into DownmixBuffer_ and returns the number of mono bytes. The
// channel count must not be zero, which the caller ensures. The buffer grows but does not shrink,
// so only the returned count says how much of it is current, and the next chunk overwrites it.
DWORD MFSourceFile::DownmixChunk(const BYTE* data, DWORD byteCount) {
    const uint32_t channels = DownmixChannelCount_;
    // A trailing partial frame cannot be mixed; the platform never delivers one.
    const size_t frames = byteCount / (channels * 2);
    if (DownmixBuffer_.size() < frames) {
        DownmixBuffer_.resize(frames);
    }
    for (size_t frame = 0; frame < frames; ++frame) {
        // 32 bits are enough even for 65535 channels: 65535 times -32768 is -2147450880, still
        // within range, and so is the positive extreme with the rounding term added.
        int32_t sum = 0;
        for (uint32_t channel = 0; channel < channels; ++channel) {
            int16_t sample = 0;
            // Copied instead of read through a cast pointer, as the data is only known to be
            // bytes.
            std::memcpy(&sample, data + (frame * channels + channel) * 2, sizeof sample);
            sum += sample;
        }
        // The mean, rounded half up: for two channels this is what the platform's own
        // downmix gives, (left + right + 1) >> 1.
        const int32_t n = static_cast<int32_t>(channels);
        const int32_t shifted = sum + n / 2;
        int32_t mean = shifted / n;
        // Division truncates toward zero, but rounding half up needs the floor, so negative
        // inexact results go one lower. Samples -2 and 0 give sum -2 and shifted -1; -1 / 2 is 0
        // with a remainder, corrected to -1, the true mean.
        if (shifted % n != 0 && shifted < 0) {
            --mean;
        }
        DownmixBuffer_[frame] = static_cast<int16_t>(mean);
    }
    return static_cast<DWORD>(frames * 2);
}

// Signed distance in frames, positive when the second time is later: at 44100 Hz, 100000 units (10
// ms) are 441 frames. Where frames cannot be counted it answers 0, which both callers take as
// nothing to cut and no reason to seek.
double MFSourceFile::FramesBetween(int64_t from, int64_t to) const {
    // Only delivered PCM can be counted in frames; a native type's bytes are the codec's.
    const DWORD rate = OutputFormat_.nSamplesPerSec;
    if (OpenMode_ != OpenMode::Pcm || OutputFormat_.nBlockAlign == 0 || rate == 0) {
        return 0.0;
    }
    // Rounded to the nearest frame: a reader that lands exactly gives times a fraction of a
    // frame off the time asked for, and nothing is cut or sought for that.
    return std::round(static_cast<double>(SaturatingSub(to, from)) * static_cast<double>(rate) /
                      1e7);
}

// Tells how many leading bytes lie before the wanted start. ReadStartTime_ stays set while samples
// end before it and is cleared by the first that reaches it, so the cut is made once a range. The
// byte count must be in OutputFormat_ frames, that is, taken after any downmix.
DWORD MFSourceFile::FrontBytesBeforeReadStart(int64_t sampleStartTime, int64_t sampleEndTime,
                                              DWORD byteCount) {
    if (!ReadStartTime_) {
        return 0;
    }
    const int64_t readStartTime = *ReadStartTime_;
    const double frames = FramesBetween(sampleStartTime, readStartTime);
    // The sample begins at the start or later, so this and all following samples keep their front.
    if (frames <= 0.0) {
        ReadStartTime_.reset();
        return 0;
    }
    const DWORD frameBytes = OutputFormat_.nBlockAlign;
    const DWORD sampleFrames = byteCount / frameBytes;
    if (sampleEndTime <= readStartTime) {
        // Wholly before the start: nothing of it is delivered, and the next sample is cut in
        // its turn.
        return byteCount;
    }
    ReadStartTime_.reset();
    // The times can claim more frames than the sample holds. Limiting the cut to its whole frames
    // keeps the result within the buffer.
    if (frames >= static_cast<double>(sampleFrames)) {
        return sampleFrames * frameBytes;
    }
    // Cutting whole frames keeps the channels in step: a sample beginning 100000 units early at
    // 44100 Hz with a 4-byte block loses 441 frames, or 1764 bytes.
    return static_cast<DWORD>(frames) * frameBytes;
}

// Returns true when it has moved the reader back and the sample in hand must be dropped. It acts
// only while the start is still awaited, so a gap later in the stream causes no seek.
bool MFSourceFile::SeekEarlierWhenLate(int64_t sampleStartTime, int64_t sampleDuration) {
    if (!ReadStartTime_ || SoughtEarlier_ ||
        FramesBetween(*ReadStartTime_, sampleStartTime) <= 0.0) {
        return false;
    }
    // As far before the time as the reader landed after it, and one sample more: the reader
    // then lands on or before the time, and the front cut takes what precedes it.
    const int64_t late = SaturatingSub(sampleStartTime, *ReadStartTime_);
    // For a start of 10000000 and a sample at 10300000 lasting 200000, late is 300000 and the new
    // position 9500000. A result before the beginning of the file becomes 0.
    const int64_t earlierStartTime = std::max<int64_t>(
        0,
        SaturatingSub(SaturatingSub(*ReadStartTime_, late), std::max<int64_t>(sampleDuration, 0)));
    LOG_INFO(kModule, "Sample start time follows read start time, seeking earlier");
    LOG_VALUE(kModule, "earlierStartTime", "%lld", static_cast<long long>(earlierStartTime));
    // Set before the seek, so there is one attempt a range. If the reader lands late again, the
    // sample is delivered from where it begins instead of seeking without end.
    SoughtEarlier_ = true;
    ScopedPropVariant position;
    position.value.vt = VT_I8;
    position.value.hVal.QuadPart = earlierStartTime;
    THROW_IF_FAILED(SourceReader_->SetCurrentPosition(GUID_NULL, position.value));
    return true;
}

// Reads one sample and passes it to the processor. The second part of the result says whether to
// stop; Ok with false can also mean that nothing was delivered this time, after a gap or a seek,
// and the caller simply calls again.
ReadChunkResult MFSourceFile::ReadNextAudioChunk(const ChunkProcessor& chunkProcessor) {
    LOG_KINDS_ONCE_PER_CALL();
    LOG_ENTER(kModule, "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk");
    if (!chunkProcessor) {
        LOG_FAILURE(kModule,
                    "chunkProcessor is null in "
                    "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk");
        return {ZunResult::InvalidArgument, false};
    }
    if (!IsOpen_) {
        LOG_FAILURE(kModule,
                    "No open source reader in "
                    "MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk");
        return {ZunResult::SourceFailed, false};
    }
    try {
        DWORD streamFlags = 0;
        LONGLONG timestamp = 0;
        wil::com_ptr<IMFSample> sample;
        THROW_IF_FAILED(SourceReader_->ReadSample(kFirstAudioStream, 0, nullptr, &streamFlags,
                                                  &timestamp, sample.put()));
        LOG_VALUE(kModule, "Sample time", "%lld", static_cast<long long>(timestamp));

        // Looked at before the sample, which is null at the end of the stream and would otherwise
        // be reported as a failure.
        if (streamFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
            LOG_INFO(kModule, "End of stream reached");
            return {ZunResult::Ok, true};
        }
        if (streamFlags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            LOG_INFO(kModule, "Current media type changed");
            // The output type chosen earlier is put back, because the downmix and the cuts compute
            // with its layout.
            THROW_IF_FAILED(SourceReader_->SetCurrentMediaType(kFirstAudioStream, nullptr,
                                                               OutputMediaType_.get()));
        }
        // A tick marks a gap in the stream and comes without a sample, so it too must leave before
        // the null check.
        if (streamFlags & MF_SOURCE_READERF_STREAMTICK) {
            LOG_INFO(kModule, "MF_SOURCE_READERF_STREAMTICK");
            return {ZunResult::Ok, false};
        }
        if (streamFlags & MF_SOURCE_READERF_ERROR) {
            LOG_INFO(kModule, "MF_SOURCE_READERF_ERROR");
            return {ZunResult::ReadFailed, false};
        }
        if (!sample) {
            LOG_FAILURE(kModule, "no sample to read?");
            return {ZunResult::ReadFailed, false};
        }

        // The zeros stand when a sample carries no time or duration; with duration 0 it ends where
        // it starts.
        LONGLONG sampleStartTime = 0;
        LONGLONG sampleDuration = 0;
        sample->GetSampleTime(&sampleStartTime);
        sample->GetSampleDuration(&sampleDuration);
        const int64_t sampleEndTime = SaturatingAdd(sampleStartTime, sampleDuration);
        LOG_VALUE(kModule, "Sample Start Time", "%lld", static_cast<long long>(sampleStartTime));
        LOG_VALUE(kModule, "Sample Duration", "%lld", static_cast<long long>(sampleDuration));
        LOG_VALUE(kModule, "Sample End Time", "%lld", static_cast<long long>(sampleEndTime));
        if (SeekEarlierWhenLate(sampleStartTime, sampleDuration)) {
            // The sample is released undelivered; the next read comes from the earlier time.
            return {ZunResult::Ok, false};
        }

        wil::com_ptr<IMFMediaBuffer> buffer;
        // A sample may consist of several buffers; the cuts and the processor need its bytes in
        // one run.
        THROW_IF_FAILED(sample->ConvertToContiguousBuffer(buffer.put()));
        // Declared after the buffer pointer, so it is destroyed first and can still unlock on any
        // way out.
        BufferLock lock(buffer.get());
        BYTE* lockedData = nullptr;
        DWORD cbMaxLength = 0;
        DWORD cbCurrentLength = 0;
        THROW_IF_FAILED(buffer->Lock(&lockedData, &cbMaxLength, &cbCurrentLength));
        lock.Locked();

        const BYTE* data = lockedData;
        if (DownmixChannelCount_ > 1) {
            // From here on every count is one of the mono bytes that the processor receives.
            cbCurrentLength = DownmixChunk(lockedData, cbCurrentLength);
            data = reinterpret_cast<const BYTE*>(DownmixBuffer_.data());
        }
        LOG_VALUE(kModule, "cbCurrentLength", "%lu", static_cast<uint32_t>(cbCurrentLength));

        // Asked for every sample that gets this far, also one past the range end, since the call
        // is what retires ReadStartTime_.
        const DWORD byteCountToSkip =
            FrontBytesBeforeReadStart(sampleStartTime, sampleEndTime, cbCurrentLength);
        if (byteCountToSkip != 0) {
            LOG_INFO(kModule, "Sample start time precedes read start time");
            LOG_VALUE(kModule, "byteCountToSkip", "%lu", static_cast<uint32_t>(byteCountToSkip));
        }

        DWORD byteCount = cbCurrentLength;
        bool finished = false;
        // A sample ending exactly at the range end is delivered whole without finishing; the next
        // one, starting there, keeps nothing and finishes the range.
        if (ReadEndTime_ && sampleEndTime > *ReadEndTime_) {
            LOG_INFO(kModule, "Sample end time exceeds read end time");
            const int64_t sampleDurationToKeep = SaturatingSub(*ReadEndTime_, sampleStartTime);
            LOG_VALUE(kModule, "sampleDurationToKeep", "%lld",
                      static_cast<long long>(sampleDurationToKeep));
            // A sample that starts at or after the end (or has no duration) keeps nothing;
            // otherwise 0 < keep < duration and the fraction lies strictly between 0 and 1.
            double samplePercentageToKeep = 0.0;
            // The share of time kept is applied to the bytes: a sample at 1000000 lasting 200000
            // with the end at 1050000 keeps 50000, a quarter, so 2048 of 8192 bytes.
            if (sampleDurationToKeep > 0 && sampleDuration > 0) {
                samplePercentageToKeep = std::clamp(
                    static_cast<double>(sampleDurationToKeep) / static_cast<double>(sampleDuration),
                    0.0, 1.0);
            }
            LOG_VALUE(kModule, "samplePercentageToKeep", "%f", samplePercentageToKeep);
            const int64_t byteCountToKeep =
                static_cast<int64_t>(static_cast<double>(cbCurrentLength) * samplePercentageToKeep);
            byteCount = std::min(static_cast<DWORD>(byteCountToKeep), cbCurrentLength);
            LOG_VALUE(kModule, "byteCountToKeep", "%lu", static_cast<uint32_t>(byteCount));
            finished = true;
        }

        // The front cut comes off what the range end leaves, counted from the sample's start.
        byteCount = byteCount > byteCountToSkip ? byteCount - byteCountToSkip : 0;
        // The time and duration are the whole sample's, not adjusted for the cuts. The processor
        // is called even when no bytes are left.
        ChunkProcessorCallbackArgs args{data + byteCountToSkip, byteCount, sampleStartTime,
                                        sampleDuration};
#if !defined(_WIN32)
        // The platform's own buffers keep their memory while referenced and are never refilled
        // while anybody holds them.
        if (data == lockedData) {
            // Not offered for downmixed data, which lies in DownmixBuffer_ and is overwritten by
            // the next chunk.
            args.StableBuffer = buffer.get();
        }
#endif
        // Runs while the buffer is locked, and the data pointer is good only for this call. An
        // exception from the processor passes through the lock's destructor on its way to the
        // handlers below.
        const ChunkProcessorResult chunkProcessorResult = chunkProcessor(args);
        LOG_VALUE(kModule, "chunkProcessorResult", "%u",
                  static_cast<uint32_t>(chunkProcessorResult));
        if (chunkProcessorResult == ChunkProcessorResult::Stop) {
            LOG_INFO(kModule, "Chunk processor requested to stop processing");
            finished = true;
        }

        // Unlocked explicitly so that a failure is reported; the destructor could only ignore it.
        THROW_IF_FAILED(lock.Unlock());
        return {ZunResult::Ok, finished};
    } catch (const wil::ResultException& failure) {
        LogResultException("Error in MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk",
                           failure);
        return {ZunResult::SourceFailed, false};
    } catch (HRESULT hr) {
        LOG_ERROR(kModule, hr,
                  "error occured in MediaFoundationOperations::MFSourceFile::ReadNextAudioChunk");
        // A bare HRESULT is logged with its code and reported as ReadFailed, whereas failures
        // raised by the checks above become SourceFailed.
        return {ZunResult::ReadFailed, false};
    }
}

}  // namespace MediaFoundationOperations
