// MFCreateMemoryBuffer, MFCreateSample and the objects behind them.
#include "Sample.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vivuruv::mf {

MemoryBuffer::MemoryBuffer(DWORD maxLength)
    // Zero-filled, so that bytes a writer did not set never leak old heap contents.
    : data_(std::make_unique<BYTE[]>(maxLength)), maxLength_(maxLength) {}

HRESULT MemoryBuffer::Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) {
    if (ppbBuffer == nullptr) {
        return E_POINTER;
    }
    *ppbBuffer = data_.get();
    if (pcbMaxLength != nullptr) {
        *pcbMaxLength = maxLength_;
    }
    if (pcbCurrentLength != nullptr) {
        *pcbCurrentLength = currentLength_;
    }
    ++locks_;
    return S_OK;
}

HRESULT MemoryBuffer::Unlock() {
    // An Unlock without its Lock is the caller's bug; saying so beats a silent success.
    if (locks_ == 0) {
        return MF_E_INVALIDREQUEST;
    }
    --locks_;
    return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
    if (pcbCurrentLength == nullptr) {
        return E_POINTER;
    }
    *pcbCurrentLength = currentLength_;
    return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD cbCurrentLength) {
    if (cbCurrentLength > maxLength_) {
        return E_INVALIDARG;
    }
    currentLength_ = cbCurrentLength;
    return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* pcbMaxLength) {
    if (pcbMaxLength == nullptr) {
        return E_POINTER;
    }
    *pcbMaxLength = maxLength_;
    return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* phnsSampleTime) {
    if (phnsSampleTime == nullptr) {
        return E_POINTER;
    }
    if (!time_) {
        return MF_E_NO_SAMPLE_TIMESTAMP;
    }
    *phnsSampleTime = *time_;
    return S_OK;
}

HRESULT Sample::SetSampleTime(LONGLONG hnsSampleTime) {
    time_ = hnsSampleTime;
    return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* phnsSampleDuration) {
    if (phnsSampleDuration == nullptr) {
        return E_POINTER;
    }
    if (!duration_) {
        return MF_E_NO_SAMPLE_DURATION;
    }
    *phnsSampleDuration = *duration_;
    return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG hnsSampleDuration) {
    duration_ = hnsSampleDuration;
    return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* pdwBufferCount) {
    if (pdwBufferCount == nullptr) {
        return E_POINTER;
    }
    *pdwBufferCount = static_cast<DWORD>(buffers_.size());
    return S_OK;
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* pBuffer) {
    if (pBuffer == nullptr) {
        return E_POINTER;
    }
    buffers_.emplace_back(pBuffer);
    return S_OK;
}

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    if (buffers_.empty()) {
        return E_UNEXPECTED;
    }
    if (buffers_.size() > 1) {
        // Like the platform, the sample keeps the joined buffer in place of its parts, so a
        // second call hands out the same memory instead of copying again.
        DWORD total = 0;
        for (const auto& buffer : buffers_) {
            DWORD length = 0;
            buffer->GetCurrentLength(&length);
            if (length > 0xFFFFFFFFu - total) {
                return E_OUTOFMEMORY;
            }
            total += length;
        }
        wil::com_ptr<MemoryBuffer> joined;
        joined.attach(MemoryBuffer::Create(total));
        BYTE* out = joined->Bytes().data();
        for (const auto& buffer : buffers_) {
            BYTE* data = nullptr;
            DWORD length = 0;
            const HRESULT hr = buffer->Lock(&data, nullptr, &length);
            if (FAILED(hr)) {
                return hr;
            }
            std::memcpy(out, data, length);
            out += length;
            buffer->Unlock();
        }
        joined->SetCurrentLength(total);
        buffers_.clear();
        buffers_.emplace_back(joined.get());
    }
    *ppBuffer = buffers_.front().get();
    (*ppBuffer)->AddRef();
    return S_OK;
}

void MemoryBuffer::LastReleased() {
    currentLength_ = 0;
    locks_ = 0;
    // Freed when not kept, and with it its reference to the recycler (perhaps the last one).
    if (!home_ || !home_->Keep(this)) {
        delete this;
    }
}

bool Sample::HoldsOnlyItsOwnBuffer() const {
    // Nobody else holding the buffer, nobody can take another reference to it meanwhile.
    return own_ != nullptr && buffers_.size() == 1 &&
           buffers_.front().get() == static_cast<IMFMediaBuffer*>(own_) && own_->HeldOnce();
}

void Sample::LastReleased() {
    if (home_) {
        time_.reset();
        duration_.reset();
        ForgetItems();
        if (HoldsOnlyItsOwnBuffer()) {
            own_->Empty();
            if (home_->KeepWithBuffer(this)) {
                return;
            }
        }
        own_ = nullptr;
        buffers_.clear();  // each buffer goes back on its own once nobody else holds it
        if (home_->Keep(this)) {
            return;
        }
    }
    delete this;
}

namespace {
// As many as a caller holds at once and a few more; beyond that they are freed.
constexpr size_t kKeptAtMost = 16;
// Large enough for any decoded frame and the pieces of silence, so that one buffer fits all.
constexpr DWORD kBufferLength = 64 * 1024;
}  // namespace

std::shared_ptr<SampleRecycler> SampleRecycler::Make() {
    std::shared_ptr<SampleRecycler> recycler(new SampleRecycler());
    recycler->self_ = recycler;
    SampleRecycler* const raw = recycler.get();
    // The owner's reference: when it goes, the kept objects let go of theirs, which would
    // otherwise keep the recycler alive for ever.
    return std::shared_ptr<SampleRecycler>(raw, [recycler](SampleRecycler* closing) mutable {
        closing->Close();
        recycler.reset();
    });
}

void SampleRecycler::Close() {
    std::vector<Sample*> samples;
    std::vector<MemoryBuffer*> buffers;
    std::vector<Sample*> withBuffers;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        samples.swap(samples_);
        buffers.swap(buffers_);
        withBuffers.swap(withBuffers_);
    }
    // Outside the lock: each takes a reference to this recycler with it, never the last one,
    // which the owner's reference holds until this has returned. A sample's own buffer, let
    // go with it, finds the recycler closed and is freed.
    for (Sample* sample : samples) {
        delete sample;
    }
    for (Sample* sample : withBuffers) {
        delete sample;
    }
    for (MemoryBuffer* buffer : buffers) {
        delete buffer;
    }
}

SampleRecycler::~SampleRecycler() {
    for (Sample* sample : samples_) {
        delete sample;
    }
    for (Sample* sample : withBuffers_) {
        delete sample;
    }
    for (MemoryBuffer* buffer : buffers_) {
        delete buffer;
    }
}

Sample* SampleRecycler::TakeSample() {
    Sample* sample = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!samples_.empty()) {
            sample = samples_.back();
            samples_.pop_back();
        }
    }
    if (sample == nullptr) {
        sample = Sample::Create();
        sample->home_ = self_.lock();
    } else {
        sample->AddRef();  // from none, as it went back
    }
    return sample;
}

MemoryBuffer* SampleRecycler::TakeBuffer(DWORD length) {
    MemoryBuffer* buffer = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!buffers_.empty() && buffers_.back()->maxLength_ >= length) {
            buffer = buffers_.back();
            buffers_.pop_back();
        }
    }
    if (buffer == nullptr) {
        buffer = MemoryBuffer::Create(std::max(length, kBufferLength));
        buffer->home_ = self_.lock();
    } else {
        buffer->AddRef();
    }
    return buffer;
}

Sample* SampleRecycler::TakeSampleWithBuffer(DWORD length, MemoryBuffer** buffer) {
    Sample* sample = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!withBuffers_.empty() && withBuffers_.back()->own_->maxLength_ >= length) {
            sample = withBuffers_.back();
            withBuffers_.pop_back();
        }
    }
    if (sample != nullptr) {
        sample->AddRef();  // from none, as it went back; its buffer kept the sample's reference
        *buffer = sample->own_;
        return sample;
    }
    MemoryBuffer* made = TakeBuffer(length);
    sample = TakeSample();
    sample->AdoptBuffer(made);
    sample->own_ = made;
    *buffer = made;
    return sample;
}

bool SampleRecycler::KeepWithBuffer(Sample* sample) {
    std::lock_guard lock(mutex_);
    if (closed_ || withBuffers_.size() >= kKeptAtMost) {
        return false;
    }
    withBuffers_.push_back(sample);
    return true;
}

bool SampleRecycler::Keep(Sample* sample) {
    std::lock_guard lock(mutex_);
    if (closed_ || samples_.size() >= kKeptAtMost) {
        return false;
    }
    samples_.push_back(sample);
    return true;
}

bool SampleRecycler::Keep(MemoryBuffer* buffer) {
    std::lock_guard lock(mutex_);
    if (closed_ || buffers_.size() >= kKeptAtMost) {
        return false;
    }
    buffers_.push_back(buffer);
    return true;
}

}  // namespace vivuruv::mf

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    if (ppIMFSample == nullptr) {
        return E_POINTER;
    }
    *ppIMFSample = vivuruv::mf::Sample::Create();
    return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = vivuruv::mf::MemoryBuffer::Create(cbMaxLength);
    return S_OK;
}
