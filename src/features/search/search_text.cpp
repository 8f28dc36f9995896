#include "features/search/search_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/query_text.h"
#include "db/catalog_search.h"

namespace tvl::features::search {
namespace {

// The text table's rowid: the sort time's second (clamped as the schema's
// triggers clamp it) above the row's id.
constexpr int kKeyShift = 28;
constexpr std::int64_t kIdMask = (std::int64_t{1} << kKeyShift) - 1;
constexpr std::int64_t kLastSecond = (std::int64_t{1} << 34) - 1;
constexpr std::size_t kBatch = 256;

constexpr std::string_view kStream =
    "SELECT rowid FROM photo_index_text WHERE photo_index_text MATCH ?1 AND rowid >= ?2 AND rowid < ?3 "
    "ORDER BY rowid DESC";

std::int64_t second_of(std::int64_t at) { return std::clamp<std::int64_t>(at, 0, kLastSecond); }
std::int64_t first_key(std::int64_t at) { return second_of(at) << kKeyShift; }
std::int64_t bucket_of(std::int64_t key) { return key >> kKeyShift; }

bool word_char(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

bool gap(char c) { return c == ' ' || query_text::is_control(c); }

// The typed text cut at ASCII white space and control characters, without
// pieces that hold no letter or digit (the tokenizer would make nothing of
// them). A piece holds no fewer characters than a word of query_text::words,
// so there are never more pieces than the cap counted; other spaces stay
// inside a quoted piece, where the tokenizer reads them as a phrase.
std::vector<std::string> pieces(std::string_view typed) {
  const std::string text = query_text::without_controls(typed);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && gap(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !gap(text[end])) ++end;
    const std::string_view piece = std::string_view(text).substr(at, end - at);
    if (std::any_of(piece.begin(), piece.end(), [](char c) { return word_char(static_cast<unsigned char>(c)); }))
      out.emplace_back(piece);
    at = end;
  }
  return out;
}

struct KeyRange {
  std::int64_t lo = 0;                                         // inclusive
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();  // exclusive
};

KeyRange key_range(const IndexQuery& q, const std::optional<SortPoint>& after) {
  KeyRange r;
  if (q.date_from) r.lo = first_key(*q.date_from);
  if (q.date_to) r.hi = std::min(r.hi, (second_of(*q.date_to) + 1) << kKeyShift);
  if (after) r.hi = std::min(r.hi, (second_of(after->at) + 1) << kKeyShift);
  return r;
}

std::int64_t sort_time(const IndexedPhoto& p) { return p.capture_at.value_or(p.mtime); }

// The exact conditions the key range only bounds: folder, dates, cursor.
bool accepted(const IndexedPhoto& p, const IndexQuery& q, const std::optional<std::string>& prefix,
              const std::optional<SortPoint>& after) {
  const std::int64_t at = sort_time(p);
  if (prefix && !lies_under(p.file_path, *prefix)) return false;
  if (q.date_from && at < *q.date_from) return false;
  if (q.date_to && at > *q.date_to) return false;
  if (after && !(at < after->at || (at == after->at && p.file_path > after->file_path))) return false;
  return true;
}

Result<std::unordered_map<std::int64_t, IndexedPhoto>> rows_by_id(db::Connection& conn,
                                                                  const std::vector<std::int64_t>& keys) {
  std::unordered_map<std::int64_t, IndexedPhoto> out;
  for (std::size_t at = 0; at < keys.size(); at += kPathsPerStatement) {
    const std::size_t end = std::min(keys.size(), at + kPathsPerStatement);
    std::string sql =
        "SELECT id, file_path, mtime, file_size, capture_at, persons, keywords, title, headline, description FROM "
        "photo_index WHERE id IN (";
    db::Params params;
    for (std::size_t i = at; i < end; ++i) {
      sql += i == at ? "?" : ",?";
      params.emplace_back(keys[i] & kIdMask);
    }
    sql += ")";
    for (const auto& r : TRY(conn.query(sql, params))) out.emplace(r.int_at(0).value_or(-1), photo_at(r, 1));
  }
  return out;
}

// The ids a statement of one id column answers; none when it has more than
// kSmallFolderRows.
Result<std::optional<std::unordered_set<std::int64_t>>> small_id_set(db::Statement& statement) {
  std::unordered_set<std::int64_t> ids;
  while (TRY(statement.step())) {
    if (static_cast<std::int64_t>(ids.size()) == kSmallFolderRows)
      return std::optional<std::unordered_set<std::int64_t>>();
    ids.insert(statement.int_column(0));
  }
  return std::optional(std::move(ids));
}

}  // namespace

bool FolderIds::contains(std::int64_t key) const { return ids.contains(key & kIdMask) == inside; }

Result<TextScope> text_scope(db::Connection& conn, const IndexQuery& q) {
  TextScope scope;
  scope.prefix = folder_filter(q);
  if (!scope.prefix) return scope;
  const std::string upper = range_upper(*scope.prefix);
  // A folder that holds every row is seen from one entry of the path index;
  // otherwise the rows in it are read, and (for a folder of most rows) the
  // rows outside it. All read only the path index.
  constexpr std::string_view kOutside =
      "SELECT id FROM photo_index WHERE file_path <= ?1 UNION ALL SELECT id FROM photo_index WHERE file_path >= ?2";
  db::Statement any_outside = TRY(conn.prepare(fmt::format("{} LIMIT 1", kOutside)));
  TRY(any_outside.bind({*scope.prefix, upper}));
  if (!TRY(any_outside.step())) {
    scope.every_row = true;
    return scope;
  }
  db::Statement in = TRY(conn.prepare("SELECT id FROM photo_index WHERE file_path > ?1 AND file_path < ?2"));
  TRY(in.bind({*scope.prefix, upper}));
  if (auto ids = TRY(small_id_set(in))) {
    scope.folder = FolderIds{std::move(*ids), true};
    return scope;
  }
  db::Statement out = TRY(conn.prepare(kOutside));
  TRY(out.bind({*scope.prefix, upper}));
  if (auto ids = TRY(small_id_set(out))) scope.folder = FolderIds{std::move(*ids), false};
  return scope;
}

Status check_query_texts(const IndexQuery& q) {
  return query_text::check({&q.anywhere, &q.persons, &q.keywords, &q.title, &q.headline, &q.description});
}

Result<std::optional<std::string>> text_match(const IndexQuery& q) {
  TRY(check_query_texts(q));
  std::vector<std::string> parts;
  if (q.anywhere)
    for (const auto& w : pieces(*q.anywhere)) parts.push_back(db::catalog::count_term(w) + "*");
  if (q.persons) {
    const auto words = pieces(*q.persons);
    if (!words.empty()) {
      std::string phrase;
      for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
      parts.push_back("persons : " + db::catalog::count_term(phrase) + "*");
    }
  }
  const std::pair<const std::optional<std::string>*, std::string_view> columns[] = {
      {&q.keywords, "keywords"}, {&q.title, "title"}, {&q.headline, "headline"}, {&q.description, "description"}};
  for (const auto& [value, column] : columns) {
    if (!*value) continue;
    for (const auto& w : pieces(**value)) parts.push_back(fmt::format("{} : {}*", column, db::catalog::count_term(w)));
  }
  if (parts.empty()) return std::optional<std::string>();
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "(" : " AND (") + p + ")";
  return std::optional(std::move(out));
}

Result<std::vector<IndexedPhoto>> text_rows(db::Connection& conn, const IndexQuery& q, const std::string& match,
                                            const TextScope& scope, const std::optional<SortPoint>& after,
                                            std::size_t n, std::optional<TextCount>* count) {
  std::vector<IndexedPhoto> out;
  const KeyRange range = key_range(q, after);
  if (n == 0 || range.lo >= range.hi) return out;
  const auto& folder = scope.folder;
  db::Statement stream = TRY(conn.prepare(kStream));
  TRY(stream.bind({match, range.lo, range.hi}));
  std::vector<std::pair<std::int64_t, IndexedPhoto>> hits;
  // Every match read counts towards the folder's total, which the same
  // stream goes on counting once the page is complete.
  std::int64_t seen = 0, in_folder = 0;
  const auto take = [&]() -> Result<std::optional<std::int64_t>> {
    if (!TRY(stream.step())) return std::optional<std::int64_t>();
    const std::int64_t key = stream.int_column(0);
    ++seen;
    if (folder && folder->contains(key)) ++in_folder;
    return std::optional<std::int64_t>(key);
  };
  // Once n rows are in, the rest of the n-th row's second is read: its rows
  // may come before it in the exact order.
  std::optional<std::int64_t> last_bucket;
  bool end = false, exhausted = false;
  std::vector<std::int64_t> keys;
  while (!end) {
    keys.clear();
    while (keys.size() < kBatch) {
      const auto key = TRY(take());
      if (!key) {
        end = exhausted = true;
        break;
      }
      if (last_bucket && bucket_of(*key) < *last_bucket) {
        end = true;
        break;
      }
      if (folder && !folder->contains(*key)) continue;
      keys.push_back(*key);
    }
    auto rows = TRY(rows_by_id(conn, keys));
    for (const std::int64_t key : keys) {
      if (last_bucket && bucket_of(key) < *last_bucket) {
        end = true;
        break;
      }
      auto it = rows.find(key & kIdMask);
      if (it == rows.end() || !accepted(it->second, q, scope.prefix, after)) continue;
      hits.emplace_back(key, std::move(it->second));
      if (!last_bucket && hits.size() >= n) last_bucket = bucket_of(key);
    }
  }
  if (count && folder) {
    while (!exhausted && seen < kFolderCountCap) exhausted = !TRY(take());
    *count = TextCount{in_folder, !exhausted};
  }
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    const std::int64_t ta = sort_time(a.second), tb = sort_time(b.second);
    return ta != tb ? ta > tb : a.second.file_path < b.second.file_path;
  });
  if (hits.size() > n) hits.resize(n);
  out.reserve(hits.size());
  for (auto& h : hits) out.push_back(std::move(h.second));
  return out;
}

Result<TextCount> text_count(db::Connection& conn, const IndexQuery& q, const std::string& match,
                             const TextScope& scope) {
  const KeyRange range = key_range(q, std::nullopt);
  TextCount out;
  if (range.lo >= range.hi) return out;
  if (!scope.prefix || scope.every_row) {
    // The text table alone: the key range is the date range to the second.
    const auto row = TRY(conn.query_row(
        "SELECT count(*) FROM (SELECT 1 FROM photo_index_text WHERE photo_index_text MATCH ?1 AND rowid >= ?2 AND "
        "rowid < ?3 LIMIT ?4)",
        {match, range.lo, range.hi, kCountCap + 1}));
    out.total = row ? row->int_at(0).value_or(0) : 0;
    out.capped = out.total > kCountCap;
    out.total = std::min(out.total, kCountCap);
    return out;
  }
  const auto& folder = scope.folder;
  db::Statement stream = TRY(conn.prepare(kStream));
  TRY(stream.bind({match, range.lo, range.hi}));
  const std::int64_t cap = folder ? kFolderCountCap : kCountCap;
  std::int64_t seen = 0;
  std::vector<std::int64_t> keys;
  bool end = false;
  while (!end) {
    keys.clear();
    while (keys.size() < kBatch) {
      if (seen == cap) {
        out.capped = true;
        end = true;
        break;
      }
      if (!TRY(stream.step())) {
        end = true;
        break;
      }
      ++seen;
      const std::int64_t key = stream.int_column(0);
      if (folder) {
        if (folder->contains(key)) ++out.total;
      } else {
        keys.push_back(key);
      }
    }
    if (folder || keys.empty()) continue;
    for (const auto& [id, photo] : TRY(rows_by_id(conn, keys)))
      if (accepted(photo, q, scope.prefix, std::nullopt)) ++out.total;
  }
  return out;
}

}  // namespace tvl::features::search
