// The face scan's decode: a JPEG (by its extension) is decoded at the DCT
// scale N/8 that keeps the longer side at least 2560 px, then turned
// upright; any failure of that road, and every other format, falls back to
// the general decoder. Then the image is brought to at most 2560 px
// (bilinear), the working image of every later step. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "imaging/decoded_image.h"

namespace tvl::features::blur {

inline constexpr std::uint32_t kWorkingLongEdge = 2560;

// Upright 8-bit RGB; the decoder's error text when nothing could read it.
Result<imaging::DecodedImage> decode_for_face_scan(const std::string& path);
imaging::DecodedImage working_image(const imaging::DecodedImage& decoded);

}  // namespace tvl::features::blur
