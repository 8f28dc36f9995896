/*
 * Keeps one resampled image and makes a new one only when the size or filter changes.
 */
#include "face/local/shared_resize.h"

namespace tvl::face::local {

const imaging::DecodedImage& SharedResize::resized(std::uint32_t width, std::uint32_t height,
                                                   imaging::ResizeFilter filter) {
  if (kept_ && kept_->width == width && kept_->height == height && kept_->filter == filter) return kept_->image;
  // The old image is freed before the new one is made, so a reference returned earlier must no
  // longer be in use.
  kept_.reset();
  const bool from_smaller = smaller_ != nullptr && width <= smaller_->width && height <= smaller_->height;
  kept_.emplace(
      Kept{width, height, filter, imaging::resample_u8(from_smaller ? *smaller_ : photo_, width, height, filter)});
  ++resamples_;
  return kept_->image;
}

}  // namespace tvl::face::local
