/*
 * Plays a source reader from a script, so that tests decide what each call answers without
 * decoding a file. An installation routes opens to CreateReader, whose readers take their
 * statuses, types and data from the shared ScriptedReader and write back what was asked of them.
 * ReadSample takes the next step from NextRead and wraps it in a sample, which makes a buffer when
 * converted. Since reads and position live in the script and not in the reader, a second reader of
 * the same script goes on where the first stopped.
 */
#include "support/ScriptedReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/mf/Attributes.h"
#include "platform/mf_testing.h"
#include "platform/wil.h"

namespace vivuruv::test {

namespace {

// Every object of a script counts itself while it lives, so that a test can prove that the
// code under test released all it was given. Reference counting and the attribute store are
// platform_mf's own (ComObject, Attributes), the same the FFmpeg reader's objects use.
class ScriptObject {
  protected:
    // Shares ownership of the script, so an object that outlives the installation can still report
    // its own end.
    explicit ScriptObject(std::shared_ptr<ScriptedReader> script) : script_(std::move(script)) {
        ++script_->liveObjects;
    }
    // Protected and not virtual: the objects are destroyed through their own type, never through
    // this base. script_ is still held while the body runs.
    ~ScriptObject() { --script_->liveObjects; }

    std::shared_ptr<ScriptedReader> script_;
};

class ScriptedMediaType final : public mf::Attributes<IMFMediaType, IMFAttributes>, ScriptObject {
  public:
    explicit ScriptedMediaType(std::shared_ptr<ScriptedReader> script)
        : ScriptObject(std::move(script)) {}
};

class ScriptedBuffer final : public mf::ComObject<IMFMediaBuffer>, ScriptObject {
  public:
    ScriptedBuffer(std::shared_ptr<ScriptedReader> script, std::vector<uint8_t> bytes,
                   HRESULT lockStatus, HRESULT unlockStatus)
        : ScriptObject(std::move(script)),
          bytes_(std::move(bytes)),
          lockStatus_(lockStatus),
          unlockStatus_(unlockStatus) {}

    // Gives out the buffer's own storage and not a copy, so the address is good only while the
    // buffer lives. The call is counted before anything can fail, so a refused Lock shows in
    // lockCalls without a matching Unlock.
    HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        ++script_->lockCalls;
        if (FAILED(lockStatus_)) {
            return lockStatus_;
        }
        if (data == nullptr) {
            return E_POINTER;
        }
        // An empty vector has no address; a locked buffer always has one.
        *data = bytes_.empty() ? &empty_ : bytes_.data();
        // Records the bare address so that it can be compared later; the bytes still belong to
        // this buffer and go with it.
        script_->lockedData = *data;
        if (maxLength != nullptr) {
            *maxLength = static_cast<DWORD>(bytes_.size());
        }
        if (currentLength != nullptr) {
            *currentLength = static_cast<DWORD>(bytes_.size());
        }
        return S_OK;
    }
    // Counted even when the scripted status is a failure, because what matters to a test is that
    // the caller tried.
    HRESULT Unlock() override {
        ++script_->unlockCalls;
        return unlockStatus_;
    }
    // The buffer is created full, so the current length and the maximum are the same number.
    HRESULT GetCurrentLength(DWORD* length) override { return GetMaxLength(length); }
    HRESULT SetCurrentLength(DWORD length) override {
        return length <= bytes_.size() ? S_OK : E_INVALIDARG;
    }
    HRESULT GetMaxLength(DWORD* length) override {
        if (length == nullptr) {
            return E_POINTER;
        }
        *length = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }

  private:
    std::vector<uint8_t> bytes_;
    BYTE empty_ = 0;
    HRESULT lockStatus_;
    HRESULT unlockStatus_;
};

class ScriptedSample final : public mf::Attributes<IMFSample, IMFAttributes>, ScriptObject {
  public:
    // The sample owns its step of the script, so setting a time on it changes neither the script
    // nor other samples.
    ScriptedSample(std::shared_ptr<ScriptedReader> script, ScriptedRead read)
        : ScriptObject(std::move(script)), read_(std::move(read)) {}

    HRESULT GetSampleTime(LONGLONG* time) override {
        if (time == nullptr) {
            return E_POINTER;
        }
        *time = read_.sampleTime;
        return S_OK;
    }
    HRESULT SetSampleTime(LONGLONG time) override {
        read_.sampleTime = time;
        return S_OK;
    }
    HRESULT GetSampleDuration(LONGLONG* duration) override {
        if (duration == nullptr) {
            return E_POINTER;
        }
        *duration = read_.sampleDuration;
        return S_OK;
    }
    HRESULT SetSampleDuration(LONGLONG duration) override {
        read_.sampleDuration = duration;
        return S_OK;
    }
    HRESULT GetBufferCount(DWORD* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }
    HRESULT AddBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }
    // A scripted failure comes before the pointer check. Otherwise each call makes a new buffer
    // with its own copy of the bytes, so converting the same sample twice works and gives separate
    // buffers.
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        if (FAILED(read_.convertStatus)) {
            return read_.convertStatus;
        }
        if (buffer == nullptr) {
            return E_POINTER;
        }
        *buffer = std::make_unique<ScriptedBuffer>(script_, read_.bytes, read_.lockStatus,
                                                   read_.unlockStatus)
                      .release();
        return S_OK;
    }

  private:
    ScriptedRead read_;
};

// Takes a snapshot of the attributes, which stays as it is when the type is changed later. The
// statuses of the reads are ignored, because a type may lack any of them. For a null type just the
// identity is set.
MediaTypeView ViewOf(IMFMediaType* type) {
    MediaTypeView view;
    view.identity = type;
    if (type == nullptr) {
        return view;
    }
    type->GetGUID(MF_MT_MAJOR_TYPE, &view.majorType);
    type->GetGUID(MF_MT_SUBTYPE, &view.subtype);
    type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &view.channels);
    type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &view.rate);
    type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &view.bitsPerSample);
    type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &view.blockAlign);
    type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &view.avgBytesPerSecond);
    UINT32 prefer = 0;
    // Tells whether the attribute is present, whatever its number: a type that carries it with 0
    // gives true as well.
    view.preferWaveFormatEx = SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, &prefer));
    return view;
}

constexpr int64_t kHundredNsPerSecond = 10'000'000;

// Holds just the accepted type itself; everything else that a call changes is in the script, where
// the test can see it.
class ScriptedSourceReader final : public mf::ComObject<IMFSourceReader>, ScriptObject {
  public:
    explicit ScriptedSourceReader(std::shared_ptr<ScriptedReader> script)
        : ScriptObject(std::move(script)) {
        // Counted apart from liveObjects, which also includes this reader, so that a test can tell
        // readers from samples, buffers and types.
        ++script_->liveReaders;
    }
    ~ScriptedSourceReader() { --script_->liveReaders; }

    HRESULT GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
        // The scripted status wins over the argument checks, so it is returned for any stream or
        // index.
        if (FAILED(script_->nativeTypeStatus)) {
            return script_->nativeTypeStatus;
        }
        if (!IsAudioStream(stream)) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        // There is a single native type, found at index 0 or as the current one; other indexes end
        // a caller's enumeration.
        if (index != MF_SOURCE_READER_CURRENT_TYPE_INDEX && index != 0) {
            return MF_E_NO_MORE_TYPES;
        }
        if (type == nullptr) {
            return E_POINTER;
        }
        auto native = std::make_unique<ScriptedMediaType>(script_);
        native->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        // Without a scripted number the attribute is left out altogether, which lets a test offer
        // a type that does not state its channels or rate.
        if (script_->channels) {
            native->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, *script_->channels);
        }
        if (script_->rate) {
            native->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, *script_->rate);
        }
        *type = native.release();
        return S_OK;
    }

    HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
        if (!IsAudioStream(stream)) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        if (type == nullptr) {
            return E_POINTER;
        }
        // Until a type has been accepted the native one counts as current, so a failing
        // nativeTypeStatus shows up here too.
        if (!current_) {
            return GetNativeMediaType(stream, MF_SOURCE_READER_CURRENT_TYPE_INDEX, type);
        }
        // The caller gets a reference of its own to release; without this its Release would take
        // away the one current_ holds.
        current_->AddRef();
        *type = current_.get();
        return S_OK;
    }

    HRESULT SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) override {
        if (!IsAudioStream(stream)) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        if (reserved != nullptr) {
            return E_INVALIDARG;
        }
        if (type == nullptr) {
            return E_POINTER;
        }
        const MediaTypeView view = ViewOf(type);
        // Recorded before the rule is asked, so refused requests show in typeRequests, while
        // acceptedTypes gets those that passed. Without a rule all types pass.
        script_->typeRequests.push_back(view);
        const HRESULT status = script_->typeRule ? script_->typeRule(view) : S_OK;
        if (SUCCEEDED(status)) {
            script_->acceptedTypes.push_back(view);
            // Keeps the caller's object and not a copy, so GetCurrentMediaType gives the same
            // pointer back. A refused type leaves the former one current.
            current_ = wil::com_ptr<IMFMediaType>(type);
        }
        return status;
    }

    // Notes the time as it was asked for, even if negative, and moves the PCM position. Queued
    // reads are not touched by a seek and still come first. A scripted failure is returned before
    // anything is noted.
    HRESULT SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
        if (FAILED(script_->positionStatus)) {
            return script_->positionStatus;
        }
        if (format != GUID_NULL || position.vt != VT_I8) {
            return E_INVALIDARG;
        }
        const int64_t time = position.hVal.QuadPart;
        script_->positions.push_back(time);
        if (script_->pcm) {
            ScriptedPcm& pcm = *script_->pcm;
            // Converts 100 ns units to the nearest frame: 5,000,000 at 44,100 Hz gives frame
            // 22,050, which is byte 88,200 with a blockAlign of 4. Rounding is needed because
            // chunk times are cut to whole units: frame 1 starts at 226, which is 0.997 frames,
            // and cutting that would land on frame 0.
            const double frame = std::nearbyint(static_cast<double>(std::max<int64_t>(time, 0)) *
                                                pcm.rate / kHundredNsPerSecond);
            const size_t frames = pcm.bytes.size() / pcm.blockAlign;
            // Limited to the last whole frame, so with whole frames of PCM a seek past the end
            // makes the next read report the end of the stream.
            pcm.position = std::min(static_cast<size_t>(frame), frames) * pcm.blockAlign;
        }
        return S_OK;
    }

    HRESULT ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream, DWORD* flags,
                       LONGLONG* timestamp, IMFSample** sample) override {
        ++script_->readSampleCalls;
        if (!IsAudioStream(stream)) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        if (controlFlags != 0 || flags == nullptr || sample == nullptr) {
            return E_INVALIDARG;
        }
        // A step is taken only after the arguments pass, so a wrong call is counted but uses up
        // nothing. A scripted failure does use up its step, and the next call goes on with the one
        // after it.
        ScriptedRead read = NextRead();
        if (FAILED(read.status)) {
            return read.status;
        }
        if (actualStream != nullptr) {
            *actualStream = 0;
        }
        *flags = read.flags;
        // Must be read before the step is moved into the sample below. The timestamp and the
        // sample's own time are separate fields, so a script can make them differ.
        if (timestamp != nullptr) {
            *timestamp = read.timestamp;
        }
        *sample = read.withSample
                      ? std::make_unique<ScriptedSample>(script_, std::move(read)).release()
                      : nullptr;
        return S_OK;
    }

    HRESULT Flush(DWORD) override { return S_OK; }

    // Answers for the media source alone, and for two keys, each with its own status so that one
    // can fail while the other works. Both values are unsigned 64-bit, hence the cast of the
    // duration.
    HRESULT GetPresentationAttribute(DWORD stream, REFGUID key, PROPVARIANT* value) override {
        if (stream != MF_SOURCE_READER_MEDIASOURCE) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        if (value == nullptr) {
            return E_POINTER;
        }
        if (key == MF_PD_DURATION) {
            if (FAILED(script_->durationStatus)) {
                return script_->durationStatus;
            }
            value->vt = VT_UI8;
            value->uhVal.QuadPart = static_cast<ULONGLONG>(script_->duration);
            return S_OK;
        }
        if (key == MF_PD_TOTAL_FILE_SIZE) {
            if (FAILED(script_->fileSizeStatus)) {
                return script_->fileSizeStatus;
            }
            value->vt = VT_UI8;
            value->uhVal.QuadPart = script_->fileSize;
            return S_OK;
        }
        return MF_E_ATTRIBUTENOTFOUND;
    }

  private:
    // The symbolic number and 0 both mean the one audio stream of a script.
    static bool IsAudioStream(DWORD stream) {
        return stream == MF_SOURCE_READER_FIRST_AUDIO_STREAM || stream == 0;
    }

    // Queued reads go first, then chunks of the PCM, then the end of the stream, as often as it is
    // asked for. A test can therefore put a failure or flags ahead of plain data.
    ScriptedRead NextRead() {
        if (!script_->reads.empty()) {
            ScriptedRead read = std::move(script_->reads.front());
            script_->reads.pop_front();
            return read;
        }
        if (script_->pcm && script_->pcm->position < script_->pcm->bytes.size()) {
            ScriptedPcm& pcm = *script_->pcm;
            // The last chunk is whatever remains. chunkBytes must be above 0, or the position
            // would never move and the end never come; rate and blockAlign divide below and must
            // not be 0 either.
            const size_t count = std::min(pcm.chunkBytes, pcm.bytes.size() - pcm.position);
            const auto begin = pcm.bytes.begin() + static_cast<std::ptrdiff_t>(pcm.position);
            const int64_t startFrame = static_cast<int64_t>(pcm.position / pcm.blockAlign);
            const int64_t endFrame = static_cast<int64_t>((pcm.position + count) / pcm.blockAlign);
            const int64_t start = startFrame * kHundredNsPerSecond / pcm.rate;
            // The end is worked out from its own frame and not by adding up durations, so a chunk
            // of whole frames ends exactly where the next starts. With one-frame chunks at 44,100
            // Hz the first runs from 0 to 226 and the second from 226 to 453, lasting 226 and 227,
            // and no rounding error builds up.
            const int64_t end = endFrame * kHundredNsPerSecond / pcm.rate;
            pcm.position += count;
            return ScriptedRead::Chunk(start, end - start,
                                       std::vector<uint8_t>(begin, begin + count));
        }
        return ScriptedRead::Flags(MF_SOURCE_READERF_ENDOFSTREAM);
    }

    wil::com_ptr<IMFMediaType> current_;
};

}  // namespace

// Gives the same time to the read and to its sample, as callers may look at either.
ScriptedRead ScriptedRead::Chunk(LONGLONG time, LONGLONG duration, std::vector<uint8_t> bytes) {
    ScriptedRead read;
    read.timestamp = time;
    read.sampleTime = time;
    read.sampleDuration = duration;
    read.bytes = std::move(bytes);
    return read;
}

// A successful read without a sample, so a caller that uses the sample without checking for null
// is caught.
ScriptedRead ScriptedRead::Flags(DWORD flags) {
    ScriptedRead read;
    read.flags = flags;
    read.withSample = false;
    return read;
}

// ReadSample returns this status before it looks at the other fields, and leaves its outputs
// alone.
ScriptedRead ScriptedRead::Failure(HRESULT status) {
    ScriptedRead read;
    read.status = status;
    read.withSample = false;
    return read;
}

// rate and channels must be above 0, because the reader divides by the rate and by the frame size
// made from the channels. A chunkBytes that is a multiple of the frame size keeps chunks on frame
// borders.
ScriptedPcm ScriptedPcm::FromSamples(std::span<const int16_t> samples, uint32_t rate,
                                     uint32_t channels, size_t chunkBytes) {
    ScriptedPcm pcm;
    pcm.bytes = SampleBytes(samples);
    pcm.rate = rate;
    // Two bytes for each 16-bit sample, so a stereo frame has 4.
    pcm.blockAlign = channels * 2;
    pcm.chunkBytes = chunkBytes;
    return pcm;
}

// Makes a new reader over the shared script for each open. The path is noted before the scripted
// failure is returned, so failed opens are seen too, and a null path is noted as an empty one.
HRESULT ScriptedReader::CreateReader(const std::shared_ptr<ScriptedReader>& script, LPCWSTR path,
                                     IMFSourceReader** reader) {
    if (reader == nullptr) {
        return E_POINTER;
    }
    *reader = nullptr;
    script->openedPaths.emplace_back(path != nullptr ? path : L"");
    // Taken before the new reader exists: an entry above 0 means that an earlier reader was still
    // held at this open.
    script->liveReadersAtCreate.push_back(script->liveReaders);
    if (FAILED(script->createStatus)) {
        return script->createStatus;
    }
    *reader = std::make_unique<ScriptedSourceReader>(script).release();
    return S_OK;
}

HRESULT RefusePreferWaveFormatEx(const MediaTypeView& type) {
    return type.preferWaveFormatEx ? MF_E_TOPO_CODEC_NOT_FOUND : S_OK;
}

// The number is captured by value, since the rule is called long after this function has returned.
std::function<HRESULT(const MediaTypeView&)> RefuseChannelsOtherThan(uint32_t channels) {
    return [channels](const MediaTypeView& type) {
        return type.channels == channels ? S_OK : MF_E_TOPO_CODEC_NOT_FOUND;
    };
}

// Asks the rules in order and gives the status of the first that refuses, without asking the rest.
// An empty list accepts all types.
std::function<HRESULT(const MediaTypeView&)> RefuseAny(
    std::vector<std::function<HRESULT(const MediaTypeView&)>> rules) {
    return [rules = std::move(rules)](const MediaTypeView& type) {
        for (const auto& rule : rules) {
            if (const HRESULT status = rule(type); FAILED(status)) {
                return status;
            }
        }
        return S_OK;
    };
}

ScriptedReaderInstallation::ScriptedReaderInstallation(std::shared_ptr<ScriptedReader> script) {
    // The factory shares ownership of the script, so the script lasts at least as long as it is
    // installed.
    vivuruv::testing::SetSourceReaderFactory(
        [script = std::move(script)](LPCWSTR path, IMFSourceReader** reader) {
            return ScriptedReader::CreateReader(script, path, reader);
        });
}

ScriptedReaderInstallation::~ScriptedReaderInstallation() {
    // An empty function removes the factory; readers already handed out keep the script and go on
    // working.
    vivuruv::testing::SetSourceReaderFactory({});
}

std::vector<uint8_t> CountingBytes(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast wraps after 255, so four bytes from 254 are 254, 255, 0 and 1.
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

std::vector<uint8_t> SampleBytes(std::span<const int16_t> samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Made unsigned first, so that the shift below works on the plain bit pattern. The low
        // byte goes first: -2 is 0xFFFE and becomes FE, FF.
        const auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

}  // namespace vivuruv::test
