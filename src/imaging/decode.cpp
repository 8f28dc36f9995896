#include "imaging/decode.h"

#include "imaging/codecs.h"
#include "imaging/file_kind.h"
#include "imaging/heif/heif_decode.h"
#include "imaging/pixel_ops.h"
#include "imaging/psd/psd.h"

namespace tvl::imaging {

namespace {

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

Result<DecodedImage> open_oriented(const std::filesystem::path& path) {
  DecodedImage image = TRY(decode_any(path));
  if (is_heif_extension(lower_extension(path.string()))) return image;
  return apply_orientation(std::move(image), exif_orientation(path));
}

}  // namespace tvl::imaging
