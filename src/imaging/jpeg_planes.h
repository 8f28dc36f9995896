// A 4:2:0 JPEG's planes as the file stores them: decoded without chroma
// upsampling or colour conversion, scaled plane by plane and encoded as
// 4:2:0 again. A derivative made this way skips the round trip through RGB:
// less work, and no second blur of the colour. Re-entrant; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "imaging/codecs.h"
#include "imaging/decoded_image.h"
#include "imaging/orientation.h"

namespace tvl::imaging {

// Three L8 planes: luma at the picture's size, each chroma plane at half of
// it, rounded up.
struct YccPlanes {
  DecodedImage y;
  DecodedImage cb;
  DecodedImage cr;
};

// The planes of a baseline YCbCr JPEG with 2x2 luma and 1x1 chroma sampling
// whose longer side is at most `max_long_edge`. Nothing for any other file
// (sniffed by content), any other JPEG, and one libjpeg reads only with an
// error or a warning: the caller decodes those the usual way, which reports
// what is wrong.
std::optional<YccPlanes> decode_ycc_planes(const std::filesystem::path& path, std::uint32_t max_long_edge,
                                           const DecodeLimits& limits = DecodeLimits::standard());

// Planes at half a picture's size, each sample the rounded mean of a 2x2
// block of the picture's planes, with the size of that picture.
struct HalvedPlanes {
  YccPlanes planes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A preview encoded as it decodes, and the planes its thumbnail is scaled
// from: whole, or halved where downscale_planes_to_fit halves them.
struct Transcoded {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;  // of the picture
  std::uint32_t height = 0;
  std::optional<YccPlanes> whole;
  std::optional<HalvedPlanes> half;
};

// encode_ycc_planes of decode_ycc_planes, for a picture that is upright as
// stored, in one pass an iMCU row at a time and with the same bytes: the
// whole picture's planes are never held at once. With `thumb_limit` above
// 0, also the planes downscale_planes_to_fit would scale for that limit,
// halved where it halves them. Nothing where decode_ycc_planes gives
// nothing; fails as encode_ycc_planes fails.
std::optional<Result<Transcoded>> transcode_ycc_planes(const std::filesystem::path& path, std::uint32_t max_long_edge,
                                                       int quality, std::span<const std::uint8_t> icc_profile,
                                                       std::uint32_t thumb_limit,
                                                       const DecodeLimits& limits = DecodeLimits::standard());

// The planes turned upright; nothing when the orientation mirrors or turns
// a picture of an odd width or height, whose chroma would then sit half a
// sample off.
std::optional<YccPlanes> orient_planes(YccPlanes planes, Orientation orientation);

// The planes scaled as downscale_to_fit scales a picture (its size rule and
// filter), the chroma to half the new size rounded up; nothing when the
// picture already fits. A picture at least twice the limit is halved
// first, as a decode at half scale gives it.
std::optional<YccPlanes> downscale_planes_to_fit(const YccPlanes& planes, std::uint32_t limit);

// downscale_planes_to_fit of the picture the planes were halved from, which
// is larger than `limit`.
YccPlanes downscale_halved_planes(const HalvedPlanes& half, std::uint32_t limit);

// A baseline 4:2:0 JPEG of the planes with encode_jpeg's tables and header
// for `quality` (clamped to 1..100), the profile embedded as encode_jpeg
// embeds it. Fails with "encode jpeg: {reason}".
Result<std::vector<std::uint8_t>> encode_ycc_planes(const YccPlanes& planes, int quality,
                                                    std::span<const std::uint8_t> icc_profile = {});

}  // namespace tvl::imaging
