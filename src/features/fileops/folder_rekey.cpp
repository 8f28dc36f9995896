/*
 * Rewrites stored path text from an old folder key to a new one, covering table columns, catalog
 * instances, folder-keyed settings and delivery breadcrumbs. rekey_folder trims both paths into
 * keys, refuses nested pairs and runs rekey_in inside a single write transaction, so a failing
 * step leaves the records as they were. Each key becomes a KeyRange whose bounds drive both the
 * SQL conditions and the in-memory checks, and the two must keep agreeing. rekey_folder_and_log
 * wraps this with logging and a second attempt. The one piece of shared state is the fault hook,
 * which is kept behind a lock.
 */
#include "features/fileops/folder_rekey.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/guarded.h"
#include "base/json.h"
#include "base/logging.h"
#include "db/settings.h"

namespace tvl::features::fileops {

// Table and column names are pasted into the SQL as text, so entries must stay compile-time
// constants. The flag decides whether rows already under the new folder are deleted first. It is
// false where a row is more than a record of that one path: clearing ftp_destinations by
// watch_folder, for instance, would delete the whole destination. A table listed under several
// columns is updated once per column.
const std::vector<FolderKeyedColumn> kFolderKeyedColumns = {
    {"photo_ratings", "file_path", true},
    {"photo_focus", "file_path", true},
    {"photo_index", "file_path", true},
    {"photo_crops", "file_path", true},
    {"photo_adjustments", "file_path", true},
    {"photo_iptc_tags", "file_path", true},
    {"ingest_ledger", "dest_path", true},
    {"photo_memo_transcripts", "memo_path", true},
    {"job_photos", "file_path", false},
    {"jobs", "source_folder", false},
    {"folder_roster_bindings", "folder_path", true},
    {"folder_template_defaults", "folder_path", true},
    {"photo_index_roots", "root_path", true},
    {"ftp_destinations", "local_copy_dir", false},
    {"ftp_destinations", "watch_folder", false},
    {"ftp_destinations", "watermark_image_path", false},
    {"watermark_presets", "image_path", false},
    {"ftp_sends", "local_copy_dir", false},
};

// rekey_setting skips a value that is not a JSON object, so a setting of another shape gains
// nothing from being listed here.
const std::vector<settings::JsonKey> kFolderKeyedSettings = {
    settings::keys::kIptcFolderTemplates, settings::keys::kIptcFolderBrantle, settings::keys::kVorlinkFolderSelections,
    settings::keys::kIngestFolderSeq};

namespace {

// Shared by the whole process and read before the statements of a re-key, which may run on any
// thread, hence the lock.
Guarded<RekeyFaultHook> g_hook;

// The bounds use the byte that follows each separator: "0" comes right after "/" and "]" right
// after "\". For key "/p/Game1" the slash range holds "/p/Game1/a.jpg", while "/p/Game10/a.jpg"
// sorts after the upper bound "/p/Game10" and stays out. params() must list the five texts in the
// order in which match() numbers them.
struct KeyRange {
  std::string key, slash_lo, slash_hi, backslash_lo, backslash_hi;
  // One-based position of the first character after the key, as SQL substr counts it.
  std::int64_t substr_from = 1;
  db::Params params() const { return {key, slash_lo, slash_hi, backslash_lo, backslash_hi}; }
  bool covers(const std::string& text) const {
    return text == key || (text >= slash_lo && text < slash_hi) || (text >= backslash_lo && text < backslash_hi);
  }
};

// Counts the bytes that are not UTF-8 continuation bytes. SQLite's substr counts characters in
// text, so a byte length would cut too far into a path with accents.
std::int64_t code_points(std::string_view text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// For "/p/Été" the key has 8 bytes but 6 characters, so substr_from is 7.
KeyRange range_of(const std::string& key) {
  return {key, key + "/", key + "0", key + "\\", key + "]", code_points(key) + 1};
}

// Takes five consecutive parameters starting at ?n, so a caller binds its own values first and
// passes the next free number.
std::string match(std::string_view column, int n) {
  return fmt::format("({} = ?{} OR ({} >= ?{} AND {} < ?{}) OR ({} >= ?{} AND {} < ?{}))", column, n, column, n + 1,
                     column, n + 2, column, n + 3, column, n + 4);
}

// An unset hook never fails a statement. The text handed over is the SQL itself, or the plain word
// "settings" for a settings write.
Status injected(std::string_view sql) {
  if (g_hook.with_locked([&](const RekeyFaultHook& hook) { return hook && hook(sql); })) {
    return Error(fmt::format("injected failure: {}", sql));
  }
  return {};
}

// The hook is asked before the statement executes, so an injected failure stands for a statement
// that changed nothing.
Result<std::int64_t> run(db::Connection& c, const std::string& sql, const db::Params& params) {
  TRY(injected(sql));
  return c.execute(sql, params);
}

// Tells whether JSON text might spell the needle differently from its raw bytes: quotes,
// backslashes, control characters, and U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F.
// Answering true too often only costs extra parsing, whereas a wrong false would make carried_sent
// pass over delivered files.
bool needs_json_escape(std::string_view needle) {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const auto u = static_cast<unsigned char>(needle[i]);
    if (u == '"' || u == '\\' || u < 0x20 || u == 0x7F) return true;
    if (u == 0xC2 && i + 1 < needle.size()) {
      const auto d = static_cast<unsigned char>(needle[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// The sent files under the folder and the breadcrumbs that end in it.
Result<std::set<std::string>> carried_sent(db::Connection& c, const KeyRange& old_range) {
  // A set, because one file may appear in several sends and also in an earlier breadcrumb, yet
  // needs a single new breadcrumb.
  std::set<std::string> out;
  // Only the last component is searched for: "/p/Game1" gives "Game1". It holds no separator, so
  // the way a separator is written in the JSON cannot hide a match.
  const auto cut = old_range.key.find_last_of("/\\");
  const std::string needle = cut == std::string::npos ? old_range.key : old_range.key.substr(cut + 1);
  const bool filter = !needs_json_escape(needle);
  // A running send's outcomes are rows of their own until it settles.
  const std::string select =
      "SELECT outcomes_json FROM ftp_sends WHERE success_count > 0 UNION ALL SELECT '[' || outcome_json || ']' FROM "
      "ftp_send_outcomes";
  TRY(injected(select));
  auto stmt = TRY(c.prepare(select));
  while (TRY(stmt.step())) {
    const auto text = stmt.row().text_at(0);
    // A cheap substring test that spares parsing most unrelated rows. It may let a sibling such as
    // Game10 through, which the exact check on the parsed path then drops.
    if (!text || (filter && text->find(needle) == std::string::npos)) continue;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_array()) continue;
    std::vector<std::string> found;
    bool readable = true;
    for (const auto& item : *parsed) {
      auto src = item.is_object() ? item.find("source_path") : item.end();
      auto ok = item.is_object() ? item.find("ok") : item.end();
      // One malformed item discards the paths of the whole row, including those already collected
      // from it, but the scan goes on with the next row.
      if (!item.is_object() || src == item.end() || ok == item.end() || !src->is_string() || !ok->is_boolean()) {
        readable = false;
        break;
      }
      const auto path = src->get<std::string>();
      // The length test comes first because it makes the index at the key's size valid. Requiring
      // a separator there keeps out "/p/Game10/a.jpg" when the key is "/p/Game1".
      if (ok->get<bool>() && path.size() > old_range.key.size() && path.starts_with(old_range.key) &&
          (path[old_range.key.size()] == '/' || path[old_range.key.size()] == '\\')) {
        found.push_back(path);
      }
    }
    if (readable) out.insert(found.begin(), found.end());
  }
  // Files that reached this folder by an earlier move are known here only by the new_path of that
  // breadcrumb. Picking them up extends the chain from the path they were sent under.
  const std::string crumbs = "SELECT DISTINCT new_path FROM path_renames WHERE new_path >= ?1 AND new_path < ?2";
  for (const auto& [lo, hi] :
       {std::pair{old_range.slash_lo, old_range.slash_hi}, std::pair{old_range.backslash_lo, old_range.backslash_hi}}) {
    TRY(injected(crumbs));
    for (const auto& row : TRY(c.query(crumbs, {lo, hi}))) {
      if (auto p = row.text_at(0)) out.insert(*p);
    }
  }
  return out;
}

// The new key followed by what remains of `text` after the old key.
std::string carried(const std::string& text, const KeyRange& old_range, const std::string& new_key) {
  // Does in memory what the SQL substr does in the updates. With old key "/p/Game1" substr_from is
  // 9, so eight characters are skipped and "/p/Game1/a.jpg" becomes the new key plus "/a.jpg".
  // Text equal to the old key yields the new key alone.
  std::int64_t skip = old_range.substr_from - 1;
  std::size_t i = 0;
  while (i < text.size() && skip > 0) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return new_key + text.substr(i);
}

// Rewrites the folder keys of one settings object; none when unchanged.
std::optional<std::string> rekey_setting(const std::string& value, const KeyRange& old_range,
                                         const KeyRange& new_range) {
  auto parsed = parse_json(value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  bool any = false;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) any = any || old_range.covers(it.key());
  // Without an entry to move the setting is left untouched, including entries already stored under
  // the destination.
  if (!any) return std::nullopt;
  Json out = Json::object();
  // Entries already at the destination give way to the moved ones.
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    // A key is tested against the old range first. The two ranges cannot overlap, because
    // rekey_folder refuses nested folders.
    if (old_range.covers(it.key())) {
      out[carried(it.key(), old_range, new_range.key)] = it.value();
    } else if (!new_range.covers(it.key())) {
      out[it.key()] = it.value();
    }
  }
  return dump_json(out);
}

// Catalog instances are keyed by volume and relative path.
Result<std::uint64_t> rekey_catalog(db::Connection& c, const std::string& old_key, const std::string& new_key) {
  std::uint64_t moved = 0;
  const std::string volumes = "SELECT id, mount_path FROM cat_volumes WHERE mount_path IS NOT NULL";
  TRY(injected(volumes));
  for (const auto& row : TRY(c.query(volumes))) {
    const auto mount = row.text_at(1).value_or("");
    auto rel = [&](const std::string& path) -> std::optional<std::string> {
      // A root mount ends in the separator itself, so just the leading slash is dropped. For other
      // mounts the slash must follow the mount text: on "/Volumes/Card" the folder
      // "/Volumes/Card/Game1" becomes "Game1", while the mount point itself has no relative path.
      if (mount == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
      if (path.size() > mount.size() && path.starts_with(mount) && path[mount.size()] == '/') {
        return path.substr(mount.size() + 1);
      }
      return std::nullopt;
    };
    const auto old_rel = rel(old_key);
    const auto new_rel = rel(new_key);
    // Both folders must lie on this volume, since the update changes the relative path and never
    // volume_id.
    if (!old_rel || !new_rel) continue;
    const auto old_range = range_of(*old_rel);
    const auto new_range = range_of(*new_rel);
    db::Params clear = {*row.int_at(0)};
    for (auto& v : new_range.params()) clear.push_back(v);
    // Has to run before the update; afterwards the same condition would delete the rows just
    // moved.
    TRY(run(c, "DELETE FROM cat_file_instances WHERE volume_id = ?1 AND " + match("rel_path", 2), clear));
    // Binding order: ?1 new key, ?2 cut position, ?3 volume, then ?4 to ?8 for the old range.
    db::Params update = {new_range.key, old_range.substr_from, *row.int_at(0)};
    for (auto& v : old_range.params()) update.push_back(v);
    moved += static_cast<std::uint64_t>(
        TRY(run(c,
                "UPDATE cat_file_instances SET rel_path = ?1 || substr(rel_path, ?2) WHERE volume_id = ?3 AND " +
                    match("rel_path", 4),
                update)));
  }
  return moved;
}

// The outcome texts of past sends are not rewritten and keep the old paths; the breadcrumbs
// inserted here link them to the new ones. The other steps rewrite the stored path in place. Each
// TRY leaves on the first error, and the caller's uncommitted transaction then discards the
// earlier steps.
Result<FolderRekeyReport> rekey_in(db::Connection& c, const KeyRange& old_range, const KeyRange& new_range) {
  FolderRekeyReport report;
  const auto sent = TRY(carried_sent(c, old_range));
  std::vector<std::pair<std::string, std::string>> crumbs;
  for (const auto& p : sent) crumbs.emplace_back(p, carried(p, old_range, new_range.key));
  std::sort(crumbs.begin(), crumbs.end());
  const std::string insert = "INSERT INTO path_renames (old_path, new_path) VALUES (?1, ?2)";
  for (const auto& [from, to] : crumbs) {
    TRY(run(c, insert, {from, to}));
    report.breadcrumbs++;
  }
  for (const auto& col : kFolderKeyedColumns) {
    if (col.clear_destination_first) {
      // Runs even if no row is about to move in, so stale records of the destination do not attach
      // themselves to the arriving folder.
      TRY(run(c, fmt::format("DELETE FROM {} WHERE {}", col.table, match(col.column, 1)), new_range.params()));
    }
    db::Params params = {new_range.key, old_range.substr_from};
    for (auto& v : old_range.params()) params.push_back(v);
    const auto changed = TRY(run(c,
                                 fmt::format("UPDATE {} SET {} = ?1 || substr({}, ?2) WHERE {}", col.table, col.column,
                                             col.column, match(col.column, 3)),
                                 params));
    if (changed > 0) report.updated.emplace_back(fmt::format("{}.{}", col.table, col.column), changed);
  }
  if (auto n = TRY(rekey_catalog(c, old_range.key, new_range.key)); n > 0) {
    report.updated.emplace_back("cat_file_instances.rel_path", n);
  }
  for (auto key : kFolderKeyedSettings) {
    const auto value = TRY(settings::stored_text(c, key));
    if (!value) continue;
    auto next = rekey_setting(*value, old_range, new_range);
    if (!next) continue;
    // The settings write does not pass through run(), so the hook is asked here explicitly.
    TRY(injected("settings"));
    TRY(settings::set_text(c, key, *next));
    // Counts one per rewritten setting, however many of its folder entries changed.
    report.updated.emplace_back(fmt::format("settings.{}", key.key), 1);
  }
  return report;
}

}  // namespace

std::string FolderRekeyReport::text() const {
  if (updated.empty() && breadcrumbs == 0) return "nothing was keyed under it";
  std::string out;
  for (const auto& [name, count] : updated) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", name, count);
  }
  return out + fmt::format("; sent-history breadcrumbs {}", breadcrumbs);
}

// "/p/Game1//" becomes "/p/Game1". Both "/" and "C:\" are refused, as trimming leaves an empty
// text and "C:"; a key like that would cover a whole volume.
Result<std::string> folder_key(std::string_view path) {
  std::string key(path);
  while (!key.empty() && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  if (key.empty() || (key.size() == 2 && key[1] == ':')) {
    return Error(fmt::format("refusing to re-key a root or empty folder: {}", path));
  }
  return key;
}

void set_rekey_fault_hook(RekeyFaultHook hook) {
  g_hook.with_locked([&](RekeyFaultHook& h) { h = std::move(hook); });
}

Result<FolderRekeyReport> rekey_folder(db::DbPool& pool, const std::string& old_path, const std::string& new_path) {
  const auto old_key = TRY(folder_key(old_path));
  const auto new_key = TRY(folder_key(new_path));
  // Compared after trimming, so paths that differ only in trailing separators succeed with an
  // empty report.
  if (old_key == new_key) return FolderRekeyReport{};
  auto nested = [](const std::string& a, const std::string& b) {
    return a.size() > b.size() && a.starts_with(b) && (a[b.size()] == '/' || a[b.size()] == '\\');
  };
  // Nesting would destroy data: moving "/a" to "/a/b" first clears the rows under "/a/b", which
  // are among those to be carried. In the other direction, clearing "/a" would delete the rows of
  // "/a/b" itself.
  if (nested(new_key, old_key) || nested(old_key, new_key)) {
    return Error(fmt::format("refusing to re-key nested folders: {} -> {}", old_key, new_key));
  }
  return pool.write([&](db::Connection& c) -> Result<FolderRekeyReport> {
    auto tx = TRY(c.begin(db::TxMode::Deferred));
    auto report = TRY(rekey_in(c, range_of(old_key), range_of(new_key)));
    TRY(tx.commit());
    return report;
  });
}

// A second run can start from the same state because a failed one commits nothing. Refusals such
// as nested folders are retried as well and simply fail again.
Status rekey_folder_and_log(db::DbPool& pool, const std::string& old_path, const std::string& new_path) {
  auto report = rekey_folder(pool, old_path, new_path);
  if (!report) {
    logging::warn(kProcessingTarget, "folder move: data keyed under {} did not follow to {}: {}; retrying", old_path,
                  new_path, report.error().full());
    report = rekey_folder(pool, old_path, new_path);
  }
  if (!report) {
    logging::warn(kProcessingTarget, "folder move: data keyed under {} did not follow to {}: {}", old_path, new_path,
                  report.error().full());
    return Error(report.error());
  }
  logging::info(kProcessingTarget, "folder move {} -> {}: {}", old_path, new_path, report->text());
  return {};
}

}  // namespace tvl::features::fileops
