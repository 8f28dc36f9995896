/*
 * Makes the small face JPEGs, named by database id, from a whole headshot or from a face box cut
 * out of a photo. Each road checks the file name, decodes to upright RGB with open_rgb, cuts with
 * face_crop_rect and crop_rgb where there is a box, and ends in write_thumb_jpeg. Reference
 * thumbnails are kept once they exist and report failure as an empty answer. Subject thumbnails
 * are replaced each time, store their path in the database and return errors. backfill_ref_thumbs
 * runs the reference road over all subjects it can list.
 */
#include "processing/thumbnails/reference_thumbs.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "imaging/decode.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_encode.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace tvl::processing::thumbnails {
namespace {

namespace fs = std::filesystem;

constexpr int kFaceThumbQuality = 82;

// The extension of the name alone; ".name" and ".." have none.
bool is_raster_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // In ".." the last dot is at position 1, so the test for a leading dot does not catch it.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  return imaging::is_raster(name.substr(dot + 1));
}

// Asking for a path already creates the folder, even if no picture is written afterwards. The last
// argument only words the error.
Result<fs::path> folder_file(std::string_view folder, std::int64_t id, std::string_view what) {
  auto data = paths::roaming_data_dir();
  if (!data) return Error("resolving app data dir");
  const fs::path dir = *data / folder;
  if (!paths::ensure_private_dir(dir)) return Error(fmt::format("creating {} dir {}", what, dir.string()));
  return dir / fmt::format("{}.jpg", id);
}

// Converting a double outside the target range is undefined in C++, so NaN, negative and too large
// values are settled before the cast. Fractions are cut off: 299.7 gives 299.
std::uint32_t clamp_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

imaging::DecodedImage crop_rgb(const imaging::DecodedImage& rgb, CropRect r) {
  // Left and top are limited first, so the unsigned subtractions below cannot wrap. In an image
  // 1000 wide, left 990 with width 50 leaves 10 columns; left 1000 or more leaves none.
  r.left = std::min(r.left, rgb.width);
  r.top = std::min(r.top, rgb.height);
  r.width = std::min(r.width, rgb.width - r.left);
  r.height = std::min(r.height, rgb.height - r.top);
  imaging::PixelBuffer<std::uint8_t> out(std::size_t{r.width} * r.height * 3);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    // Three packed bytes per pixel are assumed, which open_rgb delivers. Starting from size_t does
    // the offset in that type instead of 32 bits.
    const std::uint8_t* from = rgb.u8().data() + ((std::size_t{r.top} + y) * rgb.width + r.left) * 3;
    std::copy(from, from + std::size_t{r.width} * 3, out.data() + std::size_t{y} * r.width * 3);
  }
  return imaging::DecodedImage::rgb8(r.width, r.height, std::move(out));
}

Result<imaging::DecodedImage> open_rgb(const fs::path& image) {
  auto decoded = imaging::open_oriented(image);
  if (!decoded) return Error(fmt::format("decoding {}", image.string()));
  return imaging::to_rgb8_on_white(*decoded);
}

Result<std::optional<std::string>> write_subject(db::DbPool& pool, std::int64_t subject_id,
                                                 const imaging::DecodedImage& rgb) {
  const fs::path path = TRY(subject_thumb_path(subject_id));
  // The file is written before the path is stored, so the database is not pointed at a picture
  // that failed to write. If a later step fails the file stays, and the next call for this subject
  // replaces it.
  TRY(write_thumb_jpeg(rgb, path));
  std::string text = path.string();
  if (!text::is_valid_utf8(text)) return Error("thumbnail path not UTF-8");
  TRY(pool.write([&](db::Connection& c) { return db::set_subject_thumbnail_path(c, subject_id, text); }));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<fs::path> ref_thumb_path(std::int64_t embedding_id) {
  return folder_file("ref_thumbs", embedding_id, "ref thumb");
}

Result<fs::path> subject_thumb_path(std::int64_t subject_id) {
  return folder_file("thumbnails", subject_id, "thumbnail");
}

// In a 1000 × 800 image, a box at x 0.4, y 0.25 with both sides 200 px gets a margin of 30 px per
// side: left 370, top 170, size 260 × 260. At x 0 the left edge stops at 0 and the width is still
// 260.
CropRect face_crop_rect(std::uint32_t width, std::uint32_t height, double x, double y, double w, double h) {
  const double W = width, H = height;
  const double bw = w * W, bh = h * H;
  const double mx = bw * 0.3 * 0.5, my = bh * 0.3 * 0.5;
  const double left = std::max(x * W - mx, 0.0);
  const double top = std::max(y * H - my, 0.0);
  auto extent = [](double grown, double room) {
    // With NaN, std::min answers by argument order, so it is bypassed. A NaN x leaves the grown
    // width in force; a NaN width passes through std::max as well and becomes 0 in clamp_u32. A
    // box beyond the edge has negative room and gets 1.
    const double v = std::isnan(grown) || std::isnan(room) ? grown : std::min(grown, room);
    return std::max(v, 1.0);
  };
  return {clamp_u32(left), clamp_u32(top), clamp_u32(extent(bw + 2 * mx, W - left)),
          clamp_u32(extent(bh + 2 * my, H - top))};
}

Status write_thumb_jpeg(const imaging::DecodedImage& image, const fs::path& path) {
  imaging::DecodedImage rgb = image.layout == imaging::PixelLayout::Rgb8 ? image : imaging::to_rgb8_on_white(image);
  const std::uint32_t longer = std::max(rgb.width, rgb.height);
  if (longer > kFaceThumbLimit) {
    const std::uint32_t shorter = std::min(rgb.width, rgb.height);
    // A 6000 × 4000 image becomes 256 × 171, from 170.67 rounded. The floor of 1 keeps a very thin
    // strip, such as 10000 × 10, from losing its short side.
    const auto scaled = static_cast<std::uint32_t>(
        std::max<long long>(std::llround(static_cast<double>(shorter) * kFaceThumbLimit / longer), 1));
    const bool wide = rgb.width >= rgb.height;
    rgb = imaging::resample_u8(rgb, wide ? kFaceThumbLimit : scaled, wide ? scaled : kFaceThumbLimit,
                               imaging::ResizeFilter::Lanczos3);
  }
  auto bytes = imaging::encode_jpeg(rgb, kFaceThumbQuality);
  if (!bytes) return std::move(bytes).error();
  auto written =
      platform::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written) return Error(fmt::format("writing {}", path.string()));
  return {};
}

std::optional<std::string> ensure_ref_thumb(const db::RefThumbSource& source) {
  auto path = ref_thumb_path(source.id);
  if (!path) return std::nullopt;
  const std::string text = path->string();
  struct stat st {};
  // Any existing file is answered without looking at the source, so a changed headshot or box does
  // not refresh the thumbnail.
  if (::stat(path->c_str(), &st) == 0) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
  }
  imaging::DecodedImage cut;
  // Without a detection the whole source image is the face picture; with one, the photo and all
  // four box values must be present, as they are dereferenced below.
  if (!source.detection_id) {
    if (!source.source_image_path || !is_raster_name(*source.source_image_path)) return std::nullopt;
    auto rgb = open_rgb(*source.source_image_path);
    if (!rgb) return std::nullopt;
    cut = std::move(rgb).value();
  } else {
    if (!source.photo_path || !source.bbox_x || !source.bbox_y || !source.bbox_w || !source.bbox_h) return std::nullopt;
    if (!is_raster_name(*source.photo_path)) return std::nullopt;
    auto rgb = open_rgb(*source.photo_path);
    if (!rgb) return std::nullopt;
    cut = crop_rgb(
        *rgb, face_crop_rect(rgb->width, rgb->height, *source.bbox_x, *source.bbox_y, *source.bbox_w, *source.bbox_h));
  }
  if (!write_thumb_jpeg(cut, *path)) return std::nullopt;
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

Result<std::optional<std::string>> write_subject_thumbnail(db::DbPool& pool, std::int64_t subject_id,
                                                           const fs::path& image) {
  // Leaves before anything is decoded or written, so an earlier thumbnail and its stored path stay
  // as they were. The empty answer counts as success.
  if (!is_raster_name(image)) return std::optional<std::string>();
  const auto rgb = TRY(open_rgb(image));
  return write_subject(pool, subject_id, rgb);
}

Result<std::optional<std::string>> write_subject_thumbnail_from_box(db::DbPool& pool, std::int64_t subject_id,
                                                                    const fs::path& image, double x, double y, double w,
                                                                    double h) {
  if (!is_raster_name(image)) return std::optional<std::string>();
  const auto rgb = TRY(open_rgb(image));
  // The box fractions are applied to the decoded, upright size, so they must refer to the photo as
  // it is displayed.
  return write_subject(pool, subject_id, crop_rgb(rgb, face_crop_rect(rgb.width, rgb.height, x, y, w, h)));
}

std::pair<std::size_t, std::size_t> backfill_ref_thumbs(db::DbPool& pool) {
  std::size_t made = 0, failed = 0;
  auto subjects = pool.write([](db::Connection& c) { return db::subjects_with_embeddings(c); });
  if (!subjects) return {made, failed};
  for (const std::int64_t subject : *subjects) {
    // The sources are fetched as a list first, so the slow decoding below runs outside the pool's
    // write call. A subject whose list cannot be read is skipped and counted in neither number.
    auto sources = pool.write([&](db::Connection& c) { return db::reference_sources(c, subject); });
    if (!sources) continue;
    for (const auto& source : *sources) {
      auto path = ref_thumb_path(source.id);
      struct stat st {};
      // ensure_ref_thumb also answers a path for a file that already exists, so without this test
      // old thumbnails would be counted as made.
      if (!path || ::stat(path->c_str(), &st) == 0) continue;
      if (ensure_ref_thumb(source)) {
        ++made;
      } else {
        ++failed;
      }
    }
  }
  return {made, failed};
}

}  // namespace tvl::processing::thumbnails
