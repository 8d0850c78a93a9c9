/*
 * Puts chosen failures into real decoding by wrapping the objects that the FFmpeg reader hands
 * out. FaultInjection installs a factory whose readers are wrapped, a wrapped reader wraps its
 * samples, and a wrapped sample wraps its buffers, so the wrapping follows the data down to Lock.
 * The wrappers share one FaultState, which numbers the calls across all readers of the injection
 * and decides which of them fail. The remaining methods forward to the real object.
 */
#include "support/FaultyReader.h"

#include <utility>

#include "platform/mf/ComObject.h"
#include "platform/mf/FfmpegSourceReader.h"
#include "platform/mf_testing.h"
#include "platform/wil.h"

namespace vivuruv::test {

const char* FaultCallName(FaultCall call) {
    switch (call) {
        case FaultCall::kReadSample:
            return "ReadSample";
        case FaultCall::kSetCurrentPosition:
            return "SetCurrentPosition";
        case FaultCall::kConvertToContiguousBuffer:
            return "ConvertToContiguousBuffer";
        case FaultCall::kLock:
            return "Lock";
    }
    return "?";
}

// The counter goes up before it is compared, so the first call is number 1. With a plan of kLock,
// nth 2 and E_FAIL, the first Lock gets S_OK, the second gets E_FAIL and raises fired to 1, and
// the third gets S_OK again. The atomic increment gives concurrent calls different numbers.
HRESULT FaultState::Fails(FaultCall call) {
    const int n = ++calls[static_cast<size_t>(call)];
    // The first matching plan answers and ends the search, so two plans for the same call and
    // number would raise fired just once.
    for (const FaultPlan& plan : plans) {
        if (plan.call == call && plan.nth == n) {
            ++fired;
            return plan.status;
        }
    }
    return S_OK;
}

namespace {

// One wrapper over the real object of the same Interface, counted among the live ones. Its
// reference counting and QueryInterface are platform_mf's own, as for the real objects.
template <typename Interface>
class Wrapper : public mf::ComObject<Interface> {
  public:
    // The wrapper shares ownership of the state, so one that outlives its FaultInjection can still
    // count and fail. inner_ holds its own reference to the real object, because the callers'
    // local pointers drop theirs on return.
    Wrapper(std::shared_ptr<FaultState> state, Interface* inner)
        : state_(std::move(state)), inner_(inner) {
        ++state_->liveObjects;
    }
    // Runs when the last reference goes; state_ is still held here, since members are destroyed
    // after the body.
    ~Wrapper() override { --state_->liveObjects; }

  protected:
    std::shared_ptr<FaultState> state_;
    wil::com_ptr<Interface> inner_;
};

class FaultyBuffer final : public Wrapper<IMFMediaBuffer> {
  public:
    using Wrapper::Wrapper;
    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        // An injected failure leaves the real buffer unlocked and the outputs untouched, so the
        // caller owes no Unlock for it.
        if (const HRESULT fault = state_->Fails(FaultCall::kLock); FAILED(fault)) {
            return fault;
        }
        return inner_->Lock(ppbBuffer, pcbMaxLength, pcbCurrentLength);
    }
    HRESULT Unlock() override { return inner_->Unlock(); }
    HRESULT GetCurrentLength(DWORD* p) override { return inner_->GetCurrentLength(p); }
    HRESULT SetCurrentLength(DWORD n) override { return inner_->SetCurrentLength(n); }
    HRESULT GetMaxLength(DWORD* p) override { return inner_->GetMaxLength(p); }
};

class FaultySample final : public Wrapper<IMFSample> {
  public:
    using Wrapper::Wrapper;
    HRESULT GetUINT32(REFGUID key, UINT32* p) override { return inner_->GetUINT32(key, p); }
    HRESULT GetUINT64(REFGUID key, UINT64* p) override { return inner_->GetUINT64(key, p); }
    HRESULT GetGUID(REFGUID key, GUID* p) override { return inner_->GetGUID(key, p); }
    HRESULT SetUINT32(REFGUID key, UINT32 v) override { return inner_->SetUINT32(key, v); }
    HRESULT SetUINT64(REFGUID key, UINT64 v) override { return inner_->SetUINT64(key, v); }
    HRESULT SetGUID(REFGUID key, REFGUID v) override { return inner_->SetGUID(key, v); }
    HRESULT DeleteItem(REFGUID key) override { return inner_->DeleteItem(key); }
    HRESULT GetCount(UINT32* p) override { return inner_->GetCount(p); }
    HRESULT GetSampleTime(LONGLONG* p) override { return inner_->GetSampleTime(p); }
    HRESULT SetSampleTime(LONGLONG v) override { return inner_->SetSampleTime(v); }
    HRESULT GetSampleDuration(LONGLONG* p) override { return inner_->GetSampleDuration(p); }
    HRESULT SetSampleDuration(LONGLONG v) override { return inner_->SetSampleDuration(v); }
    HRESULT GetBufferCount(DWORD* p) override { return inner_->GetBufferCount(p); }
    HRESULT AddBuffer(IMFMediaBuffer* b) override { return inner_->AddBuffer(b); }
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        *ppBuffer = nullptr;
        // The output is already null here, so a caller that ignores the status finds no stale
        // pointer.
        if (const HRESULT fault = state_->Fails(FaultCall::kConvertToContiguousBuffer);
            FAILED(fault)) {
            return fault;
        }
        wil::com_ptr<IMFMediaBuffer> buffer;
        const HRESULT hr = inner_->ConvertToContiguousBuffer(buffer.put());
        // A success without a buffer is passed on as it is, with the output left null.
        if (SUCCEEDED(hr) && buffer) {
            *ppBuffer = new FaultyBuffer(state_, buffer.get());
        }
        return hr;
    }
};

class FaultyReader final : public Wrapper<IMFSourceReader> {
  public:
    using Wrapper::Wrapper;
    HRESULT GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** pp) override {
        return inner_->GetNativeMediaType(stream, index, pp);
    }
    HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** pp) override {
        return inner_->GetCurrentMediaType(stream, pp);
    }
    HRESULT SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) override {
        return inner_->SetCurrentMediaType(stream, reserved, type);
    }
    HRESULT SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
        // A failed seek never reaches the real reader, whose position therefore stays where it
        // was.
        if (const HRESULT fault = state_->Fails(FaultCall::kSetCurrentPosition); FAILED(fault)) {
            return fault;
        }
        return inner_->SetCurrentPosition(format, position);
    }
    HRESULT ReadSample(DWORD stream, DWORD control, DWORD* actual, DWORD* flags,
                       LONGLONG* timestamp, IMFSample** ppSample) override {
        // A null ppSample is left for the real reader to judge. Otherwise the output starts as
        // null, which is also what a failure or a read without a sample leaves behind.
        if (ppSample != nullptr) {
            *ppSample = nullptr;
        }
        // The fault comes before the real read, so no data is consumed: a repeated call gets the
        // sample that this one would have given.
        if (const HRESULT fault = state_->Fails(FaultCall::kReadSample); FAILED(fault)) {
            return fault;
        }
        wil::com_ptr<IMFSample> sample;
        const HRESULT hr =
            inner_->ReadSample(stream, control, actual, flags, timestamp, sample.put());
        // Reads that succeed with flags alone, as at the end of the stream, carry no sample and so
        // get no wrapper.
        if (SUCCEEDED(hr) && sample && ppSample != nullptr) {
            *ppSample = new FaultySample(state_, sample.get());
        }
        return hr;
    }
    HRESULT Flush(DWORD stream) override { return inner_->Flush(stream); }
    HRESULT GetPresentationAttribute(DWORD stream, REFGUID key, PROPVARIANT* value) override {
        return inner_->GetPresentationAttribute(stream, key, value);
    }
};

}  // namespace

FaultInjection::FaultInjection(std::vector<FaultPlan> plans)
    : state_(std::make_shared<FaultState>()) {
    // The plans must be in place before the factory is installed, because Fails reads them without
    // a lock.
    state_->plans = std::move(plans);
    vivuruv::testing::SetSourceReaderFactory(
        [state = state_](LPCWSTR url, IMFSourceReader** reader) -> HRESULT {
            wil::com_ptr<IMFSourceReader> real;
            // The real reader is opened directly. Opening is not among the calls that a plan can
            // fail, so a failure here is a real one.
            const HRESULT hr = vivuruv::mf::OpenFfmpegSourceReader(url, real.put());
            if (FAILED(hr)) {
                return hr;
            }
            *reader = new FaultyReader(state, real.get());
            return S_OK;
        });
}

FaultInjection::~FaultInjection() {
    // Later opens are no longer wrapped. Readers handed out earlier go on counting and failing,
    // since they hold the state themselves.
    vivuruv::testing::SetSourceReaderFactory(nullptr);
}

}  // namespace vivuruv::test
