// com.h - the COM basics the driver relies on: HRESULT, GUID, IUnknown, PROPVARIANT and the
// apartment of the calling thread.
//
// On Windows the toolchain's own headers. On POSIX ours: IUnknown is an abstract class with
// the same three methods, reference counting is the implementer's (see ComObject below), and
// CoInitialize keeps a per-thread apartment state so that it answers S_OK, S_FALSE and
// RPC_E_CHANGED_MODE as Windows does. There is no marshalling and no class registry.
#pragma once

#include "platform/win32.h"

#if defined(_WIN32)

#include <objbase.h>
#include <propidl.h>
#include <propvarutil.h>

#else  // POSIX

#include <atomic>
#include <cstring>

typedef int32_t HRESULT;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// A Win32 error code as an HRESULT, as HRESULT_FROM_WIN32 does.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD x) {
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : static_cast<HRESULT>((x & 0x0000FFFFu) | 0x80070000u);
}

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

extern const GUID GUID_NULL;    // {00000000-0000-0000-0000-000000000000}
extern const IID IID_IUnknown;  // {00000000-0000-0000-C000-000000000046}

// The root interface. Objects delete themselves when the last reference goes.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};

// ---- Apartments ----------------------------------------------------------------------------
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// The calling thread joins an apartment: CoInitialize and COINIT_APARTMENTTHREADED a
// single-threaded one, COINIT_MULTITHREADED the multithreaded one. S_OK the first time on a
// thread, S_FALSE when it is already in that apartment (each success, S_FALSE included, is
// balanced by one CoUninitialize), and RPC_E_CHANGED_MODE, changing nothing, when it is in the
// other. E_INVALIDARG for a non-null pvReserved or unknown flags. The state is per thread, as
// on Windows; there is no marshalling, so the apartment changes nothing else.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Balances one successful initialisation; the thread leaves its apartment with the last one.
// An unbalanced call is ignored.
void CoUninitialize();

// ---- PROPVARIANT ---------------------------------------------------------------------------
typedef uint16_t VARTYPE;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Only the scalar members the driver uses; none of them owns memory.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        double dblVal;
    };
};
typedef const PROPVARIANT& REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT* pvar) {
    std::memset(pvar, 0, sizeof(*pvar));
}
// Resets the value to VT_EMPTY. S_OK, or E_INVALIDARG for a null pointer.
HRESULT PropVariantClear(PROPVARIANT* pvar);

#endif  // _WIN32

// ---- Helpers of ours, on both platforms ----------------------------------------------------
#if !defined(_WIN32)
namespace vivuruv {
// The thread-safe reference count that our COM objects start at 1 and delete themselves at 0.
class RefCount {
  public:
    ULONG Add() { return ++count_; }
    ULONG Drop() { return --count_; }
    // Whether the one asking holds the only reference: then nobody else can take another.
    bool Sole() const { return count_.load(std::memory_order_acquire) == 1; }

  private:
    std::atomic<ULONG> count_{1};
};
}  // namespace vivuruv
#endif
