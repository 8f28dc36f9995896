// Pixel operations shared by the decoders and the analysis code: float
// tone mapping to 8-bit RGB, compositing onto white and cutting a part. Pure; any thread.
#pragma once

#include "base/error.h"
#include "imaging/decoded_image.h"

namespace tvl::imaging {

// Tone-maps a float image to 8-bit sRGB: the 99.5th percentile of sampled
// channel maxima becomes white when it is above 1.0; transparency lands on
// white. Non-float images go through the standard conversion.
DecodedImage tone_map_to_rgb8(const DecodedImage& image);

// 8-bit RGB with any transparency composited onto white.
DecodedImage to_rgb8_on_white(const DecodedImage& image);

// The part of an 8-bit image inside `region` (clamped to the image); an
// error when nothing of it is inside.
Result<DecodedImage> crop(const DecodedImage& image, PixelRect region);

}  // namespace tvl::imaging
