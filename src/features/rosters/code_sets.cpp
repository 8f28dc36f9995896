#include "features/rosters/code_sets.h"

#include "contract/features/rosters/code_sets.commands.h"
#include "features/rosters/code_set_store.h"

namespace tvl {

using db::code_sets::NewCodeSet;
using db::code_sets::NewCodeSetRow;
using db::code_sets::UpdateCodeSet;

template <>
struct FromJson<NewCodeSetRow> {
  static Result<NewCodeSetRow> read(const Json& j) {
    RecordReader r(j, "NewCodeSetRow", {"code", "col_b", "col_c", "col_d", "col_e", "col_f", "sort_index"});
    TRY(r.check());
    NewCodeSetRow row;
    row.code = TRY(r.req<std::string>("code"));
    constexpr std::string_view kCols[] = {"col_b", "col_c", "col_d", "col_e", "col_f"};
    for (std::size_t k = 0; k < 5; ++k) row.cols[k] = TRY(r.opt<std::string>(kCols[k]));
    row.sort_index = TRY(r.req<std::int64_t>("sort_index"));
    return row;
  }
};

}  // namespace tvl

namespace tvl::db::code_sets {

// Beside the record, where the generic list writer finds it. The row's five
// value columns are an array here, so it is not a described record.
static Json to_json(const CodeSetRow& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["set_id"] = r.set_id;
  j["code"] = r.code;
  constexpr const char* kCols[] = {"col_b", "col_c", "col_d", "col_e", "col_f"};
  for (std::size_t k = 0; k < 5; ++k) j[kCols[k]] = r.cols[k] ? Json(*r.cols[k]) : Json(nullptr);
  j["sort_index"] = r.sort_index;
  return j;
}

}  // namespace tvl::db::code_sets

namespace tvl::commands {
namespace {

namespace cs = db::code_sets;

Json ids_json(const std::vector<std::int64_t>& ids) {
  Json out = Json::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

// Runs `fn` on the read-write connection and answers its SQLite text as is.
template <typename F>
auto on_writer(Call& call, F&& fn) -> Result<std::invoke_result_t<F, db::Connection&>> {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write(std::forward<F>(fn));
}

Result<Json> code_sets_list(Call& call) {
  auto sets = TRY(on_writer(call, [](db::Connection& c) { return cs::list(c); }));
  return json_array_of(TRY(std::move(sets)));
}

Result<Json> code_sets_get(Call& call, const contract::rosters_code_sets::CodeSetsGetArgs& args) {
  const auto id = args.id;
  auto set = TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::get(c, id); })));
  return set ? to_json(*set) : Json(nullptr);
}

Result<Json> code_sets_create(Call& call) {
  const auto input = TRY(call.req<NewCodeSet>("input"));
  return Json(TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::create(c, input); }))));
}

Result<Json> code_sets_update(Call& call) {
  const auto input = TRY(call.req<UpdateCodeSet>("input"));
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::update(c, input); })));
  return Json(nullptr);
}

Result<Json> code_sets_delete(Call& call, const contract::rosters_code_sets::CodeSetsDeleteArgs& args) {
  const auto id = args.id;
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::remove(c, id); })));
  return Json(nullptr);
}

Result<Json> code_set_rows_list(Call& call, const contract::rosters_code_sets::CodeSetRowsListArgs& args) {
  const auto set_id = args.set_id;
  return json_array_of(TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::rows(c, set_id); }))));
}

Result<Json> code_set_rows_replace(Call& call, const contract::rosters_code_sets::CodeSetRowsReplaceArgs& args) {
  const auto set_id = args.set_id;
  const auto rows = TRY(call.req<std::vector<NewCodeSetRow>>("rows"));
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::replace_rows(c, set_id, rows); })));
  return Json(nullptr);
}

Result<Json> code_set_assignments_for_template(
    Call& call, const contract::rosters_code_sets::CodeSetAssignmentsForTemplateArgs& args) {
  const auto id = args.template_id;
  return ids_json(
      TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::set_ids_for(c, cs::Owner::Template, id); }))));
}

Result<Json> code_set_assignments_for_set(Call& call,
                                          const contract::rosters_code_sets::CodeSetAssignmentsForSetArgs& args) {
  const auto id = args.set_id;
  return ids_json(TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::templates_using(c, id); }))));
}

Result<Json> replace_list(Call& call, cs::Owner owner, std::string_view owner_arg) {
  const auto id = TRY(call.req<std::int64_t>(owner_arg));
  const auto set_ids = TRY(call.req<std::vector<std::int64_t>>("set_ids"));
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::replace_set_ids(c, owner, id, set_ids); })));
  return Json(nullptr);
}

Result<Json> code_set_assignments_replace_for_template(Call& call) {
  return replace_list(call, cs::Owner::Template, "template_id");
}

Result<Json> roster_code_set_assignments_for_roster(
    Call& call, const contract::rosters_code_sets::RosterCodeSetAssignmentsForRosterArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto id = args.roster_id;
  return ids_json(TRY(roster::code_set_ids_for_roster(*pool, id)));
}

Result<Json> roster_code_set_assignments_replace_for_roster(Call& call) {
  return replace_list(call, cs::Owner::Roster, "roster_id");
}

}  // namespace

namespace roster {
Result<std::vector<std::int64_t>> code_set_ids_for_roster(db::DbPool& pool, std::int64_t roster_id) {
  return pool.write([&](db::Connection& c) { return cs::set_ids_for(c, cs::Owner::Roster, roster_id); });
}
}  // namespace roster

void register_code_set_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_CODE_SETS); }

}  // namespace tvl::commands
