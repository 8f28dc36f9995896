// The adjustment kernel: a photo's AdjustRecord applied to decoded pixels in
// three fixed stages (local contrast, tone and colour tables, vibrance and
// saturation), all in 32-bit floats. Pure computation: no files, no errors;
// any thread. A LocalContrastBase may be read by several renders at once.
#pragma once

#include <cstdint>
#include <optional>

#include "imaging/decoded_image.h"
#include "processing/adjust/records.h"

namespace tvl::processing::adjust {

// The blurred luma layers of one image: clarity (1.5 % of the longer side,
// worked at 400 px at most) and texture (0.2 %, at 1600 px at most).
struct LocalContrastBase {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  imaging::DecodedImage clarity;  // L8
  imaging::DecodedImage texture;  // L8
};

// An 8-bit RGB image's layers.
LocalContrastBase local_contrast_base(const imaging::DecodedImage& rgb);

// A blurred copy of an 8-bit grey image: three box blurs approximating a
// Gaussian of sigma = fraction × the longer side, worked at `limit` px at
// most and enlarged back.
imaging::DecodedImage large_blur(const imaging::DecodedImage& gray, float fraction, std::uint32_t limit);

// The clarity and texture pass on an 8-bit RGB image, in place.
void apply_local_contrast(imaging::DecodedImage& rgb, float clarity, float texture, const LocalContrastBase& base);

// The input itself when the record changes nothing (its layout kept);
// otherwise 8-bit RGB of the same size. A base of another size is ignored.
imaging::DecodedImage apply_adjustments(imaging::DecodedImage image, const AdjustRecord& record,
                                        const LocalContrastBase* base = nullptr);

// The three 256-entry channel tables of stage 2 (exposed for tests).
std::array<std::array<std::uint8_t, 256>, 3> tone_tables(const AdjustRecord& record);

}  // namespace tvl::processing::adjust
