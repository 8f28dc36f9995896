// The commands of catalog backup and restore: argument reading, the
// catalog task guard around backups and restore staging, blocking work off
// the executor, and the answers.
#include "features/backup/backup_commands.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/os_error.h"
#include "base/runtime.h"
#include "contract/features/backup/backup_commands.commands.h"
#include "db/settings.h"
#include "features/backup/auto_backup.h"
#include "features/backup/backup_files.h"
#include "features/backup/backup_writer.h"
#include "features/backup/restore.h"
#include "features/catalog/catalog_internal.h"
#include "features/delivery/send_paths.h"
#include "platform/checked_path.h"

namespace tvl::features::backup {
namespace {

namespace cat = commands::catalog;

// Runs `fn` on the blocking pool; a lost task is "<name> task join: …", a
// failure answers its whole chain (`full`) or its outermost text.
template <typename F>
std::invoke_result_t<F> blocking(std::string_view name, bool full, F fn) {
  // join() holds the calling thread until `fn` has finished. The callers depend on this: their
  // lambdas capture `app` and `volumes` by reference, and a TaskGuard local to a command stays
  // held for the whole of the work.
  auto joined = Runtime::global().spawn_blocking(std::string(name), std::move(fn)).join();
  if (!joined) return std::move(joined).error();
  auto inner = std::move(joined).value();
  // The error is rebuilt as one flat text, so the answer carries either every context joined or
  // just the outermost one.
  if (!inner) return Error(full ? inner.error().full() : inner.error().message());
  return inner;
}

// A VolumeLayer registered as call state wins over the system's own, which lets a test stand in
// its own volumes. The result is a reference, so the layer has to outlive the call that uses it.
const VolumeLayer& volumes_of(const Call& call) {
  if (auto* fake = call.try_state<VolumeLayer>()) return *fake;
  return system_volumes();
}

// A folder the user chose (the path rules ran as it was read) that this
// command may write into, as the catalog's exports check it.
Result<std::string> writable_folder(const Call& call, std::string_view name, const platform::CheckedPath& folder) {
  // The check is asked about a name inside the folder, because the right to write into a folder is
  // a question about its children. The probe name is only passed as a path; the folder itself is
  // returned without it.
  TRY(platform::check_path(call, name, folder.str() + "/.tvl-write-check", platform::PathUse::Write));
  return folder.str();
}

// The destination is checked before the guard is tried, so an unusable folder is reported even
// while another catalog task runs. The guard then covers the whole backup, since blocking()
// returns after the work is done.
Result<BackupResult> catalog_backup(Call& call, const contract::backup_commands::CatalogBackupArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const bool previews = args.include_previews;
  const std::string dest = TRY(writable_folder(call, "dest_dir", args.dest_dir));
  cat::TaskGuard guard;
  if (!guard.taken()) return Error(std::string(cat::kTaskBusy));
  AppHandle& app = call.app();
  return blocking("backup", true, [&app, pool, dest, previews]() -> Result<BackupResult> {
    const auto data = TRY(app_data_dir());
    return write_backup(app, *pool, data, dest, previews);
  });
}

// Measures what a backup would take without taking the task guard, as it only reads. Figures come
// in two parts: the base that is counted whatever the choice, and the previews, which are reported
// apart so that the user can leave them out.
Result<BackupSpaceEstimate> backup_space_estimate(Call& call,
                                                  const contract::backup_commands::BackupSpaceEstimateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string dest = args.dest_dir;
  return blocking("estimate", false, [pool, dest]() -> Result<BackupSpaceEstimate> {
    std::error_code ec;
    fs::path probe = dest;
    // A destination that doesn't exist yet has no free space of its own to ask for, so the root of
    // its volume is measured instead.
    if (!fs::exists(fs::symlink_status(probe, ec)) || ec) probe = cat::volume_root_of(dest);
    const auto space = delivery::disk_space(probe);
    // A volume that can't be measured is reported with 0 bytes available and a block of 4096, so
    // the footprints can still be worked out. A reported cluster size of 0 is raised to 1.
    const std::uint64_t avail = space ? space->free_bytes : 0;
    const std::uint64_t block = space ? std::max<std::uint64_t>(space->cluster_size, 1) : 4096;
    const auto data = TRY(app_data_dir());
    // The snapshot can be as large as the database and its journal together.
    std::uint64_t base = footprint(database_bytes(data), block);
    // Each file is rounded up on its own, because many small thumbnails occupy far more than the
    // sum of their bytes. A folder that is absent yields no sizes and adds nothing.
    for (const char* name : {"thumbnails", "ref_thumbs"}) {
      for (auto size : file_sizes(data / name)) base += footprint(size, block);
    }
    const fs::path store = TRY(db::catalog_derivatives_dir(*pool));
    std::uint64_t files = 0, bytes = 0, foot = 0;
    // When the store isn't a real folder, for example on a drive that is unplugged, the preview
    // counts stay 0. The flag in the answer tells that case from a store that is online and empty.
    const bool online = is_real_dir(store);
    if (online) {
      for (auto size : file_sizes(store)) {
        ++files;
        bytes += size;
        foot += footprint(size, block);
      }
    }
    return BackupSpaceEstimate{
        .dest_dir = dest,
        .avail_bytes = avail,
        .block_bytes = block,
        .base_footprint = base,
        .preview_files = files,
        .preview_bytes = bytes,
        .preview_footprint = foot,
        .preview_store_online = online,
    };
  });
}

// Only the manifest's presence is tested, not its contents. A link under that name doesn't count,
// and a failed lookup reads as absent.
bool has_manifest_file(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(folder / kManifestName, ec)) && !ec;
}

// The backup folders of a destination: complete ones with their time, and
// those a kill or a power loss left without a manifest.
Result<BackupList> backup_list(Call&, const contract::backup_commands::BackupListArgs& args) {
  const std::string dest = args.dest_dir;
  return blocking("backup list", false, [dest]() -> Result<BackupList> {
    BackupList list{.dest_dir = dest, .backups = {}};
    for (const auto& dir : list_backup_dirs(dest)) {
      const bool complete = has_manifest_file(dir);
      list.backups.push_back({.name = path_text(dir.filename()),
                              .dir = path_text(dir),
                              .complete = complete,
                              .label = complete ? "Backup" : "Unfinished backup"});
    }
    return list;
  });
}

Result<std::uint64_t> backup_delete_unfinished(Call& call,
                                               const contract::backup_commands::BackupDeleteUnfinishedArgs& args) {
  const std::string dir = args.backup_dir;
  TRY(platform::check_path(call, "backup_dir", dir + "/.tvl-write-check", platform::PathUse::Write));
  // A running backup's folder has no manifest yet either.
  cat::TaskGuard guard;
  if (!guard.taken()) return Error(std::string(cat::kTaskBusy));
  return blocking("delete", false, [dir]() -> Result<std::uint64_t> {
    const fs::path folder(dir);
    // remove_all below takes everything under the folder, so both tests must pass first: the name
    // carries the backup prefix, and the path is a directory itself and not a link to one.
    if (!path_text(folder.filename()).starts_with(kBackupPrefix) || !is_real_dir(folder)) {
      return Error("that folder isn't a Tarnsvale backup — pick a Tarnsvale-Backup-… folder");
    }
    // Tested under the guard and right before the removal, so a backup started through
    // catalog_backup can't be writing its manifest in between.
    if (has_manifest_file(folder)) return Error("that backup is complete — only an unfinished backup is deleted here");
    std::error_code ec;
    // The count includes subfolders and the folder itself. After an error part of the tree may
    // already be gone, so `ec` is tested before the count is used.
    const auto removed = fs::remove_all(folder, ec);
    if (ec) return Error(os_error_text(ec)).context("removing " + path_text(folder));
    return static_cast<std::uint64_t>(removed);
  });
}

Result<BackupInfo> backup_info_command(Call& call) {
  // The pool is optional here: the pointer may be null and is handed on as it is, so the report
  // can be asked for when no database pool is registered.
  auto* pool = call.try_state<db::DbPool>();
  return blocking("backup info", false,
                  [pool]() -> Result<BackupInfo> { return backup_info(TRY(app_data_dir()), pool); });
}

Result<std::int64_t> backup_discard_pre_restore(Call&) {
  return blocking("discard", false, []() -> Result<std::int64_t> { return discard_pre_restore(TRY(app_data_dir())); });
}

Status backup_discard_staged(Call&) {
  if (cat::CATALOG_RUNNING.load()) return Error("A catalog task is running — wait for it to finish.");
  // Resolved before anything is discarded: if the data folder can't be named, the command fails
  // and the staged restore stays.
  const auto data = TRY(app_data_dir());
  discard_staged_restore(data);
  return {};
}

Result<RestoreStageResult> catalog_restore_stage(Call& call,
                                                 const contract::backup_commands::CatalogRestoreStageArgs& args) {
  const std::string path = args.backup_path.str();
  cat::TaskGuard guard;
  if (!guard.taken()) return Error(std::string(cat::kTaskBusy));
  AppHandle& app = call.app();
  // May be null when no policy is registered; stage_restore is given the pointer either way.
  const auto* policy = call.try_state<platform::PathPolicy>();
  return blocking("restore", true, [&app, path, policy]() -> Result<RestoreStageResult> {
    return stage_restore(app, TRY(app_data_dir()), path, policy);
  });
}

Result<AutoBackupRunResult> auto_backup_run(Call& call, const contract::backup_commands::AutoBackupRunArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const bool force = args.force;
  const VolumeLayer& volumes = volumes_of(call);
  cat::TaskGuard guard;
  if (!guard.taken()) {
    // Being busy is an ordinary answer here and not an error, unlike in the manual commands:
    // nothing ran, nothing was pruned, and the reason is "busy".
    return AutoBackupRunResult{.ran = std::nullopt, .skipped = "busy", .pruned = 0, .dest_dir = std::nullopt};
  }
  AppHandle& app = call.app();
  return blocking("auto backup", true, [&app, pool, &volumes, force]() -> Result<AutoBackupRunResult> {
    return run_auto_backup(app, *pool, volumes, TRY(app_data_dir()), force);
  });
}

Result<AutoBackupStatus> auto_backup_configure_command(Call& call,
                                                       const contract::backup_commands::AutoBackupConfigureArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // A copy, since the arguments are const and the destination may be replaced by its checked form
  // below.
  auto input = args.input;
  // An input without a destination skips the path checks and is passed on with that field still
  // empty.
  if (input.dest_dir) {
    if (!fs::path(*input.dest_dir).is_absolute()) return Error("destination must be an absolute path");
    // The folder is created and written into later: the user must have
    // picked it.
    const auto checked = TRY(platform::check_path(call, "input", *input.dest_dir, platform::PathUse::Folder));
    TRY(platform::check_path(call, "input", checked.str() + "/.tvl-write-check", platform::PathUse::Write));
    // The configuration gets the path that passed the checks, not the text as it came in, so both
    // steps speak of the same folder.
    input.dest_dir = checked.str();
  }
  const VolumeLayer& volumes = volumes_of(call);
  return blocking("configure", true, [pool, &volumes, input]() -> Result<AutoBackupStatus> {
    return auto_backup_configure(*pool, volumes, TRY(app_data_dir()), input);
  });
}

Result<AutoBackupStatus> auto_backup_status_command(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const VolumeLayer& volumes = volumes_of(call);
  return blocking("status", false,
                  [pool, &volumes]() -> Result<AutoBackupStatus> { return auto_backup_status(*pool, volumes); });
}

}  // namespace

// The handlers have internal linkage, so this function is the one entry point of the file for
// other code.
void register_backup_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_BACKUP_COMMANDS); }

}  // namespace tvl::features::backup
