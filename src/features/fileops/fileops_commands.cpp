#include "features/fileops/fileops_commands.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "contract/features/fileops/fileops_commands.commands.h"
#include "db/pool.h"
#include "db/settings.h"
#include "exif/exiftool.h"
#include "exif/read_tags.h"
#include "exif/write.h"
#include "features/delivery/watermark_presets.h"
#include "features/fileops/folder_ops.h"
#include "features/fileops/open_in_app.h"
#include "features/fileops/rename_batch.h"
#include "features/fileops/rename_check.h"
#include "features/fileops/transfer_files.h"
#include "features/fileops/trash.h"
#include "platform/checked_path.h"
#include "platform/chosen_folder.h"
#include "platform/random.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;
namespace transfer = processing::transfer;
using platform::PathUse;

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::processing";
constexpr std::string_view kPreservedName = "XMP-xmpMM:PreservedFileName";

Result<Json> files_rename_check(Call& call) {
  const auto paths = TRY(platform::path_list_arg(call, "paths", PathUse::Read));
  const auto names = TRY(call.req<std::vector<std::string>>("target_names"));
  auto task = Runtime::global().spawn_blocking("rename check", [paths, names] {
    auto problem = check_names(paths, names);
    return problem ? Json(*problem) : Json(nullptr);
  });
  return TRY(task.join());
}

// The name a file had before its first rename here is kept in its metadata.
void record_original_names(const std::vector<std::string>& paths) {
  auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (!exiftool) {
    logging::warn(kTarget, "rename: exiftool missing, original filenames not recorded: {}", exiftool.error().full());
    return;
  }
  auto read = exif::write::read_tags_parallel(*exiftool, paths, {std::string(kPreservedName)},
                                              exif::write::ViaSidecar::No, exif::write::AllowFast::No);
  if (!read) {
    logging::warn(kTarget, "rename: original-filename read failed: {}", read.error().full());
    return;
  }
  std::vector<exif::PerFileApply> planned;
  for (const auto& file : *read) {
    auto it = file.tags.find(std::string(kPreservedName));
    if (it != file.tags.end() && !unicode::trim_white_space(it->second).empty()) continue;
    const std::string name = fs::path(file.file_path).filename().string();
    if (name.empty()) continue;
    planned.push_back({file.file_path, {{std::string(kPreservedName), name, false}}});
  }
  if (planned.empty()) return;
  logging::info(kTarget, "rename: recording original filename for {} file(s) that had none", planned.size());
  const auto outcomes = exif::write::write_batch(*exiftool, planned);
  const auto failed = std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return !o.ok; });
  if (failed > 0) {
    logging::warn(kTarget, "rename: original-filename write failed for {} of {} file(s)", failed, planned.size());
  }
}

Result<Json> files_rename_batch(Call& call) {
  const auto paths = TRY(platform::path_list_arg(call, "paths", PathUse::Move));
  const auto names = TRY(call.req<std::vector<std::string>>("target_names"));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task = Runtime::global().spawn_blocking("rename", [pool, paths, names]() -> Result<Json> {
    if (paths.size() == names.size()) record_original_names(paths);
    auto outcome = TRY(rename_batch(*pool, paths, names));
    return transfer::to_json(outcome);
  });
  return TRY(task.join());
}

Result<Json> files_open_in_app(Call& call) {
  // The program comes from the settings alone: a page may name photos, never
  // what runs.
  const auto paths = TRY(call.req<std::vector<std::string>>("paths"));
  if (paths.empty()) return Json(nullptr);
  if (paths.size() > kMaxOpenInApp) return Error(open_in_app(std::nullopt, paths).error());
  const auto checked = TRY(platform::path_list_arg(call, "paths", PathUse::Read));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto editor = TRY(pool->read([](db::Connection& c) { return db::read_setting(c, "external_raw_editor"); }));
  TRY(open_in_app(editor, checked));
  return Json(nullptr);
}

Result<Json> folder_move_command(Call& call) {
  const auto path = TRY(platform::path_arg(call, "path", PathUse::Move)).str();
  const auto dest = TRY(platform::path_arg(call, "dest_parent", PathUse::Read)).str();
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task = Runtime::global().spawn_blocking(
      "folder move", [pool, path, dest]() -> Result<Json> { return Json(TRY(folder_move(*pool, path, dest))); });
  return TRY(task.join());
}

Result<Json> folder_rename_command(Call& call) {
  const auto path = TRY(platform::path_arg(call, "path", PathUse::Move)).str();
  const auto name = TRY(call.req<std::string>("new_name"));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task = Runtime::global().spawn_blocking(
      "folder rename", [pool, path, name]() -> Result<Json> { return Json(TRY(folder_rename(*pool, path, name))); });
  return TRY(task.join());
}

Result<Json> folder_create_command(Call& call) {
  const auto parent = TRY(platform::path_arg(call, "parent_path", PathUse::Read)).str();
  const auto name = TRY(call.req<std::string>("name"));
  return Json(TRY(folder_create(parent, name)));
}

Result<Json> folder_trash_command(Call& call) {
  const auto path = TRY(platform::path_arg(call, "path", PathUse::Move)).str();
  TRY(folder_trash(path));
  return Json(nullptr);
}

Result<Json> folder_follow_rename(Call& call) {
  // No folder identities are kept, so a rename by another program cannot be
  // traced: the answer is always null.
  (void)TRY(call.req<std::string>("path"));
  auto task = Runtime::global().spawn_blocking("folder follow", [] { return Json(nullptr); });
  return TRY(task.join());
}

Result<Json> files_transfer(Call& call) {
  const auto mode = TRY(call.req<std::string>("mode"));
  const auto paths = TRY(platform::path_list_arg(call, "paths", mode == "move" ? PathUse::Move : PathUse::Read));
  const auto dest = TRY(platform::chosen_folder_arg(call, "dest")).str();
  TransferOptions opt;
  opt.apply_crops = TRY(call.opt<bool>("apply_crops")).value_or(false);
  opt.apply_adjustments = TRY(call.opt<bool>("apply_adjustments")).value_or(false);
  opt.max_long_edge = TRY(call.opt<std::int64_t>("max_long_edge")).value_or(0);
  opt.dont_enlarge = TRY(call.opt<bool>("dont_enlarge")).value_or(true);
  opt.jpeg_quality = TRY(call.opt<std::uint8_t>("jpeg_quality")).value_or(0);
  opt.max_file_size_kb = TRY(call.opt<std::int64_t>("max_file_size_kb")).value_or(0);
  opt.embed_metadata = TRY(call.opt<bool>("embed_metadata")).value_or(true);
  const auto on_conflict = TRY(call.opt<std::string>("on_conflict"));
  const auto format = TRY(call.opt<std::string>("format"));
  const auto preset = TRY(call.opt<std::int64_t>("watermark_preset_id"));
  const auto sharpen = TRY(call.opt<std::string>("sharpen"));
  opt.target_stems = TRY(call.opt<std::vector<std::string>>("target_stems"));
  opt.run_id = TRY(call.opt<std::string>("run_id")).value_or("");
  if (opt.run_id.empty()) opt.run_id = "transfer-" + platform::random_hex(8);

  if (mode != "copy" && mode != "move") return Error("invalid mode: " + mode);
  opt.copy = mode == "copy";
  if (sharpen) {
    auto level = processing::render::parse_sharpen_level(*sharpen);
    if (!level) return Error("invalid sharpen: " + *sharpen);
    opt.sharpen = *level;
  }
  if (on_conflict) {
    auto policy = parse_conflict_policy(*on_conflict);
    if (!policy) return Error("invalid on_conflict: " + *on_conflict);
    opt.on_conflict = *policy;
  }
  if (format) {
    auto f = parse_export_format(*format);
    if (!f) return Error("invalid format: " + *format);
    opt.format = *f;
  }
  if (auto exiftool = exif::exiftool::resolve_exiftool_path()) opt.exiftool = *exiftool;
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  if (preset) {
    const auto wm = TRY(pool->read([&](db::Connection& c) { return delivery::watermark_spec_for(c, preset); }));
    if (wm)
      opt.watermark = processing::render::WatermarkSpec{wm->image_path, wm->position, wm->opacity_pct, wm->scale_pct};
  }
  auto task = Runtime::global().spawn_blocking("transfer", [pool, paths, dest, opt]() -> Result<Json> {
    return transfer::to_json(TRY(transfer_files(*pool, paths, dest, opt)));
  });
  return TRY(task.join());
}

Result<Json> files_transfer_cancel(Call& call) {
  cancel_transfer(TRY(call.opt<std::string>("run_id")));
  return Json(nullptr);
}

Result<Json> files_move_to_trash(Call& call) {
  const auto paths = TRY(platform::path_list_arg(call, "paths", PathUse::Move));
  auto task = Runtime::global().spawn_blocking("trash", [paths] { return to_json(move_to_trash(paths)); });
  return TRY(task.join());
}

Result<Json> files_trash_sidecars(Call& call) {
  const auto paths = TRY(platform::path_list_arg(call, "paths", PathUse::Read));
  Json out = Json::array();
  for (auto& s : sidecars_to_trash(paths)) out.push_back(std::move(s));
  return out;
}

Result<Json> files_conflict_check(Call& call) {
  const auto dest = TRY(platform::path_arg(call, "dest", PathUse::Folder)).str();
  const auto names = TRY(call.req<std::vector<std::string>>("names"));
  Json out = Json::array();
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  for (const auto& name : names) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) continue;
    if (::lstat((fs::path(dest) / name).c_str(), &st) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace

void register_fileops_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_FILEOPS_COMMANDS); }

}  // namespace tvl::features::fileops
