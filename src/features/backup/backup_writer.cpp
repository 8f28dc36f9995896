#include "features/backup/backup_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "base/context.h"
#include "base/os_error.h"
#include "db/connection.h"
#include "db/settings.h"
#include "features/backup/backup_files.h"
#include "features/backup/backup_sets.h"
#include "platform/atomic_file.h"

namespace tvl::features::backup {
namespace {

struct Stamps {
  std::string folder;
  std::string created_at;
};

Result<Stamps> backup_stamps(db::DbPool& pool) {
  auto row = TRY(pool.read([](db::Connection& c) {
    return c.query_row("SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
  }));
  if (!row) return Error("no time from the database");
  return Stamps{row->text_at(0).value_or(""), row->text_at(1).value_or("")};
}

// The snapshot is written into a new private temporary sibling (VACUUM INTO
// takes an empty file) and put in place: it is 0600 like the live database,
// and never seen half-written under its name. The run's flush makes it
// durable.
Result<FileDigest> snapshot_into(db::DbPool& pool, const fs::path& snapshot, const fs::path& dest) {
  auto temp = platform::AtomicFile::create(snapshot, 0600, platform::Durability::Unsynced);
  if (!temp) return std::move(temp).error().context("VACUUM INTO snapshot");
  auto vacuum = pool.write([&](db::Connection& c) -> Status {
    // VACUUM INTO flushes its output as the live database is set to; the
    // run's one flush covers the snapshot, so the engine's own flushes of
    // it (four on the drive, each a wait on a busy disk) are left out. The
    // live database's setting is back before the lock is released.
    const auto level = TRY(c.query_row("PRAGMA main.synchronous"));
    const std::int64_t was = level ? level->int_at(0).value_or(1) : 1;
    TRY(c.exec_batch("PRAGMA main.synchronous = OFF"));
    // The path is bound, never spliced into the statement.
    auto done = c.execute("VACUUM INTO ?1", {db::Value(temp->path().string())});
    Status back = c.exec_batch(fmt::format("PRAGMA main.synchronous = {}", was));
    if (!done) return std::move(done).error();
    return back;
  });
  if (!vacuum) {
    // The snapshot is the only file written there: a full disk is the
    // backup drive, not the one holding the data folder.
    if (vacuum.error().message().find(db::kDiskFullText) != std::string::npos) {
      return Error(drive_full_text(dest)).context("VACUUM INTO snapshot");
    }
    return std::move(vacuum).error().context("VACUUM INTO snapshot");
  }
  TRY(temp->commit(platform::Replace::No).context("VACUUM INTO snapshot"));
  return digest_file(snapshot);
}

struct Body {
  AppHandle& app;
  db::DbPool& pool;
  const fs::path& data_dir;
  const fs::path& dest;
  const fs::path& store;
  const std::optional<MirrorPlan>& plan;
  const std::optional<PreviousBackup>& previous;
  const Stamps& stamps;
  const fs::path& folder;

  Result<BackupResult> run() {
    BackupResult r;
    FolderSyncs folders;
    folders.add(folder);
    folders.add(dest);
    const fs::path snapshot = folder / db::kDbFileName;
    const FileDigest db_digest = TRY(snapshot_into(pool, snapshot, dest));
    folders.add_file(snapshot);
    r.db_bytes = static_cast<std::int64_t>(db_digest.bytes);

    const PreviousBackup* prev = previous ? &*previous : nullptr;
    const auto thumbs = TRY(back_up_tree(app, data_dir / "thumbnails", folder, "thumbnails", prev, folders));
    const auto refs = TRY(back_up_tree(app, data_dir / "ref_thumbs", folder, "ref_thumbs", prev, folders));
    r.headshot_files = thumbs.files + refs.files;
    r.headshot_bytes = static_cast<std::int64_t>(thumbs.bytes + refs.bytes);

    bool previews_complete = false;
    std::uint64_t manifest_previews = 0;
    std::vector<ManifestFile> mirror_files;
    if (plan) {
      auto sync = TRY(sync_previews_mirror(app, store, dest / kPreviewsMirror, *plan, prev, folders));
      r.preview_files = sync.copied;
      r.preview_bytes = static_cast<std::int64_t>(sync.bytes);
      r.preview_skipped = sync.skipped;
      r.preview_removed = sync.removed;
      r.cancelled = sync.cancelled;
      previews_complete = !sync.cancelled;
      manifest_previews = sync.copied + sync.skipped;
      mirror_files = std::move(sync.listed);
    }

    BackupManifest m;
    m.app_version = std::string(kVersion);
    m.created_at = stamps.created_at;
    m.platform = "linux";
    m.data_dir = path_text(data_dir);
    m.thumbnails_dir = path_text(data_dir / "thumbnails");
    m.ref_thumbs_dir = path_text(data_dir / "ref_thumbs");
    m.derivatives_dir = path_text(store);
    m.include_previews = previews_complete;
    if (previews_complete) m.previews_mirror = std::string(kPreviewsMirror);
    m.db_bytes = r.db_bytes;
    m.thumbnail_files = thumbs.files;
    m.ref_thumb_files = refs.files;
    m.preview_files = plan ? manifest_previews : 0;
    std::vector<ManifestFile> files{{std::string(db::kDbFileName), db_digest}};
    files.insert(files.end(), thumbs.listed.begin(), thumbs.listed.end());
    files.insert(files.end(), refs.listed.begin(), refs.listed.end());
    m.files = std::move(files);
    if (previews_complete) m.mirror_files = std::move(mirror_files);

    // Everything the manifest vouches for is on the disk before it says so.
    TRY(folders.sync_all(dest));
    if (auto w = platform::write_file_atomic(folder / kManifestName, write_manifest(m)); !w) {
      return std::move(w).error().context("writing manifest");
    }
    remember_backup(folder, *m.files, m.mirror_files);
    r.dir = path_text(folder);
    r.db_file = path_text(snapshot);
    return r;
  }
};

}  // namespace

std::uint64_t database_bytes(const fs::path& data_dir) {
  const fs::path live = data_dir / db::kDbFileName;
  return size_of(live).value_or(0) + size_of(live.string() + "-wal").value_or(0);
}

Result<BackupResult> write_backup(AppHandle& app, db::DbPool& pool, const fs::path& data_dir, const fs::path& dest,
                                  bool include_previews) {
  if (!dest.is_absolute()) return Error("destination must be an absolute path");
  // The place checks come before anything is created there.
  if (is_within(dest, data_dir)) return Error("pick a folder outside Tarnsvale's own data folder");
  const fs::path store = TRY(db::catalog_derivatives_dir(pool));
  // Backups written into the store would be mirrored into themselves, and
  // a store inside the destination would take the backups into the store.
  if (is_within(dest, store))
    return Error("pick a folder outside the preview store — backups inside it would grow with every run");
  if (is_within(store, dest)) {
    return Error(
        fmt::format("the preview store ({}) lies inside that folder — pick a folder outside it", path_text(store)));
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fs_error(ec).context("creating " + path_text(dest));
  if (include_previews && !is_real_dir(store)) {
    return Error(fmt::format("preview store not reachable at {} — connect its drive or back up without previews",
                             path_text(store)));
  }
  const Stamps stamps = TRY(backup_stamps(pool));

  // The snapshot can be as large as the database with its journal; the
  // previews count with the copies they need.
  const auto block = block_of(dest);
  std::uint64_t need = footprint(database_bytes(data_dir), block);
  for (const char* name : {"thumbnails", "ref_thumbs"}) {
    for (auto size : file_sizes(data_dir / name)) need += footprint(size, block);
  }
  std::optional<MirrorPlan> plan;
  if (include_previews) {
    plan = plan_mirror(store, dest / kPreviewsMirror);
    for (const auto& rel : plan->to_copy) need += footprint(size_of(store / rel).value_or(0), block);
    TRY(ensure_space(dest, need, fmt::format("the database, headshots and {} preview files", plan->to_copy.size())));
  } else {
    TRY(ensure_space(dest, need, "the database and headshots"));
  }

  const fs::path folder = dest / (std::string(kBackupPrefix) + stamps.folder);
  if (fs::exists(fs::symlink_status(folder, ec)) || (ec && ec != std::errc::no_such_file_or_directory)) {
    return Error("backup folder already exists: " + path_text(folder));
  }
  const auto previous = latest_complete_backup(dest);
  if (!fs::create_directory(folder, ec) || ec) {
    return ec ? fs_error(ec) : Error("backup folder already exists: " + path_text(folder));
  }

  Body body{app, pool, data_dir, dest, store, plan, previous, stamps, folder};
  auto result = body.run();
  if (!result) {
    // A folder that got its manifest is a complete backup and stays.
    std::error_code mec;
    if (!fs::is_regular_file(fs::symlink_status(folder / kManifestName, mec))) fs::remove_all(folder, mec);
  }
  return result;
}

}  // namespace tvl::features::backup
