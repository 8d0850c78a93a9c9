// Sample.h - the memory buffer and the sample of platform_mf.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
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
    friend class Sample;
    explicit MemoryBuffer(DWORD maxLength);
    void LastReleased() override;
    // As a buffer handed out again: no bytes, no locks.
    void Empty() {
        currentLength_ = 0;
        locks_ = 0;
    }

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

    // AddBuffer, for the reader: the sample takes over the caller's reference.
    void AdoptBuffer(MemoryBuffer* buffer) { buffers_.emplace_back().attach(buffer); }

  private:
    friend class SampleRecycler;
    Sample() = default;
    void LastReleased() override;
    // Whether its one buffer is the one the recycler gave it, held by nobody else.
    bool HoldsOnlyItsOwnBuffer() const;

    std::shared_ptr<SampleRecycler> home_;  // where it goes back to, for the reader's samples
    // The buffer the recycler handed out with it, which goes back with it when nobody else
    // holds it: one object taken and given back a frame instead of two.
    MemoryBuffer* own_ = nullptr;

    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
    std::vector<wil::com_ptr<IMFMediaBuffer>> buffers_;
};

// A lock for a few instructions' work that another thread almost never wants at the same
// time: taking it is one exchange and letting go one store, where a mutex costs two calls and
// two locked operations, four times a frame.
class SpinLock {
  public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag_;
};

// The reader's samples and buffers, handed out again once their last user has let go of them,
// so that decoding allocates none per frame. A buffer goes back only when nobody holds it any
// more (a caller may keep a sample's buffer after the sample), and what the recycler holds is
// freed when its owner lets go of it; samples and buffers still out keep it alive, and are
// freed when they come back after that. Any thread may release.
//
// Each object it makes keeps its reference to it for life, kept or out, so that handing out
// and taking back touch no reference count of the recycler's; the owner's reference, the one
// Make gives, is what ends the kept objects' hold on it.
class SampleRecycler {
  public:
    static std::shared_ptr<SampleRecycler> Make();
    ~SampleRecycler();
    SampleRecycler(const SampleRecycler&) = delete;
    SampleRecycler& operator=(const SampleRecycler&) = delete;

    // A sample without buffers, times or attributes; one reference, the caller's.
    Sample* TakeSample();
    // An empty buffer of at least length bytes; one reference, the caller's.
    MemoryBuffer* TakeBuffer(DWORD length);
    // A sample as TakeSample gives it but holding one empty buffer of at least length bytes,
    // *buffer, for the caller to fill; the sample holds the buffer's reference. Both come
    // back together when nobody holds the buffer any more once the sample is let go.
    Sample* TakeSampleWithBuffer(DWORD length, MemoryBuffer** buffer);

  private:
    friend class Sample;
    friend class MemoryBuffer;
    SampleRecycler() = default;
    // Whether it kept what came back; when not, the caller deletes it.
    bool Keep(Sample* sample);
    bool Keep(MemoryBuffer* buffer);
    bool KeepWithBuffer(Sample* sample);
    // The owner has let go: what is kept is freed, and nothing is kept from now on.
    void Close();

    std::weak_ptr<SampleRecycler> self_;  // for the objects it makes
    SpinLock mutex_;
    bool closed_ = false;
    std::vector<Sample*> samples_;
    std::vector<MemoryBuffer*> buffers_;
    std::vector<Sample*> withBuffers_;  // each holding its own buffer
};

}  // namespace vivuruv::mf
