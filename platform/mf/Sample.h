// Sample.h - the memory buffer and the sample of platform_mf.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Attributes.h"
#include "platform/wil.h"

namespace vivuruv::mf {

class SampleRecycler;

// A block of memory of a fixed maximum length. Lock may nest, as the platform allows; each
// Lock needs its Unlock.
class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
  public:
    static MemoryBuffer* Create(DWORD maxLength) { return new MemoryBuffer(maxLength); }

    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override;
    HRESULT Unlock() override;
    HRESULT GetCurrentLength(DWORD* pcbCurrentLength) override;
    HRESULT SetCurrentLength(DWORD cbCurrentLength) override;
    HRESULT GetMaxLength(DWORD* pcbMaxLength) override;

    // For the reader, which fills a buffer it has just made.
    std::span<BYTE> Bytes() { return {data_.get(), maxLength_}; }

  private:
    friend class SampleRecycler;
    explicit MemoryBuffer(DWORD maxLength);
    void LastReleased() override;

    std::shared_ptr<SampleRecycler> home_;  // where it goes back to, for the reader's buffers

    std::unique_ptr<BYTE[]> data_;
    DWORD maxLength_;
    DWORD currentLength_ = 0;
    int locks_ = 0;
};

// A sample: attributes, an optional time and duration, and a list of buffers.
class Sample final : public Attributes<IMFSample, IMFAttributes> {
  public:
    static Sample* Create() { return new Sample(); }

    HRESULT GetSampleTime(LONGLONG* phnsSampleTime) override;
    HRESULT SetSampleTime(LONGLONG hnsSampleTime) override;
    HRESULT GetSampleDuration(LONGLONG* phnsSampleDuration) override;
    HRESULT SetSampleDuration(LONGLONG hnsSampleDuration) override;
    HRESULT GetBufferCount(DWORD* pdwBufferCount) override;
    HRESULT AddBuffer(IMFMediaBuffer* pBuffer) override;
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override;

  private:
    friend class SampleRecycler;
    Sample() = default;
    void LastReleased() override;

    std::shared_ptr<SampleRecycler> home_;  // where it goes back to, for the reader's samples

    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
    std::vector<wil::com_ptr<IMFMediaBuffer>> buffers_;
};

// The reader's samples and buffers, handed out again once their last user has let go of them,
// so that decoding allocates none per frame. A buffer goes back only when nobody holds it any
// more (a caller may keep a sample's buffer after the sample), and what the recycler holds is
// freed with it; samples and buffers still out keep it alive. Any thread may release.
class SampleRecycler : public std::enable_shared_from_this<SampleRecycler> {
  public:
    static std::shared_ptr<SampleRecycler> Make() {
        return std::shared_ptr<SampleRecycler>(new SampleRecycler());
    }
    ~SampleRecycler();
    SampleRecycler(const SampleRecycler&) = delete;
    SampleRecycler& operator=(const SampleRecycler&) = delete;

    // A sample without buffers, times or attributes; one reference, the caller's.
    Sample* TakeSample();
    // An empty buffer of at least length bytes; one reference, the caller's.
    MemoryBuffer* TakeBuffer(DWORD length);

  private:
    friend class Sample;
    friend class MemoryBuffer;
    SampleRecycler() = default;
    // Whether it kept what came back; when not, the caller deletes it.
    bool Keep(Sample* sample);
    bool Keep(MemoryBuffer* buffer);

    std::mutex mutex_;
    std::vector<Sample*> samples_;
    std::vector<MemoryBuffer*> buffers_;
};

}  // namespace vivuruv::mf
