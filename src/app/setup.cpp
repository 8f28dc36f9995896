#include "app/setup.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/face_engine_step.h"
#include "app/interrupted_work.h"
#include "app/startup_tasks.h"
#include "base/context.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/shared_flags.h"
#include "cloud/session.h"
#include "db/pool.h"
#include "db/staged_restore.h"
#include "exif/journal_replay.h"
#include "exif/write_journal.h"
#include "features/browse/browse_cache.h"
#include "features/catalog_sync/commands.h"
#include "features/delivery/job_commands.h"
#include "features/edits/adjust_base.h"
#include "features/search/launch_sweep.h"
#include "features/shell/dir_watch.h"
#include "host/window.h"
#include "platform/atomic_file.h"
#ifdef TVL_HAVE_FACE_ENGINE
#include "features/cloud_teams/team_sync.h"
#include "processing/detect_run/index_headshots.h"
#endif
#include "platform/paths.h"
#include "processing/thumbnails/reference_thumbs.h"
#include "secrets/store.h"
#include "secrets/vault_marker.h"

namespace tvl {
namespace {

constexpr std::string_view kSetupTarget = "tarnsvale_local_lib";

[[noreturn]] void fatal(AppHandle& app, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Started from the launcher, no terminal shows the message: a dialog does.
  host::show_start_error(fmt::format("{} cannot start", kProductName), message);
  app.exit(kFatalStartupStatus);
}

void step(std::string_view name) { logging::info(kSetupTarget, "setup: {}", name); }

Guarded<std::optional<BlockingTask<void>>>& setup_tail() {
  static Guarded<std::optional<BlockingTask<void>>> tail;
  return tail;
}

}  // namespace

void wait_for_setup_tail() {
  std::optional<BlockingTask<void>> tail;
  setup_tail().with_locked([&](std::optional<BlockingTask<void>>& t) { tail.swap(t); });
  if (tail) logging::warn_if_failed(kSetupTarget, tail->join(), "the start-up's last steps");
}

void app_setup(AppHandle& app, StateRegistry& state, const StartupDelays& delays) {
  // 1. Menu: built, installed and given its initial enabled states by the run
  //    routine (menu::install_app_menu) right before this hook runs.

  // 2. Application data folder.
  step("application data folder");
  auto data_dir = paths::roaming_data_dir();
  if (!data_dir) fatal(app, "could not resolve app data dir");
  // The data, state and configuration folders are the user's alone. A
  // failure here shows up in the steps that use the folder.
  paths::ensure_private_dir(*data_dir);
  for (auto dir : {paths::local_data_dir(), paths::config_dir()}) {
    if (dir) paths::ensure_private_dir(*dir);
  }

  // Temporaries that a killed export left in the user's folders; the folders
  // may be slow (a network share), so the blocking pool walks them.
  platform::set_temp_folder_list(*data_dir / "export-folders");
  (void)Runtime::global().spawn_blocking("export temp sweep", [] {
    if (auto n = platform::sweep_remembered_temp_folders(); n > 0)
      logging::info(kSetupTarget, "removed {} temporary file(s) that earlier exports left behind", n);
  });

  // Metadata writes that a crash cut short are finished before anything reads
  // the photos (the bridge serves no page before this hook has run).
  step("write journals");
  exif::journal::set_journal_folder(*data_dir / "write-journals");
  exif::journal::replay_owed();

  // 3. Staged restore of a catalog backup.
  step("staged restore");
  db::apply_staged_restore(*data_dir);

  // 4. Database.
  step("database");
  // A long upgrade of the catalog says how far it has come: in a window of
  // its own before the main window opens, and on the terminal and in the log
  // a line at each tenth.
  std::string shown_step;
  int shown = -1;
  bool progress_window = false;
  auto pool = db::open_pool(*data_dir / db::kDbFileName, [&](const db::MigrationStep& step) {
    const double fraction = step.total > 0 ? static_cast<double>(step.done) / static_cast<double>(step.total) : 1.0;
    host::show_start_progress(fmt::format("{}: upgrading the catalog", kProductName),
                              fmt::format("{}, {} of {} rows", step.what, step.done, step.total), fraction);
    progress_window = true;
    const int tenth = static_cast<int>(fraction * 10);
    if (tenth == shown && step.what == shown_step) return;
    shown = tenth;
    shown_step = step.what;
    const std::string line =
        fmt::format("Upgrading the catalog: {}, {} of {} rows ({}%)", step.what, step.done, step.total, tenth * 10);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    logging::info(kSetupTarget, "{}", line);
  });
  if (progress_window) host::show_start_progress({}, {}, -1);
  if (!pool) fatal(app, db::open_failure_text(pool.error()));

  // 5. Shared state, in this order.
  state.manage(std::move(pool).value());
  state.manage(std::make_shared<VorlinkActive>());
  state.manage(std::make_shared<PendingOpen>());
  state.manage(std::make_shared<commands::adjust::PreviewBase>());

  // Work an earlier process left half done, before any command sees it.
  step("interrupted work");
  recover_interrupted_work(app, db::DbPool::require(state));
  // What earlier sends never heard back about is asked once the passwords
  // can be read; until then the delivery state and the sends to those
  // destinations wait for it.
  auto rename_check = features::delivery::arm_rename_check(db::DbPool::require(state));
  state.manage(rename_check);

  // 6-8. Secrets store, vault marker and the companion server, in that
  //      order, off the window's path: the keyring may hold its first call
  //      behind a prompt (a new keyring's password) for as long as the user
  //      leaves it open, and the window must show first. Commands that need
  //      a secret wait for the store.
  step("secrets store");
  secrets::expect_init();
  auto tail = Runtime::global().spawn_blocking("secrets store", [&app, &state, rename_check, data = *data_dir] {
    auto st = secrets::init_for(state, data);
    if (!st) logging::error(kSetupTarget, "failed to initialize secrets store: {}", st.error().full());
    // 7. Vault marker, told whether a cloud session is stored (only its
    //    presence counts).
    if (st) {
      step("vault marker");
      const bool cloud_session_stored = cloud::load_session().has_value();
      auto* db = state.try_get<db::DbPool>();
      auto phones = commands::vault_reset::companion_server_enabled(*db);
      if (!phones) {
        logging::warn(commands::vault_reset::kTarget, "saved-logins check skipped: {}", phones.error().full());
      } else {
        commands::vault_reset::check_vault_marker(state, cloud_session_stored, *phones);
      }
    }
    // Renames that sends of an earlier process never heard back about: the
    // servers are asked now that the passwords can be read.
    auto* pool = state.try_get<db::DbPool>();
    const bool asking = st && pool != nullptr &&
                        state.tasks().spawn_blocking("unanswered renames", [pool, rename_check](std::stop_token) {
                          features::delivery::resolve_unanswered_renames(*pool, features::delivery::DeliveryNetwork{},
                                                                         rename_check.get());
                        });
    // Nobody asks: nothing is to wait for it.
    if (!asking) rename_check->settle_all();
    // 8. LAN companion server autostart (catalog_sync_enabled exactly "true").
    step("companion server");
    features::catalog_sync::autostart(app, state);
  });
  setup_tail().with_locked([&](std::optional<BlockingTask<void>>& t) { t.emplace(std::move(tail)); });

  // 9. Inference engine, detector-settings reconcile and LocalEngine.
  step("inference engine");
  load_face_engine(state);

  // 10. Background work. Each subsystem fills in its own piece of work when it
  //     exists: launch_sweep (metadata search index), heal_embeddings
  //     (detection and matching), team_sync_attempt (team sync),
  //     backfill_ref_thumbs (reference thumbnails) and browse_cache_reclaim
  //     (folder browsing).
  step("background tasks");
  // Every piece holds `app` and `state`: it belongs to the state's task
  // set, which the state's end stops and waits for.
  TaskSet& tasks = state.tasks();
  StartupWork work;
  // The sweep walks folders and runs ExifTool: the blocking pool, not a
  // runtime worker.
  work.launch_sweep = [&tasks, &state] {
    tasks.spawn_blocking("launch_sweep",
                         [&state](std::stop_token stop) { features::search::launch_sweep(state, stop); });
  };
  if (auto* db = state.try_get<db::DbPool>()) {
    work.browse_cache_reclaim = [&app, db] { commands::browse_thumbs::launch_reclaim(app, *db); };
    commands::browse_thumbs::subscribe_rekey(app, *db, tasks);
    work.backfill_ref_thumbs = [db] {
      const auto [made, failed] = processing::thumbnails::backfill_ref_thumbs(*db);
      if (made + failed > 0) logging::info(kSetupTarget, "reference thumbnails: {} made, {} failed", made, failed);
    };
  }
#ifdef TVL_HAVE_FACE_ENGINE
  work.heal_embeddings = [&app, &state] { ::tvl::processing::index_headshots::heal_embeddings(app, state); };
  work.team_sync_attempt = [&app, &state] { features::cloud_teams::hourly_attempt(app, state); };
#endif
  start_startup_tasks(std::move(work), state, task_set_schedule(tasks), task_set_blocking(tasks), delays);

  // 11. Directory watcher.
  step("directory watcher");
  auto watcher = commands::DirWatchState::create(
      [&app](const Json& payload) { app.emit(contract::events::kDirChanged, payload); });
  if (!watcher) {
    logging::warn(kSetupTarget, "dir watcher install failed: {}", watcher.error().full());
  } else {
    state.manage(std::move(watcher).value());
  }

  step("done");
}

}  // namespace tvl
