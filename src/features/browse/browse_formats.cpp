/*
 * Answers questions about photo files: which extensions are handled and how, which ExifTool
 * version runs, and the size and focus points of a batch of paths. The two batch handlers share
 * one shape. An empty request returns before ExifTool is looked up; otherwise one blocking job
 * reads the whole batch into a map, and the answer is built from it in the order the paths were
 * asked, with an entry even for a path that gave nothing. If ExifTool cannot be resolved, the
 * whole call fails.
 */
#include "features/browse/browse_formats.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/browse/browse_formats.commands.h"
#include "contract/features/browse/records.h"
#include "contract/processing/thumbnails/records.h"
#include "exif/exiftool.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"
#include "platform/child_spawn.h"
#include "processing/thumbnails/af_points.h"
#include "processing/thumbnails/photo_dimensions.h"

namespace tvl::commands::formats {
namespace {

// The size is written out: with fewer than 40 entries the rest would be empty extensions, and with
// more the array does not compile. Entries are lower case and have no dot.
constexpr std::array<std::string_view, 40> kSupportedExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "heic", "heif", "tif", "tiff", "png", "webp", "psd", "psb", "cr2", "cr3",
    "nef", "nrw",  "arw", "sr2",  "raf",  "orf",  "rw2", "dng",  "pef", "srw",  "x3f", "iiq", "3fr", "crw",
    "mrw", "rwl",  "erf", "mef",  "mos",  "kdc",  "dcr", "dcs",  "k25", "fff",  "gpr", "srf"};

Result<commands::browse::SupportedFormats> formats_supported(Call&) {
  browse::SupportedFormats out;
  for (auto ext : kSupportedExtensions) {
    // The raster test comes first, so an extension that both tests accept counts as decodable.
    // file_kind takes a file name, hence the made-up one: "cr2" is asked as "probe.cr2".
    if (imaging::is_raster(ext)) {
      out.decodable.emplace_back(ext);
    } else if (imaging::file_kind(fmt::format("probe.{}", ext)) == imaging::FileKind::Raw) {
      out.raw.emplace_back(ext);
    } else {
      out.metadata_only.emplace_back(ext);
    }
  }
  return out;
}

Result<std::string> processing_exiftool_version(Call&) {
  const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  platform::ChildCommand command = exif::write::bare_command(exiftool);
  command.arg("-ver");
  auto run = platform::run_child(command);
  if (!run) return Error(fmt::format("running {}", exiftool));
  if (run->exit_code != 0) return Error("exiftool -ver failed");
  // ExifTool ends the version with a line break, which the trim takes off.
  return text::to_utf8_lossy(text::trim_ascii_space(run->out));
}

Result<std::vector<commands::browse::Dimensions>> photo_dimensions_batch(
    Call&, const contract::browse_formats::PhotoDimensionsBatchArgs& args) {
  const auto paths = args.paths;
  if (paths.empty()) return std::vector<commands::browse::Dimensions>{};
  const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  // The job borrows exiftool and paths by reference, so nothing may return between the spawn and
  // the join.
  auto task = Runtime::global().spawn_blocking(
      "dimensions", [&] { return processing::thumbnails::read_dimensions_batch(exiftool, paths); });
  // The inner TRY unwraps the join, the outer one the result of the read itself.
  const auto sizes = TRY(TRY(task.join()));
  std::vector<browse::Dimensions> out;
  for (const auto& path : paths) {
    auto it = sizes.find(path);
    browse::Dimensions d{.file_path = path, .width = std::nullopt, .height = std::nullopt};
    if (it != sizes.end() && it->second.has_value()) {
      d.width = it->second->first;
      d.height = it->second->second;
      // The size as shown: a photo turned by its orientation tag (5 to 8)
      // stands the other way round.
      const auto orientation = imaging::exif_orientation(path);
      // A 6000 by 4000 photo with orientation 6 is answered as 4000 by 6000.
      if (orientation >= 5 && orientation <= 8) std::swap(d.width, d.height);
    }
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<processing::thumbnails::AfPointsResult>> photo_af_points_batch(
    Call&, const contract::browse_formats::PhotoAfPointsBatchArgs& args) {
  // One record per path asked; each has passed the path rules for reading.
  const auto& paths = args.paths;
  if (paths.empty()) return std::vector<processing::thumbnails::AfPointsResult>{};
  const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  auto task = Runtime::global().spawn_blocking(
      "af points", [&] { return processing::thumbnails::read_af_points_batch(exiftool, paths); });
  const auto results = TRY(TRY(task.join()));
  std::vector<processing::thumbnails::AfPointsResult> out;
  for (const auto& path : paths) {
    auto it = results.find(path);
    // A path missing from the map gets a default AfResult. The conditional makes a new value in
    // either case, and the const reference keeps it alive for the loop body.
    const auto& found = it == results.end() ? processing::thumbnails::AfResult{} : it->second;
    out.push_back({.file_path = path,
                   .status = std::string(processing::thumbnails::af_status_name(found.status)),
                   .points = found.points});
  }
  return out;
}

}  // namespace

void register_formats_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_BROWSE_FORMATS); }

}  // namespace tvl::commands::formats
