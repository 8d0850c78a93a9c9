// ComObject.h - the reference counting and QueryInterface that every object of platform_mf
// shares, so that each class only names the interfaces it answers for.
#pragma once

#include <type_traits>

#include "platform/mf.h"

namespace vivuruv::mf {

// The IID of each interface that our objects hand out.
template <typename I>
const IID& IidOf();
template <>
inline const IID& IidOf<IUnknown>() {
    return IID_IUnknown;
}
template <>
inline const IID& IidOf<IMFAttributes>() {
    return IID_IMFAttributes;
}
template <>
inline const IID& IidOf<IMFMediaType>() {
    return IID_IMFMediaType;
}
template <>
inline const IID& IidOf<IMFAudioMediaType>() {
    return IID_IMFAudioMediaType;
}
template <>
inline const IID& IidOf<IMFMediaBuffer>() {
    return IID_IMFMediaBuffer;
}
template <>
inline const IID& IidOf<IMFSample>() {
    return IID_IMFSample;
}
template <>
inline const IID& IidOf<IMFSourceReader>() {
    return IID_IMFSourceReader;
}

// Implements IUnknown for a class whose most derived interface is Top, answering for Top
// and for each interface listed in Also (its bases). The object starts with one reference,
// which its creator hands out, and deletes itself when the last one is released (unless it
// goes back to a recycler, see Sample.h).
template <typename Top, typename... Also>
class ComObject : public Top {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (riid == IID_IUnknown || riid == IidOf<Top>() || ((riid == IidOf<Also>()) || ...)) {
            // Every interface here is a base of Top on one single-inheritance chain, so one
            // pointer serves them all.
            *ppvObject = static_cast<Top*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override {
        const ULONG left = refs_.Drop();
        if (left == 0) {
            LastReleased();
        }
        return left;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    // The last reference is gone: the object deletes itself, or an object that is handed out
    // again goes back to where it came from.
    virtual void LastReleased() { delete this; }
    // Whether the caller's reference is the only one.
    bool HeldOnce() const { return refs_.Sole(); }

  private:
    static_assert((std::is_base_of_v<Also, Top> && ...), "only bases of Top can be answered for");
    RefCount refs_;
};

}  // namespace vivuruv::mf
