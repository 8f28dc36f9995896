#include "features/rosters/code_sets.h"

#include "contract/features/rosters/code_sets.commands.h"
#include "features/rosters/code_set_store.h"

namespace tvl {

using db::code_sets::NewCodeSet;
using db::code_sets::NewCodeSetRow;
using db::code_sets::UpdateCodeSet;

template <>
struct FromJson<NewCodeSet> {
  static Result<NewCodeSet> read(const Json& j) {
    RecordReader r(j, "NewCodeSet", {"name", "column_count", "description", "source", "source_file", "sort_index"});
    TRY(r.check());
    NewCodeSet s;
    s.name = TRY(r.req<std::string>("name"));
    s.column_count = TRY(r.req<std::int64_t>("column_count"));
    s.description = TRY(r.opt<std::string>("description"));
    s.source = TRY(r.or_default<std::string>("source", "local"));
    s.source_file = TRY(r.opt<std::string>("source_file"));
    s.sort_index = TRY(r.or_default<std::int64_t>("sort_index", 0));
    return s;
  }
};

template <>
struct FromJson<UpdateCodeSet> {
  static Result<UpdateCodeSet> read(const Json& j) {
    RecordReader r(j, "UpdateCodeSet", {"id", "name", "column_count", "description", "source_file", "sort_index"});
    TRY(r.check());
    UpdateCodeSet s;
    s.id = TRY(r.req<std::int64_t>("id"));
    s.name = TRY(r.req<std::string>("name"));
    s.column_count = TRY(r.req<std::int64_t>("column_count"));
    s.description = TRY(r.opt<std::string>("description"));
    s.source_file = TRY(r.opt<std::string>("source_file"));
    s.sort_index = TRY(r.req<std::int64_t>("sort_index"));
    return s;
  }
};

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

namespace tvl::commands {
namespace {

namespace cs = db::code_sets;

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json to_json(const cs::CodeSet& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["column_count"] = s.column_count;
  j["description"] = optional_text(s.description);
  j["source"] = s.source;
  j["source_file"] = optional_text(s.source_file);
  j["sort_index"] = s.sort_index;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  j["row_count"] = s.row_count;
  return j;
}

Json to_json(const cs::CodeSetRow& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["set_id"] = r.set_id;
  j["code"] = r.code;
  constexpr const char* kCols[] = {"col_b", "col_c", "col_d", "col_e", "col_f"};
  for (std::size_t k = 0; k < 5; ++k) j[kCols[k]] = optional_text(r.cols[k]);
  j["sort_index"] = r.sort_index;
  return j;
}

template <typename T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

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
  return array_of(TRY(std::move(sets)));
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
  return array_of(TRY(TRY(on_writer(call, [&](db::Connection& c) { return cs::rows(c, set_id); }))));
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
