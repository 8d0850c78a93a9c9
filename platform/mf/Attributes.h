// Attributes.h - the typed key-value store behind every IMFAttributes of platform_mf (media
// types and samples).
#pragma once

#include <variant>
#include <vector>

#include "ComObject.h"

namespace vivuruv::mf {

// The values an attribute can hold here: the three types the driver and the reader use.
using AttributeValue = std::variant<UINT32, UINT64, GUID>;

// Implements the IMFAttributes methods of Top over an insertion-ordered list. A missing key
// answers MF_E_ATTRIBUTENOTFOUND and a key of another type MF_E_INVALIDTYPE, as the
// platform's store does, so a caller that asks for the wrong type learns of it.
template <typename Top, typename... Also>
class Attributes : public ComObject<Top, Also...> {
  public:
    HRESULT GetUINT32(REFGUID key, UINT32* value) override { return Get(key, value); }
    HRESULT GetUINT64(REFGUID key, UINT64* value) override { return Get(key, value); }
    HRESULT GetGUID(REFGUID key, GUID* value) override { return Get(key, value); }
    HRESULT SetUINT32(REFGUID key, UINT32 value) override { return Set(key, value); }
    HRESULT SetUINT64(REFGUID key, UINT64 value) override { return Set(key, value); }
    HRESULT SetGUID(REFGUID key, REFGUID value) override { return Set(key, value); }
    HRESULT DeleteItem(REFGUID key) override {
        // Deleting a key that is not there is not an error for the platform either.
        std::erase_if(items_, [&](const Item& item) { return item.key == key; });
        return S_OK;
    }
    HRESULT GetCount(UINT32* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = static_cast<UINT32>(items_.size());
        return S_OK;
    }

  protected:
    // For an object handed out again: it starts with no attributes.
    void ForgetItems() { items_.clear(); }

  private:
    struct Item {
        GUID key;
        AttributeValue value;
    };

    const AttributeValue* Find(REFGUID key) const {
        for (const Item& item : items_) {
            if (item.key == key) {
                return &item.value;
            }
        }
        return nullptr;
    }

    template <typename T>
    HRESULT Get(REFGUID key, T* value) const {
        if (value == nullptr) {
            return E_POINTER;
        }
        const AttributeValue* found = Find(key);
        if (found == nullptr) {
            return MF_E_ATTRIBUTENOTFOUND;
        }
        const T* typed = std::get_if<T>(found);
        if (typed == nullptr) {
            return MF_E_INVALIDTYPE;
        }
        *value = *typed;
        return S_OK;
    }

    HRESULT Set(REFGUID key, AttributeValue value) {
        for (Item& item : items_) {
            if (item.key == key) {
                item.value = value;
                return S_OK;
            }
        }
        items_.push_back(Item{key, value});
        return S_OK;
    }

    std::vector<Item> items_;
};

}  // namespace vivuruv::mf
