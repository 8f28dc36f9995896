/*
 * Finds the files of an upload that carry an active crop or adjustments, renders them to JPEG and
 * swaps each finished copy's path into the list. Jobs are collected from the edit store first,
 * rendered in one blocking task, and written back by position after the join. A file whose render
 * fails keeps its original path. On success the caller holds the folder, and hands the result to
 * remove_edited_copies once the copies are no longer needed.
 */
#include "features/cloud/edited_copies.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "exif/exiftool.h"
#include "features/cloud/commands.h"
#include "features/edits/edit_store.h"
#include "imaging/file_kind.h"
#include "processing/adjust/records.h"
#include "processing/render/render.h"

namespace tvl::features::cloud {
namespace {

namespace fs = std::filesystem;
using processing::adjust::AdjustRecord;
using processing::adjust::CropRecord;

// The position is the file's index in the input: it names the job's subfolder and the slot to
// overwrite. At least one of crop and adjust is set.
struct Job {
  std::size_t position = 0;
  std::string path;
  std::optional<CropRecord> crop;
  std::optional<AdjustRecord> adjust;
};

std::int64_t unix_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : ms;
}

// A new folder only this user can enter; the name cannot be guessed ahead,
// so another user cannot plant files or links in it.
Result<fs::path> make_bake_dir() {
  std::error_code ec;
  fs::path parent = fs::temp_directory_path(ec);
  if (ec) return Error(ec.message());
  // mkdtemp needs the six trailing X characters and writes the final name over them, so the string
  // is mutable and is read back after the call.
  std::string pattern =
      (parent / fmt::format("tvl-cloud-bake-{}-{}-XXXXXX", static_cast<long>(::getpid()), unix_millis())).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Error(std::strerror(errno));
  return fs::path(pattern);
}

std::string copy_stem(const std::string& path) {
  const std::string stem = fs::path(path).stem().string();
  return !stem.empty() && text::is_valid_utf8(stem) ? stem : "photo";
}

}  // namespace

Result<EditedCopies> prepare_edited_copies(const std::vector<std::string>& paths, db::DbPool& pool,
                                           const ::tvl::cloud::transfer::CancelSignal& stop) {
  EditedCopies out{paths, std::nullopt};
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto crop = edits::load_crop(pool, paths[i]);
    auto adjust = edits::load_adjustments(pool, paths[i]);
    // An inactive record counts as no edit, so such a file gets no job and is sent as it is.
    if (crop && !processing::adjust::is_active(*crop)) crop.reset();
    if (adjust && !processing::adjust::is_active(*adjust)) adjust.reset();
    if (!crop && !adjust) continue;
    if (imaging::is_raster(paths[i]) || imaging::file_kind(paths[i]) == imaging::FileKind::Raw) {
      jobs.push_back(Job{i, paths[i], std::move(crop), std::move(adjust)});
    } else {
      logging::info(kLogTarget,
                    "cloud upload: {} sent as-is — its saved crop/adjustments cannot be baked into this file type",
                    paths[i]);
    }
  }
  if (jobs.empty()) return out;

  auto dir = make_bake_dir();
  if (!dir) return Error(fmt::format("creating bake dir: {}", dir.error().message()));
  out.folder = dir.value();
  std::optional<std::string> exiftool;
  if (auto found = exif::exiftool::resolve_exiftool_path()) exiftool = found.value();

  const fs::path folder = *out.folder;
  // The task borrows this function's locals by reference, so the join has to come before any
  // return.
  auto task = Runtime::global().spawn_blocking("bake", [&]() {
    std::vector<std::pair<std::size_t, std::string>> made;
    // One lasting ExifTool for the copies' metadata, ended with the bake.
    const auto sessions = processing::render::metadata_sessions(exiftool, 1);
    for (const Job& job : jobs) {
      // After a stop the remaining jobs are passed over, yet the copies already made are still
      // returned as a success.
      if (stop.is_set()) continue;
      // One subfolder per position keeps equal stems apart: x/IMG1.png and y/IMG1.nef both become
      // IMG1.jpg.
      const fs::path sub = folder / std::to_string(job.position);
      std::error_code ec;
      fs::create_directories(sub, ec);
      if (ec) {
        logging::warn(kLogTarget, "cloud bake: mkdir failed for {} — uploading original ({})", job.path, ec.message());
        continue;
      }
      const fs::path copy = sub / (copy_stem(job.path) + ".jpg");
      processing::render::ExportSettings settings;
      settings.exiftool = exiftool;
      settings.exiftool_sessions = sessions;
      auto rendered = processing::render::render_to_file(job.path, copy, job.crop, job.adjust, settings);
      if (!rendered) {
        logging::warn(kLogTarget, "cloud bake: {} — uploading original ({})", job.path, rendered.error().full());
        continue;
      }
      made.emplace_back(job.position, copy.string());
    }
    return made;
  });
  auto made = task.join();
  if (!made) {
    // The error result carries no folder path, so the folder has to be removed here.
    remove_edited_copies(out);
    return Error(fmt::format("bake task: {}", made.error().message()));
  }
  // With {a.jpg, b.nef} and only b.nef edited, the job has position 1: paths[1] becomes 1/b.jpg
  // inside the folder and paths[0] stays a.jpg.
  for (auto& [pos, copy] : made.value()) out.paths[pos] = std::move(copy);
  return out;
}

void remove_edited_copies(const EditedCopies& copies) {
  if (!copies.folder) return;
  std::error_code ec;
  fs::remove_all(*copies.folder, ec);
}

}  // namespace tvl::features::cloud
