// The apartment of each thread and the few COM helpers the driver calls. There is no
// marshalling here, so the apartment is bookkeeping only; it exists so that the library's
// start-up sees the same answers as on Windows, a changed mode included.
#include "platform/com.h"

const GUID GUID_NULL = {
    0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

enum class Apartment { kNone, kSingleThreaded, kMultithreaded };

struct ThreadApartment {
    Apartment apartment = Apartment::kNone;
    unsigned int count = 0;  // successful initialisations not yet balanced by CoUninitialize
};

thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr || (dwCoInit & ~kKnownFlags) != 0) {
        return E_INVALIDARG;
    }
    const Apartment wanted = (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? Apartment::kSingleThreaded
                                                                        : Apartment::kMultithreaded;
    ThreadApartment& state = t_apartment;
    if (state.count == 0) {
        state.apartment = wanted;
        state.count = 1;
        return S_OK;
    }
    if (state.apartment != wanted) {
        return RPC_E_CHANGED_MODE;
    }
    ++state.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    ThreadApartment& state = t_apartment;
    if (state.count == 0) {
        return;  // unbalanced: Windows ignores it as well
    }
    if (--state.count == 0) {
        state.apartment = Apartment::kNone;
    }
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) {
        return E_INVALIDARG;
    }
    // Every member this platform knows is a scalar, so clearing owns nothing to free.
    PropVariantInit(pvar);
    return S_OK;
}
