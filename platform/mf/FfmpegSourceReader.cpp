// The source reader over FFmpeg: a synchronous IMFSourceReader of a local file's first audio
// stream, delivering 16-bit PCM, one decoded frame per sample, with sample-accurate seeking.
#include "FfmpegSourceReader.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "Demuxer.h"
#include "MediaType.h"
#include "PacketIndex.h"
#include "Sample.h"
#include "StreamDecoder.h"

namespace vivuruv::mf {
namespace {

constexpr int64_t kHundredNsPerSecond = 10'000'000;

// FFmpeg opens UTF-8 names; the platform's own conversion refuses what is no valid text.
bool ToUtf8(LPCWSTR wide, std::string& utf8) {
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return false;
    }
    utf8.assign(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, utf8.data(), length, nullptr,
                            nullptr) != length) {
        return false;
    }
    utf8.pop_back();  // the terminator
    return true;
}

// Sample frames and 100-ns units, rounded to the nearest, so that a time computed from a
// position converts back to the same position. A delivered sample that does not follow on
// from the last converts its start and end: for the first half year of audio at any rate the
// product fits 64 bits and the quotient is the same without the slower 128-bit division.
constexpr int64_t kNarrowAtMost =
    (std::numeric_limits<int64_t>::max() - std::numeric_limits<int>::max()) / kHundredNsPerSecond;
int64_t ToHundredNs(int64_t frames, int rate) {
    if (frames >= -kNarrowAtMost && frames <= kNarrowAtMost) {
        return (frames * kHundredNsPerSecond + rate / 2) / rate;
    }
    const __int128 scaled = static_cast<__int128>(frames) * kHundredNsPerSecond + rate / 2;
    return static_cast<int64_t>(scaled / rate);
}
// Later than any stream reaches, so it stands for every later time: a seek reaches back by a
// preroll and ahead by a margin from its target, and a file that states an absurd rate would
// otherwise make a late time overflow that arithmetic.
constexpr int64_t kLatestFrame = std::numeric_limits<int64_t>::max() / 4;
int64_t ToFrames(int64_t hundredNs, int rate) {
    const __int128 scaled = static_cast<__int128>(hundredNs) * rate + kHundredNsPerSecond / 2;
    return static_cast<int64_t>(std::min<__int128>(scaled / kHundredNsPerSecond, kLatestFrame));
}

void SilenceFfmpegLog() {
    // FFmpeg reports every damaged packet on standard error; the reader reports through its
    // statuses instead, and a host's console stays clean.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

class FfmpegSourceReader final : public ComObject<IMFSourceReader> {
  public:
    static HRESULT Create(std::string path, IMFSourceReader** reader);

    HRESULT GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                               IMFMediaType** ppMediaType) override;
    HRESULT GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) override;
    HRESULT SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                IMFMediaType* pMediaType) override;
    HRESULT SetCurrentPosition(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) override;
    HRESULT ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags, DWORD* pdwActualStreamIndex,
                       DWORD* pdwStreamFlags, LONGLONG* pllTimestamp,
                       IMFSample** ppSample) override;
    HRESULT Flush(DWORD dwStreamIndex) override;
    HRESULT GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                     PROPVARIANT* pvarAttribute) override;

  private:
    explicit FfmpegSourceReader(std::string path) : path_(std::move(path)) {}
    HRESULT Open();
    bool IsAudioStream(DWORD index) const {
        return index == MF_SOURCE_READER_FIRST_AUDIO_STREAM ||
               index == static_cast<DWORD>(demuxer_.audioIndex());
    }
    // The length the host is told: the container's, unless absent or more than the file's
    // bytes could hold, then counted from the packets. A count that a read of the file stopped
    // is no length: the read fault is answered, and the next call counts again.
    HRESULT ContainerDuration(int64_t& duration);
    int64_t HeldAtBitRate() const;
    bool Holds(int64_t declared) const;
    HRESULT CountedFromPackets(int64_t& counted) const;
    // length, unless it is far beyond what the packets' times span; then that span.
    HRESULT AsThePacketsAllow(int64_t length, int64_t& allowed) const;
    MediaType* MakeOutputType(UINT32 channels) const;

    // Decoding.
    HRESULT DecodeNextPacket();
    HRESULT DrainAtTheEnd();
    HRESULT AnchorOfNextPacket(int64_t nominal, std::optional<int64_t>& anchor);
    // start: the sample's time.
    HRESULT Deliver(const Chunk& chunk, IMFSample** sample, int64_t& start);
    HRESULT ConvertInto(const AVFrame& frame, int offset, int count, BYTE* out);
    // Made once for a stream's format, apart from the code run for every frame, whose
    // instructions then stay together in the cache the decoder shares with them.
    [[gnu::cold, gnu::noinline]] HRESULT OpenResampler(const AVFrame& frame);

    // Seeking: a plan made by PlanSeek, carried out by Seek.
    struct SeekPlan {
        enum class Kind {
            ReadOn,      // decode on to the target
            FromStart,   // a fresh decoder from the first packet
            FromPacket,  // a flushed decoder from a preroll before reference
            PastTheEnd,  // nothing follows
        };
        Kind kind;
        int64_t reference;
    };
    // Past the last packet only what the decoder holds back can follow (a frame or two).
    static constexpr int64_t kHeldBackAtMost = 8192;
    SeekPlan PlanSeek(int64_t target) const;
    // Whether decoding on from the start reaches target soon enough to serve its seek.
    bool ReadsOnTo(int64_t target) const;
    // How far beyond what the index knows a seek reads the packets' headers on, rather than
    // have the demuxer find the target by its time.
    static constexpr int kFarSeconds = 32;
    HRESULT IndexFor(int64_t target);
    // Whether the index in use cannot serve a seek to target, so that another is wanted.
    bool WantsOtherIndex(int64_t target, int64_t far) const;
    // Makes or moves the index near a far target; S_FALSE where the layout does not hold
    // for this stream and an index from the start serves instead.
    HRESULT IndexNear(int64_t target);
    // Takes the index kept aside when it is of that kind (near a far place or not) and the
    // one in use is not.
    void Unpark(bool island);
    HRESULT Seek(int64_t target);
    // The seek the caller asked for, if any, before the read.
    HRESULT SeekAsAsked();
    HRESULT PositionBefore(int64_t reference, int64_t target);
    HRESULT PositionBeforeByPreroll(int64_t reference, int64_t target);
    // Whether what was decoded serves a seek to target: its output begins at or before it, or
    // the stream ended before it.
    bool Serves(int64_t target) const;
    // Whether a seek whose decode reaches back from reference decodes from the start.
    bool FromTheStartFor(int64_t reference) const;
    size_t FirstPacketFor(size_t wanted, int64_t from) const;
    HRESULT RestartFromBeginning();
    HRESULT PositionDemuxerAt(size_t packet);
    bool ReplayFrom(size_t packet);
    // The demuxer at the stream's start, for a decode from there with nothing known yet.
    HRESULT RewindDemuxer();
    // Reads from where the demuxer landed on to packet; landed when it is the one held.
    HRESULT ReadOnTo(size_t packet, bool fromStart, bool& landed);
    // The packet just read, found in the index; last: the one read before it, if found.
    std::optional<size_t> FindAfter(std::optional<size_t> last) const;
    // packet_ holds packet, the next to decode; after the first, the decoder is flushed.
    void HoldAt(size_t packet);
    HRESULT DecodeUntilPast(int64_t target);
    void TrimFrontTo(int64_t target);

    std::string path_;
    Demuxer demuxer_;
    std::unique_ptr<StreamDecoder> decoder_;
    PacketPtr packet_;
    bool packetHeld_ = false;  // packet_ holds the next packet already (after a seek)
    // The packets after it, read by the index through our demuxer on a far seek: they come
    // before the demuxer's next.
    std::deque<PacketPtr> replay_;
    int rate_ = 0;
    UINT32 channels_ = 0;
    UINT32 outputChannels_ = 0;

    std::optional<LinearPlanner> planner_;  // while decoding from the start
    std::unique_ptr<PacketIndex> index_;    // learnt from the first seek on
    std::unique_ptr<PacketIndex> parked_;   // the other kind, from the start or near a far place
    bool nearFailed_ = false;               // an index near a far target did not serve
    // What the reader is doing: one of these at a time.
    enum class Mode {
        FromStart,  // decoding from the first packet, placing by the planner
        Anchored,   // decoding after a flush, placing by the index
        Ended,      // the decoder has given all it had
        Refused,    // a format change was refused: reading stays refused
        Unplaced,   // a seek failed part way: only a seek tells where the demuxer lies
    };
    Mode mode_ = Mode::FromStart;
    size_t packetNumber_ = 0;  // number of the next packet in the stream

    ChunkQueue queue_;
    std::optional<int64_t> pendingSeek_;
    int64_t position_ = 0;  // end of what was delivered
    std::optional<int64_t> duration_;
    // The end of the last sample delivered, in sample frames and as its time, and what the
    // rounding division of that time left (frames * 10^7 + rate / 2 - hundredNs * rate), or
    // -1 where not known: the end of a sample that follows on is then found by additions.
    struct End {
        int64_t frames = 0;
        int64_t hundredNs = 0;
        int64_t left = -1;
    };
    End lastEnd_;
    // A run of sample frames in 100-ns units, whole and left over, for the last length seen:
    // most samples are as long as the one before.
    struct {
        int count = -1;
        int64_t whole = 0;
        int64_t left = 0;
    } step_;
    End EndAt(int64_t frames) const;
    End EndAfter(int count);

    ResamplerPtr resampler_;
    std::vector<const uint8_t*> inputPlanes_;  // of the frame being converted
    size_t inputStride_ = 0;                   // bytes of a sample frame in one of its planes
    std::shared_ptr<SampleRecycler> recycler_ = SampleRecycler::Make();
    int resamplerFormat_ = -1;
    UINT32 resamplerChannels_ = 0;
};

HRESULT FfmpegSourceReader::Create(std::string path, IMFSourceReader** reader) {
    wil::com_ptr<FfmpegSourceReader> made;
    made.attach(new FfmpegSourceReader(std::move(path)));
    const HRESULT hr = made->Open();
    if (FAILED(hr)) {
        return hr;
    }
    *reader = made.detach();
    return S_OK;
}

HRESULT FfmpegSourceReader::Open() {
    std::shared_ptr<const Source> source;
    HRESULT hr = Source::Open(path_, source);
    if (FAILED(hr)) {
        return hr;
    }
    hr = demuxer_.Open(std::move(source), path_);
    if (FAILED(hr)) {
        return hr;
    }
    hr = StreamDecoder::Open(*demuxer_.audio(), decoder_);
    if (FAILED(hr)) {
        return hr;
    }
    packet_.reset(av_packet_alloc());
    if (!packet_) {
        return E_OUTOFMEMORY;
    }
    const AVCodecParameters& stream = *demuxer_.audio()->codecpar;
    rate_ = stream.sample_rate;
    channels_ = static_cast<UINT32>(stream.ch_layout.nb_channels);
    if (rate_ <= 0 || channels_ == 0) {
        return MF_E_INVALID_FILE_FORMAT;
    }
    outputChannels_ = channels_;
    planner_.emplace(decoder_->rules(), *demuxer_.audio());
    if (!decoder_->rules().HasPacketLengths(stream)) {
        index_ = PacketIndex::Learning();
    }
    return S_OK;
}

int64_t FfmpegSourceReader::HeldAtBitRate() const {
    const int64_t bitRate = demuxer_.audio()->codecpar->bit_rate;
    const int64_t data = static_cast<int64_t>(demuxer_.fileSize()) - demuxer_.dataOffset();
    if (bitRate <= 0) {
        return -1;
    }
    return data > 0 ? static_cast<int64_t>(static_cast<__int128>(data) * 8 * kHundredNsPerSecond /
                                           bitRate)
                    : 0;
}

bool FfmpegSourceReader::Holds(int64_t declared) const {
    // Generous: a recording whose audio stops early may announce several times what its
    // bytes hold, and a variable bit rate states no more than an average; only a length far
    // beyond any of these (a damaged header) is not taken as it stands.
    constexpr int64_t kTimesWhatTheBytesHold = 64;
    constexpr int64_t kSlack = 60 * kHundredNsPerSecond;
    const int64_t held = HeldAtBitRate();
    return held < 0 || declared <= held * kTimesWhatTheBytesHold + kSlack;
}

HRESULT FfmpegSourceReader::ContainerDuration(int64_t& duration) {
    if (!duration_) {
        const AVStream& stream = *demuxer_.audio();
        const bool stated = stream.duration != AV_NOPTS_VALUE && stream.duration > 0;
        const int64_t declared =
            stated ? av_rescale_q(stream.duration, stream.time_base, AVRational{1, 10'000'000}) : 0;
        // A header without a play duration (a file cut off while it was written): the length
        // that the data's size gives at the stream's bit rate, which the packets must bear
        // out, for a damaged bit rate makes it anything.
        int64_t length = stated ? declared : std::max<int64_t>(HeldAtBitRate(), 0);
        if (!stated || !Holds(declared)) {
            const HRESULT hr = AsThePacketsAllow(length, length);
            if (FAILED(hr)) {
                return hr;
            }
        }
        duration_ = length;
    }
    duration = *duration_;
    return S_OK;
}

HRESULT FfmpegSourceReader::AsThePacketsAllow(int64_t length, int64_t& allowed) const {
    constexpr int64_t kTimesThePackets = 4;
    constexpr int64_t kSlack = 10 * kHundredNsPerSecond;
    int64_t counted = 0;
    const HRESULT hr = CountedFromPackets(counted);
    if (FAILED(hr)) {
        return hr;
    }
    allowed = length <= counted * kTimesThePackets + kSlack ? length : counted;
    return S_OK;
}

HRESULT FfmpegSourceReader::CountedFromPackets(int64_t& counted) const {
    counted = 0;
    Demuxer counting;
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(counting.Open(demuxer_.source(), path_))) {
        // A header that did not read now is not one that is gone.
        return counting.readFailed() ? HRESULT_FROM_WIN32(ERROR_READ_FAULT) : S_OK;
    }
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    int64_t step = 0;  // the last rise from one packet's time to the next
    HRESULT hr = S_OK;
    while ((hr = counting.ReadPacket(*packet)) == S_OK) {
        const int64_t pts = packet->pts;
        if (pts == AV_NOPTS_VALUE) {
            continue;
        }
        // A packet's own duration is no help: FFmpeg derives it from the bit rate, which is
        // what may be damaged. The last packet lasts as long as the rise before it.
        if (last != AV_NOPTS_VALUE && pts > last) {
            step = pts - last;
        }
        first = first == AV_NOPTS_VALUE ? pts : std::min(first, pts);
        last = last == AV_NOPTS_VALUE ? pts : std::max(last, pts);
    }
    if (FAILED(hr)) {
        return hr;  // the packets after it would have counted too
    }
    const int64_t end = last == AV_NOPTS_VALUE ? 0 : last + step;
    if (first != AV_NOPTS_VALUE && end > first) {
        counted = av_rescale_q(end - first, counting.audio()->time_base, AVRational{1, 10'000'000});
    }
    return S_OK;
}

MediaType* FfmpegSourceReader::MakeOutputType(UINT32 channels) const {
    MediaType* type = MediaType::Create();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(rate_));
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, channels * 2 * static_cast<UINT32>(rate_));
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return type;
}

HRESULT FfmpegSourceReader::GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                               IMFMediaType** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    if (!IsAudioStream(dwStreamIndex)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    // One native type per stream: the compressed format as the file states it.
    if (dwMediaTypeIndex != MF_SOURCE_READER_CURRENT_TYPE_INDEX && dwMediaTypeIndex != 0) {
        return MF_E_NO_MORE_TYPES;
    }
    const AVCodecParameters& stream = *demuxer_.audio()->codecpar;
    MediaType* type = MediaType::Create();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, decoder_->rules().subtype());
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels_);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(rate_));
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    if (stream.block_align > 0) {
        type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(stream.block_align));
    }
    if (stream.bit_rate > 0) {
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(stream.bit_rate / 8));
    }
    *ppMediaType = type;
    return S_OK;
}

HRESULT FfmpegSourceReader::GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    if (!IsAudioStream(dwStreamIndex)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    *ppMediaType = MakeOutputType(outputChannels_);
    return S_OK;
}

HRESULT FfmpegSourceReader::SetCurrentMediaType(DWORD dwStreamIndex, DWORD* /*pdwReserved*/,
                                                IMFMediaType* pMediaType) {
    if (pMediaType == nullptr) {
        return E_POINTER;
    }
    if (!IsAudioStream(dwStreamIndex)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    // Only what this reader can deliver exactly: 16-bit PCM at the native rate, with the
    // native channels or downmixed to one. Every key must be present and agree, so that a
    // caller never reads bytes in a layout it did not ask for.
    GUID major{};
    GUID subtype{};
    UINT32 channels = 0;
    UINT32 rate = 0;
    UINT32 bits = 0;
    UINT32 blockAlign = 0;
    UINT32 avgBytes = 0;
    if (FAILED(pMediaType->GetGUID(MF_MT_MAJOR_TYPE, &major)) ||
        FAILED(pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        FAILED(pMediaType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
        FAILED(pMediaType->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(pMediaType->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) ||
        FAILED(pMediaType->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlign)) ||
        FAILED(pMediaType->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &avgBytes))) {
        return MF_E_INVALIDMEDIATYPE;
    }
    const bool acceptable = major == MFMediaType_Audio && subtype == MFAudioFormat_PCM &&
                            (channels == channels_ || channels == 1) &&
                            rate == static_cast<UINT32>(rate_) && bits == 16 &&
                            blockAlign == channels * 2 && avgBytes == rate * blockAlign;
    if (!acceptable) {
        return MF_E_INVALIDMEDIATYPE;
    }
    outputChannels_ = channels;
    return S_OK;
}

HRESULT FfmpegSourceReader::GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                                     PROPVARIANT* pvarAttribute) {
    if (pvarAttribute == nullptr) {
        return E_POINTER;
    }
    if (dwStreamIndex != MF_SOURCE_READER_MEDIASOURCE) {
        return IsAudioStream(dwStreamIndex) ? MF_E_ATTRIBUTENOTFOUND : MF_E_INVALIDSTREAMNUMBER;
    }
    PropVariantInit(pvarAttribute);
    if (guidAttribute == MF_PD_DURATION) {
        int64_t duration = 0;
        const HRESULT hr = ContainerDuration(duration);
        if (FAILED(hr)) {
            return hr;
        }
        pvarAttribute->vt = VT_UI8;
        pvarAttribute->uhVal.QuadPart = static_cast<ULONGLONG>(duration);
        return S_OK;
    }
    if (guidAttribute == MF_PD_TOTAL_FILE_SIZE) {
        pvarAttribute->vt = VT_UI8;
        pvarAttribute->uhVal.QuadPart = demuxer_.fileSize();
        return S_OK;
    }
    return MF_E_ATTRIBUTENOTFOUND;
}

HRESULT FfmpegSourceReader::SetCurrentPosition(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) {
    if (guidTimeFormat != GUID_NULL) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    if (varPosition.vt != VT_I8 || varPosition.hVal.QuadPart < 0) {
        return E_INVALIDARG;
    }
    // The work is done by the next read, so that positioning twice costs nothing and the
    // read reports what goes wrong.
    pendingSeek_ = ToFrames(varPosition.hVal.QuadPart, rate_);
    return S_OK;
}

HRESULT FfmpegSourceReader::Flush(DWORD dwStreamIndex) {
    if (!IsAudioStream(dwStreamIndex) && dwStreamIndex != MF_SOURCE_READER_ALL_STREAMS) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (!queue_.empty()) {
        position_ = queue_.back().end();
    }
    queue_.clear();
    return S_OK;
}

HRESULT FfmpegSourceReader::ReadSample(DWORD dwStreamIndex, DWORD /*dwControlFlags*/,
                                       DWORD* pdwActualStreamIndex, DWORD* pdwStreamFlags,
                                       LONGLONG* pllTimestamp, IMFSample** ppSample) {
    if (pdwStreamFlags == nullptr || ppSample == nullptr) {
        return E_POINTER;
    }
    *pdwStreamFlags = 0;
    *ppSample = nullptr;
    if (pllTimestamp != nullptr) {
        *pllTimestamp = 0;
    }
    if (!IsAudioStream(dwStreamIndex)) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (pdwActualStreamIndex != nullptr) {
        *pdwActualStreamIndex = static_cast<DWORD>(demuxer_.audioIndex());
    }
    HRESULT hr = mode_ == Mode::Refused ? MF_E_FORMAT_CHANGE_NOT_SUPPORTED : SeekAsAsked();
    while (SUCCEEDED(hr) && queue_.empty() && mode_ != Mode::Ended) {
        hr = DecodeNextPacket();
    }
    if (FAILED(hr)) {
        if (hr == MF_E_FORMAT_CHANGE_NOT_SUPPORTED) {
            mode_ = Mode::Refused;
        }
        *pdwStreamFlags = MF_SOURCE_READERF_ERROR;
        return hr;
    }
    if (queue_.empty()) {
        *pdwStreamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
        if (pllTimestamp != nullptr) {
            *pllTimestamp = ToHundredNs(position_, rate_);
        }
        return S_OK;
    }
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    int64_t start = 0;
    hr = Deliver(chunk, ppSample, start);
    decoder_->Recycle(std::move(chunk.frame));
    if (FAILED(hr)) {
        return hr;
    }
    position_ = chunk.end();
    if (pllTimestamp != nullptr) {
        *pllTimestamp = start;
    }
    return S_OK;
}

HRESULT FfmpegSourceReader::SeekAsAsked() {
    if (!pendingSeek_) {
        return S_OK;
    }
    const HRESULT hr = Seek(*pendingSeek_);
    // A seek that failed stays asked for: the next read makes it again, rather than read on
    // from wherever it left the demuxer.
    if (SUCCEEDED(hr)) {
        pendingSeek_.reset();
    } else {
        mode_ = Mode::Unplaced;
    }
    return hr;
}

HRESULT FfmpegSourceReader::DecodeNextPacket() {
    if (!packetHeld_ && !replay_.empty()) {
        av_packet_unref(packet_.get());
        av_packet_move_ref(packet_.get(), replay_.front().get());
        replay_.pop_front();
        packetHeld_ = true;
    }
    if (!packetHeld_) {
        const HRESULT hr = demuxer_.ReadPacket(*packet_);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_FALSE) {
            return DrainAtTheEnd();
        }
    }
    packetHeld_ = false;
    const int64_t nominal = decoder_->rules().PacketSamples(*demuxer_.audio()->codecpar, *packet_);
    std::optional<int64_t> anchor;
    HRESULT hr = AnchorOfNextPacket(nominal, anchor);
    if (FAILED(hr)) {
        return hr;
    }
    ++packetNumber_;
    hr = decoder_->DecodePacket(*packet_, anchor, nominal, queue_);
    // Packets beyond the index are learnt from any decode that places them: from the start,
    // or after a preroll behind the packets known, where the decoder runs as it does from
    // the start and they follow on from the last one placed (unless the index says not).
    if (SUCCEEDED(hr) && index_ && index_->learning() &&
        (mode_ != Mode::Anchored || (decoder_->end() && !index_->learnsFromTheStartOnly()))) {
        index_->Learn(packetNumber_ - 1, packet_->pts, packet_->size, decoder_->end().value_or(0));
    }
    return hr;
}

HRESULT FfmpegSourceReader::DrainAtTheEnd() {
    mode_ = Mode::Ended;
    const HRESULT drained = decoder_->Drain(queue_);
    // Where the decoder holds back what the headers do not state, a complete index learns
    // the end from the first decode that reaches it.
    const bool unstated = decoder_->rules().HoldsBackUnstated() && index_ && index_->complete();
    if (SUCCEEDED(drained) && index_ && (index_->learning() || unstated)) {
        index_->LearnedAll(decoder_->end().value_or(0));
    }
    return drained;
}

HRESULT FfmpegSourceReader::AnchorOfNextPacket(int64_t nominal, std::optional<int64_t>& anchor) {
    if (mode_ != Mode::Anchored) {
        anchor = planner_->Next(*packet_, nominal, decoder_->end());
        return S_OK;
    }
    // Packets the index does not know yet follow on: after the preroll the decoder runs as it
    // does from the start. Where headers state lengths the index is cheap to extend, and keeps
    // a damaged packet's silence the same length as in a decode from the start.
    if (packetNumber_ >= index_->size() &&
        decoder_->rules().HasPacketLengths(*demuxer_.audio()->codecpar)) {
        const HRESULT hr = index_->ExtendTo(packetNumber_ + 255);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (packetNumber_ < index_->size()) {
        anchor = (*index_)[packetNumber_].end;
    }
    return S_OK;
}

HRESULT FfmpegSourceReader::Deliver(const Chunk& chunk, IMFSample** sample, int64_t& start) {
    const DWORD bytes = static_cast<DWORD>(chunk.count) * outputChannels_ * 2;
    // Both come back to the recycler when the caller lets go of them, and are filled again.
    MemoryBuffer* buffer = nullptr;
    wil::com_ptr<Sample> made;
    made.attach(recycler_->TakeSampleWithBuffer(bytes, &buffer));
    BYTE* out = buffer->Bytes().data();
    if (chunk.frame) {
        const HRESULT hr = ConvertInto(*chunk.frame, chunk.offset, chunk.count, out);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        std::memset(out, 0, bytes);  // silence
    }
    buffer->SetCurrentLength(bytes);
    // Durations from the rounded ends, so that consecutive samples tile the timeline; a
    // sample that starts where the last one ended takes that end as it was converted.
    const bool follows = chunk.start == lastEnd_.frames;
    start = follows ? lastEnd_.hundredNs : ToHundredNs(chunk.start, rate_);
    lastEnd_ = follows && lastEnd_.left >= 0 && chunk.count > 0 ? EndAfter(chunk.count)
                                                                : EndAt(chunk.end());
    made->SetSampleTime(start);
    made->SetSampleDuration(lastEnd_.hundredNs - start);
    *sample = made.detach();
    return S_OK;
}

FfmpegSourceReader::End FfmpegSourceReader::EndAt(int64_t frames) const {
    End end{frames, ToHundredNs(frames, rate_), -1};
    if (frames >= 0 && frames <= kNarrowAtMost) {
        end.left = frames * kHundredNsPerSecond + rate_ / 2 - end.hundredNs * rate_;
    }
    return end;
}

FfmpegSourceReader::End FfmpegSourceReader::EndAfter(int count) {
    // The same rounding as ToHundredNs, carried on from the last end: its division's quotient
    // and remainder grow by those of the run's length, with at most one carry. Beyond what
    // 64 bits hold, as ToHundredNs does.
    const End& last = lastEnd_;
    if (last.frames + count > kNarrowAtMost) {
        return EndAt(last.frames + count);
    }
    if (count != step_.count) {
        const int64_t scaled = int64_t{count} * kHundredNsPerSecond;
        step_ = {count, scaled / rate_, scaled % rate_};
    }
    End end{last.frames + count, last.hundredNs + step_.whole, last.left + step_.left};
    if (end.left >= rate_) {
        end.left -= rate_;
        ++end.hundredNs;
    }
    return end;
}

HRESULT FfmpegSourceReader::OpenResampler(const AVFrame& frame) {
    // The same rate in and out: libswresample only converts and, for one channel, applies
    // its standard downmix (the mean of left and right for stereo), as `ffmpeg -ac 1`
    // does; it holds no samples back.
    // A layout that only counts its channels gets the standard one for that count, so that
    // the downmix knows which channel is which; with every channel kept, out is as in.
    AVChannelLayout inLayout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inLayout, frame.ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&inLayout, &frame.ch_layout);
    }
    AVChannelLayout outLayout{};
    if (outputChannels_ == channels_) {
        av_channel_layout_copy(&outLayout, &inLayout);
    } else {
        av_channel_layout_default(&outLayout, static_cast<int>(outputChannels_));
    }
    SwrContext* swr = nullptr;
    const int error = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, frame.sample_rate,
                                          &inLayout, static_cast<AVSampleFormat>(frame.format),
                                          frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    ResamplerPtr made(swr);
    if (error < 0 || swr_init(made.get()) < 0) {
        return MF_E_INVALIDMEDIATYPE;
    }
    resampler_ = std::move(made);
    resamplerFormat_ = frame.format;
    resamplerChannels_ = outputChannels_;
    // Where each frame's planes start, worked out once for the format: every frame keeps the
    // channel count, and a new format makes a new resampler.
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    inputPlanes_.resize(planar ? static_cast<size_t>(frame.ch_layout.nb_channels) : 1);
    inputStride_ = static_cast<size_t>(av_get_bytes_per_sample(format)) *
                   static_cast<size_t>(planar ? 1 : frame.ch_layout.nb_channels);
    return S_OK;
}

HRESULT FfmpegSourceReader::ConvertInto(const AVFrame& frame, int offset, int count, BYTE* out) {
    if (!resampler_ || resamplerFormat_ != frame.format || resamplerChannels_ != outputChannels_) {
        const HRESULT hr = OpenResampler(frame);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Straight into the delivered buffer, from the part of the frame delivered: the same rate
    // in and out, so each sample frame converts on its own and a part converts as the whole.
    const size_t skipped = static_cast<size_t>(offset) * inputStride_;
    for (size_t p = 0; p < inputPlanes_.size(); ++p) {
        inputPlanes_[p] = frame.extended_data[p] + skipped;
    }
    uint8_t* output[1] = {out};
    const int converted = swr_convert(resampler_.get(), output, count, inputPlanes_.data(), count);
    return converted == count ? S_OK : MF_E_INVALIDMEDIATYPE;
}

bool FfmpegSourceReader::ReadsOnTo(int64_t target) const {
    const AVCodecParameters& stream = *demuxer_.audio()->codecpar;
    const bool onlyFromStart = decoder_->rules().StateSurvivesFlush(stream);
    // How much audio a decode from the start may cost to make a seek exact: decoders whose
    // noise only a fresh start reproduces are worth half a minute of decoding (a few
    // milliseconds at dictation rates); for the others a flush is exact and far cheaper.
    const int64_t budget = int64_t(rate_) * (onlyFromStart ? 30 : 1);
    const int64_t next = queue_.empty() ? position_ : queue_.front().start;
    return mode_ == Mode::FromStart && target >= next && target - next <= budget;
}

FfmpegSourceReader::SeekPlan FfmpegSourceReader::PlanSeek(int64_t target) const {
    const int64_t next = queue_.empty() ? position_ : queue_.front().start;
    const bool readingOn = mode_ == Mode::FromStart && target >= next;
    if (ReadsOnTo(target)) {
        // Still decoding from the start and the target lies a little ahead: reading on to it
        // is exact for every decoder.
        return {SeekPlan::Kind::ReadOn, target};
    }
    const PacketIndex& index = *index_;
    const int64_t knownEnd = index.empty() ? 0 : index[index.size() - 1].end;
    if (index.learning() && !index.complete() && knownEnd <= target + kHeldBackAtMost) {
        // Beyond what the decode has shown so far: only decoding on to the target can tell
        // where it lies, and that decode teaches the index. From the start when reading from
        // there anyway or nothing is known; else from a preroll before the last packet known.
        if (readingOn || index.empty() || index.learnsFromTheStartOnly()) {
            return {readingOn ? SeekPlan::Kind::ReadOn : SeekPlan::Kind::FromStart, target};
        }
        return {SeekPlan::Kind::FromPacket, std::max<int64_t>(knownEnd - 1, 0)};
    }
    // Some decoders hold back more than a frame or two until the end (WMA Lossless), which
    // only a decode to the end shows: from a preroll before the last packet, once.
    if (index.complete() && !index.streamEnd() && target >= knownEnd &&
        decoder_->rules().HoldsBackUnstated()) {
        return {SeekPlan::Kind::FromPacket, std::max<int64_t>(knownEnd - 1, 0)};
    }
    const int64_t streamEnd = index.streamEnd().value_or(knownEnd + kHeldBackAtMost);
    if (index.empty() || (index.complete() && target >= streamEnd)) {
        return {SeekPlan::Kind::PastTheEnd, target};
    }
    return {SeekPlan::Kind::FromPacket, target};
}

HRESULT FfmpegSourceReader::IndexFor(int64_t target) {
    // Far into a recording where a packet's place in the file tells where its audio starts,
    // an index from a little before the target on serves, and the packets before it are
    // never read; an index from the start serves the rest, read only as far as a seek needs.
    const int64_t far = int64_t(rate_) * kFarSeconds;
    if (!WantsOtherIndex(target, far)) {
        return S_OK;
    }
    if (target > far && !nearFailed_) {
        const HRESULT hr = IndexNear(target);
        if (hr != S_FALSE) {
            return hr;
        }
    }
    Unpark(false);
    if (index_ && !index_->island()) {
        return S_OK;  // the index from the start reads on
    }
    // Learnt from the first seek on, not at open: a long recording opens at once, and
    // only a caller that seeks pays for reading the packets up to where it seeks.
    parked_ = std::move(index_);
    return PacketIndex::Open(path_, demuxer_, index_);
}

bool FfmpegSourceReader::WantsOtherIndex(int64_t target, int64_t far) const {
    if (!index_) {
        return true;
    }
    if (index_->learning() || (index_->complete() && !index_->island())) {
        return false;
    }
    const int64_t knownEnd = index_->empty() ? 0 : index_->StartOf(index_->size());
    // An index from near a far place starts a head start before it (PacketIndex::OpenNear);
    // a target closer to its start needs another.
    const bool before = index_->island() && target < index_->StartOf(0) + index_->HeadStart();
    // Beyond what it knows, moving an index near a far place costs a seek and a few
    // packets, less than reading on to there; an index from the start reads on unless
    // the target lies far beyond.
    const int64_t ahead = index_->island() ? 0 : far;
    return before || (!index_->complete() && target > knownEnd + ahead);
}

HRESULT FfmpegSourceReader::IndexNear(int64_t target) {
    // The index reads the packets near the target through our demuxer, unless reading on
    // from where it is serves the seek.
    Demuxer* through = ReadsOnTo(target) ? nullptr : &demuxer_;
    Unpark(true);
    const bool move = index_ && index_->island();
    std::unique_ptr<PacketIndex> near;
    const HRESULT hr = move ? index_->MoveNear(target, through)
                            : PacketIndex::OpenNear(path_, demuxer_, target, through, near);
    if (near) {
        if (index_) {
            parked_ = std::move(index_);
        }
        index_ = std::move(near);
    }
    if (hr == S_FALSE) {
        nearFailed_ = true;  // the layout does not hold for this stream
    } else if (FAILED(hr) && move) {
        // A read of the file failed while it moved: what it holds is not what it confirmed.
        // The next far seek makes one anew, as the layout still may hold.
        index_.reset();
    }
    return hr;
}

void FfmpegSourceReader::Unpark(bool island) {
    // An index near a far place and one from the start serve targets of their own: the one
    // not in use is kept aside, so that seeks that go from one to the other make neither
    // again (learning the layout anew, or reading from the start).
    if (parked_ && parked_->island() == island && (!index_ || index_->island() != island)) {
        std::swap(index_, parked_);
    }
}

HRESULT FfmpegSourceReader::Seek(int64_t target) {
    HRESULT hr = IndexFor(target);
    if (SUCCEEDED(hr)) {
        // Past the last packet only what the decoder holds back can follow (a frame or two).
        hr = index_->ExtendPast(target + kHeldBackAtMost);
    }
    if (SUCCEEDED(hr) && index_->broken()) {
        // The headers stopped telling where the audio lies: from there on the index is learnt
        // from our own decode, as for streams whose headers never tell.
        index_->LearnOn();
    }
    if (FAILED(hr)) {
        if (index_) {
            index_->Release();  // a failed seek leaves our demuxer ours, not the index's
        }
        return hr;
    }
    const SeekPlan plan = PlanSeek(target);
    if (plan.kind != SeekPlan::Kind::FromPacket) {
        index_->Release();  // what it read through our demuxer is of no use here
    }
    switch (plan.kind) {
        case SeekPlan::Kind::ReadOn:
            break;
        case SeekPlan::Kind::FromStart:
            hr = RestartFromBeginning();
            break;
        case SeekPlan::Kind::PastTheEnd:
            queue_.clear();
            replay_.clear();
            packetHeld_ = false;
            mode_ = Mode::Ended;
            position_ = target;
            return S_OK;
        case SeekPlan::Kind::FromPacket:
            hr = PositionBefore(plan.reference, target);
            if (hr == S_FALSE) {
                // The decoder needs more than the index from a little before the target
                // knows: the index from the start serves instead.
                index_.reset();
                nearFailed_ = true;
                return Seek(target);
            }
            break;
    }
    if (SUCCEEDED(hr)) {
        hr = DecodeUntilPast(target);
    }
    if (FAILED(hr)) {
        return hr;
    }
    TrimFrontTo(target);
    position_ = target;
    return S_OK;
}

HRESULT FfmpegSourceReader::PositionBefore(int64_t reference, int64_t target) {
    // Where the headers name the packets a flushed decoder runs exactly from, the last of
    // them before the target is all the preroll there is.
    const size_t wanted = index_->PacketAt(reference);
    if (const auto start = index_->DecodableFrom(wanted > 0 ? wanted - 1 : 0, target)) {
        HRESULT hr = PositionDemuxerAt(*start);
        if (SUCCEEDED(hr)) {
            hr = DecodeUntilPast(target);
        }
        if (FAILED(hr) || Serves(target)) {
            return hr;
        }
    }
    return PositionBeforeByPreroll(reference, target);
}

HRESULT FfmpegSourceReader::PositionBeforeByPreroll(int64_t reference, int64_t target) {
    const size_t wanted = index_->PacketAt(reference);
    const int64_t preroll = decoder_->rules().PrerollSamples(*demuxer_.audio()->codecpar);
    // Start a preroll before the reference. When the decoder's output still begins after the
    // target (it swallowed more than the preroll), start further back, doubling each time,
    // up to the start of the file if need be. When nothing comes at all, the target lies in
    // what the decoder holds back at the end, which some decoders only give after the packet
    // before the last: going back a little is worth it, but a target after the real end must
    // not cost a decode of the whole file. An index near a far target serves only decoders
    // that give all they hold back when drained after a preroll (WMA v1/v2): with it, nothing
    // at all means nothing follows.
    const int64_t enoughForTheEnd = 8 * std::max<int64_t>(preroll, 4096);
    const int64_t firstBack = FromTheStartFor(reference) ? reference : preroll;
    for (int64_t back = firstBack;; back = back > 0 ? back * 2 : 1) {
        const size_t start = FirstPacketFor(wanted, reference - back);
        const bool fromStart = start == 0 && !index_->island();
        HRESULT hr = fromStart ? RestartFromBeginning() : PositionDemuxerAt(start);
        if (SUCCEEDED(hr) && !fromStart) {
            hr = DecodeUntilPast(target);
        }
        if (FAILED(hr) || fromStart) {
            return hr;
        }
        if (Serves(target) || (queue_.empty() && (back >= enoughForTheEnd || index_->island()))) {
            return S_OK;
        }
        if (start == 0) {
            return S_FALSE;  // nothing known lies further back
        }
    }
}

bool FfmpegSourceReader::FromTheStartFor(int64_t reference) const {
    // Where the decoder's state survives a flush, or its output may depend on all it decoded
    // before, only a decode from the start is exact: worth half a minute of decoding for the
    // first, always for the second.
    const bool onlyFromStart = decoder_->rules().StateSurvivesFlush(*demuxer_.audio()->codecpar);
    const int64_t budget = int64_t(rate_) * 30;
    return (onlyFromStart && reference <= budget) || index_->learnsFromTheStartOnly();
}

bool FfmpegSourceReader::Serves(int64_t target) const {
    if (!queue_.empty()) {
        return queue_.front().start <= target;
    }
    // A decode that reached the end shows whether the target lies beyond it.
    return index_->streamEnd() && target >= *index_->streamEnd();
}

size_t FfmpegSourceReader::FirstPacketFor(size_t wanted, int64_t from) const {
    if (from <= 0 && !index_->island()) {
        // Reaching back to the timeline's start means the first packet, not the first one
        // that gives output: the packets before it prime the decoder.
        return 0;
    }
    // At least the packet before the wanted one where a frame may begin in one packet and end
    // in the next (WMA Voice) and only the previous packet completes it.
    const bool before = wanted > 0 && decoder_->rules().StartsAPacketBefore();
    size_t start = before ? wanted - 1 : wanted;
    while (start > 0 && index_->StartOf(start) > from) {
        --start;
    }
    return start;
}

void FfmpegSourceReader::TrimFrontTo(int64_t target) {
    if (!queue_.empty() && queue_.front().start < target) {
        Chunk& first = queue_.front();
        const int cut = static_cast<int>(target - first.start);
        first.offset += cut;
        first.count -= cut;
        first.start = target;
    }
}

HRESULT FfmpegSourceReader::RestartFromBeginning() {
    // A fresh decoder from the first packet reproduces the decode from the start bit for bit,
    // the noise of noise-coded streams included, which no flush does. With nothing known yet,
    // not even the first packet's time (an index that learns, before it learnt a packet), from
    // the stream's start, where the next packet read is the first.
    HRESULT hr = index_->empty() ? RewindDemuxer() : PositionDemuxerAt(0);
    if (FAILED(hr)) {
        return hr;
    }
    hr = decoder_->Restart();
    if (FAILED(hr)) {
        return hr;
    }
    mode_ = Mode::FromStart;
    planner_.emplace(decoder_->rules(), *demuxer_.audio());
    return S_OK;
}

HRESULT FfmpegSourceReader::PositionDemuxerAt(size_t packet) {
    queue_.clear();
    replay_.clear();
    if (ReplayFrom(packet)) {
        return S_OK;
    }
    index_->Release();
    const PacketIndex& index = *index_;
    const int64_t wantedPts = index[packet].pts;
    // The demuxer lands at or before a time, but only roughly: read forward to the packet,
    // and when it landed after it, ask again from further back.
    const int64_t second = av_rescale_q(1, AVRational{1, 1}, demuxer_.audio()->time_base);
    // An index that begins far into the stream knows no packet before its first: from
    // there on, the packets read before the one wanted are passed over.
    constexpr int kTries = 40;
    for (int64_t margin = 0, tries = 0;; margin = margin > 0 ? margin * 2 : second) {
        const bool beforeKnown = wantedPts - margin <= index[0].pts;
        const bool fromStart = beforeKnown && !index.island();
        if (++tries > kTries) {
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        }
        HRESULT hr = demuxer_.SeekTo(fromStart ? index[0].pts : wantedPts - margin);
        if (FAILED(hr) && !fromStart) {
            continue;  // a time the demuxer cannot reach: try from further back
        }
        bool landed = false;
        if (SUCCEEDED(hr)) {
            hr = ReadOnTo(packet, beforeKnown, landed);
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (landed) {
            HoldAt(packet);
            return S_OK;
        }
        if (fromStart) {
            // Even from the start the packet does not come back: the file changed under us.
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        }
    }
}

HRESULT FfmpegSourceReader::RewindDemuxer() {
    queue_.clear();
    replay_.clear();
    index_->Release();
    packetHeld_ = false;
    packetNumber_ = 0;
    const int64_t start = demuxer_.audio()->start_time;
    return demuxer_.SeekTo(start != AV_NOPTS_VALUE ? start : 0);
}

bool FfmpegSourceReader::ReplayFrom(size_t packet) {
    // The index has just read the packets from packet on through our demuxer, which lies
    // after the last of them: they are decoded as they were read, without another seek.
    if (!index_->TakeHeld(packet, *packet_, replay_)) {
        return false;
    }
    HoldAt(packet);
    return true;
}

void FfmpegSourceReader::HoldAt(size_t packet) {
    packetHeld_ = true;
    packetNumber_ = packet;
    const bool first = packet == 0 && !index_->island();
    mode_ = first ? Mode::FromStart : Mode::Anchored;
    if (!first) {
        decoder_->Flush();
    }
}

HRESULT FfmpegSourceReader::ReadOnTo(size_t packet, bool fromStart, bool& landed) {
    landed = false;
    std::optional<size_t> found;
    for (;;) {
        const HRESULT hr = demuxer_.ReadPacket(*packet_);
        if (hr != S_OK) {
            return FAILED(hr) ? hr : S_OK;
        }
        found = FindAfter(found);
        if (found && *found >= packet) {
            landed = *found == packet;
            return S_OK;
        }
        if (!found && !fromStart) {
            return S_OK;  // not a packet we know; try again from further back
        }
    }
}

std::optional<size_t> FfmpegSourceReader::FindAfter(std::optional<size_t> last) const {
    // Once a packet is found, the one read after it is the next one when it has that one's
    // time and size: a damaged time may repeat an earlier packet's, which the search by time
    // and size finds first.
    const PacketIndex& index = *index_;
    if (last && *last + 1 < index.size()) {
        const PacketIndex::Entry next = index[*last + 1];
        if (next.pts == packet_->pts && next.size == packet_->size) {
            return *last + 1;
        }
    }
    return index.Find(packet_->pts, packet_->size);
}

HRESULT FfmpegSourceReader::DecodeUntilPast(int64_t target) {
    for (;;) {
        while (!queue_.empty() && queue_.front().end() <= target) {
            decoder_->Recycle(std::move(queue_.front().frame));
            queue_.pop_front();
        }
        if (!queue_.empty() || mode_ == Mode::Ended) {
            return S_OK;
        }
        const HRESULT hr = DecodeNextPacket();
        if (FAILED(hr)) {
            return hr;
        }
    }
}

}  // namespace

HRESULT OpenFfmpegSourceReader(LPCWSTR path, IMFSourceReader** reader) {
    SilenceFfmpegLog();
    std::string utf8;
    if (!ToUtf8(path, utf8)) {
        return E_INVALIDARG;
    }
    return FfmpegSourceReader::Create(std::move(utf8), reader);
}

}  // namespace vivuruv::mf
