// MediaType.h - the media type object of platform_mf, shared by MFCreateMediaType,
// MFCreateAudioMediaType and the source reader's native and current types.
#pragma once

#include "Attributes.h"

namespace vivuruv::mf {

// One class answers for IMFMediaType and IMFAudioMediaType, as the platform's media type
// does: an audio type is a media type whose keys say so.
class MediaType final : public Attributes<IMFAudioMediaType, IMFMediaType, IMFAttributes> {
  public:
    // A new, empty type with one reference for the caller.
    static MediaType* Create() { return new MediaType(); }

  private:
    MediaType() = default;
};

// Reads a UINT32 key of any IMFAttributes, or nothing when it is absent or of another type.
inline bool TryGetUINT32(IMFAttributes& attributes, REFGUID key, UINT32& value) {
    return SUCCEEDED(attributes.GetUINT32(key, &value));
}

}  // namespace vivuruv::mf
