// The image codec layer: JPEG, PNG, GIF, WebP, TIFF, BMP, ICO, TGA, PNM,
// Radiance HDR and OpenEXR decoded from a file or from bytes in memory,
// under side and allocation limits checked before any pixel buffer exists.
// Pure functions over their inputs; safe on any thread. Depends on nothing
// of the application, so tools may link it on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imaging/decoded_image.h"

namespace tvl::imaging {

using ByteView = std::span<const std::uint8_t>;

enum class ImageFormat { Jpeg, Png, Gif, WebP, Tiff, Bmp, Ico, Tga, Pnm, Hdr, Exr };

std::string_view format_name(ImageFormat format);

inline constexpr std::uint32_t kMaxDecodeSide = 40000;
inline constexpr std::uint64_t kMaxDecodeBytes = 1073741824;  // 1 GiB

struct DecodeLimits {
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  std::uint64_t max_alloc = kMaxDecodeBytes;

  // 40000 px per side and 1 GiB of pixels.
  static DecodeLimits standard() { return {kMaxDecodeSide, kMaxDecodeSide, kMaxDecodeBytes}; }
  // No side limit, only an allocation ceiling.
  static DecodeLimits alloc_only(std::uint64_t bytes) { return {std::nullopt, std::nullopt, bytes}; }
};

// The DCT scales a reduced JPEG decode may take.
enum class JpegScales {
  // Any eighth from 1/8 to 1/1.
  AnyEighth,
  // Only 1/8, 2/8, 4/8 and 1/1, the scales libjpeg-turbo has SIMD inverse
  // DCTs for: on a 24 MP photo 3/8 took longer than 4/8, and 5/8 to 7/8
  // longer than the full size. For renders that are resampled afterwards.
  Fast,
};

struct DecodeOptions {
  DecodeLimits limits = DecodeLimits::standard();
  // JPEG only: when above 0, decode at the smallest DCT scale of
  // `jpeg_scales` whose longer side is still at least this many pixels.
  std::uint32_t jpeg_min_long_edge = 0;
  JpegScales jpeg_scales = JpegScales::AnyEighth;
  // JPEG only: above 1, an eighth-scale decode of a large baseline file
  // spreads its entropy decoding over up to this many threads, keeping only
  // each block's mean (chroma differs from libjpeg's by a few levels).
  std::uint32_t jpeg_threads = 0;
  // JPEG only: above 1, a decode of a single-scan baseline file that the
  // eighth-scale decode does not take is split into bands of rows decoded
  // side by side on up to this many threads, giving libjpeg's own bytes.
  // Without restart markers the split first maps the entropy data, which
  // about doubles the core time: for a decode the user waits on alone.
  std::uint32_t jpeg_band_threads = 0;
  // JPEG only: only this part of the picture as stored, in pixels of the
  // scale decoded (clamped to it): the entropy data below it is not read,
  // and only its columns go through the inverse DCT.
  std::optional<PixelRect> jpeg_region;
};

// Format named by an extension text (lower case, without the dot).
std::optional<ImageFormat> format_from_extension(std::string_view lower_ext);
// Format recognised from the first bytes of the content. TGA has no
// signature and is never sniffed.
std::optional<ImageFormat> sniff_format(ByteView head);

// Checks that a width × height × channels × bytes-per-sample buffer fits the
// limits; the error names the size.
Status check_decode_limits(std::uint64_t width, std::uint64_t height, int channels, std::size_t bytes_per_sample,
                           const DecodeLimits& limits);

// Decodes bytes known to be of the given format.
Result<DecodedImage> decode_as(ByteView data, ImageFormat format, const DecodeOptions& options);
// Decodes bytes whose format is recognised from their content.
Result<DecodedImage> decode_detected(ByteView data, const DecodeOptions& options);

// Reads a whole file, refusing one longer than max_bytes. The bytes land in
// a pooled buffer: a photo's file runs to megabytes, and fresh pages are
// slow to fill.
Result<PixelBuffer<std::uint8_t>> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The longest file a decode under `limits` reads: compressed data larger than
// the pixel ceiling cannot hold a picture that fits it (beyond a small
// allowance for headers and metadata).
std::uint64_t file_ceiling(const DecodeLimits& limits);

// The codec branch of the general decoder: the format comes from the
// extension of the path text, then from the content, the content winning.
Result<DecodedImage> decode_with_codecs(const std::filesystem::path& path, const DecodeOptions& options);

// Decodes by the file name's extension alone (no content sniffing, no
// orientation applied), with at most max_bytes of pixel allocation and no
// side limit. For tools that read evaluation images.
Result<DecodedImage> decode_by_extension(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace tvl::imaging
