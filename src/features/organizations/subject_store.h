// The subjects table: the people of an organization with their Person ID,
// placement in a category and subcategory, team label and headshot. Every
// function takes a borrowed connection whose write lock the caller holds and
// passes SQLite's own error texts on ("UNIQUE constraint failed: index
// 'idx_subjects_unique_ext_id'", "FOREIGN KEY constraint failed").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "contract/features/organizations/records.h"
#include "db/connection.h"

namespace tvl::db {

// One person's CSV-editable columns as written by the import.
struct SubjectCsvUpdate {
  std::int64_t id = 0;
  std::string external_id;
  std::string display_name;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
  std::optional<std::string> reference;
  bool is_staff = false;
};

Result<std::optional<Subject>> get_subject(Connection& conn, std::int64_t id);
// Listings ordered by display name, ASCII letters compared without case.
Result<std::vector<Subject>> list_by_organization(Connection& conn, std::int64_t organization_id);
Result<std::vector<Subject>> list_by_category(Connection& conn, std::int64_t category_id);
Result<std::vector<Subject>> list_by_subcategory(Connection& conn, std::int64_t subcategory_id);
Result<std::vector<Subject>> list_uncategorized(Connection& conn, std::int64_t organization_id);
Result<std::int64_t> count_uncategorized(Connection& conn, std::int64_t organization_id);
Result<std::int64_t> count_subjects(Connection& conn);
// Person IDs of the organization matching `prefix` followed by anything,
// under LIKE rules (its own % and _ act as wildcards), in byte order.
Result<std::vector<std::string>> external_ids_with_prefix(Connection& conn, std::int64_t organization_id,
                                                          const std::string& prefix);

Result<Subject> create_subject(Connection& conn, const NewSubject& fields);
Result<Subject> update_subject(Connection& conn, const SubjectUpdate& fields);
// A person with their assignments, in one transaction.
Status delete_subject(Connection& conn, std::int64_t id);
// The number of people deleted; repeated and unknown ids add nothing.
Result<std::int64_t> delete_subjects(Connection& conn, const std::vector<std::int64_t>& ids);
// Moves people to a placement; a person the database refuses (a Person ID
// clash, an unknown destination) is skipped and the rest go on.
Result<MoveResult> move_subjects(Connection& conn, const std::vector<std::int64_t>& ids, std::int64_t organization_id,
                                 std::optional<std::int64_t> category_id, std::optional<std::int64_t> subcategory_id);

// The id of another person of the placement holding `external_id`.
Result<std::optional<std::int64_t>> person_id_holder(Connection& conn, std::int64_t organization_id,
                                                     std::int64_t category_or_0, std::int64_t subcategory_or_0,
                                                     const std::string& external_id, std::int64_t except_id);
// All updates in one transaction; the first failure rolls every one back.
Status apply_csv_updates(Connection& conn, const std::vector<SubjectCsvUpdate>& updates);

}  // namespace tvl::db
