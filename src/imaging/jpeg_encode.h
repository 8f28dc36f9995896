// JPEG encoding of preview and thumbnail renders through libjpeg(-turbo):
// 8-bit RGB at a given quality, with an optional ICC profile written right
// after the start-of-image marker as the standard APP2 "ICC_PROFILE"
// segments (at most 65519 profile bytes each, 1-based sequence numbers, at
// most 255 segments). Re-entrant; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "imaging/decoded_image.h"

namespace tvl::imaging {

// The largest profile that fits 255 segments of 65519 bytes.
inline constexpr std::size_t kMaxIccBytes = std::size_t{255} * 65519;

// The encoded bytes of `image` converted to 8-bit RGB. Errors begin
// "encode jpeg: ".
Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality,
                                              const std::optional<std::vector<std::uint8_t>>& icc);

}  // namespace tvl::imaging
