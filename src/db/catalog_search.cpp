#include "db/catalog_search.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <unordered_set>

#include "base/logging.h"
#include "base/text.h"
#include "platform/unique_fd.h"

namespace tvl::db::catalog {
namespace {

constexpr std::string_view kSearchTarget = "tarnsvale_local_lib::catalog_search";
// Raised whenever the tables below or what they hold change meaning.
constexpr std::int64_t kFormat = 5;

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
      "CREATE TABLE IF NOT EXISTS search.search_dirty_files (id INTEGER PRIMARY KEY);"
      "CREATE VIRTUAL TABLE IF NOT EXISTS search.search_count USING fts5(meta, files, content = '', detail = none, "
      "columnsize = 0, tokenize = 'tvl_pieces');"
      "CREATE TABLE IF NOT EXISTS search.search_count_files (asset_id INTEGER PRIMARY KEY, names TEXT NOT NULL);"
      "CREATE VIRTUAL TABLE IF NOT EXISTS search.search_pieces USING fts5(piece, tokenize = 'trigram case_sensitive "
      "1');"
      "CREATE TABLE IF NOT EXISTS search.search_pieces_seen (piece TEXT PRIMARY KEY) WITHOUT ROWID;",
      columns);
}

constexpr std::string_view kDropSql =
    "DROP TABLE IF EXISTS search.search_meta; DROP TABLE IF EXISTS search.search_files; "
    "DROP TABLE IF EXISTS search.search_names; DROP TABLE IF EXISTS search.search_state; "
    "DROP TABLE IF EXISTS search.search_dirty_assets; DROP TABLE IF EXISTS search.search_dirty_files; "
    "DROP TABLE IF EXISTS search.search_count; DROP TABLE IF EXISTS search.search_count_files; "
    "DROP TABLE IF EXISTS search.search_pieces; DROP TABLE IF EXISTS search.search_pieces_seen;";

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
      "FROM search.search_dirty_files d JOIN main.cat_file_instances fi ON fi.id = d.id;",
      group_names(), group_values("a"), preferred_name("a.id"));
}

// The count index's two texts of the search_meta row `m` and the
// search_count_files row `cf`, each led by the letter that tells the
// tokenizer which it is.
std::string count_texts() {
  std::string meta = "'m'";
  for (const auto& g : kGroups) {
    meta += (meta.size() == 3 ? " || " : " || char(10) || ") + fmt::format("m.{}", g.name);
  }
  return meta + ", 'f' || coalesce(cf.names, '')";
}

// The dirty assets' rows in search_meta, before or after the flush.
constexpr std::string_view kDirtyMeta =
    "search.search_dirty_assets d CROSS JOIN search.search_meta m ON m.rowid = d.id";

// Takes the dirty assets out of the count index, with the very texts they
// went in with (the index keeps no text of its own): their metadata as
// search_meta still holds it and their file names as kept beside it.
std::string count_delete_sql() {
  return fmt::format(
      "INSERT INTO search.search_count (search_count, rowid, meta, files) SELECT 'delete', m.rowid, {0} FROM {1} "
      "LEFT JOIN search.search_count_files cf ON cf.asset_id = m.rowid;"
      "DELETE FROM search.search_count_files WHERE asset_id IN (SELECT id FROM search.search_dirty_assets);",
      count_texts(), kDirtyMeta);
}

// Puts the assets of `from` (joined as `m`, ids `id`) into the count index.
std::string count_insert_sql(std::string_view from, std::string_view files_from) {
  return fmt::format(
      "INSERT INTO search.search_count_files (asset_id, names) SELECT fi.asset_id, group_concat(lower(fi.filename), "
      "char(10)) FROM {1} GROUP BY fi.asset_id;"
      "INSERT INTO search.search_count (rowid, meta, files) SELECT m.rowid, {0} FROM {2} "
      "LEFT JOIN search.search_count_files cf ON cf.asset_id = m.rowid;",
      count_texts(), files_from, from);
}

constexpr std::string_view kClearDirtySql =
    "DELETE FROM search.search_dirty_assets; DELETE FROM search.search_dirty_files;";

bool piece_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Calls `fn` with every piece of `text`: the runs between ASCII white space.
template <typename Fn>
void for_each_piece(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && piece_break(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !piece_break(text[end])) ++end;
    if (end > start) fn(text.substr(start, end - start));
    start = end;
  }
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_char));
}

// Whether a metadata piece goes into the count index whole.
bool whole_piece(std::string_view piece) { return piece.size() <= kLongestPiece && char_count(piece) >= 3; }

// The count index's tokenizer. A document text ('m' metadata, 'f' file
// names, its first letter) gives every run of one and of two characters
// inside its pieces, a metadata text also each piece of three characters or
// more whole (kLongPiece for a piece too long to keep) and a text of file
// names each run of three characters (a three-letter piece and the same
// three letters in a file name both mean the asset holds them); a
// query gives its term as it is. Nothing is folded: the texts come in ASCII
// lower case. A run twice in one text is given twice: the index keeps one,
// at less cost than sorting them out here.
int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  static char self = 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(&self);
  return SQLITE_OK;
}

void delete_tokenizer(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* data, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  if (size <= 0) return SQLITE_OK;
  if ((flags & FTS5_TOKENIZE_QUERY) != 0) return token(ctx, 0, data, size, 0, size);
  std::string_view text(data, static_cast<std::size_t>(size));
  const bool meta = text.front() == 'm';
  text.remove_prefix(1);
  bool long_piece = false;
  int rc = SQLITE_OK;
  auto give = [&](std::string_view t) {
    if (rc == SQLITE_OK) rc = token(ctx, 0, t.data(), static_cast<int>(t.size()), 0, 0);
  };
  for_each_piece(text, [&](std::string_view piece) {
    if (meta && char_count(piece) >= 3) {
      if (piece.size() > kLongestPiece) {
        long_piece = true;
      } else {
        give(piece);
      }
    }
    auto next = [&piece](std::size_t at) {
      ++at;
      while (at < piece.size() && !starts_char(piece[at])) ++at;
      return at;
    };
    for (std::size_t i = 0; i < piece.size();) {
      const std::size_t j = next(i);
      give(piece.substr(i, j - i));
      if (j < piece.size()) {
        const std::size_t k = next(j);
        give(piece.substr(i, k - i));
        if (!meta && k < piece.size()) give(piece.substr(i, next(k) - i));
      }
      i = j;
    }
  });
  if (long_piece) give(kLongPiece);
  return rc;
}

fts5_tokenizer kPieceTokenizer = {create_tokenizer, delete_tokenizer, tokenize};

// The tokenizer lives on each connection: every one that opens the index registers it.
Status register_tokenizer(Connection& conn) {
  sqlite3* db = conn.native_handle();
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    return Error(fmt::format("full-text search is not available: {}", sqlite3_errmsg(db)));
  }
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (api == nullptr) return Error("full-text search is not available");
  if (api->xCreateTokenizer(api, "tvl_pieces", nullptr, &kPieceTokenizer, nullptr) != SQLITE_OK) {
    return Error(fmt::format("registering the search tokenizer: {}", sqlite3_errmsg(db)));
  }
  return {};
}

// Notes every metadata piece of the rows `select` answers that the count
// index keeps whole, once: the pieces a word of three or more characters is
// looked up among. A piece no asset holds any more stays, and finds nothing.
Status note_pieces(Connection& writer, std::string_view select) {
  std::unordered_set<std::string> pieces;
  {
    auto stmt = TRY(writer.prepare(select));
    while (TRY(stmt.step())) {
      const auto text = stmt.row().text_at(0);
      if (!text) continue;
      for_each_piece(*text, [&pieces](std::string_view piece) {
        if (whole_piece(piece)) pieces.emplace(piece);
      });
    }
  }
  for (const auto& piece : pieces) {
    TRY(
        writer.execute("INSERT INTO search.search_pieces (piece) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM "
                       "search.search_pieces_seen WHERE piece = ?1)",
                       {piece}));
    TRY(writer.execute("INSERT OR IGNORE INTO search.search_pieces_seen (piece) VALUES (?1)", {piece}));
  }
  return {};
}

std::string meta_text_select(std::string_view from) {
  std::string meta;
  for (const auto& g : kGroups) meta += (meta.empty() ? "" : " || char(10) || ") + fmt::format("m.{}", g.name);
  return fmt::format("SELECT {} FROM {}", meta, from);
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
  TRY(register_tokenizer(writer));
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

std::string count_term(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::optional<std::string>> count_expression(Connection& conn, std::string_view word, std::size_t most_pieces) {
  const std::string folded = text::ascii_lower(word);
  const std::size_t chars = char_count(folded);
  if (chars < 3) return std::optional(count_term(folded));
  auto rows = TRY(conn.query("SELECT piece FROM search.search_pieces WHERE search_pieces MATCH ?1 LIMIT ?2",
                             {search_phrase(folded), static_cast<std::int64_t>(most_pieces) + 1}));
  if (rows.size() > most_pieces) return std::optional<std::string>{};
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " OR ") + count_term(r.text_at(0).value_or(""));
  if (chars == 3) out += (out.empty() ? "" : " OR ") + count_term(folded);
  return std::optional(std::move(out));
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
  TRY(writer.exec_batch(count_insert_sql("search.search_meta m", "main.cat_file_instances fi")));
  TRY(note_pieces(writer, meta_text_select("search.search_meta m")));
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
  TRY(writer.exec_batch(count_delete_sql() + flush_sql() +
                        count_insert_sql(kDirtyMeta,
                                         "search.search_dirty_assets d JOIN main.cat_file_instances fi "
                                         "ON fi.asset_id = d.id")));
  TRY(note_pieces(writer, meta_text_select(kDirtyMeta)));
  TRY(writer.exec_batch(kClearDirtySql));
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
  logging::warn_if_failed(kSearchTarget, writer.exec_batch("DETACH DATABASE search"), "detaching the unused index");
  TRY(writer.exec_batch(drop_generation_sql()));
  return install_search_invalidation(writer);
}

Status attach_search_reader(Connection& reader, const std::filesystem::path& db_path) {
  const auto path = search_index_path(db_path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Error(fmt::format("{} is missing", path.string()));
  TRY(register_tokenizer(reader));
  TRY(reader.execute("ATTACH DATABASE ?1 AS search", {attach_name(path)}));
  return {};
}

}  // namespace tvl::db::catalog
