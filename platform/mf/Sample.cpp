// MFCreateMemoryBuffer, MFCreateSample and the objects behind them.
#include "Sample.h"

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
