#include "features/backup/restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "db/staged_restore.h"
#include "features/backup/backup_files.h"
#include "features/catalog/catalog_internal.h"
#include "platform/read_file.h"

namespace tvl::features::backup {
namespace {

namespace cat = commands::catalog;

constexpr std::array<std::string_view, 3> kStagedFolders = {"thumbnails", "ref_thumbs", "catalog-derivatives"};
constexpr std::array<std::string_view, 4> kPreRestoreBases = {"tarnsvale-local.db", "thumbnails", "ref_thumbs",
                                                              "catalog-derivatives"};

fs::path staged_folder(const fs::path& data_dir, std::string_view name) {
  return data_dir / fmt::format("restore-pending-{}", name);
}

std::uint64_t entry_bytes(const fs::directory_entry& e) {
  std::error_code ec;
  if (e.is_directory(ec) && !e.is_symlink(ec)) return dir_totals(e.path()).bytes;
  const auto n = fs::file_size(e.path(), ec);
  return ec ? 0 : n;
}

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
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<bool> table_exists(db::Connection& c, std::string_view table) {
  auto row = TRY(c.query_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {db::Value(table)}));
  return row.has_value();
}

// The staged copy is outside input until it passes: a sound SQLite file of
// a schema this program knows, whose content hashes can become file names.
Status check_staged_db(db::Connection& c) {
  auto check = TRY(c.query("PRAGMA quick_check"));
  if (check.size() != 1 || check.front().text_at(0) != std::optional<std::string>("ok")) {
    const std::string first = check.empty() ? "no answer" : check.front().text_at(0).value_or("?");
    return Error(fmt::format("the backup's database is damaged (quick_check: {})", first));
  }
  const auto version = TRY(db::user_version(c));
  if (version > db::kSchemaVersion) {
    return Error(
        fmt::format("this backup was made by a newer Tarnsvale (database version {}) — update the app first", version));
  }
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

// A restored companion server would otherwise open its port at the next
// start without the user having asked on this machine.
Status switch_sync_off(db::Connection& c) {
  if (!TRY(table_exists(c, "settings"))) return {};
  auto on = TRY(c.query_row("SELECT 1 FROM settings WHERE key = 'catalog_sync_enabled' AND value = 'true'"));
  if (!on) return {};
  TRY(c.execute("UPDATE settings SET value = 'false' WHERE key = 'catalog_sync_enabled'"));
  TRY(c.execute(
      "INSERT INTO settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {db::Value(kSyncOffNotice)}));
  return {};
}

struct Rewrite {
  const BackupManifest& manifest;
  const fs::path& data_dir;
  bool previews_copied;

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
      if (name.empty() || name == "." || name == "..") continue;
      if (folder != old_dir && slashes(folder) != slashes(old_dir)) continue;
      const std::string fresh = (new_dir / name).string();
      if (fresh == *stored) continue;
      TRY(c.execute("UPDATE subjects SET thumbnail_path = ?2 WHERE id = ?1", {db::Value(*id), db::Value(fresh)}));
    }
    return {};
  }

  Status derivatives(db::Connection& c) {
    if (!previews_copied) return {};
    const std::string old_dir = trim_trailing_separators(manifest.derivatives_dir);
    const std::string new_dir = trim_trailing_separators((data_dir / "catalog-derivatives").string());
    // An exact prefix: LIKE would read "%" and "_" in a folder name as
    // wildcards and ignore letter case.
    TRY(
        c.execute("UPDATE cat_derivatives SET file_path = ?2 || substr(file_path, length(?1) + 1) "
                  "WHERE substr(file_path, 1, length(?1)) = ?1",
                  {db::Value(old_dir + "/"), db::Value(new_dir + "/")}));
    TRY(
        c.execute("UPDATE cat_derivatives SET file_path = ?2 || replace(substr(file_path, length(?1) + 1), '\\', '/') "
                  "WHERE substr(file_path, 1, length(?1)) = ?1",
                  {db::Value(old_dir + "\\"), db::Value(new_dir + "/")}));
    TRY(c.execute("DELETE FROM settings WHERE key = ?1", {db::Value("catalog_derivatives_dir")}));
    return {};
  }
};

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
  // A manifest is a few hundred bytes; the cap keeps a crafted one small.
  auto text = platform::read_whole_file(file, 1 << 20);
  if (!text) return Error(text.error().text()).context("reading manifest");
  auto m = parse_manifest(*text);
  if (!m) return std::move(m).error().context("manifest.json is not readable");
  if (m->format > kManifestFormat) {
    return Error(
        fmt::format("this backup was made by a newer Tarnsvale (format {}) — update the app first", m->format));
  }
  if (m->previews_mirror && !plain_component(*m->previews_mirror)) {
    return Error("manifest.json is not readable: previews_mirror must name a folder beside the backup, not a path");
  }
  return m;
}

Status check_header(const fs::path& db) {
  std::ifstream in(db, std::ios::binary);
  std::array<char, 16> head{};
  if (!in) return Error(os_error_text(errno)).context("reading " + path_text(db));
  in.read(head.data(), head.size());
  if (in.gcount() != 16) return Error("shorter than a database header").context("reading " + path_text(db));
  if (std::memcmp(head.data(), "SQLite format 3\0", 16) != 0) {
    return Error("that file isn't a Tarnsvale backup (not a SQLite database)");
  }
  return {};
}

void remove_journals(const fs::path& db) {
  std::error_code ec;
  fs::remove(db.string() + "-wal", ec);
  fs::remove(db.string() + "-shm", ec);
}

struct Stager {
  AppHandle& app;
  const fs::path& data_dir;
  const fs::path& backup_dir;
  const std::optional<BackupManifest>& manifest;
  const fs::path& source_db;
  RestoreStageResult r;

  Result<RestoreStageResult> run() {
    const fs::path staged = data_dir / db::kStagedDbName;
    r.staged_db = path_text(staged);
    std::error_code ec;
    if (!fs::copy_file(source_db, staged, fs::copy_options::overwrite_existing, ec) || ec) {
      return Error(os_error_text(ec)).context("staging " + path_text(source_db));
    }
    sync_file(staged);
    {
      auto conn = db::Connection::open(staged, db::OpenMode::ReadWrite);
      if (!conn) return std::move(conn).error().context("opening staged db");
      TRY(check_staged_db(*conn));
      TRY(switch_sync_off(*conn));
    }
    remove_journals(staged);
    if (!manifest) return r;
    r.had_manifest = true;
    r.source_app_version = manifest->app_version;

    std::optional<fs::path> previews;
    if (manifest->include_previews) {
      fs::path candidate;
      if (!manifest->previews_mirror) {
        candidate = backup_dir / "catalog-derivatives";
      } else if (backup_dir.has_parent_path() && backup_dir.parent_path() != backup_dir) {
        candidate = backup_dir.parent_path() / *manifest->previews_mirror;
      }
      if (!candidate.empty() && fs::is_directory(candidate, ec)) previews = candidate;
    }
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
    if (previews) {
      const auto copy = TRY(copy_tree(app, *previews, staged_folder(data_dir, "catalog-derivatives"), "restore", true));
      r.preview_files = copy.files;
      if (copy.cancelled) {
        r.cancelled = true;
        return r;
      }
    }

    {
      auto conn = db::Connection::open(staged, db::OpenMode::ReadWrite);
      if (!conn) return std::move(conn).error().context("opening staged db");
      TRY(conn->exec_batch("PRAGMA journal_mode = DELETE"));
      Rewrite rewrite{*manifest, data_dir, previews.has_value()};
      TRY(with_transaction(*conn, [&]() -> Status {
        TRY(rewrite.subjects(*conn));
        return rewrite.derivatives(*conn);
      }));
    }
    remove_journals(staged);
    return r;
  }
};

}  // namespace

bool is_pre_restore_name(std::string_view name) {
  for (auto base : kPreRestoreBases) {
    const std::string prefix = std::string(base) + ".pre-restore-";
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    if (base == kPreRestoreBases[0] && (rest.ends_with("-wal") || rest.ends_with("-shm"))) {
      rest.remove_suffix(4);
    }
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  }
  return false;
}

Json backup_info(const fs::path& data_dir) {
  const fs::path live = data_dir / db::kDbFileName;
  const auto db_bytes = size_of(live).value_or(0) + size_of(live.string() + "-wal").value_or(0);
  const auto thumbs = dir_totals(data_dir / "thumbnails");
  const auto refs = dir_totals(data_dir / "ref_thumbs");
  std::vector<std::string> names;
  std::uint64_t pre_bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (!is_pre_restore_name(name)) continue;
    pre_bytes += entry_bytes(*it);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::error_code sec;
  const auto staged = fs::symlink_status(data_dir / db::kStagedDbName, sec);
  Json j = Json::object();
  j["data_dir"] = path_text(data_dir);
  j["db_bytes"] = static_cast<std::int64_t>(db_bytes);
  j["headshot_files"] = thumbs.files + refs.files;
  j["headshot_bytes"] = static_cast<std::int64_t>(thumbs.bytes + refs.bytes);
  j["restore_staged"] = !sec && fs::exists(staged) && !fs::is_directory(staged) && !fs::is_symlink(staged);
  j["pre_restore_entries"] = names;
  j["pre_restore_bytes"] = static_cast<std::int64_t>(pre_bytes);
  return j;
}

Result<std::int64_t> discard_pre_restore(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return Error(os_error_text(ec));
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (is_pre_restore_name(path_text(it->path().filename()))) entries.push_back(*it);
  }
  std::int64_t freed = 0;
  for (const auto& e : entries) {
    const auto bytes = entry_bytes(e);
    std::error_code rec;
    fs::remove_all(e.path(), rec);
    if (rec) return Error("removing " + path_text(e.path()));
    freed += static_cast<std::int64_t>(bytes);
  }
  return freed;
}

void discard_staged_restore(const fs::path& data_dir) {
  const fs::path staged = data_dir / db::kStagedDbName;
  std::error_code ec;
  fs::remove(staged, ec);
  remove_journals(staged);
  for (auto name : kStagedFolders) fs::remove_all(staged_folder(data_dir, name), ec);
}

Json to_json(const RestoreStageResult& r) {
  Json j = Json::object();
  j["staged_db"] = r.staged_db;
  j["headshot_files"] = r.headshot_files;
  j["preview_files"] = r.preview_files;
  j["had_manifest"] = r.had_manifest;
  j["source_app_version"] = r.source_app_version ? Json(*r.source_app_version) : Json(nullptr);
  j["cancelled"] = r.cancelled;
  return j;
}

Result<RestoreStageResult> stage_restore(AppHandle& app, const fs::path& data_dir, const fs::path& backup_path) {
  if (is_within(backup_path, data_dir) && is_within(data_dir, backup_path)) {
    return Error("that's Tarnsvale's own data folder, not a backup");
  }
  std::optional<BackupManifest> manifest;
  fs::path source_db;
  std::error_code ec;
  if (fs::is_directory(backup_path, ec)) {
    manifest = TRY(read_manifest(backup_path));
    source_db = backup_path / db::kDbFileName;
  } else {
    const auto st = fs::status(backup_path, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return Error("backup not found: " + path_text(backup_path));
    source_db = backup_path;
  }
  const auto st = fs::status(source_db, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return Error(fmt::format("backup is missing {}", db::kDbFileName));
  }
  TRY(check_header(source_db));

  discard_staged_restore(data_dir);
  cat::emit_progress(app, "restore", 0, 0, "");
  Stager stager{app, data_dir, backup_path, manifest, source_db, {}};
  auto result = stager.run();
  if (!result || result->cancelled) discard_staged_restore(data_dir);
  if (result && result->cancelled) cat::emit_progress(app, "restore", 0, 0, "");
  return result;
}

}  // namespace tvl::features::backup
