#include "features/rosters/code_sets.h"

#include "contract/features/rosters/code_sets.commands.h"
#include "features/rosters/code_set_store.h"

namespace tvl::commands {
namespace {

namespace cs = db::code_sets;

// Runs `fn` on the read-write connection and answers its SQLite text as is.
template <typename F>
auto on_writer(Call& call, F&& fn) -> Result<std::invoke_result_t<F, db::Connection&>> {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write(std::forward<F>(fn));
}

Result<std::vector<db::code_sets::CodeSet>> code_sets_list(Call& call) {
  auto sets = TRY(on_writer(call, [](db::Connection& c) { return cs::list(c); }));
  return TRY(std::move(sets));
}

Result<std::optional<db::code_sets::CodeSet>> code_sets_get(Call& call,
                                                            const contract::rosters_code_sets::CodeSetsGetArgs& args) {
  const auto id = args.id;
  auto set = TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::get(c, id); })));
  return set;
}

Result<std::int64_t> code_sets_create(Call& call, const contract::rosters_code_sets::CodeSetsCreateArgs& args) {
  const auto& input = args.input;
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::create(c, input); })));
}

Status code_sets_update(Call& call, const contract::rosters_code_sets::CodeSetsUpdateArgs& args) {
  const auto& input = args.input;
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::update(c, input); })));
  return {};
}

Status code_sets_delete(Call& call, const contract::rosters_code_sets::CodeSetsDeleteArgs& args) {
  const auto id = args.id;
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::remove(c, id); })));
  return {};
}

Result<std::vector<db::code_sets::CodeSetRow>> code_set_rows_list(
    Call& call, const contract::rosters_code_sets::CodeSetRowsListArgs& args) {
  const auto set_id = args.set_id;
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::rows(c, set_id); })));
}

Status code_set_rows_replace(Call& call, const contract::rosters_code_sets::CodeSetRowsReplaceArgs& args) {
  const auto set_id = args.set_id;
  const auto& rows = args.rows;
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::replace_rows(c, set_id, rows); })));
  return {};
}

Result<std::vector<std::int64_t>> code_set_assignments_for_template(
    Call& call, const contract::rosters_code_sets::CodeSetAssignmentsForTemplateArgs& args) {
  const auto id = args.template_id;
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::set_ids_for(c, cs::Owner::Template, id); })));
}

Result<std::vector<std::int64_t>> code_set_assignments_for_set(
    Call& call, const contract::rosters_code_sets::CodeSetAssignmentsForSetArgs& args) {
  const auto id = args.set_id;
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::templates_using(c, id); })));
}

Status replace_list(Call& call, cs::Owner owner, std::int64_t id, const std::vector<std::int64_t>& set_ids) {
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::replace_set_ids(c, owner, id, set_ids); })));
  return {};
}

Status code_set_assignments_replace_for_template(
    Call& call, const contract::rosters_code_sets::CodeSetAssignmentsReplaceForTemplateArgs& args) {
  TRY(replace_list(call, cs::Owner::Template, args.template_id, args.set_ids));
  return {};
}

Result<std::vector<std::int64_t>> roster_code_set_assignments_for_roster(
    Call& call, const contract::rosters_code_sets::RosterCodeSetAssignmentsForRosterArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto id = args.roster_id;
  return TRY(roster::code_set_ids_for_roster(*pool, id));
}

Status roster_code_set_assignments_replace_for_roster(
    Call& call, const contract::rosters_code_sets::RosterCodeSetAssignmentsReplaceForRosterArgs& args) {
  TRY(replace_list(call, cs::Owner::Roster, args.roster_id, args.set_ids));
  return {};
}

}  // namespace

namespace roster {
Result<std::vector<std::int64_t>> code_set_ids_for_roster(db::DbPool& pool, std::int64_t roster_id) {
  return pool.write([&](db::Connection& c) { return cs::set_ids_for(c, cs::Owner::Roster, roster_id); });
}
}  // namespace roster

void register_code_set_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_CODE_SETS); }

}  // namespace tvl::commands
