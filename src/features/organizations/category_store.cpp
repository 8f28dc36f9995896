/*
 * Reads and writes categories and their subcategories, and copies a team name to the people of a
 * subcategory. Two kinds of row come out: full records for single lookups and writes, and list
 * rows with a count of people in place of the timestamps. Creates and updates read the record back
 * through the single lookup, so they answer the values the table filled in and notice a missing
 * row.
 */
#include "features/organizations/category_store.h"

#include <fmt/format.h>

namespace tvl::db {
namespace {

// Ends before any WHERE so that the lookup can append its own. The row functions below read by
// position, so a column added or moved here must be moved there too.
constexpr std::string_view kCategoryColumns =
    "SELECT id, organization_id, name, description, sort_order, created_at, updated_at FROM categories";
constexpr std::string_view kSubcategoryColumns =
    "SELECT id, category_id, name, display_name, description, team_name, reference_base, sort_order, created_at, "
    "updated_at FROM subcategories";
// The count is a subquery per row and not a join, so a subcategory without people is listed with
// 0. Callers' clauses refer to the alias sc.
constexpr std::string_view kSubcategoryCounted =
    "SELECT sc.id, sc.category_id, sc.name, sc.display_name, sc.description, sc.team_name, sc.reference_base, "
    "sc.sort_order, (SELECT COUNT(*) FROM subjects s WHERE s.subcategory_id = sc.id) FROM subcategories sc";

// Only the description stays optional; a NULL in another column reads as 0 or an empty text.
Category category_from_row(const Row& r) {
  return {r.int_at(0).value_or(0), r.int_at(1).value_or(0),   r.text_at(2).value_or(""), r.text_at(3),
          r.int_at(4).value_or(0), r.text_at(5).value_or(""), r.text_at(6).value_or("")};
}

Subcategory subcategory_from_row(const Row& r) {
  return {r.int_at(0).value_or(0),
          r.int_at(1).value_or(0),
          r.text_at(2).value_or(""),
          r.text_at(3),
          r.text_at(4),
          r.text_at(5),
          r.text_at(6),
          r.int_at(7).value_or(0),
          r.text_at(8).value_or(""),
          r.text_at(9).value_or("")};
}

// The clause lands between FROM and ORDER BY, so it may be a join, a condition or both, and must
// use ?1 for arg. It is formatted into the SQL and has to be fixed text, as with both callers;
// values are bound.
Result<std::vector<SubcategoryWithCount>> counted_subcategories(Connection& conn, std::string_view clause,
                                                                std::int64_t arg) {
  auto rows = TRY(conn.query(
      fmt::format("{} {} ORDER BY sc.sort_order, sc.name COLLATE NOCASE", kSubcategoryCounted, clause), {arg}));
  std::vector<SubcategoryWithCount> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.text_at(2).value_or(""), r.text_at(3),
                   r.text_at(4), r.text_at(5), r.text_at(6), r.int_at(7).value_or(0), r.int_at(8).value_or(0)});
  }
  return out;
}

}  // namespace

// No row is an empty optional and not an error, which leaves the wording of "not found" to the
// callers.
Result<std::optional<Category>> get_category(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(fmt::format("{} WHERE id = ?1", kCategoryColumns), {id}));
  if (!row) return std::optional<Category>{};
  return std::optional<Category>(category_from_row(*row));
}

Result<std::optional<Subcategory>> get_subcategory(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(fmt::format("{} WHERE id = ?1", kSubcategoryColumns), {id}));
  if (!row) return std::optional<Subcategory>{};
  return std::optional<Subcategory>(subcategory_from_row(*row));
}

// Rows with the same sort_order fall back to the name, with ASCII letters compared without case.
Result<std::vector<CategoryWithCount>> list_categories(Connection& conn, std::int64_t organization_id) {
  auto rows =
      TRY(conn.query("SELECT c.id, c.organization_id, c.name, c.description, c.sort_order, "
                     "(SELECT COUNT(*) FROM subjects s WHERE s.category_id = c.id) FROM categories c "
                     "WHERE c.organization_id = ?1 ORDER BY c.sort_order, c.name COLLATE NOCASE",
                     {organization_id}));
  std::vector<CategoryWithCount> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.text_at(2).value_or(""), r.text_at(3),
                   r.int_at(4).value_or(0), r.int_at(5).value_or(0)});
  }
  return out;
}

Result<std::vector<SubcategoryWithCount>> list_subcategories(Connection& conn, std::int64_t category_id) {
  return counted_subcategories(conn, "WHERE sc.category_id = ?1", category_id);
}

// The join is there only to reach the organization. The order is by the subcategories' own
// sort_order, so teams of different categories can be mixed.
Result<std::vector<SubcategoryWithCount>> list_subcategories_by_org(Connection& conn, std::int64_t organization_id) {
  return counted_subcategories(conn, "JOIN categories c ON c.id = sc.category_id WHERE c.organization_id = ?1",
                               organization_id);
}

// The sort_order and the timestamps are left to the table and come back with the read.
Result<Category> create_category(Connection& conn, const NewCategory& c) {
  TRY(conn.execute("INSERT INTO categories (organization_id, name, description) VALUES (?1, ?2, ?3)",
                   {c.organization_id, c.name, c.description}));
  // Read straight after the insert, since the next insert on this connection would replace it.
  const std::int64_t id = conn.last_insert_rowid();
  auto stored = TRY(get_category(conn, id));
  if (!stored) return Error(fmt::format("category {} not found after insert", id));
  return std::move(*stored);
}

// Leaves the organization and sort_order as they are. An unknown id changes no row without an
// error, and the read back turns that into one.
Result<Category> update_category(Connection& conn, const CategoryUpdate& c) {
  TRY(conn.execute("UPDATE categories SET name = ?1, description = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
                   {c.name, c.description, c.id}));
  auto stored = TRY(get_category(conn, c.id));
  if (!stored) return Error(fmt::format("category {} not found after update", c.id));
  return std::move(*stored);
}

Status delete_category(Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM categories WHERE id = ?1", {id}));
  return {};
}

Result<Subcategory> create_subcategory(Connection& conn, const SubcategoryFields& f) {
  TRY(conn.execute(
      "INSERT INTO subcategories (category_id, name, display_name, description, team_name, reference_base) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {f.category_id, f.name, f.display_name, f.description, f.team_name, f.reference_base}));
  const std::int64_t id = conn.last_insert_rowid();
  auto stored = TRY(get_subcategory(conn, id));
  if (!stored) return Error(fmt::format("subcategory {} not found after insert", id));
  return std::move(*stored);
}

// The description, names, team name and reference base are all overwritten, so an absent optional
// clears its column. The category it belongs to does not change.
Result<Subcategory> update_subcategory(Connection& conn, const SubcategoryUpdate& f) {
  TRY(conn.execute(
      "UPDATE subcategories SET name = ?1, display_name = ?2, description = ?3, team_name = ?4, reference_base = ?5, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?6",
      {f.name, f.display_name, f.description, f.team_name, f.reference_base, f.id}));
  auto stored = TRY(get_subcategory(conn, f.id));
  if (!stored) return Error(fmt::format("subcategory {} not found after update", f.id));
  return std::move(*stored);
}

// Matching no row is a success too.
Status delete_subcategory(Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM subcategories WHERE id = ?1", {id}));
  return {};
}

Result<std::int64_t> apply_team_name(Connection& conn, std::int64_t subcategory_id, const std::string& team_name,
                                     const std::string& old_team_name) {
  // Only people without a label of their own are changed. Going from "Lions" to "Tigers", NULL,
  // blank and "Lions" become "Tigers", while "Bears" stays. IS NOT leaves out those already on
  // "Tigers", so they keep their updated_at and are not counted; a plain <> would also drop the
  // NULL rows, as it yields NULL for them.
  return conn.execute(
      "UPDATE subjects SET team_or_group = ?1, updated_at = CURRENT_TIMESTAMP WHERE subcategory_id = ?2 "
      "AND (team_or_group IS NULL OR TRIM(team_or_group) = '' OR team_or_group = ?3) AND team_or_group IS NOT ?1",
      {team_name, subcategory_id, old_team_name});
}

}  // namespace tvl::db
