/*
 * Turns a source photo into finished pixels and hands them on as JPEG bytes for a send or as a
 * file on disk. render_pixels does the shared work: it opens the source, makes it upright when
 * needed, then crops, adjusts, resizes, sharpens and watermarks in that fixed order, and returns
 * the pixels with what the metadata copy needs. render_for_send and render_to_file pass that pair
 * to encode_jpeg_within with their own quality rules, and the file route ends in write_export. A
 * failure to open, encode or write comes back as an error and stops the later steps.
 */
#include "processing/render/render.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/logging.h"
#include "exif/embedded_preview.h"
#include "imaging/file_kind.h"
#include "imaging/orientation.h"
#include "imaging/xmp_sidecar.h"
#include "platform/atomic_file.h"
#include "processing/adjust/crop.h"
#include "processing/adjust/kernel.h"
#include "processing/render/render_pixels.h"

namespace tvl::processing::render {
namespace {

// A RAW file's embedded preview through the job's sessions when it has
// them (the same candidates, sizes and orientation as one ExifTool run per
// tag); any other file, and a RAW file whose session failed, as
// exif::open_for_render opens it.
Result<exif::RenderSource> open_source(const std::filesystem::path& source, const std::optional<std::string>& exiftool,
                                       ExifToolSessions* sessions, std::uint32_t long_edge) {
  const std::string text = source.string();
  if (sessions == nullptr || imaging::file_kind(text) != imaging::FileKind::Raw || imaging::is_preview_only(text))
    return exif::open_for_render(source, exiftool, long_edge);
  auto preview = thumbnails::raw_preview_in(*sessions, source, 0);
  // Only a failure of the session itself is retried with a separate run; any other error is
  // returned as it is.
  if (!preview && thumbnails::is_session_failure(preview.error())) {
    logging::warn(kTransferTarget, "{}: {} \u2014 reading the preview with one ExifTool run", text,
                  preview.error().message());
    return exif::open_for_render(source, sessions->exiftool(), long_edge);
  }
  if (!preview) return std::move(preview).error();
  const std::uint32_t longer = std::max(preview->image.image.width, preview->image.image.height);
  // A long_edge of 0 means no resize, so there is nothing to fall short of. A 1616px preview asked
  // for 2048px is logged but still used.
  if (long_edge > 0 && longer < long_edge) {
    logging::warn(kTransferTarget,
                  "{}: only {}px of rendered detail available (asked for {}px) \u2014 exporting at native size", text,
                  longer, long_edge);
  }
  // The false marks the pixels as not yet turned, which leaves the orientation to render_pixels.
  return exif::RenderSource{std::move(preview->image), false};
}

}  // namespace
Result<Rendered> render_pixels(const std::filesystem::path& source, std::int64_t max_long_edge, bool dont_enlarge,
                               const std::optional<std::string>& exiftool, ExifToolSessions* sessions,
                               SharpenLevel sharpen_level, const std::optional<WatermarkPlacement>& watermark,
                               const std::optional<adjust::CropRecord>& crop,
                               const std::optional<adjust::AdjustRecord>& adjustments, KeepOrientation keep) {
  // Clamped before the cast, which would wrap otherwise: 4294967296 would become 0, and -1 the
  // largest size.
  const auto long_edge = static_cast<std::uint32_t>(std::clamp<std::int64_t>(max_long_edge, 0, 4294967295));
  exif::RenderSource opened = TRY(open_source(source, exiftool, sessions, long_edge));
  const bool crops = crop && adjust::is_active(*crop);
  const imaging::Orientation code = opened.image.orientation;
  // EXIF orientation 1 is already upright and 2 to 8 are the flips and rotations; any other value
  // is treated as nothing to turn.
  const bool turnable = code >= 2 && code <= 8;
  imaging::DecodedImage image = std::move(opened.image.image);
  bool upright = opened.upright || !turnable;
  // An active crop forces the turn even with KeepOrientation::Yes, because the crop is applied to
  // upright pixels.
  if (!opened.upright && turnable && (keep == KeepOrientation::No || crops)) {
    image = imaging::apply_orientation(std::move(image), code);
    upright = true;
  }
  if (crops) image = adjust::apply_crop(std::move(image), *crop);
  if (adjustments && adjust::is_active(*adjustments)) image = adjust::apply_adjustments(std::move(image), *adjustments);
  // Resizing follows the crop, so the limit applies to what is left: 6000x4000 cropped to
  // 3000x2000 with a limit of 2048 gives 2048x1365. Sharpening picks its radius from the resized
  // picture, and the watermark comes last so that it is neither scaled nor sharpened with the
  // photo.
  image = resize_to_long_edge(std::move(image), max_long_edge, dont_enlarge);
  image = sharpen(std::move(image), sharpen_level);
  image = apply_watermark(std::move(image), watermark, source.string());
  MetadataSource meta;
  // Without this, a viewer would turn upright pixels again by the source's tag. It stays empty
  // when the pixels were left turned.
  if (upright) meta.orientation = 1;
  meta.source = source;
  if (imaging::file_kind(source.string()) == imaging::FileKind::Raw) meta.sidecar = imaging::find_xmp_sidecar(source);
  return Rendered{std::move(image), std::move(meta)};
}

Result<std::vector<std::uint8_t>> render_for_send(const std::filesystem::path& source, const RenderSettings& s,
                                                  const std::optional<adjust::CropRecord>& crop,
                                                  const std::optional<adjust::AdjustRecord>& adjustments,
                                                  KeepOrientation keep) {
  Rendered r = TRY(render_pixels(source, s.max_long_edge, s.dont_enlarge, s.exiftool, s.exiftool_sessions.get(),
                                 s.sharpen, s.watermark, crop, adjustments, keep));
  // Zero has no special meaning here, unlike in render_to_file: 0 becomes 1, and 150 becomes 100.
  const int quality = static_cast<int>(std::clamp<std::int64_t>(s.jpeg_quality, 1, 100));
  return encode_jpeg_within(r.image, r.meta, quality, s.max_file_size_kb, s.exiftool, s.exiftool_sessions.get(),
                            EmbedMetadata::Yes);
}

Status render_to_file(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::optional<adjust::CropRecord>& crop,
                      const std::optional<adjust::AdjustRecord>& adjustments, const ExportSettings& s) {
  Rendered r = TRY(render_pixels(source, s.max_long_edge, s.dont_enlarge, s.exiftool, s.exiftool_sessions.get(),
                                 s.sharpen, s.watermark, crop, adjustments, KeepOrientation::No));
  // Zero picks the default of 92; other values are held to 50..100, so 30 becomes 50.
  const int quality = s.jpeg_quality == 0 ? 92 : static_cast<int>(std::clamp<std::int64_t>(s.jpeg_quality, 50, 100));
  const auto bytes = TRY(encode_jpeg_within(r.image, r.meta, quality, s.max_file_size_kb, s.exiftool,
                                            s.exiftool_sessions.get(), s.embed_metadata));
  return write_export(source, target, bytes);
}

Status write_export(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::vector<std::uint8_t>& bytes) {
  // Replaced atomically, so a failed write never leaves a half file where an
  // earlier export stood.
  auto written =
      platform::write_file_atomic(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return std::move(written).error().context(fmt::format("writing {}", target.string()));
  // Stamped after the replace, since writing gives the file a new time. A failed stamp does not
  // fail the export.
  stamp_mtime(source, target);
  return {};
}

}  // namespace tvl::processing::render
