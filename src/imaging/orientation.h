// Turning decoded pixels by an EXIF orientation code. Pure; any thread.
#pragma once

#include "imaging/decoded_image.h"
#include "imaging/exif_probe.h"

namespace tvl::imaging {

// Codes 2 to 8 mirror or turn the image (5 to 8 swap width and height);
// every other code returns it unchanged. The layout stays the same.
DecodedImage apply_orientation(DecodedImage image, Orientation orientation);

// A decoded image with the orientation the caller still has to apply.
struct OrientedImage {
  DecodedImage image;
  Orientation orientation = 1;
};

}  // namespace tvl::imaging
