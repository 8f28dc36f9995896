/*
 * Exposes the category and subcategory store as commands. Handlers take the pool from the call and
 * run one store function inside a pool write callback, reads included. Input is passed on as it
 * came, except for the team names, which are trimmed before they are compared and written.
 */
#include "features/organizations/categories.h"

#include "base/csv.h"
#include "base/unicode.h"
#include "contract/features/organizations/categories.commands.h"
#include "db/pool.h"
#include "features/organizations/category_store.h"

namespace tvl::commands {
namespace {

// The rows carry the number of people in each category, counted at the time of the call.
Result<std::vector<db::CategoryWithCount>> categories_list(
    Call& call, const contract::organizations_categories::CategoriesListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_categories(c, org); }));
  return list;
}

Result<db::Category> categories_create(Call& call,
                                       const contract::organizations_categories::CategoriesCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& p = args.payload;
  auto c = TRY(pool->write([&](db::Connection& conn) { return db::create_category(conn, p); }));
  return c;
}

// Fails when the id has no row, because the store reads the category back after the change.
Result<db::Category> categories_update(Call& call,
                                       const contract::organizations_categories::CategoriesUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& p = args.payload;
  auto c = TRY(pool->write([&](db::Connection& conn) { return db::update_category(conn, p); }));
  return c;
}

// Deleting an unknown id succeeds, so a repeated delete does no harm.
Status categories_delete(Call& call, const contract::organizations_categories::CategoriesDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_category(c, id); }));
  return {};
}

Result<std::vector<db::SubcategoryWithCount>> subcategories_list(
    Call& call, const contract::organizations_categories::SubcategoriesListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto category = args.category_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_subcategories(c, category); }));
  return list;
}

// Takes the organization instead of a category and answers the same row type as the list above, so
// one call covers the teams of all its categories.
Result<std::vector<db::SubcategoryWithCount>> subcategories_list_by_org(
    Call& call, const contract::organizations_categories::SubcategoriesListByOrgArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_subcategories_by_org(c, org); }));
  return list;
}

Result<db::Subcategory> subcategories_create(Call& call,
                                             const contract::organizations_categories::SubcategoriesCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& p = args.payload;
  auto s = TRY(pool->write([&](db::Connection& c) { return db::create_subcategory(c, p); }));
  return s;
}

// Saves the subcategory's own columns only. Its statement does not name the people's table, so
// handing a new team name to them takes a separate subcategory_apply_team call.
Result<db::Subcategory> subcategories_update(Call& call,
                                             const contract::organizations_categories::SubcategoriesUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& p = args.payload;
  auto s = TRY(pool->write([&](db::Connection& c) { return db::update_subcategory(c, p); }));
  return s;
}

Status subcategories_delete(Call& call, const contract::organizations_categories::SubcategoriesDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_subcategory(c, id); }));
  return {};
}

// Answers how many people were changed, which is 0 when all of them already carry the name or have
// a different label of their own.
Result<std::int64_t> subcategory_apply_team(Call& call,
                                            const contract::organizations_categories::SubcategoryApplyTeamArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto subcategory = args.subcategory_id;
  auto team = args.team_name;
  auto old_team = args.old_team_name;
  // Trimmed before the write lock is taken: " Tigers " is compared and stored as "Tigers".
  const std::string name(unicode::trim_white_space(team));
  // Without an old name the empty text is passed on. It widens nothing, because the store's
  // statement already takes in people whose label is blank.
  const std::string old_name = old_team ? unicode::trim_white_space(*old_team) : std::string();
  auto changed =
      TRY(pool->write([&](db::Connection& c) { return db::apply_team_name(c, subcategory, name, old_name); }));
  return changed;
}

}  // namespace

void register_categories_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_CATEGORIES); }

}  // namespace tvl::commands
