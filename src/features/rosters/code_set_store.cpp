#include "features/rosters/code_set_store.h"

#include "base/unicode.h"

namespace tvl::db::code_sets {
namespace {

constexpr std::string_view kSetColumns =
    "SELECT s.id, s.name, s.column_count, s.description, s.source, s.source_file, s.sort_index, s.created_at, "
    "s.updated_at, (SELECT COUNT(*) FROM roster_code_set_rows r WHERE r.set_id = s.id) FROM roster_code_sets s";

CodeSet set_from(const Row& r) {
  CodeSet s;
  s.id = r.int_at(0).value_or(0);
  s.name = r.text_at(1).value_or("");
  s.column_count = r.int_at(2).value_or(0);
  s.description = r.text_at(3);
  s.source = r.text_at(4).value_or("");
  s.source_file = r.text_at(5);
  s.sort_index = r.int_at(6).value_or(0);
  s.created_at = r.text_at(7).value_or("");
  s.updated_at = r.text_at(8).value_or("");
  s.row_count = r.int_at(9).value_or(0);
  return s;
}

// Owner tables and columns come from this fixed pair only.
struct OwnerTable {
  std::string_view delete_sql;
  std::string_view insert_sql;
  std::string_view select_sql;
};

OwnerTable table_of(Owner owner) {
  if (owner == Owner::Template) {
    return {"DELETE FROM template_code_set_assignments WHERE template_id = ?",
            "INSERT INTO template_code_set_assignments (template_id, set_id, sort_index) VALUES (?, ?, ?)",
            "SELECT set_id FROM template_code_set_assignments WHERE template_id = ? ORDER BY sort_index, set_id"};
  }
  return {"DELETE FROM roster_code_set_assignments WHERE roster_id = ?",
          "INSERT INTO roster_code_set_assignments (roster_id, set_id, sort_index) VALUES (?, ?, ?)",
          "SELECT set_id FROM roster_code_set_assignments WHERE roster_id = ? ORDER BY sort_index, set_id"};
}

Result<std::vector<std::int64_t>> ids_of(Connection& conn, std::string_view sql, std::int64_t id) {
  auto found = TRY(conn.query(sql, {Value(id)}));
  std::vector<std::int64_t> out;
  out.reserve(found.size());
  for (const auto& r : found) out.push_back(r.int_at(0).value_or(0));
  return out;
}

}  // namespace

Result<std::vector<CodeSet>> list(Connection& conn) {
  auto found = TRY(conn.query(std::string(kSetColumns) + " ORDER BY s.sort_index, s.name COLLATE NOCASE"));
  std::vector<CodeSet> out;
  out.reserve(found.size());
  for (const auto& r : found) out.push_back(set_from(r));
  return out;
}

Result<std::optional<CodeSet>> get(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(std::string(kSetColumns) + " WHERE s.id = ?", {Value(id)}));
  if (!row) return std::optional<CodeSet>{};
  return std::optional<CodeSet>(set_from(*row));
}

Result<std::int64_t> create(Connection& conn, const NewCodeSet& input) {
  TRY(
      conn.execute("INSERT INTO roster_code_sets (name, column_count, description, source, source_file, sort_index) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   {Value(unicode::trim_white_space(input.name)), Value(input.column_count), Value(input.description),
                    Value(input.source), Value(input.source_file), Value(input.sort_index)}));
  return conn.last_insert_rowid();
}

Status update(Connection& conn, const UpdateCodeSet& input) {
  TRY(conn.execute(
      "UPDATE roster_code_sets SET name = ?, column_count = ?, description = ?, source_file = ?, sort_index = ?, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      {Value(unicode::trim_white_space(input.name)), Value(input.column_count), Value(input.description),
       Value(input.source_file), Value(input.sort_index), Value(input.id)}));
  return {};
}

Status remove(Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM roster_code_sets WHERE id = ?", {Value(id)}));
  return {};
}

Result<std::vector<CodeSetRow>> rows(Connection& conn, std::int64_t set_id) {
  auto found =
      TRY(conn.query("SELECT id, set_id, code, col_b, col_c, col_d, col_e, col_f, sort_index FROM roster_code_set_rows "
                     "WHERE set_id = ? ORDER BY sort_index, code COLLATE NOCASE",
                     {Value(set_id)}));
  std::vector<CodeSetRow> out;
  out.reserve(found.size());
  for (const auto& r : found) {
    CodeSetRow row;
    row.id = r.int_at(0).value_or(0);
    row.set_id = r.int_at(1).value_or(0);
    row.code = r.text_at(2).value_or("");
    row.col_b = r.text_at(3);
    row.col_c = r.text_at(4);
    row.col_d = r.text_at(5);
    row.col_e = r.text_at(6);
    row.col_f = r.text_at(7);
    row.sort_index = r.int_at(8).value_or(0);
    out.push_back(std::move(row));
  }
  return out;
}

Status replace_rows(Connection& conn, std::int64_t set_id, const std::vector<NewCodeSetRow>& input) {
  auto tx = TRY(conn.begin(TxMode::Deferred));
  TRY(conn.execute("DELETE FROM roster_code_set_rows WHERE set_id = ?", {Value(set_id)}));
  auto insert =
      TRY(conn.prepare("INSERT INTO roster_code_set_rows (set_id, code, col_b, col_c, col_d, col_e, col_f, sort_index) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
  for (const auto& row : input) {
    std::string code = unicode::trim_white_space(row.code);
    if (code.empty()) continue;
    TRY(insert.bind({Value(set_id), Value(std::move(code)), Value(row.col_b), Value(row.col_c), Value(row.col_d),
                     Value(row.col_e), Value(row.col_f), Value(row.sort_index)}));
    while (TRY(insert.step())) {
    }
    TRY(insert.reset());
  }
  return tx.commit();
}

Result<std::vector<std::int64_t>> set_ids_for(Connection& conn, Owner owner, std::int64_t owner_id) {
  return ids_of(conn, table_of(owner).select_sql, owner_id);
}

Result<std::vector<std::int64_t>> templates_using(Connection& conn, std::int64_t set_id) {
  return ids_of(conn, "SELECT template_id FROM template_code_set_assignments WHERE set_id = ? ORDER BY template_id",
                set_id);
}

Status replace_set_ids(Connection& conn, Owner owner, std::int64_t owner_id, const std::vector<std::int64_t>& set_ids) {
  const OwnerTable t = table_of(owner);
  auto tx = TRY(conn.begin(TxMode::Deferred));
  TRY(conn.execute(t.delete_sql, {Value(owner_id)}));
  auto insert = TRY(conn.prepare(t.insert_sql));
  for (std::size_t p = 0; p < set_ids.size(); ++p) {
    TRY(insert.bind({Value(owner_id), Value(set_ids[p]), Value(static_cast<std::int64_t>(p))}));
    while (TRY(insert.step())) {
    }
    TRY(insert.reset());
  }
  return tx.commit();
}

}  // namespace tvl::db::code_sets
