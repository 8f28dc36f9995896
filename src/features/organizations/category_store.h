// The categories and subcategories (groups and teams) of an organization's
// people. Every function takes a borrowed connection whose write lock the
// caller holds; each write is one statement, committed by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "contract/features/organizations/records.h"
#include "db/connection.h"

namespace tvl::db {

Result<std::optional<Category>> get_category(Connection& conn, std::int64_t id);
Result<std::optional<Subcategory>> get_subcategory(Connection& conn, std::int64_t id);
// Listings by sort order, then name with ASCII letters compared without case.
Result<std::vector<CategoryWithCount>> list_categories(Connection& conn, std::int64_t organization_id);
Result<std::vector<SubcategoryWithCount>> list_subcategories(Connection& conn, std::int64_t category_id);
Result<std::vector<SubcategoryWithCount>> list_subcategories_by_org(Connection& conn, std::int64_t organization_id);

Result<Category> create_category(Connection& conn, const NewCategory& category);
Result<Category> update_category(Connection& conn, const CategoryUpdate& category);
Status delete_category(Connection& conn, std::int64_t id);
Result<Subcategory> create_subcategory(Connection& conn, const SubcategoryFields& fields);
Result<Subcategory> update_subcategory(Connection& conn, const SubcategoryUpdate& fields);
Status delete_subcategory(Connection& conn, std::int64_t id);

// Writes `team_name` into the people of the subcategory whose team label is
// missing, blank or exactly `old_team_name`; answers how many changed.
Result<std::int64_t> apply_team_name(Connection& conn, std::int64_t subcategory_id, const std::string& team_name,
                                     const std::string& old_team_name);

}  // namespace tvl::db
