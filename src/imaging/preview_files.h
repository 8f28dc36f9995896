// Helpers for code that writes preview and thumbnail files: shrinking to a
// size limit, the source's ICC profile and the "TVL-SHARP1" comment label
// (cache files are written with platform::write_file_atomic). Re-entrant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/decoded_image.h"
#include "imaging/resize.h"

namespace tvl::imaging {

// Nothing when the longer side already fits; otherwise 8-bit RGB (alpha
// dropped, not composited) resized with Lanczos3 for limits up to 1024 and
// bilinear above.
std::optional<DecodedImage> downscale_to_fit(const DecodedImage& image, std::uint32_t limit);
// The filter downscale_to_fit scales with for `limit`.
ResizeFilter fit_filter(std::uint32_t limit);

// The embedded ICC profile of an RGB PSD/PSB or of a JPEG; nothing on any
// problem.
std::optional<std::vector<std::uint8_t>> read_icc_profile(const std::filesystem::path& path);

// The 14-byte JPEG comment segment holding "TVL-SHARP1".
inline constexpr std::uint8_t kSharpMarker[14] = {0xFF, 0xFE, 0x00, 0x0C, 'T', 'V', 'L',
                                                  '-',  'S',  'H',  'A',  'R', 'P', '1'};
// Inserts the label right after SOI; a buffer that is not a JPEG is left alone.
void insert_sharp_marker(std::vector<std::uint8_t>& jpeg);

}  // namespace tvl::imaging
