#include "imaging/decode.h"

#include <unistd.h>

#include "imaging/codecs.h"
#include "imaging/file_kind.h"
#include "imaging/heif/heif_decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/pixel_ops.h"
#include "imaging/psd/psd.h"
#include "platform/open_file.h"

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

std::vector<std::uint8_t> read_file_head(const std::filesystem::path& path, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  auto fd = platform::open_regular_file(path);
  if (!fd) return bytes;
  bytes.resize(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(fd->get(), bytes.data() + filled, limit - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<DecodedImage> open_oriented(const std::filesystem::path& path) {
  DecodedImage image = TRY(decode_any(path));
  if (is_heif_extension(lower_extension(path.string()))) return image;
  return apply_orientation(std::move(image), exif_orientation(path));
}

}  // namespace tvl::imaging
