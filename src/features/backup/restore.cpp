/*
 * Prepares a restore beside the live data, for the swap at the next start. stage_restore checks
 * the chosen folder or database file, clears what an earlier attempt staged and runs a Stager.
 * That copies the database into the data folder, checks and cleans the copy, copies the picture
 * folders, and last rewrites the paths stored in the copy to fit this machine. On an error or a
 * cancel all that was staged is deleted again. The remaining functions measure the data folder and
 * find and delete entries with pre-restore names.
 */
#include "features/backup/restore.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/text.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/staged_restore.h"
#include "db/staged_restore_check.h"
#include "features/backup/backup_copy.h"
#include "features/backup/backup_files.h"
#include "features/backup/backup_sets.h"
#include "features/backup/restored_paths.h"
#include "features/catalog/catalog_internal.h"
#include "platform/atomic_file.h"
#include "platform/open_file.h"
#include "platform/private_paths.h"
#include "platform/read_file.h"

namespace tvl::features::backup {
namespace {

namespace cat = commands::catalog;

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::catalog";

// discard_staged_restore deletes by this list, so a folder staged under a name missing here would
// outlive a cancelled restore.
constexpr std::array<std::string_view, 3> kStagedFolders = {"thumbnails", "ref_thumbs", "catalog-derivatives"};
// The database must stay first: is_pre_restore_name allows the journal suffixes for that entry
// alone.
constexpr std::array<std::string_view, 4> kPreRestoreBases = {"tarnsvale-local.db", "thumbnails", "ref_thumbs",
                                                              "catalog-derivatives"};

fs::path staged_folder(const fs::path& data_dir, std::string_view name) {
  return data_dir / fmt::format("restore-pending-{}", name);
}

// A link to a directory isn't walked, so what it points to doesn't count. A size that can't be
// read counts as 0.
std::uint64_t entry_bytes(const fs::directory_entry& e) {
  std::error_code ec;
  if (e.is_directory(ec) && !e.is_symlink(ec)) return dir_totals(e.path()).bytes;
  const auto n = fs::file_size(e.path(), ec);
  return ec ? 0 : n;
}

// Takes off either kind of separator, as a manifest's paths may use both. A path of nothing but
// separators becomes empty.
std::string trim_trailing_separators(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// One plain folder name: no separator, no NUL, not "." or "..".
bool plain_component(std::string_view name) {
  // The length 3 keeps the NUL in the set of refused characters; without it the literal would end
  // at the backslash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The callers take a missing table as nothing to do, so a backup whose schema lacks it still
// restores.
Result<bool> table_exists(db::Connection& c, std::string_view table) {
  auto row = TRY(c.query_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {db::Value(table)}));
  return row.has_value();
}

// The staged copy is outside input until it passes: a sound SQLite file of
// a schema this program knows, whose content hashes can become file names.
Status check_staged_db(db::Connection& c) {
  // A sound file answers with the single row "ok"; anything else is a list of problems, of which
  // the first is shown. It comes before the queries that rely on the tables.
  auto check = TRY(c.query("PRAGMA quick_check"));
  if (check.size() != 1 || check.front().text_at(0) != std::optional<std::string>("ok")) {
    const std::string first = check.empty() ? "no answer" : check.front().text_at(0).value_or("?");
    return Error(fmt::format("the backup's database is damaged (quick_check: {})", first));
  }
  const auto version = TRY(db::user_version(c));
  // Only a higher version is refused at this point; an equal or lower one goes on to the schema
  // check.
  if (version > db::kSchemaVersion) {
    return Error(
        fmt::format("this backup was made by a newer Tarnsvale (database version {}) — update the app first", version));
  }
  TRY(db::check_restored_schema(c));
  // A hash must be null or 64 lower-case hex digits. The GLOB matches a value with any other
  // character in it, capital A to F included, and the length test catches short and empty ones.
  if (TRY(table_exists(c, "cat_assets"))) {
    auto bad = TRY(
        c.query_row("SELECT count(*) FROM cat_assets WHERE content_hash IS NOT NULL AND (length(content_hash) != 64 OR "
                    "content_hash GLOB '*[^0-9a-f]*')"));
    if (bad && bad->int_at(0).value_or(0) > 0) {
      return Error(fmt::format("the backup's catalog holds {} malformed content hashes — not a Tarnsvale backup",
                               bad->int_at(0).value_or(0)));
    }
  }
  return {};
}

// The backup's records of renames its sends never heard back about: acted
// on at the next start, they would have the program ask about, rename and
// delete files on a server in the names they give, with the password stored
// here. A backup is outside input, so they go; the files of those sends show
// as not sent, and the next send delivers them.
Result<std::uint64_t> drop_rename_records(db::Connection& c) {
  if (!TRY(table_exists(c, "ftp_send_renames"))) return 0;
  return static_cast<std::uint64_t>(TRY(c.execute("DELETE FROM ftp_send_renames")));
}

// A restored companion server would otherwise open its port at the next
// start without the user having asked on this machine.
Status switch_sync_off(db::Connection& c) {
  if (!TRY(table_exists(c, "settings"))) return {};
  auto on = TRY(c.query_row("SELECT 1 FROM settings WHERE key = 'catalog_sync_enabled' AND value = 'true'"));
  // Without sync switched on nothing is written, so the notice appears only when the restore
  // really changed the setting.
  if (!on) return {};
  TRY(c.execute("UPDATE settings SET value = 'false' WHERE key = 'catalog_sync_enabled'"));
  // The backup may already hold this key from an earlier restore, so the insert overwrites it
  // instead of failing.
  TRY(c.execute(
      "INSERT INTO settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {db::Value(kSyncOffNotice)}));
  return {};
}

// Points the staged rows at this machine's folders. It holds references to the manifest and the
// data folder, so it must not outlive them. Preview rows are moved only when the previews were
// copied too.
struct Rewrite {
  const BackupManifest& manifest;
  const fs::path& data_dir;
  bool previews_copied;

  // Moves headshot paths by folder and file name. With the old folder "/old/thumbnails" and the
  // data folder "/new", "/old/thumbnails/7.jpg" becomes "/new/thumbnails/7.jpg".
  Status subjects(db::Connection& c) {
    const std::string old_dir = trim_trailing_separators(manifest.thumbnails_dir);
    const fs::path new_dir = data_dir / "thumbnails";
    auto rows = TRY(
        c.query("SELECT id, thumbnail_path FROM subjects WHERE thumbnail_path IS NOT NULL AND thumbnail_path != ''"));
    for (const auto& row : rows) {
      const auto id = row.int_at(0);
      const auto stored = row.text_at(1);
      if (!id || !stored) continue;
      const auto cut = stored->find_last_of("/\\");
      const std::string folder = cut == std::string::npos ? "" : trim_trailing_separators(stored->substr(0, cut));
      const std::string name = cut == std::string::npos ? *stored : stored->substr(cut + 1);
      // Joined to the new folder, these names would stand for the folder itself or its parent, not
      // for a picture.
      if (name.empty() || name == "." || name == "..") continue;
      // A picture kept elsewhere isn't in the backup's folder, so its row stays as it is. The
      // second comparison lets paths match that differ only in their separators. A bare name has
      // an empty folder and is passed over unless the manifest's folder is empty too.
      if (folder != old_dir && slashes(folder) != slashes(old_dir)) continue;
      const std::string fresh = (new_dir / name).string();
      // A restore into the same place finds the paths already right and writes nothing.
      if (fresh == *stored) continue;
      TRY(c.execute("UPDATE subjects SET thumbnail_path = ?2 WHERE id = ?1", {db::Value(*id), db::Value(fresh)}));
    }
    return {};
  }

  Status derivatives(db::Connection& c) {
    // Without copied previews the rows keep their paths, and clear_outside_store decides which may
    // stay.
    if (!previews_copied) return {};
    const std::string old_dir = trim_trailing_separators(manifest.derivatives_dir);
    const std::string new_dir = trim_trailing_separators((data_dir / "catalog-derivatives").string());
    // An exact prefix: LIKE would read "%" and "_" in a folder name as
    // wildcards and ignore letter case.
    TRY(
        c.execute("UPDATE cat_derivatives SET file_path = ?2 || substr(file_path, length(?1) + 1) "
                  "WHERE substr(file_path, 1, length(?1)) = ?1",
                  {db::Value(old_dir + "/"), db::Value(new_dir + "/")}));
    // The same for paths with backslashes: with the old folder "D:\x", "D:\x\ab\1.jpg" becomes the
    // new folder plus "/ab/1.jpg". SQLite counts characters from 1, hence the + 1 to start just
    // after the prefix.
    TRY(
        c.execute("UPDATE cat_derivatives SET file_path = ?2 || replace(substr(file_path, length(?1) + 1), '\\', '/') "
                  "WHERE substr(file_path, 1, length(?1)) = ?1",
                  {db::Value(old_dir + "\\"), db::Value(new_dir + "/")}));
    // The copied previews go to the default folder, so a setting that names another would send the
    // catalog to the wrong place.
    TRY(c.execute("DELETE FROM settings WHERE key = ?1", {db::Value("catalog_derivatives_dir")}));
    return {};
  }
};

// Runs the body as one unit: its error rolls everything back and is the one returned, even if the
// rollback fails as well. Immediate mode takes the write lock at the start, not at the first
// write.
Status with_transaction(db::Connection& c, const std::function<Status()>& body) {
  auto tx = TRY(c.begin(db::TxMode::Immediate));
  if (auto r = body(); !r) {
    (void)tx.rollback();
    return r;
  }
  return tx.commit();
}

Result<BackupManifest> read_manifest(const fs::path& folder) {
  const fs::path file = folder / kManifestName;
  std::error_code ec;
  const auto st = fs::status(file, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return Error("that folder isn't a Tarnsvale backup — pick the Tarnsvale-Backup-… folder itself");
  }
  // A manifest lists every file; the cap keeps a crafted one in bounds.
  auto text = platform::read_whole_file(file, kManifestCap);
  if (!text) return Error(text.error().text()).context("reading manifest");
  auto m = parse_manifest(*text);
  if (!m) return std::move(m).error().context("manifest.json is not readable");
  // A lower format passes; a higher one may carry meanings this reader doesn't know.
  if (m->format > kManifestFormat) {
    return Error(
        fmt::format("this backup was made by a newer Tarnsvale (format {}) — update the app first", m->format));
  }
  // Stager::run joins this name to the backup's parent folder, where "../x" or an absolute path
  // would lead somewhere else.
  if (m->previews_mirror && !plain_component(*m->previews_mirror)) {
    return Error("manifest.json is not readable: previews_mirror must name a folder beside the backup, not a path");
  }
  return m;
}

// Opened without following a link or waiting: a FIFO or a device under the
// database's name is refused at once.
Status check_header(const fs::path& db) {
  const std::string what = "reading " + path_text(db);
  auto fd = platform::open_regular_file(db);
  if (!fd) return Error(fd.error().message()).context(what);
  std::array<char, 16> head{};
  std::size_t got = 0;
  // A read may give fewer bytes than asked for or be interrupted by a signal, so it goes on until
  // it has 16 bytes or the file ends.
  while (got < head.size()) {
    const ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(os_error_text(errno)).context(what);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != head.size()) return Error("shorter than a database header").context(what);
  // The signature is 15 characters and a NUL, which is why the literal spells the NUL out and 16
  // bytes are compared.
  if (std::memcmp(head.data(), "SQLite format 3\0", 16) != 0) {
    return Error("that file isn't a Tarnsvale backup (not a SQLite database)");
  }
  return {};
}

// Also the answer when the manifest doesn't list the database, or lists a path that can't be
// placed inside its folder. The promise in the text holds because stage_restore deletes the staged
// files on every error.
Error damaged(const std::string& rel) {
  return Error(
      fmt::format("the backup's file {} doesn't match its manifest (size or SHA-256) — the backup is damaged, "
                  "nothing was restored",
                  rel));
}

// Copies a file the manifest lists and holds it to the manifest's word.
Status copy_listed(const fs::path& from, const fs::path& to, const ManifestFile& listed) {
  // Only a file that isn't there at all gets this message. A link with a missing target still
  // counts as there and goes on to copy_whole, which reports its own error.
  if (!stamp_of(from)) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec))) {
      return Error(
          fmt::format("the backup is missing {}, which its manifest lists — nothing was restored", listed.path));
    }
  }
  auto copied = copy_whole(from, to);
  if (!copied) return std::move(copied).error();
  // The digest comes from the copy itself, so a mismatch shows only after the target is written.
  // The caller has to overwrite or delete that target.
  if (copied->bytes != listed.digest.bytes || copied->sha256 != listed.digest.sha256) return damaged(listed.path);
  return {};
}

// The store the restored catalog will use: the staged previews, or the
// folder its setting names when that is a folder of the user's own.
fs::path restored_store(db::Connection& c, const fs::path& data_dir, bool previews_copied, bool& setting_dropped) {
  const fs::path fallback = data_dir / "catalog-derivatives";
  setting_dropped = false;
  if (previews_copied) return fallback;
  auto row = c.query_row("SELECT value FROM settings WHERE key = 'catalog_derivatives_dir'");
  // A failed query, such as one on a missing settings table, counts as no setting.
  if (!row || !*row) return fallback;
  const std::string value = (*row)->text_at(0).value_or("");
  if (text::trim_ascii_space(value).empty()) return fallback;
  const fs::path p(value);
  // The path must already be in its normal form: "/a/../b" is refused because it normalizes to
  // "/b". It must also lie outside the data folder, where the program keeps its own files.
  bool sound = p.is_absolute() && p.lexically_normal() == p && !is_within(p, data_dir) && !platform::is_private_path(p);
  // The opposite direction: a store that is a parent of a private folder would take that folder in
  // as well.
  for (const auto& own : platform::private_folders()) {
    if (is_within(own, p)) sound = false;
  }
  if (sound) return p;
  // Tells the caller to delete the setting. An absent or blank one needs no deleting, so the
  // returns above leave this false.
  setting_dropped = true;
  return fallback;
}

// Derivative rows may name only files inside the store: anything else is a
// path the catalog would read and serve (to a paired phone too). Such rows
// are cleared, not refused: previews are made again from the photos.
Result<std::uint64_t> clear_outside_store(db::Connection& c, const fs::path& data_dir, bool previews_copied) {
  if (!TRY(table_exists(c, "cat_derivatives"))) return 0;
  bool dropped = false;
  const fs::path store = restored_store(c, data_dir, previews_copied, dropped);
  if (dropped) TRY(c.execute("DELETE FROM settings WHERE key = 'catalog_derivatives_dir'"));
  // The closing slash matters: without it the store "/p/store" would also match "/p/store2/1.jpg".
  const std::string prefix = trim_trailing_separators(store.string()) + "/";
  std::uint64_t cleared = 0;
  auto rows = TRY(c.query("SELECT id, file_path FROM cat_derivatives"));
  for (const auto& row : rows) {
    const auto id = row.int_at(0);
    // A null path reads as empty, fails the prefix test and is cleared with the others.
    const std::string path = row.text_at(1).value_or("");
    if (!id) continue;
    // The prefix alone would accept "/p/store/../x", so inside has to accept the remainder as
    // well.
    if (path.starts_with(prefix) && inside(store, std::string_view(path).substr(prefix.size()))) continue;
    TRY(c.execute("DELETE FROM cat_derivatives WHERE id = ?1", {db::Value(*id)}));
    ++cleared;
  }
  return cleared;
}

// SQLite finds a journal by the database's name, so a leftover one could be applied to a file it
// doesn't belong to. Call it only with the connection closed, as run does by ending the
// connection's block first. Missing files are no error.
void remove_journals(const fs::path& db) {
  std::error_code ec;
  fs::remove(db.string() + "-wal", ec);
  fs::remove(db.string() + "-shm", ec);
}

// One staging run, living within stage_restore, whose variables it refers to. Its result r fills
// up as the steps go, and the copy methods mark a cancel in it. It doesn't clean up after itself:
// the caller deletes what was staged when the run fails or is cancelled.
struct Stager {
  AppHandle& app;
  const fs::path& data_dir;
  const fs::path& backup_dir;
  const std::optional<BackupManifest>& manifest;
  const fs::path& source_db;
  const platform::PathPolicy* paths;
  RestoreStageResult r;

  Result<RestoreStageResult> run() {
    const fs::path staged = data_dir / db::kStagedDbName;
    r.staged_db = path_text(staged);
    const auto copied = copy_whole(source_db, staged);
    if (!copied) return Error(copied.error().full()).context("staging " + path_text(source_db));
    platform::sync_folder(data_dir);
    // The digest must be compared before the copy is opened for writing, since the clean-up below
    // changes its bytes. Without a file list there is nothing to compare, and the database has
    // only the checks of check_staged_db to pass.
    if (manifest && manifest->files) {
      const auto* listed = find_listed(*manifest->files, db::kDbFileName);
      if (!listed) return damaged(std::string(db::kDbFileName));
      if (copied->bytes != listed->digest.bytes || copied->sha256 != listed->digest.sha256) {
        return damaged(listed->path);
      }
    }
    {
      auto conn = db::Connection::open(staged, db::OpenMode::ReadWrite);
      if (!conn) return std::move(conn).error().context("opening staged db");
      TRY(check_staged_db(*conn));
      // Written only once the schema check has passed: no trigger of the
      // backup can see these writes.
      TRY(switch_sync_off(*conn));
      // A TRY in this body returns from the lambda, not from run, so with_transaction sees the
      // error and undoes both clean-ups together.
      TRY(with_transaction(*conn, [&]() -> Status {
        r.paths_cleared = TRY(clear_unchosen_paths(*conn, paths));
        r.renames_dropped = TRY(drop_rename_records(*conn));
        return {};
      }));
    }
    for (const auto& sentence : r.paths_cleared) logging::warn(kTarget, "restore: {}", sentence);
    if (r.renames_dropped > 0)
      logging::warn(kTarget, "restore: dropped {} unanswered rename record(s) of the backup's sends",
                    r.renames_dropped);
    remove_journals(staged);
    // A bare database file brings no picture folders and no record of the old ones, so its staging
    // ends here.
    if (!manifest) return r;
    r.had_manifest = true;
    r.source_app_version = manifest->app_version;

    std::optional<fs::path> previews;
    std::error_code ec;
    if (manifest->include_previews) {
      fs::path candidate;
      // For the backup "/bk/B", previews lie in "/bk/B/catalog-derivatives", or in "/bk/M" when
      // the manifest names the mirror "M".
      if (!manifest->previews_mirror) {
        candidate = backup_dir / "catalog-derivatives";
      } else if (backup_dir.has_parent_path() && backup_dir.parent_path() != backup_dir) {
        candidate = backup_dir.parent_path() / *manifest->previews_mirror;
      }
      if (!candidate.empty() && is_real_dir(candidate)) previews = candidate;
      // Missing previews stop the restore only when the manifest lists some. Otherwise it goes on
      // without them, and the rewrite below is told that none were copied.
      if (manifest->mirror_files && !previews && !manifest->mirror_files->empty()) {
        return Error(
            fmt::format("the backup's previews folder {} is missing — nothing was restored", path_text(candidate)));
      }
    }
    if (manifest->files) {
      // True means cancelled, already marked in r; an error leaves through TRY.
      if (TRY(copy_listed_tree())) return r;
    } else {
      // Without a list, the folders are copied whole with no digests to hold them to, and one the
      // backup lacks is passed over.
      for (std::string_view name : {std::string_view("thumbnails"), std::string_view("ref_thumbs")}) {
        const fs::path from = backup_dir / name;
        if (!fs::is_directory(from, ec)) continue;
        const auto copy = TRY(copy_tree(app, from, staged_folder(data_dir, name), "restore", true));
        r.headshot_files += copy.files;
        if (copy.cancelled) {
          r.cancelled = true;
          return r;
        }
      }
    }
    if (previews) {
      if (manifest->mirror_files) {
        if (TRY(copy_listed_mirror(*previews))) return r;
      } else {
        const auto copy =
            TRY(copy_tree(app, *previews, staged_folder(data_dir, "catalog-derivatives"), "restore", true));
        r.preview_files = copy.files;
        if (copy.cancelled) {
          r.cancelled = true;
          return r;
        }
      }
    }

    {
      // Opened a second time only now, because the rewrite depends on whether previews were found
      // and copied.
      auto conn = db::Connection::open(staged, db::OpenMode::ReadWrite);
      if (!conn) return std::move(conn).error().context("opening staged db");
      // Moves a write-ahead log's content into the main file and leaves a single file to swap in.
      // SQLite can't leave WAL mode inside a transaction, so this comes before one begins.
      TRY(conn->exec_batch("PRAGMA journal_mode = DELETE"));
      Rewrite rewrite{*manifest, data_dir, previews.has_value()};
      TRY(with_transaction(*conn, [&]() -> Status {
        TRY(rewrite.subjects(*conn));
        TRY(rewrite.derivatives(*conn));
        // Must follow the rewrite: before it, the rows of copied previews still name the old
        // machine's folder and would be cleared.
        r.derivative_rows_cleared = TRY(clear_outside_store(*conn, data_dir, previews.has_value()));
        return {};
      }));
    }
    if (r.derivative_rows_cleared > 0) {
      logging::warn(kTarget, "restore: cleared {} preview rows whose files lay outside the preview store",
                    r.derivative_rows_cleared);
    }
    remove_journals(staged);
    // The start-up swap trusts what it finds staged.
    FolderSyncs data;
    // The picture folders were synced as they were copied; this does the same for the rewritten
    // database and its folder entry before success is reported.
    data.add(data_dir);
    data.add_file(staged);
    TRY(data.sync_all(data_dir));
    return r;
  }

  // The pointer leads into the given list and is valid only as long as that list. A path listed
  // twice gives its first row; null means not listed.
  static const ManifestFile* find_listed(const std::vector<ManifestFile>& files, std::string_view path) {
    for (const auto& f : files) {
      if (f.path == path) return &f;
    }
    return nullptr;
  }

  // Copies `files` (from `from_root`) into `to_root`, checking each against
  // its digest; true when cancelled.
  Result<bool> copy_checked(const std::vector<const ManifestFile*>& files, const fs::path& from_root,
                            const std::function<std::optional<fs::path>(const std::string&)>& target,
                            std::uint64_t& count, bool set_aside_sources) {
    const std::uint64_t n = files.size();
    FolderSyncs folders;
    cat::emit_progress(app, "restore", 0, n, "");
    for (std::uint64_t i = 0; i < n; ++i) {
      if (cancelled_at(app, "restore", i, n, true)) {
        r.cancelled = true;
        return true;
      }
      const ManifestFile& f = *files[i];
      const auto from = inside(from_root, f.path);
      const auto to = target(f.path);
      // A listed path that can't be placed under its source or target root is treated as damage,
      // before anything is read or written for it.
      if (!from || !to) return damaged(f.path);
      if (auto copied = copy_listed(*from, *to, f); !copied) {
        // A later backup may have replaced the file and set this version
        // aside under its digest.
        const fs::path aside = from_root / replaced_name(f.digest.sha256);
        // The set-aside version must match the same digest, so it can't bring in other content. If
        // that fails too, the first error is returned, as it concerns the file under its listed
        // name.
        if (!set_aside_sources || !stamp_of(aside) || !copy_listed(aside, *to, f)) return std::move(copied).error();
      }
      folders.add(to->parent_path());
      folders.add_file(*to);
      ++count;
    }
    // Synced once for all files, not after each one. A cancelled run returns earlier without it,
    // since its files are deleted anyway.
    TRY(folders.sync_all(data_dir));
    cat::emit_progress(app, "restore", n, n, "");
    return false;
  }

  Result<bool> copy_listed_tree() {
    std::vector<const ManifestFile*> files;
    for (const auto& f : *manifest->files) {
      // The list covers the whole backup folder. The database, which is staged already, and other
      // entries are left out.
      if (f.path.starts_with("thumbnails/") || f.path.starts_with("ref_thumbs/")) files.push_back(&f);
    }
    // Made up front, so a backup that lists no headshots still stages empty folders rather than
    // none.
    for (std::string_view name : {std::string_view("thumbnails"), std::string_view("ref_thumbs")}) {
      std::error_code ec;
      fs::create_directories(staged_folder(data_dir, name), ec);
      if (ec) return fs_error(ec).context("creating " + path_text(staged_folder(data_dir, name)));
    }
    return copy_checked(
        files, backup_dir,
        [&](const std::string& rel) -> std::optional<fs::path> {
          // "thumbnails/7.jpg" splits at 10 into the folder "thumbnails", staged as
          // "restore-pending-thumbnails", and the name "7.jpg". The filter above guarantees the
          // slash.
          const auto slash = rel.find('/');
          return inside(staged_folder(data_dir, rel.substr(0, slash)), rel.substr(slash + 1));
        },
        r.headshot_files, false);
  }

  // Mirror paths are relative to the mirror itself, so they go under one staged folder without
  // splitting. Here replaced files may be found set aside, hence the true at the end.
  Result<bool> copy_listed_mirror(const fs::path& mirror) {
    std::vector<const ManifestFile*> files;
    for (const auto& f : *manifest->mirror_files) files.push_back(&f);
    const fs::path target = staged_folder(data_dir, "catalog-derivatives");
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fs_error(ec).context("creating " + path_text(target));
    return copy_checked(
        files, mirror, [&](const std::string& rel) { return inside(target, rel); }, r.preview_files, true);
  }
};

}  // namespace

// discard_pre_restore deletes whatever this accepts, so the match is strict: after the prefix only
// digits may follow. "thumbnails.pre-restore-17" passes; "thumbnails.pre-restore-" and
// "thumbnails.pre-restore-17x" don't.
bool is_pre_restore_name(std::string_view name) {
  for (auto base : kPreRestoreBases) {
    const std::string prefix = std::string(base) + ".pre-restore-";
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    // Both suffixes are four characters long. "tarnsvale-local.db.pre-restore-17-wal" is reduced
    // to "17" and passes; the same ending on a folder's name is refused.
    if (base == kPreRestoreBases[0] && (rest.ends_with("-wal") || rest.ends_with("-shm"))) {
      rest.remove_suffix(4);
    }
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  }
  return false;
}

BackupInfo backup_info(const fs::path& data_dir, db::DbPool* pool) {
  const fs::path live = data_dir / db::kDbFileName;
  // The pages in use are what a backup's snapshot holds: the file's free
  // pages and its journal would make the screen's figure disagree with the
  // backup's own.
  std::optional<std::int64_t> in_use;
  // With 1000 pages of 4096 bytes and 200 of them free, the figure is 800 * 4096 = 3276800 bytes.
  if (pool != nullptr) {
    auto bytes = pool->read([](db::Connection& c) -> Result<std::int64_t> {
      auto row =
          TRY(c.query_row("SELECT (p.page_count - f.freelist_count) * s.page_size FROM pragma_page_count() p, "
                          "pragma_freelist_count() f, pragma_page_size() s"));
      return row ? row->int_at(0).value_or(0) : 0;
    });
    if (bytes.ok()) in_use = *bytes;
  }
  // Without a pool, or when the read fails, the file and its write-ahead log are measured instead,
  // and a missing one counts as 0.
  const auto db_bytes = in_use ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, *in_use))
                               : size_of(live).value_or(0) + size_of(live.string() + "-wal").value_or(0);
  const auto thumbs = dir_totals(data_dir / "thumbnails");
  const auto refs = dir_totals(data_dir / "ref_thumbs");
  std::vector<std::string> names;
  std::uint64_t pre_bytes = 0;
  std::error_code ec;
  // A folder that can't be read ends the loop and shortens the list; it doesn't fail the call.
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (!is_pre_restore_name(name)) continue;
    pre_bytes += entry_bytes(*it);
    names.push_back(name);
  }
  // A directory is read in no particular order, so the names are sorted to come out the same each
  // time.
  std::sort(names.begin(), names.end());
  std::error_code sec;
  // Looks at the entry itself, so a link under the staged name doesn't count as a staged restore.
  const auto staged = fs::symlink_status(data_dir / db::kStagedDbName, sec);
  return BackupInfo{
      .data_dir = path_text(data_dir),
      .db_bytes = static_cast<std::int64_t>(db_bytes),
      .headshot_files = thumbs.files + refs.files,
      .headshot_bytes = static_cast<std::int64_t>(thumbs.bytes + refs.bytes),
      .restore_staged = !sec && fs::exists(staged) && !fs::is_directory(staged) && !fs::is_symlink(staged),
      .pre_restore_entries = std::move(names),
      .pre_restore_bytes = static_cast<std::int64_t>(pre_bytes),
  };
}

Result<std::int64_t> discard_pre_restore(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return Error(os_error_text(ec));
  // Gathered first and deleted afterwards, because an iterator need not cope with entries
  // vanishing while it runs.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (is_pre_restore_name(path_text(it->path().filename()))) entries.push_back(*it);
  }
  std::int64_t freed = 0;
  for (const auto& e : entries) {
    // Measured before the removal, while there is still something to measure, and added to the
    // total only once the entry is gone.
    const auto bytes = entry_bytes(e);
    std::error_code rec;
    fs::remove_all(e.path(), rec);
    // The first entry that can't be removed ends the call; those before it stay deleted.
    if (rec) return Error("removing " + path_text(e.path()));
    freed += static_cast<std::int64_t>(bytes);
  }
  return freed;
}

// Ignores errors, so it may be called with nothing staged. The database goes first: it is what
// backup_info reports as a staged restore.
void discard_staged_restore(const fs::path& data_dir) {
  const fs::path staged = data_dir / db::kStagedDbName;
  std::error_code ec;
  fs::remove(staged, ec);
  remove_journals(staged);
  for (auto name : kStagedFolders) fs::remove_all(staged_folder(data_dir, name), ec);
}

Result<RestoreStageResult> stage_restore(AppHandle& app, const fs::path& data_dir, const fs::path& backup_path,
                                         const platform::PathPolicy* paths) {
  // Each lying within the other means they are the same folder. A backup kept in a folder below
  // the data folder is still accepted.
  if (is_within(backup_path, data_dir) && is_within(data_dir, backup_path)) {
    return Error("that's Tarnsvale's own data folder, not a backup");
  }
  std::optional<BackupManifest> manifest;
  fs::path source_db;
  std::error_code ec;
  // A folder must have a readable manifest; a file is taken as a bare database, and the manifest
  // stays empty.
  if (fs::is_directory(backup_path, ec)) {
    manifest = TRY(read_manifest(backup_path));
    source_db = backup_path / db::kDbFileName;
  } else {
    const auto st = fs::status(backup_path, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return Error("backup not found: " + path_text(backup_path));
    source_db = backup_path;
  }
  // Needed for a chosen folder, whose manifest may be there without the database.
  const auto st = fs::status(source_db, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return Error(fmt::format("backup is missing {}", db::kDbFileName));
  }
  TRY(check_header(source_db));

  // Whatever was staged before is gone from here on. The checks above come first, so a wrong
  // choice leaves an earlier staged restore in place.
  discard_staged_restore(data_dir);
  cat::emit_progress(app, "restore", 0, 0, "");
  Stager stager{app, data_dir, backup_path, manifest, source_db, paths, {}};
  auto result = stager.run();
  // A cancel comes back as a successful result with its flag set, so both cases have to be tested.
  if (!result || result->cancelled) discard_staged_restore(data_dir);
  if (result && result->cancelled) cat::emit_progress(app, "restore", 0, 0, "");
  return result;
}

}  // namespace tvl::features::backup
