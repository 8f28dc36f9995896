// Copying every tag of one file into another in place.
#include "base/file_changes.h"
#include "base/logging.h"
#include "base/text.h"
#include "exif/exiftool.h"
#include "exif/file_write_lock.h"

namespace tvl::exif::exiftool {
namespace {

platform::ChildCommand copy_command(const std::string& exiftool_path, const std::filesystem::path& source,
                                    const std::filesystem::path& destination, StripFirst strip_first,
                                    const std::vector<std::string>& excluded, bool retry) {
  platform::ChildCommand c = write::bare_command(exiftool_path);
  c.time_limit = write::time_limit_for(1);
  if (retry) c.arg("-m");
  c.arg("-overwrite_original");
  if (strip_first == StripFirst::Yes) c.arg("-xmp:all=").arg("-iptc:all=");
  // The source follows -tagsFromFile as its value; "./" keeps a name that
  // begins with "-" from being read as an option.
  c.arg("-tagsFromFile").arg(write::file_argument(source.string()));
  c.arg("-all:all");
  for (const auto& tag : excluded) c.arg("--" + tag);
  c.arg("--").arg(destination.string());
  return c;
}

}  // namespace

Status copy_tags_from_file(const std::string& exiftool_path, const std::filesystem::path& source,
                           const std::filesystem::path& destination, StripFirst strip_first,
                           const std::vector<std::string>& excluded_tags) {
  for (const auto& tag : excluded_tags) {
    if (!write::is_safe_tag_name(tag)) return Error(fmt::format("invalid tag name: {}", tag));
  }
  const auto spawn_error = [&](Error cause) {
    return std::move(cause).context(
        fmt::format("spawning exiftool for tagsFromFile {} -> {}", source.string(), destination.string()));
  };
  write::FileWriteLock held(write::file_lock_keys(destination.string()));
  auto run = [&](bool retry) {
    return platform::run_child(copy_command(exiftool_path, source, destination, strip_first, excluded_tags, retry));
  };
  auto first = run(false);
  file_changes::post(destination.string());
  if (!first.ok()) return spawn_error(std::move(first).error());
  if (first->exit_code == 0) return {};
  std::string err = text::to_utf8_lossy(first->err);
  if (first->timed_out)
    return Error(
        fmt::format("exiftool tagsFromFile failed: timed out after {} s", write::time_limit_for(1).count() / 1000));
  if (only_rdf_about_errors(err)) {
    logging::info(kTarget, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
    auto second = run(true);
    file_changes::post(destination.string());
    if (!second.ok()) return spawn_error(std::move(second).error());
    if (second->exit_code == 0) return {};
    if (second->timed_out)
      return Error(
          fmt::format("exiftool tagsFromFile failed: timed out after {} s", write::time_limit_for(1).count() / 1000));
    err = text::to_utf8_lossy(second->err);
  }
  return Error(fmt::format("exiftool tagsFromFile failed: {}", err));
}

}  // namespace tvl::exif::exiftool
