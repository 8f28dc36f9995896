#include "features/catalog/catalog_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/query_text.h"
#include "base/unicode.h"
#include "db/catalog_search.h"
#include "db/catalog_totals.h"

namespace tvl::db::catalog {
namespace {

constexpr std::string_view kTextColumns[] = {"people",   "keywords",        "caption",    "headline", "title",
                                             "city",     "state",           "location",   "creator",  "event",
                                             "category", "supp_categories", "personality"};

std::string next_placeholder(const Params& params) { return fmt::format("?{}", params.size() + 1); }

// The orderings, total with the asset id last. "capture_at DESC, id DESC"
// already puts assets without a capture time last (NULL sorts lowest), so
// the capture index serves it; ascending needs the NULL test in front.
std::string_view order_terms(CatalogSort sort, std::string_view filename) {
  switch (sort) {
    case CatalogSort::CaptureAsc:
      return "a.capture_at IS NULL, a.capture_at ASC, a.id ASC";
    case CatalogSort::FilenameAsc:
      if (filename == "n") return "n.filename COLLATE NOCASE ASC, n.asset_id ASC";
      return filename == "p" ? "p.filename COLLATE NOCASE ASC, a.id ASC" : "filename COLLATE NOCASE ASC, a.id ASC";
    case CatalogSort::FilenameDesc:
      if (filename == "n") return "n.filename COLLATE NOCASE DESC, n.asset_id DESC";
      return filename == "p" ? "p.filename COLLATE NOCASE DESC, a.id DESC" : "filename COLLATE NOCASE DESC, a.id DESC";
    case CatalogSort::CaptureDesc:
      break;
  }
  return "a.capture_at DESC, a.id DESC";
}

bool by_filename(CatalogSort sort) { return sort == CatalogSort::FilenameAsc || sort == CatalogSort::FilenameDesc; }

// The preferred file name: a RAW instance, else an original, else any.
constexpr std::string_view kPreferredName =
    "(SELECT fi.filename FROM cat_file_instances fi WHERE fi.asset_id = a.id ORDER BY CASE fi.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END, fi.id LIMIT 1)";

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t unicode_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Counts over instances: distinct assets and summed bytes.
constexpr std::string_view kCounts = "COUNT(DISTINCT i.asset_id), COALESCE(SUM(i.bytes), 0)";

}  // namespace

std::vector<std::string> filter_words(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  // The very words the cap counted, so that no filter holds more.
  for (const auto w : query_text::words(*text)) {
    if (!unicode::lower_alphanumeric_key(w).empty()) out.emplace_back(w);
  }
  return out;
}

namespace {

void push_word_like(std::string& sql, Params& params, const std::string& word,
                    const std::vector<std::string_view>& columns) {
  const std::string n = next_placeholder(params);
  params.emplace_back("%" + word + "%");
  sql += " AND (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += " OR ";
    sql += fmt::format("a.{} LIKE {} COLLATE NOCASE", columns[i], n);
  }
  sql += ")";
}

// A free-text word over the file names and the thirteen columns. "a.id IN
// (...)" means the same as a correlated EXISTS but SQLite builds the set of
// matching assets once per query, not once per row: the better plan when
// every asset is tested, the worse when the search index chose a few.
void push_text_like(std::string& sql, Params& params, const std::string& word, bool per_row) {
  const std::string n = next_placeholder(params);
  params.emplace_back("%" + word + "%");
  sql += per_row ? fmt::format(
                       " AND (EXISTS (SELECT 1 FROM cat_file_instances fi WHERE fi.asset_id = a.id AND fi.filename "
                       "LIKE {} COLLATE NOCASE)",
                       n)
                 : fmt::format(
                       " AND (a.id IN (SELECT fi.asset_id FROM cat_file_instances fi WHERE fi.filename LIKE {} "
                       "COLLATE NOCASE)",
                       n);
  for (auto column : kTextColumns) sql += fmt::format(" OR a.{} LIKE {} COLLATE NOCASE", column, n);
  sql += ")";
}

void push_filename_like(std::string& sql, Params& params, const std::string& word, bool per_row) {
  const std::string n = next_placeholder(params);
  params.emplace_back("%" + word + "%");
  sql += per_row ? fmt::format(
                       " AND EXISTS (SELECT 1 FROM cat_file_instances fi2 WHERE fi2.asset_id = a.id AND "
                       "fi2.filename LIKE {} COLLATE NOCASE)",
                       n)
                 : fmt::format(
                       " AND a.id IN (SELECT fi2.asset_id FROM cat_file_instances fi2 WHERE fi2.filename LIKE {} "
                       "COLLATE NOCASE)",
                       n);
}

void push_other_conditions(std::string& sql, Params& params, const CatalogFilter& f) {
  if (f.date_from) {
    sql += " AND a.capture_at >= " + next_placeholder(params);
    params.emplace_back(*f.date_from);
  }
  if (f.date_to) {
    sql += " AND a.capture_at <= " + next_placeholder(params);
    params.emplace_back(*f.date_to);
  }
  if (f.volume_id) {
    sql += " AND EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.asset_id = a.id AND fv.volume_id = " +
           next_placeholder(params) + ")";
    params.emplace_back(*f.volume_id);
  }
  if (f.folder && f.folder_volume_id) {
    sql += " AND EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = a.id AND ff.volume_id = " +
           next_placeholder(params);
    params.emplace_back(*f.folder_volume_id);
    if (f.folder->empty()) {
      sql += " AND ff.rel_path NOT LIKE '%/%')";
    } else {
      sql += " AND ff.rel_path LIKE " + next_placeholder(params) + " ESCAPE '\\')";
      params.emplace_back(escape_like(*f.folder) + "/%");
    }
  }
}

// What the search index can say about one word. A word without wildcards
// matches exactly where its phrase does; with wildcards, its literal pieces
// of three or more characters only narrow the assets its LIKE then tests.
struct IndexedWord {
  std::vector<std::string> phrases;
  bool exact = false;
};

IndexedWord index_word(const std::string& word) {
  IndexedWord out;
  if (word.find_first_of("%_") == std::string::npos) {
    if (auto p = search_phrase(word); !p.empty()) out.phrases.push_back(std::move(p));
    out.exact = !out.phrases.empty();
    return out;
  }
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find_first_of("%_", start);
    if (end == std::string::npos) end = word.size();
    if (auto p = search_phrase(std::string_view(word).substr(start, end - start)); !p.empty()) {
      out.phrases.push_back(std::move(p));
    }
    start = end + 1;
  }
  return out;
}

// The full-text expression of a word, within `group` when one is named.
std::string match_expression(const IndexedWord& w, std::string_view group) {
  std::string out;
  for (const auto& p : w.phrases) {
    if (!out.empty()) out += " AND ";
    out += group.empty() ? p : fmt::format("{{{}}} : {}", group, p);
  }
  return out;
}

struct ColumnGroup {
  const std::optional<std::string>* text;
  std::string_view index_column;
  std::vector<std::string_view> columns;
};

std::vector<ColumnGroup> column_groups(const CatalogFilter& f) {
  return {{&f.person, "person", {"people", "personality"}},
          {&f.keyword, "keywords", {"keywords"}},
          {&f.caption, "caption", {"caption", "headline"}},
          {&f.place, "place", {"city", "state", "location"}},
          {&f.title, "title", {"title"}},
          {&f.creator, "creator", {"creator"}},
          {&f.event, "event", {"event"}}};
}

// One look-up in the search index: a SELECT of asset ids whose only
// parameter is the full-text expression, written with placeholder `n`.
struct Lookup {
  std::string (*select)(std::string_view n);
  std::string match;
};

std::string in_meta_or_files(std::string_view n) {
  return fmt::format(
      "SELECT rowid FROM search.search_meta WHERE search_meta MATCH {0} UNION ALL "
      "SELECT asset_id FROM search.search_files WHERE search_files MATCH {0}",
      n);
}
std::string in_meta(std::string_view n) {
  return fmt::format("SELECT rowid FROM search.search_meta WHERE search_meta MATCH {}", n);
}
std::string in_files(std::string_view n) {
  return fmt::format("SELECT asset_id FROM search.search_files WHERE search_files MATCH {}", n);
}

// The look-ups of a filter, and whether they alone decide it: every word
// exact and no other condition.
struct IndexPlan {
  std::vector<Lookup> lookups;
  bool complete = true;
};

IndexPlan plan_lookups(const CatalogFilter& f) {
  IndexPlan plan;
  auto note = [&plan](const IndexedWord& w) { plan.complete = plan.complete && w.exact; };
  for (const auto& word : filter_words(f.text)) {
    const IndexedWord w = index_word(word);
    if (!w.phrases.empty()) plan.lookups.push_back({in_meta_or_files, match_expression(w, "")});
    note(w);
  }
  std::string meta;
  for (const auto& g : column_groups(f)) {
    for (const auto& word : filter_words(*g.text)) {
      const IndexedWord w = index_word(word);
      if (!w.phrases.empty()) meta += (meta.empty() ? "" : " AND ") + match_expression(w, g.index_column);
      note(w);
    }
  }
  if (!meta.empty()) plan.lookups.push_back({in_meta, meta});
  // The index holds one row per instance and each word may match another
  // instance of the asset: one look-up per word.
  for (const auto& word : filter_words(f.filename)) {
    const IndexedWord w = index_word(word);
    if (!w.phrases.empty()) plan.lookups.push_back({in_files, match_expression(w, "")});
    note(w);
  }
  if (f.date_from || f.date_to || f.volume_id || (f.folder && f.folder_volume_id)) plan.complete = false;
  return plan;
}

// The look-ups of the filter as conditions on the asset id `id` ("+a.id"
// keeps them from choosing the rows: they only test the rows an ordered
// walk meets, the better plan when they match many).
void push_lookups(std::string& sql, Params& params, const CatalogFilter& f, std::string_view id) {
  for (const auto& lookup : plan_lookups(f).lookups) {
    const std::string n = next_placeholder(params);
    params.emplace_back(lookup.match);
    sql += fmt::format(" AND {} IN ({})", id, lookup.select(n));
  }
}

// The conditions the look-ups leave: the LIKE of every word they cannot
// answer exactly, the dates, the volume and the folder.
void push_residual_conditions(std::string& sql, Params& params, const CatalogFilter& f) {
  for (const auto& word : filter_words(f.text)) {
    if (!index_word(word).exact) push_text_like(sql, params, word, true);
  }
  for (const auto& g : column_groups(f)) {
    for (const auto& word : filter_words(*g.text)) {
      if (!index_word(word).exact) push_word_like(sql, params, word, g.columns);
    }
  }
  for (const auto& word : filter_words(f.filename)) {
    if (!index_word(word).exact) push_filename_like(sql, params, word, true);
  }
  push_other_conditions(sql, params, f);
}

// The assets of one look-up, counted without sorting their ids into a set
// (most of a word count's time when the word is in a quarter of a million
// rows): the metadata rows are one per asset, and file names add the assets
// the metadata did not find, a set SQLite builds only when a name matches.
// Nothing for a look-up of file names alone, which may find an asset by two
// of its instances.
std::optional<std::string> counting_sql(const Lookup& lookup) {
  if (lookup.select == in_meta) return "SELECT count(*) FROM search.search_meta WHERE search_meta MATCH ?1";
  if (lookup.select != in_meta_or_files) return std::nullopt;
  return "SELECT (SELECT count(*) FROM search.search_meta WHERE search_meta MATCH ?1) + (SELECT count(DISTINCT "
         "asset_id) FROM search.search_files WHERE search_files MATCH ?1 AND asset_id NOT IN (SELECT rowid FROM "
         "search.search_meta WHERE search_meta MATCH ?1))";
}

// The assets of all look-ups, each counted once, inside the index alone.
Result<std::int64_t> count_in_index(Connection& conn, const std::vector<Lookup>& lookups) {
  if (lookups.size() == 1) {
    if (auto sql = counting_sql(lookups.front())) {
      auto row = TRY(conn.query_row(*sql, {lookups.front().match}));
      return row ? row->int_at(0).value_or(0) : 0;
    }
  }
  std::string sql = "SELECT count(*) FROM (";
  Params params;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    if (i > 0) sql += " INTERSECT ";
    std::string select = lookups[i].select(next_placeholder(params));
    params.emplace_back(lookups[i].match);
    // UNION, not UNION ALL: an asset found in both tables counts once.
    if (auto all = select.find(" UNION ALL "); all != std::string::npos) select.replace(all, 11, " UNION ");
    // One look-up of file names may find an asset by two of its instances.
    sql += (lookups.size() == 1 ? "SELECT DISTINCT * FROM (" : "SELECT * FROM (") + select + ")";
  }
  sql += ")";
  auto row = TRY(conn.query_row(sql, params));
  return row ? row->int_at(0).value_or(0) : 0;
}

// Up to this many matches of the look-ups, the page is sorted from them;
// beyond it, an ordered walk finds a page of them sooner.
constexpr std::int64_t kDriveLimit = 20000;
// The look-ups are counted no further than this to choose a plan (about
// 20 ms for a word in a quarter of 1,000,000 assets).
constexpr std::int64_t kCountCap = 100000;

// The rows of one look-up, counted no further than `cap`: the choice of
// plan needs no more, and a word in a quarter of the catalog would
// otherwise be counted in full before the page is read.
Result<std::int64_t> count_up_to(Connection& conn, const Lookup& lookup, std::int64_t cap) {
  auto row =
      TRY(conn.query_row(fmt::format("SELECT count(*) FROM ({} LIMIT ?2)", lookup.select("?1")), {lookup.match, cap}));
  return row ? row->int_at(0).value_or(0) : 0;
}

// A read transaction, unless the caller holds one already.
Result<std::optional<Transaction>> read_snapshot(Connection& conn) {
  if (conn.in_transaction()) return std::optional<Transaction>{};
  return std::optional<Transaction>(TRY(conn.begin()));
}

// True when the filter has no condition at all.
bool matches_all(const CatalogFilter& f) {
  if (f.date_from || f.date_to || f.volume_id || (f.folder && f.folder_volume_id)) return false;
  if (!filter_words(f.text).empty() || !filter_words(f.filename).empty()) return false;
  for (const auto& g : column_groups(f)) {
    if (!filter_words(*g.text).empty()) return false;
  }
  return true;
}

// Whether this query should read the search index: only when it helps and
// the index is current. Called inside the query's read transaction, so the
// answer holds for the statement that follows. The preferred names help a
// file-name order of the whole catalog; with other conditions but no word
// to look up, filtering first and naming the matches stays the better plan.
Result<bool> index_helps(Connection& conn, const CatalogFilter& f, SearchPath path, bool sorting) {
  if (path == SearchPath::Scan) return false;
  const bool walk_names = sorting && by_filename(f.sort) && matches_all(f);
  if (!walk_names && plan_lookups(f).lookups.empty()) return false;
  return search_index_current(conn);
}

bool has_words(const CatalogFilter& f) {
  if (!filter_words(f.text).empty() || !filter_words(f.filename).empty()) return true;
  const auto groups = column_groups(f);
  return std::any_of(groups.begin(), groups.end(), [](const ColumnGroup& g) { return !filter_words(*g.text).empty(); });
}

// The whole filter as one test of the row `a`: every word's LIKE on that
// row alone, so nothing is collected before the first row is tested.
std::string row_test(Params& params, const CatalogFilter& f) {
  std::string sql = "(1=1";
  for (const auto& word : filter_words(f.text)) push_text_like(sql, params, word, true);
  for (const auto& g : column_groups(f)) push_word_group(sql, params, *g.text, g.columns);
  for (const auto& word : filter_words(f.filename)) push_filename_like(sql, params, word, true);
  push_other_conditions(sql, params, f);
  return sql + ")";
}

struct WalkStatement {
  std::string sql;
  Params params;
};

// Every asset in the order of `sort`, each with the filter's test, walked
// down an index: the capture-ascending order walks the dated assets, then
// the undated ones; the file-name orders walk the preferred names.
std::vector<WalkStatement> walk_statements(const CatalogFilter& f) {
  auto assets = [&f](std::string_view where, std::string_view order) {
    WalkStatement w;
    const std::string test = row_test(w.params, f);
    w.sql = fmt::format("SELECT a.id, {} FROM cat_assets a{} ORDER BY {}", test, where, order);
    return w;
  };
  switch (f.sort) {
    case CatalogSort::CaptureAsc:
      return {assets(" WHERE a.capture_at IS NOT NULL", "a.capture_at ASC, a.id ASC"),
              assets(" WHERE a.capture_at IS NULL", "a.id ASC")};
    case CatalogSort::FilenameAsc:
    case CatalogSort::FilenameDesc: {
      WalkStatement w;
      const std::string test = row_test(w.params, f);
      w.sql = fmt::format(
          "SELECT n.asset_id, EXISTS (SELECT 1 FROM cat_assets a WHERE a.id = n.asset_id AND {}) FROM "
          "search.search_names n ORDER BY {}",
          test, order_terms(f.sort, "n"));
      return {std::move(w)};
    }
    case CatalogSort::CaptureDesc:
      break;
  }
  return {assets("", "a.capture_at DESC, a.id DESC")};
}

// The ids of one page by the ordered walk: the rows that pass the test,
// from the offset on, until the page is full or the walk ends. Nothing when
// `budget` rows (0: no limit) are tested first: the matches are sparse
// there, and the look-ups or the scan find the page sooner.
Result<std::optional<std::vector<std::int64_t>>> walk_page(Connection& conn, const CatalogFilter& f,
                                                           std::int64_t budget) {
  const std::int64_t skip = std::max<std::int64_t>(f.offset, 0);
  const auto want = static_cast<std::size_t>(std::max<std::int64_t>(f.limit, 1));
  std::vector<std::int64_t> ids;
  std::int64_t passed = 0, tested = 0;
  for (const auto& w : walk_statements(f)) {
    auto stmt = TRY(conn.prepare(w.sql));
    TRY(stmt.bind(w.params));
    while (TRY(stmt.step())) {
      if (budget > 0 && ++tested > budget) return std::optional<std::vector<std::int64_t>>{};
      const Row r = stmt.row();
      if (r.int_at(1).value_or(0) == 0 || passed++ < skip) continue;
      ids.push_back(r.int_at(0).value_or(0));
      if (ids.size() == want) return std::optional(std::move(ids));
    }
  }
  return std::optional(std::move(ids));
}

// The look-ups' matches a page needs before the walk may lead it: enough
// that the walk reaches the page's last row within its largest budget, were
// they spread evenly over the catalog.
Result<std::int64_t> matches_for_walk(Connection& conn, const CatalogFilter& f) {
  const auto total = TRY(kept_asset_total(conn));
  if (!total) return kDriveLimit + 1;
  const std::int64_t reach = std::min<std::int64_t>(std::max<std::int64_t>(f.offset, 0), 1000000) +
                             std::min<std::int64_t>(std::max<std::int64_t>(f.limit, 1), 1000000);
  return std::max<std::int64_t>(kDriveLimit + 1, *total * reach / (2 * kWalkRows) + 1);
}

// The walk's budget: enough rows for a page whose matches are one in
// fifty of the rows walked, the density a word must at least have before
// the look-ups leave it to the walk in a catalog of a million assets. A
// row the test fails costs about 2 us, so at most twice kWalkRows (about
// 90 ms) go before the walk gives up; deeper pages of sparse words are
// then left to the look-ups.
std::int64_t walk_budget(const CatalogFilter& f, std::optional<std::int64_t> walk_rows) {
  if (walk_rows) return std::max<std::int64_t>(*walk_rows, 1);
  const std::int64_t reach = std::min<std::int64_t>(std::max<std::int64_t>(f.offset, 0), 1000000) +
                             std::min<std::int64_t>(std::max<std::int64_t>(f.limit, 1), 1000000);
  return std::min<std::int64_t>(kWalkRows + 50 * reach, 2 * kWalkRows);
}

// The count of a filter its look-ups decide alone, when it has several
// look-ups and none of file names alone: the assets whose metadata holds
// every word, counted in the index without a set of ids, and those found
// by a file name that still match the whole filter row by row without
// holding every word in their metadata (a set of ids built only when a
// file name matches at all). Intersecting each word's matches instead took
// 0.6 s for two words in a quarter of a million assets.
Result<std::optional<std::int64_t>> count_words_in_index(Connection& conn, const CatalogFilter& f,
                                                         const std::vector<Lookup>& lookups) {
  if (lookups.size() < 2) return std::optional<std::int64_t>{};
  std::string all;
  for (const auto& lookup : lookups) {
    if (lookup.select != in_meta && lookup.select != in_meta_or_files) return std::optional<std::int64_t>{};
    all += (all.empty() ? "(" : " AND (") + lookup.match + ")";
  }
  Params params{all};
  std::string files;
  for (const auto& lookup : lookups) {
    if (lookup.select != in_meta_or_files) continue;
    if (!files.empty()) files += " UNION ";
    files += in_files(next_placeholder(params));
    params.emplace_back(lookup.match);
  }
  std::string sql = "SELECT (SELECT count(*) FROM search.search_meta WHERE search_meta MATCH ?1)";
  if (!files.empty()) {
    sql += " + (SELECT count(*) FROM cat_assets a WHERE a.id IN (" + files + ") AND ";
    sql += row_test(params, f);
    sql += " AND a.id NOT IN (SELECT rowid FROM search.search_meta WHERE search_meta MATCH ?1))";
  }
  auto row = TRY(conn.query_row(sql, params));
  return std::optional<std::int64_t>(row ? row->int_at(0).value_or(0) : 0);
}

// More pieces holding one word than this, and its count is left to the
// trigram look-ups: a union of that many doclists costs more than a phrase.
constexpr std::size_t kMostPieces = 500;

// The count of a filter of free-text words alone, none with a wildcard,
// from the count index: the assets that hold every word by its expression
// (which a phrase over a dense trigram doclist made 4 to 10 times slower),
// and those found by a word of four or more characters in a file name or
// in a piece too long for the index that still match the whole filter row
// by row. Nothing when the filter has anything else, or a word too common
// among the pieces.
Result<std::optional<std::int64_t>> count_text_words(Connection& conn, const CatalogFilter& f) {
  const auto nothing = std::optional<std::int64_t>{};
  if (f.date_from || f.date_to || f.volume_id || (f.folder && f.folder_volume_id)) return nothing;
  if (!filter_words(f.filename).empty()) return nothing;
  for (const auto& g : column_groups(f)) {
    if (!filter_words(*g.text).empty()) return nothing;
  }
  const auto words = filter_words(f.text);
  if (words.empty()) return nothing;
  for (const auto& word : words) {
    if (word.find_first_of("%_") != std::string::npos) return nothing;
  }
  if (!TRY(search_index_current(conn))) return nothing;
  Params params{std::string()};
  std::string all, files, long_pieces;
  bool none = false;
  for (const auto& word : words) {
    const auto expression = TRY(count_expression(conn, word, kMostPieces));
    if (!expression) return nothing;
    if (expression->empty()) none = true;
    all += (all.empty() ? "(" : " AND (") + *expression + ")";
    // Under three characters the expression covers every text; at three,
    // file names too, but not a piece too long to keep whole.
    const std::size_t chars = unicode_length(word);
    if (chars < 3) continue;
    if (long_pieces.empty()) {
      long_pieces = "SELECT rowid FROM search.search_count WHERE search_count MATCH " + next_placeholder(params);
      params.emplace_back(count_term(kLongPiece));
    }
    if (chars == 3) continue;
    files += (files.empty() ? "" : " UNION ") + in_files(next_placeholder(params));
    params.emplace_back(search_phrase(word));
  }
  if (none && long_pieces.empty()) return std::optional<std::int64_t>(0);
  params.front() = all;
  std::string sql =
      none ? "SELECT 0 * length(?1)" : "SELECT (SELECT count(*) FROM search.search_count WHERE search_count MATCH ?1)";
  if (!long_pieces.empty()) {
    // A single word found in a file name matches: only the other rows are
    // tested (a word in every file name finds every asset).
    const std::string test = row_test(params, f);
    std::string found;
    if (words.size() == 1) {
      found = "SELECT a.id AS id FROM cat_assets a WHERE a.id IN (" + long_pieces + ") AND " + test;
      if (!files.empty()) found = "SELECT asset_id AS id FROM (" + files + ") UNION " + found;
    } else {
      found = "SELECT a.id AS id FROM cat_assets a WHERE a.id IN (" + long_pieces +
              (files.empty() ? "" : " UNION " + files) + ") AND " + test;
    }
    sql += " + (SELECT count(*) FROM (" + found + ")";
    if (!none) sql += " WHERE id NOT IN (SELECT rowid FROM search.search_count WHERE search_count MATCH ?1)";
    sql += ")";
  }
  auto row = TRY(conn.query_row(sql, params));
  return std::optional<std::int64_t>(row ? row->int_at(0).value_or(0) : 0);
}

}  // namespace

void push_word_group(std::string& sql, Params& params, const std::optional<std::string>& text,
                     const std::vector<std::string_view>& columns) {
  for (const auto& word : filter_words(text)) push_word_like(sql, params, word, columns);
}

void push_filter_conditions(std::string& sql, Params& params, const CatalogFilter& f) {
  // Words keep their LIKE wildcards: "_" and "%" typed into the search box
  // act as wildcards, a documented behaviour of the search.
  for (const auto& word : filter_words(f.text)) push_text_like(sql, params, word, false);
  for (const auto& g : column_groups(f)) push_word_group(sql, params, *g.text, g.columns);
  for (const auto& word : filter_words(f.filename)) push_filename_like(sql, params, word, false);
  push_other_conditions(sql, params, f);
}

Status check_filter_texts(const CatalogFilter& f) {
  return query_text::check(
      {&f.text, &f.person, &f.keyword, &f.caption, &f.place, &f.filename, &f.title, &f.creator, &f.event});
}

Result<std::int64_t> count_matching(Connection& conn, const CatalogFilter& filter, SearchPath path, bool count_index) {
  TRY(check_filter_texts(filter));
  std::string sql = "SELECT COUNT(*) FROM cat_assets a WHERE 1=1";
  Params params;
  // One read transaction: the index is current for the count that uses it.
  auto tx = TRY(read_snapshot(conn));
  if (path != SearchPath::Scan && count_index) {
    if (auto n = TRY(count_text_words(conn, filter))) {
      if (tx) TRY(tx->commit());
      return *n;
    }
  }
  if (TRY(index_helps(conn, filter, path, false))) {
    const IndexPlan plan = plan_lookups(filter);
    if (plan.complete) {
      auto n = TRY(count_words_in_index(conn, filter, plan.lookups));
      if (!n) n = TRY(count_in_index(conn, plan.lookups));
      if (tx) TRY(tx->commit());
      return *n;
    }
    push_lookups(sql, params, filter, "a.id");
    push_residual_conditions(sql, params, filter);
  } else {
    const std::size_t bare = sql.size();
    push_filter_conditions(sql, params, filter);
    if (sql.size() == bare && params.empty()) {
      // No condition at all: the kept total answers without a scan.
      if (auto kept = TRY(kept_asset_total(conn))) {
        if (tx) TRY(tx->commit());
        return *kept;
      }
    }
  }
  auto row = TRY(conn.query_row(sql, params));
  if (tx) TRY(tx->commit());
  return row ? row->int_at(0).value_or(0) : 0;
}

Result<std::vector<CatalogListRow>> list_matching(Connection& conn, const CatalogFilter& filter, SearchPath path,
                                                  std::optional<std::int64_t> walk_rows) {
  TRY(check_filter_texts(filter));
  auto volumes = TRY(list_volumes(conn));
  std::unordered_set<std::int64_t> online;
  std::unordered_map<std::int64_t, std::string> labels;
  for (const auto& v : volumes) {
    if (v.is_online) online.insert(v.id);
    labels[v.id] = v.label;
  }
  auto tx = TRY(read_snapshot(conn));
  const bool indexed = TRY(index_helps(conn, filter, path, true));
  bool drive = false;
  // Whether the look-ups' matches are dense enough for the walk that tests
  // each row to reach the page within its budget (deep pages need more).
  bool dense = true;
  if (indexed && path == SearchPath::Index) {
    const std::int64_t needed = TRY(matches_for_walk(conn, filter));
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    for (const auto& lookup : plan_lookups(filter).lookups) {
      fewest = std::min(fewest, TRY(count_up_to(conn, lookup, std::min(needed, kCountCap))));
    }
    drive = fewest <= kDriveLimit;
    dense = fewest >= needed;
  }
  // Words in many rows (or too short to look up): a walk in the page's
  // order that tests each row finds the page after a few hundred rows,
  // where collecting every match first would take the look-ups' whole count.
  // The file-name orders walk the index's preferred names.
  std::optional<std::vector<std::int64_t>> walked;
  // Without look-ups the walk is never given up: the scan it would give
  // way to tests every row too.
  if (path == SearchPath::RowWalk ||
      (path == SearchPath::Index && !drive && dense && walk_rows != 0 && has_words(filter))) {
    if (!by_filename(filter.sort) || indexed || TRY(search_index_current(conn))) {
      const bool bounded = path == SearchPath::Index && (indexed || walk_rows);
      walked = TRY(walk_page(conn, filter, bounded ? walk_budget(filter, walk_rows) : 0));
    }
  }
  const bool names = (indexed || walked) && by_filename(filter.sort);
  // The page is chosen first, on the sort keys alone; the per-asset
  // columns are then computed for its rows only.
  std::string page;
  Params params;
  bool page_limited = true;  // the page query itself takes LIMIT and OFFSET
  std::int64_t limit = std::max<std::int64_t>(filter.limit, 1);
  std::int64_t offset = std::max<std::int64_t>(filter.offset, 0);
  if (walked) {
    std::string ids = "[";
    for (const auto id : *walked) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
    page = names ? "SELECT n.asset_id AS id, n.filename AS filename FROM search.search_names n WHERE n.asset_id IN "
                   "(SELECT value FROM json_each(?1))"
                 : "SELECT a.id FROM cat_assets a WHERE a.id IN (SELECT value FROM json_each(?1))";
    params.emplace_back(ids + "]");
    limit = std::max<std::int64_t>(static_cast<std::int64_t>(walked->size()), 1);
    offset = 0;
  } else if (names && !drive) {
    // The preferred names in their order lead; the other conditions are a
    // correlated test, which keeps SQLite from first filtering every asset.
    page = "SELECT n.asset_id AS id, n.filename AS filename FROM search.search_names n WHERE 1=1";
    push_lookups(page, params, filter, "+n.asset_id");
    std::string rest;
    push_residual_conditions(rest, params, filter);
    if (!rest.empty()) page += " AND EXISTS (SELECT 1 FROM cat_assets a WHERE a.id = n.asset_id" + rest + ")";
  } else if (names) {
    page =
        "SELECT a.id, n.filename AS filename FROM cat_assets a CROSS JOIN search.search_names n "
        "ON n.asset_id = a.id WHERE 1=1";
    push_lookups(page, params, filter, "a.id");
    push_residual_conditions(page, params, filter);
  } else if (filter.sort == CatalogSort::CaptureAsc &&
             ((indexed && !drive) || (path != SearchPath::Scan && matches_all(filter)))) {
    // "capture_at IS NULL" in front of the order keeps the capture index
    // from serving it: walk the dated assets up the index and the undated
    // ones by id, each as far as the page reaches, and sort what the two
    // walks bring. Worth it when most assets match: the whole catalog, or
    // many matches of the index.
    const std::int64_t reach = limit > std::numeric_limits<std::int64_t>::max() - offset
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : limit + offset;
    for (const char* part : {"a.capture_at IS NOT NULL", "a.capture_at IS NULL"}) {
      if (!page.empty()) page += " UNION ALL ";
      std::string walk = fmt::format("SELECT a.id FROM cat_assets a WHERE {}", part);
      push_lookups(walk, params, filter, "+a.id");
      push_residual_conditions(walk, params, filter);
      walk += fmt::format(" ORDER BY a.capture_at ASC, a.id ASC LIMIT {}", next_placeholder(params));
      params.emplace_back(reach);
      page += "SELECT id FROM (" + walk + ")";
    }
    page_limited = false;
  } else if (indexed) {
    page = "SELECT a.id FROM cat_assets a WHERE 1=1";
    push_lookups(page, params, filter, drive ? "a.id" : "+a.id");
    push_residual_conditions(page, params, filter);
  } else {
    page = "SELECT a.id";
    if (by_filename(filter.sort)) page += ", " + std::string(kPreferredName) + " AS filename";
    page += " FROM cat_assets a WHERE 1=1";
    push_filter_conditions(page, params, filter);
  }
  const std::string limits = fmt::format(" LIMIT ?{} OFFSET ?{}", params.size() + 1, params.size() + 2);
  params.emplace_back(limit);
  params.emplace_back(offset);
  if (page_limited) {
    page += " ORDER BY ";
    page += order_terms(filter.sort, names ? "n" : "");
    page += limits;
  }
  std::string sql = "SELECT a.id, a.capture_at, a.rating, a.width, a.height, a.people, a.keywords, ";
  sql += by_filename(filter.sort) ? std::string("p.filename") : std::string(kPreferredName);
  sql +=
      " AS filename, "
      "(SELECT d.file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'thumb'), "
      "(SELECT d.file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview'), "
      "(SELECT COUNT(*) FROM cat_pending_edits pe WHERE pe.asset_id = a.id) "
      "FROM (" +
      page + ") p JOIN cat_assets a ON a.id = p.id ORDER BY ";
  sql += order_terms(filter.sort, "p");
  if (!page_limited) sql += limits;
  auto rows = TRY(conn.query(sql, params));
  if (tx) TRY(tx->commit());

  std::vector<CatalogListRow> out;
  out.reserve(rows.size());
  auto per_asset = TRY(conn.prepare("SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1"));
  for (const auto& r : rows) {
    CatalogListRow row;
    row.asset_id = r.int_at(0).value_or(0);
    row.capture_at = r.int_at(1);
    row.rating = r.int_at(2).value_or(0);
    row.width = r.int_at(3);
    row.height = r.int_at(4);
    row.people = r.text_at(5);
    row.keywords = r.text_at(6);
    row.filename = r.text_at(7).value_or("");
    row.thumb_path = r.text_at(8);
    row.preview_path = r.text_at(9);
    row.pending_edits = r.int_at(10).value_or(0);
    TRY(per_asset.reset());
    TRY(per_asset.bind({row.asset_id}));
    while (TRY(per_asset.step())) {
      const std::int64_t vid = per_asset.row().int_at(0).value_or(0);
      if (online.contains(vid)) row.online = true;
      if (auto it = labels.find(vid); it != labels.end()) row.volumes.push_back(it->second);
    }
    std::sort(row.volumes.begin(), row.volumes.end());
    row.volumes.erase(std::unique(row.volumes.begin(), row.volumes.end()), row.volumes.end());
    out.push_back(std::move(row));
  }
  return out;
}

std::string instance_path(std::string_view mount_path, std::string_view rel_path) {
  std::filesystem::path out{std::string(mount_path)};
  std::size_t start = 0;
  while (start <= rel_path.size()) {
    std::size_t slash = rel_path.find('/', start);
    if (slash == std::string_view::npos) slash = rel_path.size();
    if (slash > start) out /= std::string(rel_path.substr(start, slash - start));
    start = slash + 1;
  }
  return out.string();
}

Result<CatalogAssetDetail> load_asset_detail(Connection& conn, std::int64_t asset_id) {
  auto wrap = [asset_id](Error e) { return Error(fmt::format("asset {}: {}", asset_id, e.message())); };
  auto row = conn.query_row(
      "SELECT id, content_hash, capture_at, width, height, rating, color_label, keywords, people, created_at, "
      "updated_at, caption, headline, title, city, state, location, creator, event, category, supp_categories, "
      "personality FROM cat_assets WHERE id = ?1",
      {asset_id});
  if (!row) return wrap(std::move(row).error());
  if (!row->has_value()) return wrap(Error("Query returned no rows"));
  const Row& r = **row;
  CatalogAssetDetail d;
  d.asset = {r.int_at(0).value_or(0),
             r.text_at(1).value_or(""),
             r.int_at(2),
             r.int_at(3),
             r.int_at(4),
             r.int_at(5).value_or(0),
             r.text_at(6),
             r.text_at(7),
             r.text_at(8),
             r.text_at(9).value_or(""),
             r.text_at(10).value_or("")};
  for (std::size_t i = 11; i < 22; ++i) d.meta.push_back(r.text_at(i));
  auto pending = TRY(conn.query_row("SELECT COUNT(*) FROM cat_pending_edits WHERE asset_id = ?1", {asset_id}));
  d.pending_edits = pending ? pending->int_at(0).value_or(0) : 0;
  auto volumes = TRY(list_volumes(conn));
  for (const auto& inst : TRY(file_instances_of_asset(conn, asset_id))) {
    CatalogInstanceDetail x{inst.id, inst.role, inst.filename, inst.bytes, "", false, inst.rel_path, std::nullopt};
    auto v = std::find_if(volumes.begin(), volumes.end(), [&](const auto& vol) { return vol.id == inst.volume_id; });
    if (v != volumes.end()) {
      x.volume_label = v->label;
      x.volume_online = v->is_online;
      if (v->is_online && v->mount_path) x.absolute_path = instance_path(*v->mount_path, inst.rel_path);
    }
    d.instances.push_back(std::move(x));
  }
  d.preview_path = TRY(derivative_path(conn, asset_id, "preview"));
  return d;
}

Result<std::vector<FolderCount>> folders(Connection& conn) {
  auto rows = TRY(conn.query(
      "SELECT i.volume_id, CASE WHEN instr(i.rel_path, '/') > 0 THEN substr(i.rel_path, 1, instr(i.rel_path, '/') - 1) "
      "ELSE '' END AS folder, " +
      std::string(kCounts) + " FROM cat_file_instances i GROUP BY i.volume_id, folder ORDER BY i.volume_id, folder"));
  std::vector<FolderCount> out;
  for (const auto& r : rows) {
    out.push_back(
        {r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.int_at(2).value_or(0), r.int_at(3).value_or(0)});
  }
  return out;
}

Result<std::vector<SubfolderCount>> subfolders(Connection& conn, std::int64_t volume_id, std::string_view parent) {
  const std::string pattern = parent.empty() ? std::string("%") : escape_like(parent) + "/%";
  // Characters, not bytes: SQLite's substr and instr count characters.
  const std::int64_t start = parent.empty() ? 1 : static_cast<std::int64_t>(unicode_length(parent)) + 2;
  auto rows =
      TRY(conn.query("SELECT name, " + std::string(kCounts) +
                         ", MAX(instr(rest, '/') > 0) FROM (SELECT i.asset_id, i.bytes, "
                         "substr(substr(i.rel_path, ?3), 1, instr(substr(i.rel_path, ?3), '/') - 1) AS name, "
                         "substr(substr(i.rel_path, ?3), instr(substr(i.rel_path, ?3), '/') + 1) AS rest "
                         "FROM cat_file_instances i WHERE i.volume_id = ?1 AND i.rel_path LIKE ?2 ESCAPE '\\' "
                         "AND instr(substr(i.rel_path, ?3), '/') > 0) i GROUP BY name ORDER BY name COLLATE NOCASE",
                     {volume_id, pattern, start}));
  std::vector<SubfolderCount> out;
  for (const auto& r : rows) {
    out.push_back(
        {r.text_at(0).value_or(""), r.int_at(1).value_or(0), r.int_at(2).value_or(0), r.int_at(3).value_or(0) != 0});
  }
  return out;
}

Result<std::vector<RootCount>> roots(Connection& conn) {
  auto rows =
      TRY(conn.query("SELECT volume_id, rel_path, label, last_indexed_at FROM cat_roots ORDER BY volume_id, rel_path"));
  std::vector<RootCount> out;
  for (const auto& r : rows) {
    RootCount c{r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.text_at(2).value_or(""), 0, 0, r.text_at(3)};
    std::optional<Row> counts;
    if (c.rel_path.empty()) {
      counts = TRY(conn.query_row(
          "SELECT " + std::string(kCounts) + " FROM cat_file_instances i WHERE i.volume_id = ?1", {c.volume_id}));
    } else {
      counts = TRY(conn.query_row("SELECT " + std::string(kCounts) +
                                      " FROM cat_file_instances i WHERE i.volume_id = ?1 AND i.rel_path >= ?2 AND "
                                      "i.rel_path < ?3",
                                  {c.volume_id, c.rel_path + "/", c.rel_path + "0"}));
    }
    if (counts) {
      c.asset_count = counts->int_at(0).value_or(0);
      c.bytes = counts->int_at(1).value_or(0);
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<CatalogStats> stats(Connection& conn) {
  auto one = [&conn](std::string_view sql) -> Result<std::int64_t> {
    auto row = TRY(conn.query_row(sql));
    return row ? row->int_at(0).value_or(0) : 0;
  };
  CatalogStats s;
  const auto kept = TRY(kept_asset_total(conn));
  s.asset_count = kept ? *kept : TRY(one("SELECT COUNT(*) FROM cat_assets"));
  s.instance_count = TRY(one("SELECT COUNT(*) FROM cat_file_instances"));
  s.volume_count = TRY(one("SELECT COUNT(*) FROM cat_volumes"));
  s.derivative_bytes = TRY(one("SELECT COALESCE(SUM(bytes), 0) FROM cat_derivatives"));
  return s;
}

}  // namespace tvl::db::catalog
