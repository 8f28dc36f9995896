/*
 * Reads and writes the catalog's tables in SQLite: volumes, assets, their file instances,
 * derivatives and indexed roots. An asset lives through its instances: a removal by scope first
 * collects the hashes of assets with no instance outside the scope, then marks those that lose one
 * but keep another, deletes, and at last drops the assets left with none. Changes to metadata
 * texts, instances or the set of assets are followed by flush_search_index on the same connection.
 * prune_instances and compact_search_index open their own transactions; the other functions run in
 * whatever the caller has open.
 */
#include "features/catalog/catalog_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "db/catalog_search.h"
#include "db/catalog_totals.h"

namespace tvl::db::catalog {
namespace {

// NULL becomes "" here and 0 in integer(); fields that stay optional are read with text_at or
// int_at directly, which keeps the difference.
std::string text(const Row& r, std::size_t i) { return r.text_at(i).value_or(""); }
std::int64_t integer(const Row& r, std::size_t i) { return r.int_at(i).value_or(0); }

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads by position, so the columns must come in the order in which asset_by_hash selects them,
// from id at 0 to updated_at at 10.
CatalogAsset asset_from(const Row& r) {
  CatalogAsset a;
  a.id = integer(r, 0);
  a.content_hash = text(r, 1);
  a.capture_at = r.int_at(2);
  a.width = r.int_at(3);
  a.height = r.int_at(4);
  a.rating = integer(r, 5);
  a.color_label = r.text_at(6);
  a.keywords = r.text_at(7);
  a.people = r.text_at(8);
  a.created_at = text(r, 9);
  a.updated_at = text(r, 10);
  return a;
}

// The order fixes ?1 to ?13 in the three metadata updates; a field moved here must move in their
// SQL as well. The callers append their own values from ?14 on.
Params meta_params(const MetaColumns& m) {
  return {m.people,   m.keywords, m.caption, m.headline, m.title,           m.city,       m.state,
          m.location, m.creator,  m.event,   m.category, m.supp_categories, m.personality};
}

// A scope is a condition on instances under the alias `i`.
struct Scope {
  // Pasted into several statements, so it must use the alias i and hold values only as numbered
  // parameters; the numbers let one set of params serve when the text appears twice, as in
  // touch_losing.
  std::string sql;
  Params params;
};

// An empty folder means the files directly at the top of the volume, not the whole volume: "a.jpg"
// is in, "2024/a.jpg" is not. Otherwise everything below the folder is in; the "/" before % keeps
// "2024b/x.jpg" out of "2024".
Scope folder_scope(std::int64_t volume_id, std::string_view folder) {
  if (folder.empty()) return {"i.volume_id = ?1 AND i.rel_path NOT LIKE '%/%'", {volume_id}};
  return {"i.volume_id = ?1 AND i.rel_path LIKE ?2 ESCAPE '\\'", {volume_id, escape_like(folder) + "/%"}};
}

// Hashes of the assets that keep no instance outside the scope.
Result<std::vector<std::string>> hashes_leaving(Connection& conn, const Scope& scope) {
  // Must run before the instances are deleted, since the answer comes from rows that go away. An
  // asset with one instance in scope and one outside is not listed; one with no instance at all
  // is, which matches what delete_orphans will delete.
  auto rows =
      TRY(conn.query("SELECT a.content_hash FROM cat_assets a WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i "
                     "WHERE i.asset_id = a.id AND NOT (" +
                         scope.sql + "))",
                     scope.params));
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(text(r, 0));
  return out;
}

// Marks assets that lose an instance but keep another; those losing all are left out, as
// delete_orphans removes them. It also has to run before the delete: afterwards no instance in
// scope is left to find them by.
Status touch_losing(Connection& conn, const Scope& scope) {
  TRY(conn.execute(
      "UPDATE cat_assets SET updated_at = CURRENT_TIMESTAMP WHERE EXISTS (SELECT 1 FROM cat_file_instances i "
      "WHERE i.asset_id = cat_assets.id AND (" +
          scope.sql + ")) AND EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = cat_assets.id AND NOT (" +
          scope.sql + "))",
      scope.params));
  return {};
}

Result<std::int64_t> delete_orphans(Connection& conn) {
  return conn.execute(
      "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = cat_assets.id)");
}

}  // namespace

// "a_b%" becomes "a\_b\%", so both signs match only themselves. SQL that uses the result must say
// ESCAPE '\', since LIKE in SQLite has no escape character by default.
std::string escape_like(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Takes 64 lower-case hex digits, the length of a 32-byte digest; capitals are refused, so one
// hash has one spelling.
bool is_content_hash(std::string_view t) {
  if (t.size() != 64) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::vector<CatalogVolume>> list_volumes(Connection& conn) {
  auto rows = TRY(
      conn.query("SELECT id, volume_uuid, label, mount_path, total_bytes, last_seen_at, created_at FROM cat_volumes "
                 "ORDER BY label"));
  std::vector<CatalogVolume> out;
  for (const auto& r : rows) {
    CatalogVolume v;
    v.id = integer(r, 0);
    v.volume_uuid = text(r, 1);
    v.label = text(r, 2);
    v.mount_path = r.text_at(3);
    v.total_bytes = r.int_at(4);
    v.last_seen_at = r.text_at(5);
    v.created_at = text(r, 6);
    // Worked out from the disk at each call and not stored; last_seen_at plays no part.
    v.is_online = v.mount_path && !v.mount_path->empty() && exists_following_links(*v.mount_path);
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::optional<CatalogAsset>> asset_by_hash(Connection& conn, std::string_view hash) {
  auto row = TRY(conn.query_row(
      "SELECT id, content_hash, capture_at, width, height, rating, color_label, keywords, people, created_at, "
      "updated_at FROM cat_assets WHERE content_hash = ?1",
      {hash}));
  if (!row) return std::optional<CatalogAsset>{};
  return std::optional<CatalogAsset>(asset_from(*row));
}

Result<std::vector<CatalogFileInstance>> file_instances_of_asset(Connection& conn, std::int64_t asset_id) {
  auto rows = TRY(
      conn.query("SELECT id, asset_id, volume_id, rel_path, filename, bytes, role, verified_at FROM cat_file_instances "
                 "WHERE asset_id = ?1 ORDER BY role",
                 {asset_id}));
  std::vector<CatalogFileInstance> out;
  for (const auto& r : rows) {
    out.push_back(
        {integer(r, 0), integer(r, 1), integer(r, 2), text(r, 3), text(r, 4), integer(r, 5), text(r, 6), r.text_at(7)});
  }
  return out;
}

Result<std::optional<std::string>> derivative_path(Connection& conn, std::int64_t asset_id, std::string_view kind) {
  auto row =
      TRY(conn.query_row("SELECT file_path FROM cat_derivatives WHERE asset_id = ?1 AND kind = ?2", {asset_id, kind}));
  if (!row) return std::optional<std::string>{};
  return row->text_at(0);
}

Result<std::int64_t> upsert_volume(Connection& conn, std::string_view uuid, std::string_view label,
                                   std::string_view mount_path, std::optional<std::int64_t> total_bytes) {
  TRY(conn.execute(
      "INSERT INTO cat_volumes (volume_uuid, label, mount_path, total_bytes, last_seen_at) "
      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP) ON CONFLICT(volume_uuid) DO UPDATE SET label = excluded.label, "
      "mount_path = excluded.mount_path, total_bytes = excluded.total_bytes, last_seen_at = CURRENT_TIMESTAMP",
      {uuid, label, mount_path, total_bytes}));
  // The id is looked up by uuid because last_insert_rowid does not give it when the conflict
  // branch updated an existing row.
  auto row = TRY(conn.query_row("SELECT id FROM cat_volumes WHERE volume_uuid = ?1", {uuid}));
  if (!row) return Error(fmt::format("volume {} was not stored", uuid));
  return integer(*row, 0);
}

Status relink_volume(Connection& conn, std::int64_t id, std::string_view mount_path) {
  TRY(conn.execute("UPDATE cat_volumes SET mount_path = ?1, last_seen_at = CURRENT_TIMESTAMP WHERE id = ?2",
                   {mount_path, id}));
  return {};
}

Result<std::int64_t> insert_asset(Connection& conn, std::string_view hash, std::optional<std::int64_t> capture_at) {
  TRY(conn.execute("INSERT INTO cat_assets (content_hash, capture_at) VALUES (?1, ?2)", {hash, capture_at}));
  // Read before the flush, which could insert rows of its own and change what last_insert_rowid
  // returns.
  const std::int64_t id = conn.last_insert_rowid();
  TRY(flush_search_index(conn));
  return id;
}

// Adds without clearing: where a field is bound as NULL, COALESCE keeps the stored text. With
// "Finish" stored, NULL leaves "Finish", while "" replaces it. updated_at moves even if nothing
// else does.
Status merge_asset_meta(Connection& conn, std::int64_t asset_id, const MetaColumns& meta) {
  Params p = meta_params(meta);
  p.emplace_back(asset_id);
  TRY(
      conn.execute("UPDATE cat_assets SET people = COALESCE(?1, people), keywords = COALESCE(?2, keywords), "
                   "caption = COALESCE(?3, caption), headline = COALESCE(?4, headline), title = COALESCE(?5, title), "
                   "city = COALESCE(?6, city), state = COALESCE(?7, state), location = COALESCE(?8, location), "
                   "creator = COALESCE(?9, creator), event = COALESCE(?10, event), category = COALESCE(?11, category), "
                   "supp_categories = COALESCE(?12, supp_categories), personality = COALESCE(?13, personality), "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?14",
                   p));
  TRY(flush_search_index(conn));
  return {};
}

// Unlike merge_asset_meta, an absent field clears the stored one, so `meta` must come from a
// complete read of the file. An absent meta_mtime is stored as NULL, and refresh_metadata_all then
// treats the file as changed.
Status replace_asset_meta(Connection& conn, std::int64_t asset_id, const MetaColumns& meta,
                          std::optional<std::int64_t> meta_mtime) {
  Params p = meta_params(meta);
  p.emplace_back(meta_mtime);
  p.emplace_back(asset_id);
  TRY(conn.execute(
      "UPDATE cat_assets SET people = ?1, keywords = ?2, caption = ?3, headline = ?4, title = ?5, city = ?6, "
      "state = ?7, location = ?8, creator = ?9, event = ?10, category = ?11, supp_categories = ?12, "
      "personality = ?13, meta_mtime = ?14, updated_at = CURRENT_TIMESTAMP WHERE id = ?15",
      p));
  TRY(flush_search_index(conn));
  return {};
}

// IS NOT compares NULL like a value: NULL against NULL is no change, NULL against "x" is one,
// where <> would give NULL and miss it. If all 13 agree, the WHERE finds no row, updated_at stays
// and the answer is false, as it is for an unknown asset.
Result<bool> update_asset_meta_if_changed(Connection& conn, std::int64_t asset_id, const MetaColumns& meta) {
  Params p = meta_params(meta);
  p.emplace_back(asset_id);
  auto changed = TRY(conn.execute(
      "UPDATE cat_assets SET people = ?1, keywords = ?2, caption = ?3, headline = ?4, title = ?5, city = ?6, "
      "state = ?7, location = ?8, creator = ?9, event = ?10, category = ?11, supp_categories = ?12, "
      "personality = ?13, updated_at = CURRENT_TIMESTAMP WHERE id = ?14 AND (people IS NOT ?1 OR "
      "keywords IS NOT ?2 OR caption IS NOT ?3 OR headline IS NOT ?4 OR title IS NOT ?5 OR city IS NOT ?6 OR "
      "state IS NOT ?7 OR location IS NOT ?8 OR creator IS NOT ?9 OR event IS NOT ?10 OR category IS NOT ?11 OR "
      "supp_categories IS NOT ?12 OR personality IS NOT ?13)",
      p));
  TRY(flush_search_index(conn));
  return changed > 0;
}

Status set_meta_mtime(Connection& conn, std::int64_t asset_id, std::int64_t mtime) {
  TRY(conn.execute("UPDATE cat_assets SET meta_mtime = ?1 WHERE id = ?2", {mtime, asset_id}));
  return {};
}

Status set_content_hash(Connection& conn, std::int64_t asset_id, std::string_view hash) {
  TRY(conn.execute("UPDATE cat_assets SET content_hash = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                   {hash, asset_id}));
  return {};
}

// The key is volume and path: a file indexed again under another asset moves its row to that
// asset, and the old one may be left without instances until delete_orphan_assets runs.
Status upsert_file_instance(Connection& conn, std::int64_t asset_id, std::int64_t volume_id, std::string_view rel_path,
                            std::string_view filename, std::int64_t bytes, std::string_view role) {
  TRY(conn.execute(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(volume_id, rel_path) DO UPDATE SET asset_id = excluded.asset_id, "
      "bytes = excluded.bytes, role = excluded.role, verified_at = CURRENT_TIMESTAMP",
      {asset_id, volume_id, rel_path, filename, bytes, role}));
  TRY(flush_search_index(conn));
  return {};
}

Status upsert_derivative(Connection& conn, std::int64_t asset_id, std::string_view kind, std::string_view file_path,
                         std::int64_t bytes, std::int64_t gen_dim, std::int64_t gen_quality) {
  TRY(conn.execute(
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(asset_id, kind) DO UPDATE SET file_path = excluded.file_path, "
      "bytes = excluded.bytes, gen_dim = excluded.gen_dim, gen_quality = excluded.gen_quality",
      {asset_id, kind, file_path, bytes, gen_dim, gen_quality}));
  return {};
}

Status fill_dimensions(Connection& conn, std::int64_t asset_id, std::int64_t width, std::int64_t height) {
  // COALESCE stands the other way round from merge_asset_meta: the stored size wins and only a
  // NULL side is filled.
  TRY(
      conn.execute("UPDATE cat_assets SET width = COALESCE(width, ?1), height = COALESCE(height, ?2), "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
                   {width, height, asset_id}));
  return {};
}

Status touch_asset(Connection& conn, std::int64_t asset_id) {
  TRY(conn.execute("UPDATE cat_assets SET updated_at = CURRENT_TIMESTAMP WHERE id = ?1", {asset_id}));
  return {};
}

// Both joins are inner, so a file is listed only if its asset has a thumb and a preview recorded.
// One derivative per asset and kind keeps each instance to one row.
Result<std::vector<KnownInstance>> known_instances(Connection& conn, std::int64_t volume_id) {
  auto rows =
      TRY(conn.query("SELECT i.rel_path, i.bytes, t.file_path, p.file_path FROM cat_file_instances i "
                     "JOIN cat_derivatives t ON t.asset_id = i.asset_id AND t.kind = 'thumb' "
                     "JOIN cat_derivatives p ON p.asset_id = i.asset_id AND p.kind = 'preview' WHERE i.volume_id = ?1",
                     {volume_id}));
  std::vector<KnownInstance> out;
  for (const auto& r : rows) out.push_back({text(r, 0), integer(r, 1), text(r, 2), text(r, 3)});
  return out;
}

Result<std::vector<InstanceRef>> volume_instances(Connection& conn, std::int64_t volume_id) {
  auto rows = TRY(conn.query("SELECT id, rel_path FROM cat_file_instances WHERE volume_id = ?1", {volume_id}));
  std::vector<InstanceRef> out;
  for (const auto& r : rows) out.push_back({integer(r, 0), text(r, 1)});
  return out;
}

Result<std::vector<InstanceRef>> instances_under(Connection& conn, std::int64_t volume_id, std::string_view scope) {
  // Here an empty scope means the whole volume, unlike folder_scope, where it means the top level
  // only.
  const std::string pattern = scope.empty() ? std::string("%") : escape_like(scope) + "/%";
  auto rows = TRY(
      conn.query("SELECT id, rel_path FROM cat_file_instances WHERE volume_id = ?1 AND rel_path LIKE ?2 ESCAPE '\\'",
                 {volume_id, pattern}));
  std::vector<InstanceRef> out;
  for (const auto& r : rows) out.push_back({integer(r, 0), text(r, 1)});
  return out;
}

Result<std::int64_t> delete_appledouble_instances(Connection& conn) {
  // The backslash makes the underscore literal: "._a.jpg" goes, ".xa.jpg" stays. Assets left
  // without an instance are not deleted here; delete_orphan_assets takes them.
  const auto n = TRY(conn.execute("DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'"));
  TRY(flush_search_index(conn));
  return n;
}

Result<Removed> delete_orphan_assets(Connection& conn) {
  Removed out;
  // The scope "0" holds no instance, so NOT (0) is true for each and only assets with no instance
  // at all are listed, the same ones the next step deletes.
  out.gone_hashes = TRY(hashes_leaving(conn, {"0", {}}));
  out.assets = TRY(delete_orphans(conn));
  TRY(flush_search_index(conn));
  return out;
}

Result<Removed> prune_instances(Connection& conn, const std::vector<std::int64_t>& ids) {
  Removed out;
  if (ids.empty()) return out;
  auto tx = TRY(conn.begin(TxMode::Immediate));
  // The temp table lives as long as the connection, so the ids of an earlier call are cleared
  // first. A table takes a long list without a parameter for each id in one statement, and OR
  // IGNORE drops repeated ids.
  TRY(conn.exec_batch("CREATE TEMP TABLE IF NOT EXISTS prune_ids (id INTEGER PRIMARY KEY); DELETE FROM prune_ids;"));
  {
    auto insert = TRY(conn.prepare("INSERT OR IGNORE INTO prune_ids (id) VALUES (?1)"));
    for (auto id : ids) {
      TRY(insert.bind({id}));
      TRY(insert.step());
      TRY(insert.reset());
    }
  }
  const Scope scope{"i.id IN (SELECT id FROM prune_ids)", {}};
  out.gone_hashes = TRY(hashes_leaving(conn, scope));
  TRY(touch_losing(conn, scope));
  out.instances = TRY(conn.execute("DELETE FROM cat_file_instances WHERE id IN (SELECT id FROM prune_ids)"));
  out.assets = TRY(delete_orphans(conn));
  TRY(flush_search_index(conn));
  TRY(tx.commit());
  return out;
}

Result<Removed> remove_folder(Connection& conn, std::int64_t volume_id, std::string_view folder) {
  const Scope scope = folder_scope(volume_id, folder);
  Removed out;
  out.gone_hashes = TRY(hashes_leaving(conn, scope));
  TRY(touch_losing(conn, scope));
  out.instances = TRY(conn.execute("DELETE FROM cat_file_instances AS i WHERE " + scope.sql, scope.params));
  out.assets = TRY(delete_orphans(conn));
  if (folder.empty()) {
    TRY(conn.execute("DELETE FROM cat_roots WHERE volume_id = ?1 AND rel_path = ''", {volume_id}));
  } else {
    const std::string f(folder);
    // Selects by range instead of LIKE: "0" is the character after "/", so for "2024" the range
    // from "2024/" up to "20240" holds the paths below it, such as "2024/05", and neither "2024-b"
    // nor "2024b".
    TRY(conn.execute(
        "DELETE FROM cat_roots WHERE volume_id = ?1 AND (rel_path = ?2 OR (rel_path >= ?3 AND rel_path < ?4))",
        {volume_id, f, f + "/", f + "0"}));
  }
  TRY(flush_search_index(conn));
  return out;
}

Result<std::optional<std::string>> volume_label(Connection& conn, std::int64_t volume_id) {
  auto row = TRY(conn.query_row("SELECT label FROM cat_volumes WHERE id = ?1", {volume_id}));
  if (!row) return std::optional<std::string>{};
  return row->text_at(0);
}

// No statement here deletes instances directly: delete_orphans finds assets only if their instance
// rows went with the volume row, so it has to come after that delete. `instances` is not filled
// in.
Result<Removed> forget_volume(Connection& conn, std::int64_t volume_id) {
  const Scope scope{"i.volume_id = ?1", {volume_id}};
  Removed out;
  out.gone_hashes = TRY(hashes_leaving(conn, scope));
  TRY(touch_losing(conn, scope));
  TRY(conn.execute("DELETE FROM cat_volumes WHERE id = ?1", {volume_id}));
  out.assets = TRY(delete_orphans(conn));
  TRY(flush_search_index(conn));
  return out;
}

Result<Removed> remove_assets(Connection& conn, const std::vector<std::int64_t>& ids) {
  Removed out;
  if (ids.empty()) return out;
  std::string placeholders;
  Params params;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    placeholders += i == 0 ? "?" : ",?";
    params.emplace_back(ids[i]);
  }
  auto rows = TRY(conn.query("SELECT content_hash FROM cat_assets WHERE id IN (" + placeholders + ")", params));
  for (const auto& r : rows) out.gone_hashes.push_back(text(r, 0));
  out.assets = TRY(conn.execute("DELETE FROM cat_assets WHERE id IN (" + placeholders + ")", params));
  TRY(flush_search_index(conn));
  return out;
}

// Keeps the roots of a volume from lying inside each other. A folder at or below a known root only
// renews that root's time, and `label` is not used then; otherwise the roots below the folder are
// dropped and it takes their place.
Status record_root(Connection& conn, std::int64_t volume_id, std::string_view rel_path, std::string_view label) {
  auto rows = TRY(conn.query("SELECT rel_path FROM cat_roots WHERE volume_id = ?1", {volume_id}));
  const std::string folder(rel_path);
  for (const auto& r : rows) {
    const std::string root = text(r, 0);
    // The added "/" compares whole folder names: "photos" covers "photos/2024" but not "photos2".
    // An empty root covers everything.
    const bool covers = root.empty() || root == folder || folder.starts_with(root + "/");
    if (!covers) continue;
    TRY(conn.execute("UPDATE cat_roots SET last_indexed_at = CURRENT_TIMESTAMP WHERE volume_id = ?1 AND rel_path = ?2",
                     {volume_id, root}));
    return {};
  }
  for (const auto& r : rows) {
    const std::string root = text(r, 0);
    if (folder.empty() || root.starts_with(folder + "/")) {
      TRY(conn.execute("DELETE FROM cat_roots WHERE volume_id = ?1 AND rel_path = ?2", {volume_id, root}));
    }
  }
  TRY(conn.execute(
      "INSERT INTO cat_roots (volume_id, rel_path, label, last_indexed_at) VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) "
      "ON CONFLICT(volume_id, rel_path) DO UPDATE SET label = excluded.label, last_indexed_at = CURRENT_TIMESTAMP",
      {volume_id, folder, label}));
  return {};
}

// Forgets only the root; this statement leaves instances and assets alone. The answer is the
// number of rows deleted, 0 if there was no such root.
Result<std::int64_t> remove_root(Connection& conn, std::int64_t volume_id, std::string_view rel_path) {
  return conn.execute("DELETE FROM cat_roots WHERE volume_id = ?1 AND rel_path = ?2", {volume_id, rel_path});
}

Result<std::optional<std::int64_t>> asset_at(Connection& conn, std::int64_t volume_id, std::string_view rel_path) {
  auto row = TRY(conn.query_row("SELECT asset_id FROM cat_file_instances WHERE volume_id = ?1 AND rel_path = ?2",
                                {volume_id, rel_path}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

Result<std::vector<AssetInstanceRow>> all_asset_instances(Connection& conn) {
  // Callers depend on ORDER BY a.id: refresh_metadata_all groups the rows by comparing neighbours.
  // Assets without an instance do not appear.
  auto rows =
      TRY(conn.query("SELECT a.id, a.meta_mtime, i.role, i.volume_id, i.rel_path FROM cat_assets a "
                     "JOIN cat_file_instances i ON i.asset_id = a.id ORDER BY a.id"));
  std::vector<AssetInstanceRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({integer(r, 0), r.int_at(1), text(r, 2), integer(r, 3), text(r, 4)});
  return out;
}

// A large ingest leaves the full-text index in many segments, which a
// word's count and a cold first page read one after another; merged into
// one, a cold count or page takes about half the time (1,000,000 assets).
// The merge rewrites the whole index (about 8 s for 1,000,000 assets), so
// only a write that added a tenth of the catalog pays for it, a few
// microseconds a new asset beside the milliseconds of its ingest.
Result<bool> compact_search_index(Connection& writer, std::int64_t added) {
  if (added < 1000) return false;
  {
    auto tx = TRY(writer.begin());
    if (!TRY(search_index_current(writer))) return false;
    auto total = TRY(kept_asset_total(writer));
    if (!total) {
      auto row = TRY(writer.query_row("SELECT count(*) FROM cat_assets"));
      total = row ? row->int_at(0).value_or(0) : 0;
    }
    TRY(tx.commit());
    // With 1,000 added, a catalog of 10,000 is merged and one of 10,001 is not.
    if (added * 10 < *total) return false;
  }
  auto tx = TRY(writer.begin(TxMode::Immediate));
  TRY(
      writer.exec_batch("INSERT INTO search.search_meta (search_meta) VALUES ('optimize'); "
                        "INSERT INTO search.search_files (search_files) VALUES ('optimize');"));
  TRY(tx.commit());
  return true;
}

}  // namespace tvl::db::catalog
