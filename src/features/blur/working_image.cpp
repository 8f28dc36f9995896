/*
 * Decodes a photo for the face scan and shrinks it to working size. A 6000 px wide JPEG is read at
 * 4/8 as 3000 px, since 3/8 would give 2250, and working_image then brings it to 2560.
 */
#include "features/blur/working_image.h"

#include <filesystem>

#include "imaging/decode.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "imaging/orientation.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"

namespace tvl::features::blur {
namespace {

// By the file name's own extension: a name such as ".jpg" has none.
bool jpeg_by_name(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return !ext.empty() && imaging::is_jpeg(ext);
}

// Other layouts are flattened onto white; RGB passes through untouched.
imaging::DecodedImage as_rgb8(imaging::DecodedImage image) {
  if (image.layout == imaging::PixelLayout::Rgb8) return image;
  return imaging::to_rgb8_on_white(image);
}

}  // namespace

Result<imaging::DecodedImage> decode_for_face_scan(const std::string& path) {
  if (jpeg_by_name(path)) {
    if (auto reduced = imaging::decode_any_reduced(path, kWorkingLongEdge)) {
      // The reduced decode leaves turning to the caller, so the EXIF orientation is applied here.
      return imaging::apply_orientation(as_rgb8(std::move(reduced).value()), imaging::exif_orientation(path));
    }
  }
  return as_rgb8(TRY(imaging::open_oriented(path)));
}

imaging::DecodedImage working_image(const imaging::DecodedImage& decoded) {
  return imaging::resize_rgb_to_fit(decoded, kWorkingLongEdge, imaging::ResizeFilter::Bilinear);
}

}  // namespace tvl::features::blur
