/*
 * Turns an image file into an RGB raster by decoding it, checking the size of the three-channel
 * result and converting the pixels where needed.
 */
#include "decode.h"

#include <filesystem>

#include "imaging/codecs.h"
#include "imaging/decoded_image.h"

namespace trellin {

tvl::Result<tvl::processing::detect::RgbImage> decode_rgb8(const std::string& path) {
  // A NUL would cut the name short at the system call and open another file.
  if (path.find('\0') != std::string::npos) return tvl::Error("the path holds a NUL character");
  tvl::imaging::DecodedImage decoded =
      TRY(tvl::imaging::decode_by_extension(std::filesystem::path(path), kMaxImageBytes));
  // The RGB copy can be larger than the decoded pixels: 8-bit grey grows threefold. So it gets its
  // own check before the conversion.
  TRY(tvl::imaging::check_decode_limits(decoded.width, decoded.height, 3, 1,
                                        tvl::imaging::DecodeLimits::alloc_only(kMaxImageBytes)));
  tvl::processing::detect::RgbImage out;
  out.width = decoded.width;
  out.height = decoded.height;
  // Pixels that are already Rgb8 are moved, which saves a conversion; decoded is not used after
  // this.
  const tvl::imaging::DecodedImage rgb =
      decoded.layout == tvl::imaging::PixelLayout::Rgb8 ? std::move(decoded) : tvl::imaging::to_rgb8(decoded);
  out.pixels.assign(rgb.u8().begin(), rgb.u8().end());
  return out;
}

}  // namespace trellin
