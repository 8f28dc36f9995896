#include "processing/thumbnails/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/cores.h"
#include "base/runtime.h"
#include "exif/embedded_preview.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_encode.h"
#include "imaging/orientation.h"
#include "imaging/preview_files.h"
#include "imaging/raw_preview.h"
#include "imaging/resize.h"
#include "imaging/sidecar_orientation.h"
#include "platform/atomic_file.h"
#include "processing/thumbnails/exiftool_session.h"
#include "processing/thumbnails/thumb_cache_key.h"

namespace tvl::processing::thumbnails {
namespace {

namespace fs = std::filesystem;

constexpr int kThumbQuality = 80;
constexpr std::size_t kMarkerScanBytes = 64 * 1024;
// Cache files are made again on demand, so they skip the flushes; a file
// a crash left empty is not taken as a render (the browse commands ignore an empty file).
Status write_cache_file(const fs::path& destination, const std::vector<std::uint8_t>& bytes,
                        platform::Durability durability = platform::Durability::Unsynced) {
  platform::AtomicWriteOptions options;
  options.durability = durability;
  auto written = platform::write_file_atomic(
      destination, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()), options);
  if (!written) return Error(fmt::format("write {}: {}", destination.string(), written.error().message()));
  return {};
}

bool swaps_sides(imaging::Orientation o) { return o >= 5 && o <= 8; }

// Counts the thumbnail renders running in this process.
class RenderInFlight {
 public:
  RenderInFlight() { running().fetch_add(1, std::memory_order_relaxed); }
  ~RenderInFlight() { running().fetch_sub(1, std::memory_order_relaxed); }
  RenderInFlight(const RenderInFlight&) = delete;
  RenderInFlight& operator=(const RenderInFlight&) = delete;
  // No other render is running.
  static bool alone() { return running().load(std::memory_order_relaxed) == 1; }

 private:
  static std::atomic<int>& running() {
    static std::atomic<int> n{0};
    return n;
  }
};

// A preview read straight from a TIFF-structured RAW file, decoded at the
// smallest fast DCT scale that keeps `min_long_edge`; nothing when it does not
// decode.
std::optional<OrientedSource> decode_native(const fs::path& source, const imaging::RawPreview& preview,
                                            std::uint32_t min_long_edge) {
  imaging::DecodeOptions options;
  options.limits = imaging::DecodeLimits::alloc_only(kPreviewDecodeBytes);
  options.jpeg_min_long_edge = min_long_edge;
  options.jpeg_scales = imaging::JpegScales::Fast;
  // A full-size preview is mostly entropy data, decoded on every core the
  // process may use; a smaller one is split into bands only for a render
  // on its own, as renders side by side already keep the cores busy.
  options.jpeg_threads = static_cast<std::uint32_t>(usable_cores());
  options.jpeg_band_threads = RenderInFlight::alone() ? options.jpeg_threads : 1;
  auto image = imaging::decode_as(preview.jpeg, imaging::ImageFormat::Jpeg, options);
  if (!image) return std::nullopt;
  const imaging::Orientation o = imaging::sidecar_orientation(source).value_or(preview.orientation);
  OrientedSource out;
  out.image = imaging::apply_orientation(std::move(image).value(), o);
  out.width = swaps_sides(o) ? preview.height : preview.width;
  out.height = swaps_sides(o) ? preview.width : preview.height;
  return out;
}

OrientedSource from_session(SessionPreview preview) {
  const imaging::Orientation o = preview.image.orientation;
  OrientedSource out;
  out.image = imaging::apply_orientation(std::move(preview.image.image), o);
  out.width = swaps_sides(o) ? preview.height : preview.width;
  out.height = swaps_sides(o) ? preview.width : preview.height;
  return out;
}

// A RAW file's embedded preview: read from the file when it is TIFF-based
// and holds one of the size asked for; otherwise ExifTool is asked too, as
// it also knows other containers and the previews kept in maker notes, and
// the larger answer wins. Nothing when the session itself broke down and no
// preview was read, so the caller takes the one-process road.
std::optional<Result<OrientedSource>> raw_source(const fs::path& source, const std::string& exiftool,
                                                 std::uint32_t min_long_edge) {
  auto native = imaging::read_raw_preview(source, min_long_edge);
  std::optional<OrientedSource> decoded;
  if (native) {
    decoded = decode_native(source, *native, min_long_edge);
    if (decoded && std::max(native->width, native->height) >= min_long_edge) return std::move(decoded).value();
  }
  auto session = raw_preview_via_session(exiftool, source, min_long_edge);
  if (session && (!decoded || std::max(session->width, session->height) > std::max(native->width, native->height))) {
    return from_session(std::move(session).value());
  }
  if (decoded) return std::move(decoded).value();
  if (is_session_failure(session.error())) return std::nullopt;
  return Result<OrientedSource>(std::move(session).error());
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  if (limit >= std::max(width, height)) return {width, height};
  const float f = std::min(static_cast<float>(limit) / static_cast<float>(width),
                           static_cast<float>(limit) / static_cast<float>(height));
  auto side = [f](std::uint32_t v) {
    const float scaled = static_cast<float>(v) * f;
    const float top = static_cast<float>(std::numeric_limits<std::uint32_t>::max());
    const auto truncated =
        scaled >= top ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(scaled);
    return std::max<std::uint32_t>(truncated, 1);
  };
  return {side(width), side(height)};
}

Result<std::vector<std::uint8_t>> thumbnail_bytes(const imaging::DecodedImage& oriented, std::uint32_t limit,
                                                  int quality, const std::optional<std::vector<std::uint8_t>>& icc) {
  std::vector<std::uint8_t> bytes;
  const std::span<const std::uint8_t> profile =
      icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>();
  if (std::max(oriented.width, oriented.height) <= limit) {
    bytes = TRY(imaging::encode_jpeg(oriented, quality, profile));
  } else {
    imaging::DecodedImage converted;
    const imaging::DecodedImage small =
        imaging::resize_rgb_to_fit(imaging::as_rgb8(oriented, converted), limit, imaging::ResizeFilter::Lanczos3);
    bytes = TRY(imaging::encode_jpeg(small, quality, profile));
  }
  imaging::insert_sharp_marker(bytes);
  return bytes;
}

Result<OrientedSource> open_source(const fs::path& source, const std::optional<std::string>& exiftool,
                                   std::uint32_t min_long_edge) {
  const std::string text = source.string();
  if (exiftool && imaging::file_kind(text) == imaging::FileKind::Raw) {
    if (auto found = raw_source(source, *exiftool, min_long_edge)) return std::move(found).value();
  }
  if (exiftool || !imaging::is_jpeg(text)) {
    imaging::OrientedImage decoded = TRY(exif::decode_embedded_preview(source, exiftool));
    OrientedSource out;
    out.image = imaging::apply_orientation(std::move(decoded.image), decoded.orientation);
    out.width = out.image.width;
    out.height = out.image.height;
    return out;
  }
  // A JPEG is decoded at the smallest fast DCT scale that covers the
  // limit, which is most of the speed of a thumbnail; the size reported is
  // the full frame's.
  auto decoded = imaging::open_oriented_reduced(source, min_long_edge, imaging::JpegScales::Fast);
  if (!decoded) return Error(fmt::format("decode {}: {}", text, decoded.error().message()));
  OrientedSource out;
  out.image = std::move(decoded->image);
  out.width = decoded->width;
  out.height = decoded->height;
  return out;
}

Result<ThumbnailRender> render_thumbnail(const fs::path& source, const fs::path& destination,
                                         const std::optional<std::string>& exiftool) {
  const OrientedSource oriented = TRY(open_source(source, exiftool, kThumbLimit));
  return render_opened_thumbnail(oriented, source, destination);
}

Result<ThumbnailRender> render_opened_thumbnail(const OrientedSource& oriented, const fs::path& source,
                                                const fs::path& destination) {
  const RenderInFlight in_flight;
  const imaging::DecodedImage& decoded = oriented.image;
  // A render on its own (the one the user waits for) resamples the
  // thumbnail and the score on half the usable cores each; renders side by
  // side already keep the cores busy, and splitting them costs more than
  // it gains.
  const std::size_t chain_workers =
      RenderInFlight::alone() ? std::max<std::size_t>(1, usable_cores() / 2) : std::size_t{1};
  const auto write_thumbnail = [&]() -> Status {
    // A reduced decode is resampled to the size the full frame would give.
    const auto [tw, th] = fit_size(oriented.width, oriented.height, kThumbLimit);
    std::optional<imaging::DecodedImage> resampled;
    if ((decoded.width != oriented.width || decoded.height != oriented.height) &&
        (decoded.width != tw || decoded.height != th)) {
      imaging::DecodedImage converted;
      resampled = imaging::resample_u8(imaging::as_rgb8(decoded, converted), tw, th, imaging::ResizeFilter::Lanczos3,
                                       chain_workers);
    }
    const auto icc = imaging::read_icc_profile(source);
    auto bytes = TRY(thumbnail_bytes(resampled ? *resampled : decoded, kThumbLimit, kThumbQuality, icc));
    return write_cache_file(destination, bytes);
  };
  // The score is measured on the decode, as a rescore from the source
  // measures it. It needs nothing of the thumbnail, so the two are made
  // side by side (a busy pool leaves both to this thread); the score is
  // answered only once the thumbnail is written.
  Status written = Error("thumbnail not rendered");
  std::optional<focus::FrameScore> score;
  TRY(parallel_for(
      Runtime::global(), 2, {},
      [&](std::size_t part) {
        if (part == 0) {
          written = write_thumbnail();
        } else {
          score = score_via_thumbnail(decoded, chain_workers);
        }
      },
      2));
  TRY(std::move(written));
  return ThumbnailRender{oriented.width, oriented.height, score};
}

std::optional<focus::FrameScore> score_via_thumbnail(const imaging::DecodedImage& image, std::size_t workers) {
  const imaging::DecodedImage* measured = &image;
  imaging::DecodedImage scaled;
  if (std::max(image.width, image.height) > kThumbLimit) {
    imaging::DecodedImage converted;
    scaled = imaging::resize_rgb_to_fit(imaging::as_rgb8(image, converted), kThumbLimit,
                                        imaging::ResizeFilter::Bilinear, workers);
    measured = &scaled;
  }
  // The round trip's bytes are thrown away: with workers they are encoded in
  // parts joined by restart markers and decoded in bands, which gives the
  // pixels of the one-thread round trip.
  auto bytes = workers > 1 ? imaging::encode_jpeg_rows_parallel(*measured, kThumbQuality, workers)
                           : imaging::encode_jpeg(*measured, kThumbQuality, {});
  if (!bytes) return std::nullopt;
  imaging::DecodeOptions options;
  options.jpeg_band_threads = static_cast<std::uint32_t>(workers);
  auto decoded = imaging::decode_detected(*bytes, options);
  if (!decoded) return std::nullopt;
  return focus::frame_score(*decoded, workers);
}

Result<std::pair<std::uint32_t, std::uint32_t>> write_raw_preview_jpeg(const fs::path& source,
                                                                       const fs::path& destination,
                                                                       const std::optional<std::string>& exiftool,
                                                                       std::uint32_t long_edge, int quality,
                                                                       platform::Durability durability) {
  OrientedSource oriented = TRY(open_source(source, exiftool, long_edge));
  const auto [tw, th] = fit_size(oriented.width, oriented.height, long_edge);
  imaging::DecodedImage image = oriented.image.layout == imaging::PixelLayout::Rgb8 ? std::move(oriented.image)
                                                                                    : imaging::to_rgb8(oriented.image);
  if (image.width != tw || image.height != th)
    image = imaging::resample_u8(image, tw, th, imaging::ResizeFilter::Lanczos3);
  const auto icc = imaging::read_icc_profile(source);
  const std::span<const std::uint8_t> profile =
      icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>();
  auto bytes = TRY(imaging::encode_jpeg(image, quality, profile));
  TRY(write_cache_file(destination, bytes, durability));
  return std::pair<std::uint32_t, std::uint32_t>{oriented.width, oriented.height};
}

bool has_sharp_marker(const fs::path& thumbnail) {
  const std::vector<std::uint8_t> head = imaging::read_file_head(thumbnail, kMarkerScanBytes);
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return false;
  std::size_t pos = 2;
  while (pos + 4 <= head.size()) {
    if (head[pos] != 0xFF) return false;
    const std::uint8_t marker = head[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;
    const std::size_t length = (std::size_t{head[pos + 2]} << 8) | head[pos + 3];
    if (length < 2) return false;
    if (marker == 0xFE && length + 2 == sizeof imaging::kSharpMarker && pos + length + 2 <= head.size() &&
        std::equal(head.begin() + pos, head.begin() + pos + length + 2, std::begin(imaging::kSharpMarker))) {
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

bool is_black_poster(const fs::path& poster) {
  auto decoded = imaging::decode_any(poster);
  if (!decoded) return false;
  const imaging::DecodedImage rgb = imaging::to_rgb8(*decoded);
  const std::uint64_t w = rgb.width;
  const std::uint64_t h = rgb.height;
  if (w == 0 || h == 0) return false;
  int bright = 0;
  for (std::uint64_t k = 1; k <= 15; k += 2) {
    for (std::uint64_t m = 1; m <= 15; m += 2) {
      const std::uint64_t x = (k * w) >> 4;
      const std::uint64_t y = (m * h) >> 4;
      const std::uint8_t* p = rgb.u8().data() + (y * w + x) * 3;
      if (int{p[0]} + p[1] + p[2] >= 46) ++bright;
    }
  }
  return bright < 3;
}

}  // namespace tvl::processing::thumbnails
