// Making the 512-pixel browse thumbnails: decode (or take a RAW file's
// embedded preview), orient, downscale with Lanczos3, encode at quality 80
// with the source's ICC profile and the "TVL-SHARP1" comment right after
// SOI, and write the file atomically. Also the marker test and the
// all-black poster test. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imaging/decoded_image.h"
#include "platform/atomic_file.h"
#include "processing/focus/frame_score.h"

namespace tvl::processing::thumbnails {

struct ThumbnailRender {
  // The oriented size of what was decoded (the preview's when one was used).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The focus score that rides along with the render; none when it failed.
  std::optional<focus::FrameScore> score;
};

// The frame score of an image as a browse thumbnail shows it: brought to
// 512 px (bilinear) when larger, encoded at quality 80 and decoded again,
// so every road to a score measures the same kind of pixels. None when the
// encode or decode fails. `workers` as for `imaging::resample_u8`.
std::optional<focus::FrameScore> score_via_thumbnail(const imaging::DecodedImage& image, std::size_t workers = 1);

// Thumbnail bytes of an oriented image: downscaled to `limit` when larger,
// encoded at `quality` with the profile and the marker comment.
Result<std::vector<std::uint8_t>> thumbnail_bytes(const imaging::DecodedImage& oriented, std::uint32_t limit,
                                                  int quality, const std::optional<std::vector<std::uint8_t>>& icc);

// Decodes `source` upright with at least `min_long_edge` pixels on the
// longer side where the codec can decode smaller (JPEG), reporting the
// full oriented size. With an ExifTool path, RAW and preview-only files go
// through their embedded preview: a TIFF-based RAW file's is read from the
// file itself, any other through ExifTool.
struct OrientedSource {
  imaging::DecodedImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<OrientedSource> open_source(const std::filesystem::path& source, const std::optional<std::string>& exiftool,
                                   std::uint32_t min_long_edge);

// Renders and writes `destination`; nothing is written on failure.
Result<ThumbnailRender> render_thumbnail(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         const std::optional<std::string>& exiftool);
// The same from a source already opened with open_source, for a caller that
// tells a file it cannot open from a thumbnail it cannot write.
Result<ThumbnailRender> render_opened_thumbnail(const OrientedSource& oriented, const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

// The size `resize_rgb_to_fit` gives a width × height image at `limit`.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

// A large JPEG stand-in for a file the web view or the decoder cannot read:
// upright, scaled down to `long_edge` on the longer side (never up), at
// `quality` with the source's ICC profile, replacing `destination`
// atomically (nothing is written on failure). RAW and preview-only files
// need an ExifTool path. Answers the upright picture's width and height.
// Cache files, which can be made again, pass Unsynced.
Result<std::pair<std::uint32_t, std::uint32_t>> write_raw_preview_jpeg(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const std::optional<std::string>& exiftool, std::uint32_t long_edge, int quality,
    platform::Durability durability = platform::Durability::Synced);

// True when the first 64 KiB of the file hold the marker comment among the
// segments before the image data.
bool has_sharp_marker(const std::filesystem::path& thumbnail);

// A video poster that is (nearly) all black: fewer than 3 of 64 sampled
// pixels reach R + G + B ≥ 46. A poster that cannot be decoded is not black.
bool is_black_poster(const std::filesystem::path& poster);

}  // namespace tvl::processing::thumbnails
