/*
 * Chooses the candidates that need a date through the core's next_needing_date_fix, to which
 * DiskFiles supplies the file kind and the first and last bytes, and then hands them to ExifTool
 * in runs. Each run is a child process of its own, so a failed or stopped one is logged and the
 * next still starts. The -if condition in the arguments makes ExifTool test each file again before
 * it writes.
 */
#include "exif/capture_date_pass.h"

#include "base/file_changes.h"
#include "base/logging.h"
#include "base/text.h"
#include "exif/exiftool.h"
#include "imaging/file_kind.h"
#include "tvl_core/merge.h"

namespace tvl::exif::write {
namespace {

class DiskFiles : public tvl_core::merge::FileSource {
 public:
  bool is_raster(std::string_view path) const override { return imaging::file_kind(path) == imaging::FileKind::Raster; }
  std::optional<HeadTail> read_head_tail(std::string_view path, std::uint64_t limit) const override {
    auto ht = write::read_head_tail(std::filesystem::path(std::string(path)), limit);
    if (!ht) return std::nullopt;
    HeadTail out;
    out.head.assign(ht->head.begin(), ht->head.end());
    out.tail.assign(ht->tail.begin(), ht->tail.end());
    return out;
  }
};

// The doubled braces are fmt's escape for single ones: "CreateDate" gives
// -XMP-photoshop:DateCreated<${ExifIFD:CreateDate;DateFmt("%Y-%m-%d")}, which cuts the EXIF time
// stamp down to its day.
std::string date_from(std::string_view exif_tag) {
  return fmt::format("-XMP-photoshop:DateCreated<${{ExifIFD:{};DateFmt(\"%Y-%m-%d\")}}", exif_tag);
}

}  // namespace

std::vector<std::string> capture_date_arguments(const std::vector<std::string>& paths) {
  // Order matters: for two copies into the same tag ExifTool lets the later one win, so
  // DateTimeOriginal takes precedence and CreateDate serves only where it is absent. The
  // IPTCDigest assignment brings the stored digest in line with the changed IPTC block.
  std::vector<std::string> a = {"-overwrite_original",
                                "-codedcharacterset=utf8",
                                "-charset",
                                "filename=utf8",
                                "-if",
                                "(not $IPTC:DateCreated and not $XMP-photoshop:DateCreated)",
                                "-tagsFromFile",
                                "@",
                                "-IPTC:DateCreated<ExifIFD:CreateDate",
                                date_from("CreateDate"),
                                "-IPTC:DateCreated<ExifIFD:DateTimeOriginal",
                                date_from("DateTimeOriginal"),
                                "-Photoshop:IPTCDigest=new",
                                "--"};
  for (const auto& p : paths) a.push_back(file_argument(p));
  return a;
}

void capture_date_pass(const std::string& exiftool_path, const std::vector<std::string>& candidates) {
  DiskFiles files;
  tvl_core::merge::PathCursor cursor{candidates, 0};
  std::vector<std::string> kept;
  while (auto next = tvl_core::merge::next_needing_date_fix(cursor, files)) kept.push_back(std::move(*next));

  // With 450 kept files and a run size of 200 this makes runs of 200, 200 and 50; the min below
  // keeps the last one inside the vector.
  for (std::size_t start = 0; start < kept.size(); start += kDatePassRun) {
    std::vector<std::string> run_paths(
        kept.begin() + static_cast<std::ptrdiff_t>(start),
        kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), start + kDatePassRun)));
    platform::ChildCommand c = exiftool_command(exiftool_path);
    c.time_limit = time_limit_for(run_paths.size());
    for (auto& a : capture_date_arguments(run_paths)) c.arg(std::move(a));
    auto run = platform::run_child(c);
    // Posted before the result is looked at, because a run that failed or was stopped may already
    // have rewritten some of its files.
    for (const auto& p : run_paths) file_changes::post(p);
    if (!run.ok()) {
      logging::warn(kTarget, "capture-date pass: could not run ExifTool: {}", run.error().full());
      continue;
    }
    if (run->timed_out) {
      logging::warn(kTarget, "capture-date pass: ExifTool did not finish within {} s and was stopped",
                    c.time_limit.count() / 1000);
      continue;
    }
    if (run->exit_code != 0) {
      std::string err = text::to_utf8_lossy(run->err);
      logging::warn(kTarget, "capture-date pass: ExifTool exited {}: {}", run->exit_code,
                    err.substr(0, err.find('\n')));
    }
  }
}

}  // namespace tvl::exif::write
