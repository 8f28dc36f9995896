/*
 * Serves the commands that edit and report a job's team kit colours, and picks a colour out of a
 * photo on disk. The stored-data handlers take the shared pool from the call and run one store
 * function inside pool->write. The sampling handler uses no database: sample_kit_color decodes the
 * photo, cuts a small patch around the requested point, converts that patch to 8-bit RGB and
 * passes it to dominant_color. The point is given in fractions of the upright photo, so
 * decode_upright has to deliver pixels in display orientation whichever decoder it chose.
 */
#include "features/organizations/team_color.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "contract/features/organizations/records.h"
#include "contract/features/organizations/team_color.commands.h"
#include "db/pool.h"
#include "db/team_kit_store.h"
#include "exif/embedded_preview.h"
#include "exif/exiftool.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/file_kind.h"
#include "imaging/pixel_ops.h"
#include "platform/checked_path.h"
#include "processing/detect/color.h"

namespace tvl::commands {
namespace {

constexpr std::string_view kTeamColorTarget = "tarnsvale_local_lib::commands::team_color";
constexpr std::int64_t kMaxRgb = 0xFFFFFF;
// 120 megapixels of 8-bit RGBA: above every camera sold today, far below
// what a crafted header can claim.
constexpr std::uint64_t kSampleMaxBytes = 120'000'000ull * 4;

// A RAW file is sampled on its embedded preview, turned as the camera held
// it; without ExifTool or a preview the file itself is decoded, and that
// decoder's error is what the user sees.
std::optional<imaging::DecodedImage> raw_preview(const std::filesystem::path& path) {
  auto tool = exif::exiftool::resolve_exiftool_path();
  if (!tool.ok()) return std::nullopt;
  auto preview = exif::decode_embedded_preview(path, tool.value());
  if (!preview.ok()) {
    // The empty result carries no reason, so this log line is the only place where the preview's
    // failure is recorded.
    logging::warn(kTeamColorTarget, "{}: no preview to sample: {}", path.string(), preview.error().message());
    return std::nullopt;
  }
  // Moving the image out leaves the separate orientation member intact, so the order in which the
  // two arguments are evaluated does not matter.
  return imaging::apply_orientation(std::move(preview.value().image), preview.value().orientation);
}

Result<imaging::DecodedImage> decode_upright(const std::filesystem::path& path) {
  const std::string ext = imaging::lower_extension(path.string());
  if (imaging::file_kind(path.string()) == imaging::FileKind::Raw) {
    // An empty preview is not a failure: control falls through and the same file goes to the
    // decoders below.
    if (auto preview = raw_preview(path)) return std::move(*preview);
  }
  // The layered and HEIF readers keep their own limits; HEIF comes upright.
  if (ext == "psd" || ext == "psb") {
    auto image = TRY(imaging::decode_any(path));
    return imaging::apply_orientation(std::move(image), imaging::exif_orientation(path));
  }
  if (imaging::is_heif_extension(ext)) return imaging::decode_any(path);
  imaging::DecodeOptions options;
  // The last limit is in bytes, so deeper samples allow fewer pixels: 480,000,000 bytes hold 120
  // megapixels of 8-bit RGBA but only 60 of 16-bit RGBA.
  options.limits = {imaging::kMaxDecodeSide, imaging::kMaxDecodeSide, kSampleMaxBytes};
  auto image = TRY(imaging::decode_with_codecs(path, options));
  // Float samples are mapped over the whole frame, before any crop; other sample types keep their
  // layout until sample_kit_color converts its patch.
  if (imaging::sample_type(image.layout) == imaging::SampleType::F32) image = imaging::tone_map_to_rgb8(image);
  return imaging::apply_orientation(std::move(image), imaging::exif_orientation(path));
}

// The rectangle of `image` as a new image of the same layout.
imaging::DecodedImage crop(const imaging::DecodedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                           std::uint32_t h) {
  // The rectangle must lie wholly inside the image, because the row copies below do no bounds
  // check of their own.
  imaging::DecodedImage out = imaging::DecodedImage::zeroed(w, h, image.layout);
  const std::size_t ch = static_cast<std::size_t>(image.channels());
  std::visit(
      [&](const auto& src) {
        using Vec = std::decay_t<decltype(src)>;
        // zeroed() was given the source's layout, so both variants hold the same vector type; with
        // a different one std::get would throw.
        auto& dst = std::get<Vec>(out.samples);
        for (std::uint32_t y = 0; y < h; ++y) {
          // The offset counts samples, not bytes or pixels. In a 100 pixel wide RGB image, x0 = 10
          // and y0 = 2 start the first row at (2 * 100 + 10) * 3 = 630. Widening y0 to size_t
          // first keeps the product from wrapping at 32 bits.
          const std::size_t from = ((std::size_t{y0} + y) * image.width + x0) * ch;
          std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(from), std::size_t{w} * ch,
                      dst.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * ch));
        }
      },
      image.samples);
  return out;
}

// Takes the full 64-bit argument, so negative and oversized values are refused instead of being
// cut down to a valid colour: 16777215 passes, 16777216 does not.
Status check_rgb(std::int64_t rgb) {
  if (rgb < 0 || rgb > kMaxRgb)
    return Error(fmt::format("rgb {} is not a colour: it must lie between 0 and 0xFFFFFF", rgb));
  return {};
}

Status team_color_add(Call& call, const contract::organizations_team_color::TeamColorAddArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  auto category = args.category_id;
  auto rgb = args.rgb;
  // Checked before the pool is used, so a bad value costs no turn on the write connection.
  TRY(check_rgb(rgb));
  TRY(pool->write([&](db::Connection& c) { return db::add_team_color(c, job, category, rgb); }));
  return {};
}

Status team_color_remove(Call& call, const contract::organizations_team_color::TeamColorRemoveArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  auto category = args.category_id;
  auto rgb = args.rgb;
  TRY(pool->write([&](db::Connection& c) { return db::remove_team_color(c, job, category, rgb); }));
  return {};
}

Status team_color_set_enabled(Call& call, const contract::organizations_team_color::TeamColorSetEnabledArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  auto enabled = args.enabled;
  TRY(pool->write([&](db::Connection& c) { return db::set_filter_enabled(c, job, enabled); }));
  return {};
}

Result<db::TeamColorStatus> team_color_status(Call& call,
                                              const contract::organizations_team_color::TeamColorStatusArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  // The status runs through pool->write like the edits, not through a separate read path.
  auto status = TRY(pool->write([&](db::Connection& c) { return db::team_color_status(c, job); }));
  return status;
}

Result<std::int64_t> team_color_sample_point(Call&,
                                             const contract::organizations_team_color::TeamColorSamplePointArgs& args) {
  const std::string path = args.path;
  auto x = args.x_frac;
  auto y = args.y_frac;
  auto rgb = TRY(sample_kit_color(path, x, y));
  // The unsigned 32-bit colour widens to the command's 64-bit reply without loss.
  return rgb;
}

}  // namespace

Result<std::uint32_t> sample_kit_color(const std::filesystem::path& path, double x_frac, double y_frac) {
  auto decoded = decode_upright(path);
  if (!decoded.ok()) return Error(fmt::format("couldn't open the photo: {}", decoded.error().message()));
  const imaging::DecodedImage& image = decoded.value();
  // Signed 64-bit sizes let cx - r and cy - r go below zero before they are clipped; unsigned
  // arithmetic would wrap to a huge coordinate.
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  if (w == 0 || h == 0) return Error("empty image");

  // NaN clamps to the left and top edge.
  const auto clamp01 = [](double v) { return v >= 0.0 ? std::min(v, 1.0) : 0.0; };
  // A fraction of 1.0 gives cx == w, one past the last column. The patch still has pixels, since
  // it reaches r columns back from there.
  const auto cx = static_cast<std::int64_t>(clamp01(x_frac) * static_cast<double>(w));
  const auto cy = static_cast<std::int64_t>(clamp01(y_frac) * static_cast<double>(h));
  // For a 4000 x 3000 photo r is 3000 / 40 = 75. The point (1.0, 0.5) then gives columns 3925 to
  // 4000 and rows 1425 to 1575, ends excluded: a 75 x 150 patch, cut at the right edge. A 100 x
  // 100 image would get 2, so the minimum of 8 applies.
  const std::int64_t r = std::max<std::int64_t>(8, std::min(w, h) / 40);
  const std::int64_t x0 = std::max<std::int64_t>(cx - r, 0);
  const std::int64_t x1 = std::min(cx + r, w);
  const std::int64_t y0 = std::max<std::int64_t>(cy - r, 0);
  const std::int64_t y1 = std::min(cy + r, h);
  if (x1 <= x0 || y1 <= y0) return Error("that point is off the image");

  // The bounds are already clipped to the image, which meets crop's precondition and lets the
  // casts to 32 bits keep their values. Cropping first limits the RGB conversion to the patch.
  const imaging::DecodedImage patch =
      imaging::to_rgb8(crop(image, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                            static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)));
  auto colour = processing::detect::dominant_color({patch.width, patch.height, patch.u8()});
  if (!colour) return Error("couldn't read a color there \u2014 tap the shirt, not skin");
  return *colour;
}

// The handlers have internal linkage, so their registration has to happen in this translation
// unit.
void register_team_color_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_TEAM_COLOR); }

}  // namespace tvl::commands
