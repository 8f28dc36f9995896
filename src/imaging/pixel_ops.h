// Pixel operations shared by the decoders and the analysis code: float
// tone mapping to 8-bit RGB and compositing onto white. Pure; any thread.
#pragma once

#include "imaging/decoded_image.h"

namespace tvl::imaging {

// Tone-maps a float image to 8-bit sRGB: the 99.5th percentile of sampled
// channel maxima becomes white when it is above 1.0; transparency lands on
// white. Non-float images go through the standard conversion.
DecodedImage tone_map_to_rgb8(const DecodedImage& image);

// 8-bit RGB with any transparency composited onto white.
DecodedImage to_rgb8_on_white(const DecodedImage& image);

}  // namespace tvl::imaging
