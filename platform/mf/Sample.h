// Sample.h - the memory buffer and the sample of platform_mf.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Attributes.h"
#include "platform/wil.h"

namespace vivuruv::mf {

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
    explicit MemoryBuffer(DWORD maxLength);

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
    Sample() = default;

    std::optional<LONGLONG> time_;
    std::optional<LONGLONG> duration_;
    std::vector<wil::com_ptr<IMFMediaBuffer>> buffers_;
};

}  // namespace vivuruv::mf
