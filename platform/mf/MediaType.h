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

}  // namespace vivuruv::mf
