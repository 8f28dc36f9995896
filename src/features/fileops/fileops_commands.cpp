/*
 * Handlers for the file and folder commands: each unpacks its arguments, fetches the database pool
 * where the work needs it, and passes on to the function that does the work. Renames, folder
 * moves, transfers and the trashing of photos run on a blocking thread that the handler waits for;
 * the shorter commands run in the handler itself. Two handlers add steps of their own: a batch
 * rename first records the original file names, and a transfer first turns its optional arguments
 * into TransferOptions. Failures of the work reach the caller as the command's error.
 */
#include "features/fileops/fileops_commands.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "contract/features/fileops/fileops_commands.commands.h"
#include "contract/features/fileops/records.h"
#include "contract/processing/transfer/records.h"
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
// Read and written under this one name in record_original_names; the two must agree, or a recorded
// name would not be found and would be overwritten on the next rename.
constexpr std::string_view kPreservedName = "XMP-xmpMM:PreservedFileName";

// Answers what check_names finds and renames nothing; the lists are copied into the task.
Result<std::optional<std::string>> files_rename_check(Call&,
                                                      const contract::fileops_commands::FilesRenameCheckArgs& args) {
  const auto paths = args.paths;
  const auto names = args.target_names;
  auto task = Runtime::global().spawn_blocking("rename check", [paths, names] { return check_names(paths, names); });
  return TRY(task.join());
}

// The name a file had before its first rename here is kept in its metadata.
void record_original_names(const std::vector<std::string>& paths) {
  // Best effort: every failure here is logged and swallowed, so a missing ExifTool does not stop a
  // rename. It must run before the rename, as it takes the original name from the current path.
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
    // A name already recorded is kept. After DSC_1.jpg becomes trip.jpg and then paris.jpg, the
    // tag still says DSC_1.jpg. A tag holding only white space counts as missing.
    if (it != file.tags.end() && !unicode::trim_white_space(it->second).empty()) continue;
    const std::string name = fs::path(file.file_path).filename().string();
    if (name.empty()) continue;
    planned.push_back({file.file_path, {{std::string(kPreservedName), name, false}}});
  }
  // Usual when all files were renamed here before; ExifTool is then not started for a write.
  if (planned.empty()) return;
  logging::info(kTarget, "rename: recording original filename for {} file(s) that had none", planned.size());
  const auto outcomes = exif::write::write_batch(*exiftool, planned);
  const auto failed = std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return !o.ok; });
  if (failed > 0) {
    logging::warn(kTarget, "rename: original-filename write failed for {} of {} file(s)", failed, planned.size());
  }
}

// Records the original names and renames in one task, in that order.
Result<transfer::TransferOutcome> files_rename_batch(Call& call,
                                                     const contract::fileops_commands::FilesRenameBatchArgs& args) {
  const auto paths = args.paths;
  const auto names = args.target_names;
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task = Runtime::global().spawn_blocking("rename", [pool, paths, names]() -> Result<transfer::TransferOutcome> {
    // With lists of unequal length the request is not a valid pairing, so no metadata is written
    // before rename_batch gets to see it.
    if (paths.size() == names.size()) record_original_names(paths);
    return rename_batch(*pool, paths, names);
  });
  return TRY(task.join());
}

// An empty selection succeeds without doing anything. Otherwise the count is tested first, then
// the paths, and the editor setting is read last.
Status files_open_in_app(Call& call, const contract::fileops_commands::FilesOpenInAppArgs& args) {
  // The program comes from the settings alone: a page may name photos, never
  // what runs.
  const auto paths = args.paths;
  if (paths.empty()) return {};
  // Called only for its error text, which is read without a test: open_in_app must refuse any list
  // longer than kMaxOpenInApp, even with no editor given.
  if (paths.size() > kMaxOpenInApp) return Error(open_in_app(std::nullopt, paths).error());
  // Takes the list from the call by the argument's name, so "paths" must match the name in the
  // contract. The checked list, not the raw one, is what gets opened.
  const auto checked = TRY(platform::path_list_arg(call, "paths", PathUse::Read));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto editor =
      TRY(pool->read([](db::Connection& c) { return settings::get(c, settings::keys::kExternalRawEditor); }));
  return open_in_app(editor, checked);
}

// Answers the folder's final path, which can end in a number such as "-1" when the name was taken
// at the destination.
Result<std::string> folder_move_command(Call& call, const contract::fileops_commands::FolderMoveArgs& args) {
  const auto path = args.path.str();
  const auto dest = args.dest_parent.str();
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task =
      Runtime::global().spawn_blocking("folder move", [pool, path, dest] { return folder_move(*pool, path, dest); });
  return TRY(task.join());
}

Result<std::string> folder_rename_command(Call& call, const contract::fileops_commands::FolderRenameArgs& args) {
  const auto path = args.path.str();
  const auto name = args.new_name;
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task = Runtime::global().spawn_blocking("folder rename",
                                               [pool, path, name] { return folder_rename(*pool, path, name); });
  return TRY(task.join());
}

// Needs no pool: a new folder has no photo records yet.
Result<std::string> folder_create_command(Call&, const contract::fileops_commands::FolderCreateArgs& args) {
  const auto parent = args.parent_path.str();
  const auto name = args.name;
  return folder_create(parent, name);
}

Status folder_trash_command(Call&, const contract::fileops_commands::FolderTrashArgs& args) {
  const auto path = args.path.str();
  return folder_trash(path);
}

Status folder_follow_rename(Call&, const contract::fileops_commands::FolderFollowRenameArgs& args) {
  // No folder identities are kept, so a rename by another program cannot be
  // traced: the answer is always null.
  (void)args.path;
  return {};
}

// Checks the paths, fills the options and resolves the watermark before the task starts, so a bad
// argument is refused while no file has been touched.
Result<transfer::TransferOutcome> files_transfer(Call& call,
                                                 const contract::fileops_commands::FilesTransferArgs& args) {
  const auto mode = args.mode;
  // A move takes the originals away, so it asks for the Move permission on each path where a copy
  // needs only Read. Together with opt.copy below this rests on there being two modes; a third
  // would need care in both places.
  const auto paths =
      TRY(platform::check_path_list(call, "paths", args.paths, mode == "move" ? PathUse::Move : PathUse::Read));
  const auto dest = args.dest.str();
  TransferOptions opt;
  opt.apply_crops = args.apply_crops.value_or(false);
  opt.apply_adjustments = args.apply_adjustments.value_or(false);
  opt.max_long_edge = args.max_long_edge.value_or(0);
  // Unlike the switches above, this one and embed_metadata are on when left out. Left-out numbers
  // go on as 0.
  opt.dont_enlarge = args.dont_enlarge.value_or(true);
  opt.jpeg_quality = args.jpeg_quality.value_or(0);
  opt.max_file_size_kb = args.max_file_size_kb.value_or(0);
  opt.embed_metadata = args.embed_metadata.value_or(true);
  const auto on_conflict = args.on_conflict;
  const auto format = args.format;
  const auto preset = args.watermark_preset_id;
  const auto sharpen = args.sharpen;
  opt.target_stems = args.target_stems;
  opt.run_id = args.run_id.value_or("");
  // An empty id counts as missing. A caller that wants to cancel should send its own id, since
  // files_transfer_cancel finds the run by it.
  if (opt.run_id.empty()) opt.run_id = "transfer-" + platform::random_hex(8);

  // The mode, the conflict policy and the format are read as described texts.
  opt.copy = mode == "copy";
  if (sharpen) {
    auto level = processing::render::parse_sharpen_level(*sharpen);
    // An unknown sharpen level refuses the transfer, while an unknown conflict policy or format
    // below falls back to the default in TransferOptions.
    if (!level) return Error("invalid sharpen: " + *sharpen);
    opt.sharpen = *level;
  }
  if (on_conflict) opt.on_conflict = parse_conflict_policy(*on_conflict).value_or(opt.on_conflict);
  if (format) opt.format = parse_export_format(*format).value_or(opt.format);
  // A missing ExifTool is not an error at this point; the option just keeps its default.
  if (auto exiftool = exif::exiftool::resolve_exiftool_path()) opt.exiftool = *exiftool;
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  if (preset) {
    // Looked up once, before the task, so the whole run uses the same watermark even if the preset
    // is edited meanwhile.
    opt.watermark = TRY(pool->read([&](db::Connection& c) { return delivery::watermark_spec_for(c, preset); }));
  }
  auto task =
      Runtime::global().spawn_blocking("transfer", [pool, paths, dest, opt]() -> Result<transfer::TransferOutcome> {
        return transfer_files(*pool, paths, dest, opt);
      });
  return TRY(task.join());
}

// Arrives as a separate call while files_transfer is still waiting for its task; the run id is the
// only link between the two.
Status files_transfer_cancel(Call&, const contract::fileops_commands::FilesTransferCancelArgs& args) {
  cancel_transfer(args.run_id);
  return {};
}

Result<TrashReport> files_move_to_trash(Call&, const contract::fileops_commands::FilesMoveToTrashArgs& args) {
  const auto paths = args.paths;
  auto task = Runtime::global().spawn_blocking("trash", [paths] { return move_to_trash(paths); });
  return TRY(task.join());
}

Result<std::vector<std::string>> files_trash_sidecars(Call&,
                                                      const contract::fileops_commands::FilesTrashSidecarsArgs& args) {
  const auto paths = args.paths;
  return sidecars_to_trash(paths);
}

Result<std::vector<std::string>> files_conflict_check(Call&,
                                                      const contract::fileops_commands::FilesConflictCheckArgs& args) {
  const auto dest = args.dest.str();
  const auto names = args.names;
  std::vector<std::string> out;
  struct stat st {};
  // A destination that does not exist yet has no conflicts, so this is an empty answer and not an
  // error. stat follows links, so a link to a folder is accepted.
  if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  for (const auto& name : names) {
    // Only plain names are looked up, so the check cannot reach outside the destination; the
    // others are left out of the answer.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) continue;
    // lstat looks at the entry itself, so a link whose target is gone still counts as a taken
    // name.
    if (::lstat((fs::path(dest) / name).c_str(), &st) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace

void register_fileops_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_FILEOPS_COMMANDS); }

}  // namespace tvl::features::fileops
