// wil.h - our small kit for COM and failures, the same on every platform:
//   wil::ResultException     a failed HRESULT with the source position that raised it;
//   THROW_IF_FAILED(hr)      raises it when hr is a failure;
//   wil::GetFailureLogString formats a caught failure as one readable line, with the
//                            system's text for its status;
//   wil::com_ptr<T>          an owning COM reference.
// It keeps the names of the Windows Implementation Library that the driver's design uses;
// failure counting, logging at the throw, debugger output and telemetry are left out, and
// GetFailureLogString's wording is ours (the status's text is the system's, as there). query() with
// a type-deduced IID is left out: POSIX has no __uuidof, so try_query takes the IID.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <utility>

#include "platform/com.h"

namespace wil {

struct FailureInfo {
    HRESULT hr = S_OK;
    const char* pszFile = nullptr;
    unsigned int uLineNumber = 0;
    const char* pszCode = nullptr;  // the expression that failed
};

class ResultException : public std::exception {
  public:
    explicit ResultException(const FailureInfo& info) noexcept : info_(info) {}
    HRESULT GetErrorCode() const noexcept { return info_.hr; }
    const FailureInfo& GetFailureInfo() const noexcept { return info_; }
    const char* what() const noexcept override { return "wil::ResultException"; }

  private:
    FailureInfo info_;
};

[[noreturn]] inline void ThrowResultException(HRESULT hr, const char* file, unsigned int line,
                                              const char* code) {
    throw ResultException(FailureInfo{hr, file, line, code});
}

namespace details {

// The system's text for a status, as the Windows library appends it: through FormatMessageW,
// without the period and line break that end the system's texts. On Windows the media
// platform's statuses are not in the system's table but in mferror.dll's. Empty when there
// is no text.
inline void StatusMessage(HRESULT hr, wchar_t* pszText, size_t cchText) noexcept {
    pszText[0] = L'\0';
    const DWORD cch = cchText > 0xFFFFu ? 0xFFFFu : static_cast<DWORD>(cchText);
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD written =
        FormatMessageW(kFlags, nullptr, static_cast<DWORD>(hr), 0, pszText, cch, nullptr);
#if defined(_WIN32)
    if (written == 0) {
        if (HMODULE module = LoadLibraryExW(L"mferror.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            written = FormatMessageW(kFlags | FORMAT_MESSAGE_FROM_HMODULE, module,
                                     static_cast<DWORD>(hr), 0, pszText, cch, nullptr);
            FreeLibrary(module);
        }
    }
#endif
    if (written == 0 || written >= cch) {
        pszText[0] = L'\0';
        return;
    }
    while (written > 0 && (pszText[written - 1] == L'\r' || pszText[written - 1] == L'\n' ||
                           pszText[written - 1] == L' ' || pszText[written - 1] == L'.')) {
        --written;
    }
    pszText[written] = L'\0';
}

}  // namespace details

// Formats the failure as one line; the wording is ours, the status's text the system's:
//   "<file>(<line>): failure 0x80070002 in <expression>: The system cannot find the file specified"
// A status without a text ends after the expression. Always NUL-terminates when cchDest > 0.
// Returns S_OK, or E_INVALIDARG for no room.
inline HRESULT GetFailureLogString(wchar_t* pszDest, size_t cchDest,
                                   const FailureInfo& failure) noexcept {
    if (pszDest == nullptr || cchDest == 0) {
        return E_INVALIDARG;
    }
    // Formatted narrow first: file names and expressions are plain ASCII, and narrow printf
    // means the same on every runtime, which the wide one does not.
    char text[1024];
    const int prefix = std::snprintf(text, sizeof text, "%s(%u): failure 0x%08X in %s",
                                     failure.pszFile ? failure.pszFile : "?", failure.uLineNumber,
                                     static_cast<unsigned int>(failure.hr),
                                     failure.pszCode ? failure.pszCode : "?");
    size_t i = 0;
    for (; i + 1 < cchDest && text[i] != '\0'; ++i) {
        pszDest[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    pszDest[i] = L'\0';
    if (prefix < 0 || static_cast<size_t>(prefix) != i) {
        return S_OK;  // cut to the buffer: no room for the text
    }
    wchar_t message[512];
    details::StatusMessage(failure.hr, message, sizeof message / sizeof message[0]);
    if (message[0] == L'\0') {
        return S_OK;
    }
    constexpr wchar_t kSeparator[] = L": ";
    for (const wchar_t* part :
         {static_cast<const wchar_t*>(kSeparator), static_cast<const wchar_t*>(message)}) {
        for (; *part != L'\0' && i + 1 < cchDest; ++part, ++i) {
            pszDest[i] = *part;
        }
    }
    pszDest[i] = L'\0';
    return S_OK;
}

// An owning reference: releases what it holds when it is replaced, reset or destroyed.
template <typename T>
class com_ptr {
  public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    explicit com_ptr(T* p) noexcept : p_(p) {
        if (p_) {
            p_->AddRef();
        }
    }
    com_ptr(const com_ptr& o) noexcept : com_ptr(o.p_) {}
    com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~com_ptr() { reset(); }

    com_ptr& operator=(const com_ptr& o) noexcept {
        com_ptr(o).swap(*this);
        return *this;
    }
    com_ptr& operator=(com_ptr&& o) noexcept {
        com_ptr(std::move(o)).swap(*this);
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

    // Releases what is held and gives the address to receive a new reference.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // As in WIL, & is put(): the usual out-parameter spelling, f(&ptr), cannot leak what
    // was held before. std::addressof still gives the address of the com_ptr itself.
    T** operator&() noexcept { return put(); }
    // The address of the held pointer, without releasing it.
    T** addressof() noexcept { return &p_; }

    // Hands out a new reference through pp (null stays null). S_OK, or E_POINTER for no pp.
    template <typename U>
    HRESULT copy_to(U** pp) const noexcept {
        if (pp == nullptr) {
            return E_POINTER;
        }
        *pp = p_;
        if (p_) {
            p_->AddRef();
        }
        return S_OK;
    }
    // The interface U of the held object, or null when it has none; never throws.
    template <typename U>
    com_ptr<U> try_query(REFIID riid) const noexcept {
        com_ptr<U> result;
        if (p_) {
            p_->QueryInterface(riid, result.put_void());
        }
        return result;
    }

    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) {
            old->Release();
        }
    }
    // Takes over a reference without adding one.
    void attach(T* p) noexcept {
        reset();
        p_ = p;
    }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void swap(com_ptr& o) noexcept { std::swap(p_, o.p_); }

  private:
    T* p_ = nullptr;
};

// WIL's non-throwing spelling; ours never throws anyway.
template <typename T>
using com_ptr_nothrow = com_ptr<T>;

}  // namespace wil

#define WIL_STRINGIZE_(x) #x
#define THROW_IF_FAILED(hrExpr)                                                        \
    do {                                                                               \
        const HRESULT wil_hr_ = (hrExpr);                                              \
        if (FAILED(wil_hr_)) {                                                         \
            ::wil::ThrowResultException(wil_hr_, VIVURUV_WIL_FILE, __LINE__, #hrExpr); \
        }                                                                              \
    } while (0)

#if defined(__FILE_NAME__)
#define VIVURUV_WIL_FILE __FILE_NAME__
#else
#define VIVURUV_WIL_FILE __FILE__
#endif
