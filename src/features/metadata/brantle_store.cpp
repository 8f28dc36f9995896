/*
 * Reads and writes the identification sets and their rows in SQLite. Both set reads share one
 * SELECT and one mapper, so they return the same fields, including a row count computed at query
 * time. Single statements run directly on the borrowed connection, while replacing a set's rows is
 * wrapped in a transaction. Names and match values are trimmed on the way in.
 */
#include "features/metadata/brantle_store.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace tvl::db {
namespace {

// set_from_row reads these columns by position, so a new column belongs at the end or the indexes
// must follow. The count is a subquery rather than a join, so a set without rows still appears,
// with 0. The callers append their own WHERE or ORDER BY, so the text must end after the FROM
// clause.
constexpr std::string_view kSetQuery =
    "SELECT s.id, s.name, s.column_count, s.column_labels_json, s.match_keys_json, s.description, s.sort_index, "
    "s.created_at, s.updated_at, (SELECT COUNT(*) FROM brantle_set_rows r WHERE r.set_id = s.id) AS row_count "
    "FROM brantle_sets s";

// A null or mistyped column falls back to 0 or an empty text instead of failing the list. Only the
// description keeps the difference between absent and empty.
BrantleSet set_from_row(const Row& r) {
  BrantleSet s;
  s.id = r.int_at(0).value_or(0);
  s.name = r.text_at(1).value_or("");
  s.column_count = r.int_at(2).value_or(0);
  s.column_labels_json = r.text_at(3).value_or("");
  s.match_keys_json = r.text_at(4).value_or("");
  s.description = r.text_at(5);
  s.sort_index = r.int_at(6).value_or(0);
  s.created_at = r.text_at(7).value_or("");
  s.updated_at = r.text_at(8).value_or("");
  s.row_count = r.int_at(9).value_or(0);
  return s;
}

}  // namespace

Result<std::vector<BrantleSet>> list_brantle_sets(Connection& conn) {
  // Sets with the same sort_index are ordered by name. NOCASE folds ASCII letters only, so
  // accented capitals sort apart from their small forms.
  auto rows = TRY(conn.query(fmt::format("{} ORDER BY s.sort_index, s.name COLLATE NOCASE", kSetQuery)));
  std::vector<BrantleSet> out;
  for (const Row& r : rows) out.push_back(set_from_row(r));
  return out;
}

Result<std::optional<BrantleSet>> get_brantle_set(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(fmt::format("{} WHERE s.id = ?1", kSetQuery), {id}));
  // An unknown id is an empty answer, not an error.
  if (!row) return std::optional<BrantleSet>{};
  return std::optional<BrantleSet>(set_from_row(*row));
}

Result<std::int64_t> create_brantle_set(Connection& conn, const NewBrantleSet& s) {
  TRY(
      conn.execute("INSERT INTO brantle_sets (name, column_count, column_labels_json, match_keys_json, description, "
                   "sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   {unicode::trim_white_space(s.name), s.column_count, s.column_labels_json, s.match_keys_json,
                    s.description, s.sort_index}));
  // The row id belongs to the connection's latest insert, so nothing else may insert on this
  // connection between the two calls. The caller's write lock keeps that true.
  return conn.last_insert_rowid();
}

// Overwrites all editable columns, so the caller must send the full set and not just the changed
// fields. An id that matches no set changes nothing and still answers success.
Status update_brantle_set(Connection& conn, const BrantleSetUpdate& s) {
  TRY(
      conn.execute("UPDATE brantle_sets SET name = ?1, column_count = ?2, column_labels_json = ?3, "
                   "match_keys_json = ?4, description = ?5, sort_index = ?6, updated_at = CURRENT_TIMESTAMP "
                   "WHERE id = ?7",
                   {unicode::trim_white_space(s.name), s.column_count, s.column_labels_json, s.match_keys_json,
                    s.description, s.sort_index, s.id}));
  return {};
}

// An unknown id deletes nothing and is not an error.
Status delete_brantle_set(Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM brantle_sets WHERE id = ?1", {id}));
  return {};
}

Result<std::vector<BrantleSetRow>> list_brantle_set_rows(Connection& conn, std::int64_t set_id) {
  auto rows =
      TRY(conn.query("SELECT id, set_id, key_index, match_value, col_b, col_c, col_d, col_e, col_f, sort_index FROM "
                     "brantle_set_rows WHERE set_id = ?1 ORDER BY key_index, sort_index, match_value COLLATE NOCASE",
                     {set_id}));
  std::vector<BrantleSetRow> out;
  for (const Row& r : rows) {
    BrantleSetRow row;
    row.id = r.int_at(0).value_or(0);
    row.set_id = r.int_at(1).value_or(0);
    row.key_index = r.int_at(2).value_or(0);
    row.match_value = r.text_at(3).value_or("");
    row.col_b = r.text_at(4);
    row.col_c = r.text_at(5);
    row.col_d = r.text_at(6);
    row.col_e = r.text_at(7);
    row.col_f = r.text_at(8);
    row.sort_index = r.int_at(9).value_or(0);
    out.push_back(std::move(row));
  }
  return out;
}

Status replace_brantle_set_rows(Connection& conn, std::int64_t set_id, const std::vector<BrantleSetRowInput>& rows) {
  // The delete and the inserts share one transaction. A TRY that fails in between returns before
  // the commit at the end, so the old rows are not lost to half a replacement.
  Transaction tx = TRY(conn.begin());
  TRY(conn.execute("DELETE FROM brantle_set_rows WHERE set_id = ?1", {set_id}));
  for (const BrantleSetRowInput& r : rows) {
    // The trimmed value is the one stored: " 123 " becomes "123", and a value of blanks alone is
    // skipped without an error. An empty input list therefore just clears the set.
    std::string value = unicode::trim_white_space(r.match_value);
    if (value.empty()) continue;
    TRY(
        conn.execute("INSERT INTO brantle_set_rows (set_id, key_index, match_value, col_b, col_c, col_d, col_e, "
                     "col_f, sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                     {set_id, r.key_index, value, r.col_b, r.col_c, r.col_d, r.col_e, r.col_f, r.sort_index}));
  }
  return tx.commit();
}

}  // namespace tvl::db
