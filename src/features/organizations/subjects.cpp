/*
 * Answers the subject commands by handing each request's arguments to one store function and
 * returning its result. Each handler takes the shared DbPool from the call and runs the store
 * function inside pool->write, reads included, because those functions expect their caller to hold
 * the write lock. TRY leaves the handler at the first failure, so the store's error is what the
 * caller gets. The handlers keep nothing between calls.
 */
#include "features/organizations/subjects.h"

#include "contract/features/organizations/subjects.commands.h"
#include "db/pool.h"

namespace tvl::commands {

namespace {

// A listing selected by one id argument.
template <auto List>
Result<std::vector<db::Subject>> list_by(Call& call, std::int64_t id) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // List is fixed at compile time, so a function used here must take a connection and one
  // std::int64_t and give a Result holding a vector of Subject.
  auto subjects = TRY(pool->write([&](db::Connection& c) { return List(c, id); }));
  return subjects;
}

Result<db::Subject> subjects_create(Call& call, const contract::organizations_subjects::SubjectsCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  auto s = TRY(pool->write([&](db::Connection& c) { return db::create_subject(c, payload); }));
  return s;
}

// Two outcomes stay apart: a failed query is an error, while an id without a row is a success that
// holds nullopt.
Result<std::optional<db::Subject>> subjects_get(Call& call,
                                                const contract::organizations_subjects::SubjectsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto s = TRY(pool->write([&](db::Connection& c) { return db::get_subject(c, id); }));
  return s;
}

Result<db::Subject> subjects_update(Call& call, const contract::organizations_subjects::SubjectsUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  auto s = TRY(pool->write([&](db::Connection& c) { return db::update_subject(c, payload); }));
  return s;
}

Status subjects_delete(Call& call, const contract::organizations_subjects::SubjectsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  // A Status carries no value, so TRY serves only for its early return on failure.
  TRY(pool->write([&](db::Connection& c) { return db::delete_subject(c, id); }));
  return {};
}

// The count can be lower than the number of ids sent: {4, 4, 9} gives 1 when person 4 exists and
// person 9 doesn't.
Result<std::int64_t> subjects_delete_bulk(Call& call,
                                          const contract::organizations_subjects::SubjectsDeleteBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto ids = args.ids;
  auto deleted = TRY(pool->write([&](db::Connection& c) { return db::delete_subjects(c, ids); }));
  return deleted;
}

Result<db::MoveResult> subjects_move_bulk(Call& call,
                                          const contract::organizations_subjects::SubjectsMoveBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto ids = args.ids;
  auto org = args.organization_id;
  auto category = args.category_id;
  auto subcategory = args.subcategory_id;
  // A person who can't be moved doesn't turn this into an error, so success alone doesn't mean
  // that every id was moved; the caller has to look at the MoveResult.
  auto moved =
      TRY(pool->write([&](db::Connection& c) { return db::move_subjects(c, ids, org, category, subcategory); }));
  return moved;
}

Result<std::int64_t> subjects_count(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto n = TRY(pool->write([](db::Connection& c) { return db::count_subjects(c); }));
  return n;
}

Result<std::vector<db::Subject>> subjects_list_by_org(
    Call& call, const contract::organizations_subjects::SubjectsListByOrgArgs& args) {
  return list_by<db::list_by_organization>(call, args.organization_id);
}
Result<std::vector<db::Subject>> subjects_list_by_category(
    Call& call, const contract::organizations_subjects::SubjectsListByCategoryArgs& args) {
  return list_by<db::list_by_category>(call, args.category_id);
}
Result<std::vector<db::Subject>> subjects_list_by_subcategory(
    Call& call, const contract::organizations_subjects::SubjectsListBySubcategoryArgs& args) {
  return list_by<db::list_by_subcategory>(call, args.subcategory_id);
}
Result<std::vector<db::Subject>> subjects_list_uncategorized(
    Call& call, const contract::organizations_subjects::SubjectsListUncategorizedArgs& args) {
  return list_by<db::list_uncategorized>(call, args.organization_id);
}

Result<std::int64_t> subjects_count_uncategorized(
    Call& call, const contract::organizations_subjects::SubjectsCountUncategorizedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto n = TRY(pool->write([&](db::Connection& c) { return db::count_uncategorized(c, org); }));
  return n;
}

Result<std::vector<std::string>> subjects_external_ids_with_prefix(
    Call& call, const contract::organizations_subjects::SubjectsExternalIdsWithPrefixArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  // The prefix goes on unescaped: "A_" also finds "AB1", since the store takes _ as a wildcard.
  auto prefix = args.prefix;
  auto ids = TRY(pool->write([&](db::Connection& c) { return db::external_ids_with_prefix(c, org, prefix); }));
  return ids;
}

}  // namespace

// The handlers have internal linkage, so no other source can name them and the table has to be
// filled from here.
void register_subjects_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_SUBJECTS); }

}  // namespace tvl::commands
