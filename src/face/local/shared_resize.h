// One photo with the resize last asked of it, shared by the steps of one
// analysis: the SCRFD letterbox and the jersey scan's letterbox ask for the
// same size with the same filter, and the second gets the first one's result
// instead of resampling the whole photo again. A request for another size or
// filter resamples and replaces it. A smaller copy of the photo already at
// hand (the own detector's pre-shrink) can stand in as the source of
// downscales, which then cost a fraction of resampling the whole photo. One
// analysis, one thread; the photo and that copy must outlive it.
#pragma once

#include <cstdint>
#include <optional>

#include "imaging/decoded_image.h"
#include "imaging/resize.h"

namespace tvl::face::local {

class SharedResize {
 public:
  explicit SharedResize(const imaging::DecodedImage& photo) : photo_(photo) {}
  SharedResize(const SharedResize&) = delete;
  SharedResize& operator=(const SharedResize&) = delete;

  const imaging::DecodedImage& photo() const { return photo_; }

  // Later requests no larger than `smaller` on either side are resampled
  // from it instead of from the photo; larger ones still use the photo.
  void use_smaller_source(const imaging::DecodedImage& smaller) { smaller_ = &smaller; }

  // The photo resampled to exactly width x height (each at least 1).
  const imaging::DecodedImage& resized(std::uint32_t width, std::uint32_t height, imaging::ResizeFilter filter);

  // How many resamples were made, for the tests.
  std::size_t resample_count() const { return resamples_; }

 private:
  struct Kept {
    std::uint32_t width;
    std::uint32_t height;
    imaging::ResizeFilter filter;
    imaging::DecodedImage image;
  };
  const imaging::DecodedImage& photo_;
  const imaging::DecodedImage* smaller_ = nullptr;
  std::optional<Kept> kept_;
  std::size_t resamples_ = 0;
};

}  // namespace tvl::face::local
