#include "db/catalog_search.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <system_error>

#include "base/logging.h"
#include "base/text.h"
#include "platform/unique_fd.h"

namespace tvl::db::catalog {
namespace {

constexpr std::string_view kSearchTarget = "tarnsvale_local_lib::catalog_search";
// Raised whenever the tables below or what they hold change meaning.
constexpr std::int64_t kFormat = 3;

// The search columns of the index, each the cat_assets columns of one word
// group joined by line feeds. A word never holds white space, so a phrase
// cannot run from one column into the next.
struct Group {
  std::string_view name;
  std::array<std::string_view, 3> columns;
};
constexpr std::array<Group, 8> kGroups = {{
    {"person", {"people", "personality"}},
    {"keywords", {"keywords"}},
    {"caption", {"caption", "headline"}},
    {"place", {"city", "state", "location"}},
    {"title", {"title"}},
    {"creator", {"creator"}},
    {"event", {"event"}},
    {"other", {"category", "supp_categories"}},
}};

// The folded text of one group of the row `p` ("NEW", "OLD" or an alias).
std::string group_text(const Group& g, std::string_view p) {
  std::string joined;
  for (auto column : g.columns) {
    if (column.empty()) continue;
    if (!joined.empty()) joined += " || char(10) || ";
    joined += fmt::format("coalesce({}.{}, '')", p, column);
  }
  return "lower(" + joined + ")";
}

std::string group_names() {
  std::string out;
  for (const auto& g : kGroups) out += ", " + std::string(g.name);
  return out;
}

std::string group_values(std::string_view p) {
  std::string out;
  for (const auto& g : kGroups) out += ", " + group_text(g, p);
  return out;
}

// The preferred file name of asset `id`, as the list query picks it.
std::string preferred_name(std::string_view id) {
  return fmt::format(
      "(SELECT fi.filename FROM cat_file_instances fi WHERE fi.asset_id = {} ORDER BY CASE fi.role "
      "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END, fi.id LIMIT 1)",
      id);
}

// Table names are unique across the attached files: statements inside a
// trigger may not name the database of their table.
std::string schema_sql() {
  std::string columns;
  for (const auto& g : kGroups) columns += std::string(g.name) + ", ";
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS search.search_state (key TEXT PRIMARY KEY, value INTEGER);"
      "CREATE VIRTUAL TABLE IF NOT EXISTS search.search_meta USING fts5({}tokenize = 'trigram case_sensitive 1');"
      "CREATE VIRTUAL TABLE IF NOT EXISTS search.search_files USING fts5(name, asset_id UNINDEXED, "
      "tokenize = 'trigram case_sensitive 1');"
      "CREATE TABLE IF NOT EXISTS search.search_names (asset_id INTEGER PRIMARY KEY, filename TEXT);"
      "CREATE INDEX IF NOT EXISTS search.search_names_order ON search_names (filename COLLATE NOCASE, asset_id);"
      "CREATE TABLE IF NOT EXISTS search.search_dirty_assets (id INTEGER PRIMARY KEY);"
      "CREATE TABLE IF NOT EXISTS search.search_dirty_files (id INTEGER PRIMARY KEY);",
      columns);
}

constexpr std::string_view kDropSql =
    "DROP TABLE IF EXISTS search.search_meta; DROP TABLE IF EXISTS search.search_files; "
    "DROP TABLE IF EXISTS search.search_names; DROP TABLE IF EXISTS search.search_state; "
    "DROP TABLE IF EXISTS search.search_dirty_assets; DROP TABLE IF EXISTS search.search_dirty_files;";

std::string bump_sql() {
  return fmt::format(
      "UPDATE sqlite_sequence SET seq = seq + 1 WHERE name = '{}'; "
      "UPDATE search_state SET value = value + 1 WHERE key = 'generation';",
      kSearchGenerationKey);
}

std::string drop_generation_sql() {
  return fmt::format("DELETE FROM sqlite_sequence WHERE name = '{}';", kSearchGenerationKey);
}

std::string searched_columns() {
  std::string out;
  for (const auto& g : kGroups) {
    for (auto column : g.columns) {
      if (column.empty()) continue;
      if (!out.empty()) out += ", ";
      out += column;
    }
  }
  return out;
}

std::string changed_condition() {
  std::string out;
  for (const auto& g : kGroups) {
    for (auto column : g.columns) {
      if (column.empty()) continue;
      if (!out.empty()) out += " OR ";
      out += fmt::format("OLD.{0} IS NOT NEW.{0}", column);
    }
  }
  return out;
}

// The triggers only note which rows changed (the full-text index flushes
// its pending terms at every statement inside a trigger, far too slow for a
// removal of many rows); flush_search_index() then brings the index up to
// date with one statement per table.
std::string triggers_sql() {
  const std::string bump = bump_sql();
  // Not INSERT OR IGNORE: an upsert's own conflict rule overrides that of
  // the statements its triggers run, so an id noted twice (a file whose role
  // alone changes notes its asset as old and new) would fail the upsert.
  auto note = [](std::string_view table, std::string_view id) {
    return fmt::format("INSERT INTO {0} (id) SELECT {1} WHERE NOT EXISTS (SELECT 1 FROM {0} WHERE id = {1});", table,
                       id);
  };
  auto asset = [&](std::string_view id) { return note("search_dirty_assets", id); };
  auto file = [&](std::string_view id) { return note("search_dirty_files", id); };
  std::string sql =
      fmt::format("CREATE TEMP TRIGGER search_asset_insert AFTER INSERT ON main.cat_assets BEGIN {} {} END;",
                  asset("NEW.id"), bump);
  sql += fmt::format(
      "CREATE TEMP TRIGGER search_asset_update AFTER UPDATE OF {} ON main.cat_assets WHEN {} BEGIN {} {} END;",
      searched_columns(), changed_condition(), asset("NEW.id"), bump);
  // Nothing renumbers assets; should anything do it, the index is rebuilt.
  sql += fmt::format(
      "CREATE TEMP TRIGGER search_asset_renumber AFTER UPDATE OF id ON main.cat_assets WHEN OLD.id IS NOT NEW.id "
      "BEGIN {} END;",
      drop_generation_sql());
  sql += fmt::format("CREATE TEMP TRIGGER search_asset_delete AFTER DELETE ON main.cat_assets BEGIN {} {} END;",
                     asset("OLD.id"), bump);
  sql += fmt::format(
      "CREATE TEMP TRIGGER search_instance_insert AFTER INSERT ON main.cat_file_instances BEGIN {} {} {} END;",
      file("NEW.id"), asset("NEW.asset_id"), bump);
  sql += fmt::format(
      "CREATE TEMP TRIGGER search_instance_delete AFTER DELETE ON main.cat_file_instances BEGIN {} {} {} END;",
      file("OLD.id"), asset("OLD.asset_id"), bump);
  sql += fmt::format(
      "CREATE TEMP TRIGGER search_instance_update AFTER UPDATE OF asset_id, filename, role ON main.cat_file_instances "
      "WHEN OLD.asset_id IS NOT NEW.asset_id OR OLD.filename IS NOT NEW.filename OR OLD.role IS NOT NEW.role BEGIN "
      "{} {} {} {} END;",
      file("NEW.id"), asset("OLD.asset_id"), asset("NEW.asset_id"), bump);
  sql += fmt::format(
      "CREATE TEMP TRIGGER search_instance_renumber AFTER UPDATE OF id ON main.cat_file_instances WHEN OLD.id IS NOT "
      "NEW.id BEGIN {} END;",
      drop_generation_sql());
  return sql;
}

std::string flush_sql() {
  return fmt::format(
      "DELETE FROM search.search_meta WHERE rowid IN (SELECT id FROM search.search_dirty_assets);"
      "INSERT INTO search.search_meta (rowid{0}) SELECT a.id{1} FROM search.search_dirty_assets d "
      "JOIN main.cat_assets a ON a.id = d.id;"
      "DELETE FROM search.search_names WHERE asset_id IN (SELECT id FROM search.search_dirty_assets);"
      "INSERT INTO search.search_names (asset_id, filename) SELECT a.id, {2} FROM search.search_dirty_assets d "
      "JOIN main.cat_assets a ON a.id = d.id;"
      "DELETE FROM search.search_files WHERE rowid IN (SELECT id FROM search.search_dirty_files);"
      "INSERT INTO search.search_files (rowid, name, asset_id) SELECT fi.id, lower(fi.filename), fi.asset_id "
      "FROM search.search_dirty_files d JOIN main.cat_file_instances fi ON fi.id = d.id;"
      "DELETE FROM search.search_dirty_assets; DELETE FROM search.search_dirty_files;",
      group_names(), group_values("a"), preferred_name("a.id"));
}

constexpr std::string_view kTriggerNames[] = {
    "search_asset_insert",    "search_asset_update",    "search_asset_renumber",  "search_asset_delete",
    "search_instance_insert", "search_instance_delete", "search_instance_update", "search_instance_renumber"};

Status drop_triggers(Connection& conn) {
  for (auto name : kTriggerNames) TRY(conn.exec_batch(fmt::format("DROP TRIGGER IF EXISTS temp.{};", name)));
  return {};
}

// A path SQLite reads as a file name even on a connection that takes URIs.
std::string attach_name(const std::filesystem::path& path) {
  const std::string s = path.string();
  return path.is_absolute() ? s : "./" + s;
}

Result<bool> attached(Connection& conn) {
  for (const auto& r : TRY(conn.query("PRAGMA database_list"))) {
    if (r.text_at(1) == "search") return true;
  }
  return false;
}

Result<std::optional<std::int64_t>> stored_format(Connection& conn) {
  auto table = TRY(conn.query_row("SELECT 1 FROM search.sqlite_master WHERE name = 'search_state'"));
  if (!table) return std::optional<std::int64_t>{};
  auto row = TRY(conn.query_row("SELECT value FROM search.search_state WHERE key = 'format'"));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

Result<bool> same_generation(Connection& conn) {
  auto row =
      TRY(conn.query_row("SELECT (SELECT seq FROM main.sqlite_sequence WHERE name = ?1) = "
                         "(SELECT value FROM search.search_state WHERE key = 'generation')",
                         {kSearchGenerationKey}));
  return row && row->int_at(0).value_or(0) == 1;
}

Result<bool> pending(Connection& conn) {
  auto row = TRY(conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM search.search_dirty_assets) OR EXISTS (SELECT 1 FROM search.search_dirty_files)"));
  return row && row->int_at(0).value_or(0) == 1;
}

Status open_index(Connection& writer, const std::filesystem::path& db_path, bool catalog_changed) {
  if (!TRY(attached(writer))) {
    const auto path = search_index_path(db_path);
    // Private to the user like the database; SQLite gives its journals the same mode.
    if (auto fd = platform::UniqueFd::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600)) ::fchmod(fd->get(), 0600);
    TRY(writer.execute("ATTACH DATABASE ?1 AS search", {attach_name(path)}));
    TRY(writer.exec_batch("PRAGMA search.journal_mode = WAL; PRAGMA search.synchronous = NORMAL;"));
  }
  const auto format = TRY(stored_format(writer));
  bool current = format == kFormat && !catalog_changed;
  if (current) {
    auto tx = TRY(writer.begin(TxMode::Immediate));
    current = TRY(same_generation(writer));
    if (current) TRY(flush_search_index(writer));
    TRY(tx.commit());
  }
  if (!current) {
    logging::info(kSearchTarget, "rebuilding the catalog search index");
    TRY(rebuild_search_index(writer));
  }
  TRY(drop_triggers(writer));
  TRY(writer.exec_batch(triggers_sql()));
  return {};
}

}  // namespace

std::filesystem::path search_index_path(const std::filesystem::path& db_path) {
  auto out = db_path;
  out.replace_extension(".search");
  return out;
}

std::string search_phrase(std::string_view literal) {
  std::size_t chars = 0;
  for (char c : literal) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  if (chars < 3) return {};
  std::string out = "\"";
  for (char c : text::ascii_lower(literal)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Status rebuild_search_index(Connection& writer) {
  auto tx = TRY(writer.begin(TxMode::Immediate));
  TRY(writer.exec_batch(std::string(kDropSql) + schema_sql()));
  TRY(writer.execute(fmt::format("INSERT INTO search.search_meta (rowid{}) SELECT a.id{} FROM main.cat_assets a",
                                 group_names(), group_values("a"))));
  TRY(
      writer.execute(fmt::format("INSERT INTO search.search_names (asset_id, filename) SELECT a.id, {} FROM "
                                 "main.cat_assets a",
                                 preferred_name("a.id"))));
  TRY(writer.execute(
      "INSERT INTO search.search_files (rowid, name, asset_id) SELECT id, lower(filename), asset_id FROM "
      "main.cat_file_instances"));
  // A random start: a catalog file put back from elsewhere does not share
  // the index's number by chance.
  auto row = TRY(writer.query_row("SELECT abs(random() % 4611686018427387904)"));
  const std::int64_t generation = row ? row->int_at(0).value_or(1) : 1;
  TRY(writer.execute("INSERT INTO search.search_state (key, value) VALUES ('format', ?1), ('generation', ?2)",
                     {kFormat, generation}));
  TRY(writer.execute("DELETE FROM main.sqlite_sequence WHERE name = ?1", {kSearchGenerationKey}));
  TRY(writer.execute("INSERT INTO main.sqlite_sequence (name, seq) VALUES (?1, ?2)",
                     {kSearchGenerationKey, generation}));
  TRY(tx.commit());
  return {};
}

Result<bool> search_index_current(Connection& conn) {
  if (!TRY(attached(conn))) return false;
  if (TRY(stored_format(conn)) != kFormat) return false;
  if (!TRY(same_generation(conn))) return false;
  return !TRY(pending(conn));
}

namespace {
thread_local Connection* t_deferred_flush = nullptr;
}

DeferredSearchFlush::DeferredSearchFlush(Connection& writer) : writer_(writer), outer_(t_deferred_flush) {
  t_deferred_flush = &writer;
}

DeferredSearchFlush::~DeferredSearchFlush() { t_deferred_flush = outer_; }

Status DeferredSearchFlush::finish() {
  t_deferred_flush = outer_;
  return flush_search_index(writer_);
}

Status flush_search_index(Connection& writer) {
  if (t_deferred_flush == &writer) return {};
  if (!TRY(attached(writer)) || !TRY(pending(writer))) return {};
  std::optional<Transaction> tx;
  if (!writer.in_transaction()) tx.emplace(TRY(writer.begin(TxMode::Immediate)));
  TRY(writer.exec_batch(flush_sql()));
  if (tx) TRY(tx->commit());
  return {};
}

Status install_search_invalidation(Connection& writer) {
  TRY(drop_triggers(writer));
  const std::string drop = drop_generation_sql();
  for (auto [name, event, table] : {std::tuple{"search_asset_insert", "INSERT", "cat_assets"},
                                    {"search_asset_update", "UPDATE", "cat_assets"},
                                    {"search_asset_delete", "DELETE", "cat_assets"},
                                    {"search_instance_insert", "INSERT", "cat_file_instances"},
                                    {"search_instance_update", "UPDATE", "cat_file_instances"},
                                    {"search_instance_delete", "DELETE", "cat_file_instances"}}) {
    TRY(writer.exec_batch(
        fmt::format("CREATE TEMP TRIGGER {} AFTER {} ON main.{} BEGIN {} END;", name, event, table, drop)));
  }
  return {};
}

Status open_search_index(Connection& writer, const std::filesystem::path& db_path, bool catalog_changed) {
  auto opened = open_index(writer, db_path, catalog_changed);
  if (opened.ok()) return {};
  logging::warn(kSearchTarget, "the catalog search index is not used: {}", opened.error().full());
  (void)writer.exec_batch("DETACH DATABASE search");
  TRY(writer.exec_batch(drop_generation_sql()));
  return install_search_invalidation(writer);
}

Status attach_search_reader(Connection& reader, const std::filesystem::path& db_path) {
  const auto path = search_index_path(db_path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Error(fmt::format("{} is missing", path.string()));
  TRY(reader.execute("ATTACH DATABASE ?1 AS search", {attach_name(path)}));
  return {};
}

}  // namespace tvl::db::catalog
