/*
 * Stores, looks up, deletes and counts the rows of the browse cache table. Reads and writes borrow
 * a pool connection per call or per chunk, except the count, which runs on the connection its
 * caller already holds. The path lookup and the deletion cut their lists into chunks and build a
 * statement with as many placeholders as the chunk has entries; an empty list runs no statement.
 */
#include "db/browse_cache_store.h"

#include <algorithm>

#include "db/sql_text.h"

namespace tvl::db {
namespace {

// row_of() reads by position, so this order and its indexes must change together.
constexpr std::string_view kColumns = "cache_key, sub_dir, file_path, mtime_ms, file_size, max_dim";

// A NULL column becomes an empty string or 0 instead of an error.
BrowseCacheRow row_of(const Row& r) {
  return {r.text_at(0).value_or(""), r.text_at(1).value_or(""), r.text_at(2).value_or(""),
          r.int_at(3).value_or(0),   r.int_at(4).value_or(0),   r.int_at(5).value_or(0)};
}

}  // namespace

Status record_browse_cache_row(DbPool& pool, const BrowseCacheRow& row) {
  return pool.write([&](Connection& c) -> Status {
    TRY(
        c.execute("INSERT OR REPLACE INTO browse_thumb_cache (cache_key, sub_dir, file_path, mtime_ms, file_size, "
                  "max_dim) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  {row.cache_key, row.sub_dir, row.file_path, row.mtime_ms, row.file_size, row.max_dim}));
    return {};
  });
}

Result<std::vector<BrowseCacheRow>> load_browse_cache_rows(DbPool& pool) {
  auto rows = TRY(pool.read([](Connection& c) {
    return c.query(std::string("SELECT ") + std::string(kColumns) + " FROM browse_thumb_cache");
  }));
  std::vector<BrowseCacheRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(row_of(r));
  return out;
}

Result<std::vector<BrowseCacheRow>> browse_cache_rows_for_paths(DbPool& pool, const std::vector<std::string>& paths) {
  std::vector<BrowseCacheRow> out;
  for (std::size_t begin = 0; begin < paths.size(); begin += kBrowseCacheChunk) {
    // The last chunk may be shorter: 1200 paths give 500, 500 and 200.
    const std::size_t n = std::min(kBrowseCacheChunk, paths.size() - begin);
    Params params(paths.begin() + begin, paths.begin() + begin + n);
    const std::string sql = std::string("SELECT ") + std::string(kColumns) +
                            " FROM browse_thumb_cache WHERE file_path IN (" + placeholders(n) + ")";
    auto rows = TRY(pool.read([&](Connection& c) { return c.query(sql, params); }));
    // A path listed twice within one chunk matches once, but in two chunks its rows are added
    // twice.
    for (const auto& r : rows) out.push_back(row_of(r));
  }
  return out;
}

Result<std::int64_t> delete_browse_cache_rows(DbPool& pool, const std::vector<std::string>& keys) {
  std::int64_t deleted = 0;
  for (std::size_t begin = 0; begin < keys.size(); begin += kBrowseCacheChunk) {
    const std::size_t n = std::min(kBrowseCacheChunk, keys.size() - begin);
    Params params(keys.begin() + begin, keys.begin() + begin + n);
    const std::string sql = "DELETE FROM browse_thumb_cache WHERE cache_key IN (" + placeholders(n) + ")";
    // The write connection is borrowed anew for each chunk, so it is not held for the whole list.
    // An error ends the call without the count of the chunks already committed.
    deleted += TRY(pool.write([&](Connection& c) -> Result<std::int64_t> {
      auto tx = TRY(c.begin(TxMode::Deferred));
      const std::int64_t changed = TRY(c.execute(sql, params));
      TRY(tx.commit());
      return changed;
    }));
  }
  return deleted;
}

Result<std::int64_t> count_browse_cache_rows(Connection& conn) {
  auto row = TRY(conn.query_row("SELECT COUNT(*) FROM browse_thumb_cache"));
  return row ? row->int_at(0).value_or(0) : 0;
}

}  // namespace tvl::db
