// Applying a stored crop to an upright picture: straightening about the
// centre first, then the cut in fractions of the picture. Pure; any thread.
#pragma once

#include "imaging/decoded_image.h"
#include "processing/adjust/records.h"

namespace tvl::processing::adjust {

// An inactive record returns the image unchanged. A straightened picture
// comes back as 8-bit RGBA; a plain cut keeps the layout. The angle is used
// within -45..45 degrees, the rectangle within the picture.
imaging::DecodedImage apply_crop(imaging::DecodedImage image, const CropRecord& crop);

}  // namespace tvl::processing::adjust
