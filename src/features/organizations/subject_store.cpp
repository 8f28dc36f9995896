/*
 * Stores an organization's people and keeps lookups, single edits, bulk moves and CSV edits on one
 * table consistent. Reads share a column list and a row mapper, and create and update read the row
 * back so that callers get what the database really holds. The bulk operations open their own
 * transaction, so they must not be called inside another one. They differ in how they take a bad
 * row: a move skips people that a constraint refuses, while a CSV update stops at the first person
 * that is gone.
 */
#include "features/organizations/subject_store.h"

#include <fmt/format.h>

#include <string_view>

#include "features/catalog/catalog_store.h"

namespace tvl::db {
namespace {

// subject_from_row reads these by index, so the order is fixed; a column inserted in the middle
// shifts all those after it.
constexpr std::string_view kColumns =
    "id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff, notes, category_id, "
    "subcategory_id, thumbnail_path, jersey_number, position, reference, created_at, updated_at";

Subject subject_from_row(const Row& r) {
  Subject s;
  s.id = r.int_at(0).value_or(0);
  s.external_id = r.text_at(1).value_or("");
  s.display_name = r.text_at(2).value_or("");
  s.organization_id = r.int_at(3).value_or(0);
  s.grade_or_year = r.text_at(4);
  s.team_or_group = r.text_at(5);
  s.is_staff = r.int_at(6).value_or(0) != 0;
  s.notes = r.text_at(7);
  s.category_id = r.int_at(8);
  s.subcategory_id = r.int_at(9);
  s.thumbnail_path = r.text_at(10);
  s.jersey_number = r.text_at(11);
  s.position = r.text_at(12);
  s.reference = r.text_at(13);
  s.created_at = r.text_at(14).value_or("");
  s.updated_at = r.text_at(15).value_or("");
  return s;
}

// The clause becomes part of the SQL and must be a literal with ?1 as its single parameter.
Result<std::vector<Subject>> list_where(Connection& conn, std::string_view clause, std::int64_t arg) {
  auto rows = TRY(conn.query(fmt::format("SELECT {} FROM subjects {}", kColumns, clause), {arg}));
  std::vector<Subject> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(subject_from_row(r));
  return out;
}

// Turns an empty text into NULL, so a field left blank and a field never filled in look the same
// to later queries.
Value empty_as_null(const std::optional<std::string>& v) {
  if (!v || v->empty()) return Value(nullptr);
  return Value(*v);
}

// The kind of failure is recognised by the start of SQLite's message, so wrapping or prefixing
// that message would make move_subjects treat a refusal as a hard error.
bool is_constraint_failure(const Error& e) {
  const std::string& m = e.message();
  return m.starts_with("UNIQUE constraint failed") || m.starts_with("FOREIGN KEY constraint failed") ||
         m.starts_with("NOT NULL constraint failed") || m.starts_with("CHECK constraint failed");
}

// The Unicode White_Space characters, for SQLite's TRIM(X, Y).
constexpr std::string_view kWhiteSpace =
    "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
    "\u2028\u2029\u202F\u205F\u3000";

}  // namespace

Result<std::optional<Subject>> get_subject(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(fmt::format("SELECT {} FROM subjects WHERE id = ?1", kColumns), {id}));
  if (!row) return std::optional<Subject>{};
  return std::optional<Subject>(subject_from_row(*row));
}

Result<std::vector<Subject>> list_by_organization(Connection& conn, std::int64_t organization_id) {
  return list_where(conn, "WHERE organization_id = ?1 ORDER BY display_name COLLATE NOCASE", organization_id);
}

Result<std::vector<Subject>> list_by_category(Connection& conn, std::int64_t category_id) {
  return list_where(conn, "WHERE category_id = ?1 ORDER BY display_name COLLATE NOCASE", category_id);
}

Result<std::vector<Subject>> list_by_subcategory(Connection& conn, std::int64_t subcategory_id) {
  return list_where(conn, "WHERE subcategory_id = ?1 ORDER BY display_name COLLATE NOCASE", subcategory_id);
}

Result<std::vector<Subject>> list_uncategorized(Connection& conn, std::int64_t organization_id) {
  return list_where(conn, "WHERE organization_id = ?1 AND category_id IS NULL ORDER BY display_name COLLATE NOCASE",
                    organization_id);
}

// Uses the same condition as list_uncategorized, so the number matches the length of that list;
// change both together.
Result<std::int64_t> count_uncategorized(Connection& conn, std::int64_t organization_id) {
  auto row = TRY(conn.query_row("SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND category_id IS NULL",
                                {organization_id}));
  return row ? row->int_at(0).value_or(0) : 0;
}

// Counts across every organization, unlike the other count.
Result<std::int64_t> count_subjects(Connection& conn) {
  auto row = TRY(conn.query_row("SELECT COUNT(*) FROM subjects"));
  return row ? row->int_at(0).value_or(0) : 0;
}

Result<std::vector<std::string>> external_ids_with_prefix(Connection& conn, std::int64_t organization_id,
                                                          const std::string& prefix) {
  auto rows =
      TRY(conn.query("SELECT external_id FROM subjects WHERE organization_id = ?1 AND external_id LIKE ?2 ESCAPE '\\' "
                     "ORDER BY external_id",
                     {organization_id, catalog::escape_like(prefix) + "%"}));
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.text_at(0).value_or(""));
  return out;
}

Result<Subject> create_subject(Connection& conn, const NewSubject& f) {
  TRY(conn.execute(
      "INSERT INTO subjects (external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff, "
      "notes, category_id, subcategory_id, jersey_number, position, reference) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {f.external_id, f.display_name, f.organization_id, f.grade_or_year, f.team_or_group, f.is_staff, f.notes,
       f.category_id, f.subcategory_id, empty_as_null(f.jersey_number), empty_as_null(f.position),
       empty_as_null(f.reference)}));
  const std::int64_t id = conn.last_insert_rowid();
  auto stored = TRY(get_subject(conn, id));
  if (!stored) return Error(fmt::format("Subject {} not found after insert", id));
  return std::move(*stored);
}

Result<Subject> update_subject(Connection& conn, const SubjectUpdate& f) {
  const std::int64_t id = f.id;
  // Replaces all the listed columns, so a field absent from the update is cleared, not kept. The
  // organization is not among them; move_subjects is the way to change it.
  TRY(conn.execute(
      "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, team_or_group = ?4, "
      "is_staff = ?5, notes = ?6, category_id = ?7, subcategory_id = ?8, jersey_number = ?9, position = ?10, "
      "reference = ?11, updated_at = CURRENT_TIMESTAMP WHERE id = ?12",
      {f.external_id, f.display_name, f.grade_or_year, f.team_or_group, f.is_staff, f.notes, f.category_id,
       f.subcategory_id, empty_as_null(f.jersey_number), empty_as_null(f.position), empty_as_null(f.reference), id}));
  // An unknown id makes the UPDATE match nothing without an error, and this read is what reveals
  // it.
  auto stored = TRY(get_subject(conn, id));
  if (!stored) return Error(fmt::format("Subject {} not found after update", id));
  return std::move(*stored);
}

Status delete_subject(Connection& conn, std::int64_t id) {
  // The count is dropped, so deleting someone who is already gone succeeds.
  TRY(delete_subjects(conn, {id}));
  return {};
}

Result<std::int64_t> delete_subjects(Connection& conn, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  Transaction tx = TRY(conn.begin());
  std::int64_t deleted = 0;
  for (std::int64_t id : ids) {
    // Assignments hold their person with RESTRICT: they go first.
    TRY(conn.execute("DELETE FROM job_assignments WHERE subject_id = ?1", {id}));
    // Adds the rows really removed: an unknown id, or the second mention of a repeated one, adds
    // 0.
    deleted += TRY(conn.execute("DELETE FROM subjects WHERE id = ?1", {id}));
  }
  TRY(tx.commit());
  return deleted;
}

// Moves people one by one inside one transaction and rewrites their team label to fit the target.
// For ids 1, 2 and 3, where 2 no longer exists and 3 is refused by a constraint, the result is one
// moved and one skipped name; 2 appears in neither.
Result<MoveResult> move_subjects(Connection& conn, const std::vector<std::int64_t>& ids, std::int64_t organization_id,
                                 std::optional<std::int64_t> category_id, std::optional<std::int64_t> subcategory_id) {
  MoveResult result;
  if (ids.empty()) return result;
  Transaction tx = TRY(conn.begin());
  for (std::int64_t id : ids) {
    // The name is fetched before the update because a refused person is reported by name, not by
    // id.
    auto name_row = TRY(conn.query_row("SELECT display_name FROM subjects WHERE id = ?1", {id}));
    if (!name_row) continue;
    // Stays empty when there is no subcategory or its team name is blank, and the update then
    // clears the old label so that nobody keeps the team they left.
    std::optional<std::string> label;
    if (subcategory_id) {
      auto team = TRY(conn.query_row("SELECT team_name, TRIM(team_name, ?2) = '' FROM subcategories WHERE id = ?1",
                                     {*subcategory_id, kWhiteSpace}));
      // A NULL team name makes the blank test NULL too, which value_or(1) treats as blank. A
      // usable name is copied untrimmed, surrounding spaces included.
      if (team && team->int_at(1).value_or(1) == 0) label = team->text_at(0);
    }
    // SQLite undoes a refused statement by itself and keeps the transaction.
    auto moved = conn.execute(
        "UPDATE subjects SET organization_id = ?1, category_id = ?2, subcategory_id = ?3, team_or_group = ?4, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
        {organization_id, category_id, subcategory_id, label, id});
    if (moved.ok()) {
      ++result.moved;
      continue;
    }
    // Only a constraint refusal may be skipped. Other errors end the move, and so does a lost
    // transaction, since the remaining updates would then be committed one at a time.
    if (!is_constraint_failure(moved.error()) || !conn.in_transaction()) return std::move(moved).error();
    result.skipped.push_back(name_row->text_at(0).value_or(""));
  }
  TRY(tx.commit());
  return result;
}

Result<std::optional<std::int64_t>> person_id_holder(Connection& conn, std::int64_t organization_id,
                                                     std::int64_t category_or_0, std::int64_t subcategory_or_0,
                                                     const std::string& external_id, std::int64_t except_id) {
  // NULL never equals anything in SQL, so a missing category or subcategory is mapped to 0 on the
  // column side and the caller passes 0 for it. The excluded id lets a person keep their own
  // external id while being edited; for a new person pass an id that no row has.
  auto row =
      TRY(conn.query_row("SELECT id FROM subjects WHERE organization_id = ?1 AND COALESCE(category_id, 0) = ?2 "
                         "AND COALESCE(subcategory_id, 0) = ?3 AND external_id = ?4 AND id <> ?5 LIMIT 1",
                         {organization_id, category_or_0, subcategory_or_0, external_id, except_id}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

// Changes only the columns a CSV edit covers; notes, organization, category and subcategory stay
// as they are. Unlike update_subject, a blank grade or team becomes NULL here as well.
Status apply_csv_updates(Connection& conn, const std::vector<SubjectCsvUpdate>& updates) {
  Transaction tx = TRY(conn.begin());
  for (const SubjectCsvUpdate& u : updates) {
    auto changed = TRY(conn.execute(
        "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, team_or_group = ?4, "
        "jersey_number = ?5, position = ?6, reference = ?7, is_staff = ?8, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?9",
        {u.external_id, u.display_name, empty_as_null(u.grade_or_year), empty_as_null(u.team_or_group),
         empty_as_null(u.jersey_number), empty_as_null(u.position), empty_as_null(u.reference), u.is_staff, u.id}));
    // Leaving here skips the commit, so updates made earlier in the list are not kept either. If
    // the third of five people is gone, the first two are not committed.
    if (changed == 0) {
      return Error(fmt::format("CSV update matched no rows for subject id {} (deleted while editing?)", u.id));
    }
  }
  return tx.commit();
}

}  // namespace tvl::db
