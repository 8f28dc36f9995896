// The shared decoding entries: PSD and PSB through the layered-file reader,
// HEIC and HEIF through libheif, everything else through the codec layer
// (content winning over extension, 40000 px per side, 1 GiB of pixels).
// Float results are tone-mapped to 8-bit RGB. Re-entrant; runs on worker
// threads, never on the window thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imaging/codecs.h"
#include "imaging/decoded_image.h"
#include "imaging/exif_probe.h"
#include "imaging/orientation.h"

namespace tvl::imaging {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::imaging";

// The pixels as stored (no orientation applied).
Result<DecodedImage> decode_any(const std::filesystem::path& path);
// As decode_any, but a JPEG is decoded at the smallest DCT scale of
// `scales` whose longer side is still at least `min_long_edge` pixels.
Result<DecodedImage> decode_any_reduced(const std::filesystem::path& path, std::uint32_t min_long_edge,
                                        JpegScales scales = JpegScales::AnyEighth);
// Upright pixels as open_oriented gives them, but a JPEG decoded at the
// smallest DCT scale of `scales` whose longer side is still at least
// `min_long_edge`; with the upright size of the whole picture, which callers
// report as the photo's size. Anything else, and a JPEG whose frame header
// is not among its first bytes, is decoded whole.
struct ReducedDecode {
  DecodedImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<ReducedDecode> open_oriented_reduced(const std::filesystem::path& path, std::uint32_t min_long_edge,
                                            JpegScales scales);
// Upright pixels of one part of a photo, `region` in upright pixels of the
// whole photo, at the DCT scale open_oriented_reduced takes for
// `min_long_edge`: of a JPEG only the stored rows down to the part's last
// are entropy-decoded and only its columns transformed; anything else is
// decoded whole and cut. `left` and `top` place the part in the upright
// picture at that scale, whose size is `scaled_width` x `scaled_height`.
struct RegionDecode {
  DecodedImage image;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t scaled_width = 0;
  std::uint32_t scaled_height = 0;
};
Result<RegionDecode> open_oriented_region(const std::filesystem::path& path, std::uint32_t min_long_edge,
                                          JpegScales scales, PixelRect region);

// The first `limit` bytes of a file, fewer when it is shorter or unreadable.
std::vector<std::uint8_t> read_file_head(const std::filesystem::path& path, std::size_t limit);
// Upright pixels: the EXIF orientation applied (HEIC/HEIF come upright).
Result<DecodedImage> open_oriented(const std::filesystem::path& path);

// True for the extensions that go through libheif.
bool is_heif_extension(std::string_view lower_ext);

}  // namespace tvl::imaging
