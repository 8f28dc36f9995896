#include "imaging/decode.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "imaging/codec_internal.h"
#include "imaging/codecs.h"
#include "imaging/file_kind.h"
#include "imaging/heif/heif_decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/pixel_ops.h"
#include "imaging/psd/psd.h"
#include "platform/read_file.h"

namespace tvl::imaging {

namespace {

// Enough of a JPEG's head to meet its frame header behind large EXIF blocks.
constexpr std::size_t kFrameHeadBytes = 256 * 1024;

Result<DecodedImage> dispatch(const std::filesystem::path& path, const DecodeOptions& options) {
  const std::string ext = lower_extension(path.string());
  if (ext == "psd" || ext == "psb") return psd::decode(path);
  if (is_heif_extension(ext)) return wic::decode(path);
  DecodedImage image = TRY(decode_with_codecs(path, options));
  if (sample_type(image.layout) == SampleType::F32) return tone_map_to_rgb8(image);
  return image;
}

}  // namespace

bool is_heif_extension(std::string_view ext) { return ext == "heic" || ext == "heif"; }

Result<DecodedImage> decode_any(const std::filesystem::path& path) { return dispatch(path, DecodeOptions{}); }

Result<DecodedImage> decode_any_reduced(const std::filesystem::path& path, std::uint32_t min_long_edge,
                                        JpegScales scales) {
  DecodeOptions options;
  options.jpeg_min_long_edge = min_long_edge;
  options.jpeg_scales = scales;
  return dispatch(path, options);
}

Result<ReducedDecode> open_oriented_reduced(const std::filesystem::path& path, std::uint32_t min_long_edge,
                                            JpegScales scales) {
  const auto frame = is_jpeg(path.string()) ? jpeg_frame_size(read_file_head(path, kFrameHeadBytes)) : std::nullopt;
  DecodedImage image = TRY(frame ? decode_any_reduced(path, min_long_edge, scales) : decode_any(path));
  auto [width, height] = frame ? *frame : std::pair{image.width, image.height};
  const Orientation o = is_heif_extension(lower_extension(path.string())) ? 1 : exif_orientation(path);
  if (o >= 5 && o <= 8) std::swap(width, height);
  return ReducedDecode{apply_orientation(std::move(image), o), width, height};
}

namespace {

// A rectangle of the upright picture in the pixels of the picture as stored
// (sw x sh), for each EXIF orientation.
PixelRect stored_rect(PixelRect r, Orientation o, std::uint32_t sw, std::uint32_t sh) {
  switch (o) {
    case 2:
      return {sw - r.right, r.top, sw - r.left, r.bottom};
    case 3:
      return {sw - r.right, sh - r.bottom, sw - r.left, sh - r.top};
    case 4:
      return {r.left, sh - r.bottom, r.right, sh - r.top};
    case 5:
      return {r.top, r.left, r.bottom, r.right};
    case 6:
      return {r.top, sh - r.right, r.bottom, sh - r.left};
    case 7:
      return {sw - r.bottom, sh - r.right, sw - r.top, sh - r.left};
    case 8:
      return {sw - r.bottom, r.left, sw - r.top, r.right};
    default:
      return r;
  }
}

// The orientation that turns an upright picture back as stored: a quarter
// turn one way undoes the other; every other code undoes itself.
Orientation inverse(Orientation o) { return o == 6 ? 8 : o == 8 ? 6 : o; }

std::uint32_t scaled_down(std::uint64_t v, unsigned num) { return static_cast<std::uint32_t>(v * num / 8); }
std::uint32_t scaled_up(std::uint64_t v, unsigned num) { return static_cast<std::uint32_t>((v * num + 7) / 8); }

}  // namespace

Result<RegionDecode> open_oriented_region(const std::filesystem::path& path, std::uint32_t min_long_edge,
                                          JpegScales scales, PixelRect region) {
  const auto frame = is_jpeg(path.string()) ? jpeg_frame_size(read_file_head(path, kFrameHeadBytes)) : std::nullopt;
  if (!frame) {
    // Not a JPEG (or no frame header in reach): the whole picture, cut.
    ReducedDecode whole = TRY(open_oriented_reduced(path, min_long_edge, scales));
    const double sx = static_cast<double>(whole.image.width) / whole.width;
    const double sy = static_cast<double>(whole.image.height) / whole.height;
    PixelRect at{static_cast<std::uint32_t>(region.left * sx), static_cast<std::uint32_t>(region.top * sy),
                 static_cast<std::uint32_t>(std::ceil(region.right * sx)),
                 static_cast<std::uint32_t>(std::ceil(region.bottom * sy))};
    DecodedImage cut = TRY(crop(whole.image, at));
    return RegionDecode{std::move(cut), at.left, at.top, whole.image.width, whole.image.height};
  }
  const auto [sw, sh] = *frame;
  const Orientation o = exif_orientation(path);
  const bool turned = o >= 5 && o <= 8;
  const std::uint32_t uw = turned ? sh : sw;
  const std::uint32_t uh = turned ? sw : sh;
  region.right = std::min(region.right, uw);
  region.bottom = std::min(region.bottom, uh);
  if (region.left >= region.right || region.top >= region.bottom) return Error("decoding a part: the part is empty");
  const unsigned num = codec::jpeg_scale_numerator(sw, sh, min_long_edge, scales);
  const PixelRect stored = stored_rect(region, o, sw, sh);
  // Outward to whole output pixels at the scale.
  const std::uint32_t osw = scaled_up(sw, num);
  const std::uint32_t osh = scaled_up(sh, num);
  PixelRect at{scaled_down(stored.left, num), scaled_down(stored.top, num), std::min(scaled_up(stored.right, num), osw),
               std::min(scaled_up(stored.bottom, num), osh)};
  // libjpeg smooths a decode's edge rows and columns from its neighbours
  // as if nothing lay beyond: two blocks more on each side keep those edges
  // outside the part.
  constexpr std::uint32_t kMargin = 16;
  const PixelRect wide{at.left - std::min(at.left, kMargin), at.top - std::min(at.top, kMargin),
                       std::min(at.right + kMargin, osw), std::min(at.bottom + kMargin, osh)};
  DecodeOptions options;
  options.jpeg_min_long_edge = min_long_edge;
  options.jpeg_scales = scales;
  options.jpeg_region = wide;
  const DecodedImage decoded = TRY(dispatch(path, options));
  DecodedImage part =
      TRY(crop(decoded, {at.left - wide.left, at.top - wide.top, at.right - wide.left, at.bottom - wide.top}));
  // The part's place upright: the stored picture is the inverse turn's
  // "stored" side of the upright one.
  const PixelRect up = stored_rect(at, inverse(o), turned ? osh : osw, turned ? osw : osh);
  return RegionDecode{apply_orientation(std::move(part), o), up.left, up.top, turned ? osh : osw, turned ? osw : osh};
}

std::vector<std::uint8_t> read_file_head(const std::filesystem::path& path, std::size_t limit) {
  auto head = platform::read_file_head(path, limit);
  if (!head) return {};
  return std::vector<std::uint8_t>(head->begin(), head->end());
}

Result<DecodedImage> open_oriented(const std::filesystem::path& path) {
  DecodedImage image = TRY(decode_any(path));
  if (is_heif_extension(lower_extension(path.string()))) return image;
  return apply_orientation(std::move(image), exif_orientation(path));
}

}  // namespace tvl::imaging
