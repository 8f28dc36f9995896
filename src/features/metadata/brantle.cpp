#include "features/metadata/brantle.h"

#include "base/nullable_json.h"
#include "contract/features/metadata/brantle.commands.h"
#include "db/pool.h"
#include "features/metadata/brantle_store.h"
#include "features/metadata/metadata_internal.h"

namespace tvl {

// Creation: name and column_count required, the rest defaulted.
struct NewBrantleSet {
  db::BrantleSetInput input;
};
struct UpdateBrantleSet {
  db::BrantleSetInput input;
};

template <>
struct FromJson<NewBrantleSet> {
  static Result<NewBrantleSet> read(const Json& j) {
    RecordReader r(j, "NewBrantleSet",
                   {"name", "column_count", "column_labels_json", "match_keys_json", "description", "sort_index"});
    TRY(r.check());
    db::BrantleSetInput s;
    s.name = TRY(r.req<std::string>("name"));
    s.column_count = TRY(r.req<std::int64_t>("column_count"));
    s.column_labels_json = TRY(r.or_default<std::string>("column_labels_json", "{}"));
    s.match_keys_json = TRY(r.or_default<std::string>("match_keys_json", "[]"));
    s.description = TRY(r.opt<std::string>("description"));
    s.sort_index = TRY(r.or_default<std::int64_t>("sort_index", 0));
    return NewBrantleSet{std::move(s)};
  }
};

template <>
struct FromJson<UpdateBrantleSet> {
  static Result<UpdateBrantleSet> read(const Json& j) {
    RecordReader r(
        j, "UpdateBrantleSet",
        {"id", "name", "column_count", "column_labels_json", "match_keys_json", "description", "sort_index"});
    TRY(r.check());
    db::BrantleSetInput s;
    s.id = TRY(r.req<std::int64_t>("id"));
    s.name = TRY(r.req<std::string>("name"));
    s.column_count = TRY(r.req<std::int64_t>("column_count"));
    s.column_labels_json = TRY(r.req<std::string>("column_labels_json"));
    s.match_keys_json = TRY(r.req<std::string>("match_keys_json"));
    s.description = TRY(r.opt<std::string>("description"));
    s.sort_index = TRY(r.req<std::int64_t>("sort_index"));
    return UpdateBrantleSet{std::move(s)};
  }
};

template <>
struct FromJson<db::BrantleSetRow> {
  static Result<db::BrantleSetRow> read(const Json& j) {
    RecordReader r(j, "NewBrantleSetRow",
                   {"key_index", "match_value", "col_b", "col_c", "col_d", "col_e", "col_f", "sort_index"});
    TRY(r.check());
    db::BrantleSetRow row;
    row.key_index = TRY(r.req<std::int64_t>("key_index"));
    row.match_value = TRY(r.req<std::string>("match_value"));
    static constexpr std::string_view kCols[5] = {"col_b", "col_c", "col_d", "col_e", "col_f"};
    for (std::size_t c = 0; c < 5; ++c) row.cols[c] = TRY(r.opt<std::string>(kCols[c]));
    row.sort_index = TRY(r.req<std::int64_t>("sort_index"));
    return row;
  }
};

}  // namespace tvl

namespace tvl::commands {
namespace {

Json set_json(const db::BrantleSet& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["column_count"] = s.column_count;
  j["column_labels_json"] = s.column_labels_json;
  j["match_keys_json"] = s.match_keys_json;
  j["description"] = nullable(s.description);
  j["sort_index"] = s.sort_index;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  j["row_count"] = s.row_count;
  return j;
}

Json row_json(const db::BrantleSetRow& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["set_id"] = r.set_id;
  j["key_index"] = r.key_index;
  j["match_value"] = r.match_value;
  static constexpr const char* kCols[5] = {"col_b", "col_c", "col_d", "col_e", "col_f"};
  for (std::size_t c = 0; c < 5; ++c) j[kCols[c]] = nullable(r.cols[c]);
  j["sort_index"] = r.sort_index;
  return j;
}

Result<Json> brantle_sets_list(Call& call) {
  return on_writer(call, [](db::Connection& c) -> Result<Json> {
    Json out = Json::array();
    for (const auto& s : TRY(db::list_brantle_sets(c))) out.push_back(set_json(s));
    return out;
  });
}

Result<Json> brantle_sets_get(Call& call, const contract::metadata_brantle::BrantleSetsGetArgs& args) {
  auto id = args.id;
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    auto set = TRY(db::get_brantle_set(c, id));
    return set ? set_json(*set) : Json(nullptr);
  });
}

Result<Json> brantle_sets_create(Call& call) {
  auto input = TRY(call.req<NewBrantleSet>("input"));
  return on_writer(
      call, [&](db::Connection& c) -> Result<Json> { return Json(TRY(db::create_brantle_set(c, input.input))); });
}

Result<Json> brantle_sets_update(Call& call) {
  auto input = TRY(call.req<UpdateBrantleSet>("input"));
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    TRY(db::update_brantle_set(c, input.input));
    return Json(nullptr);
  });
}

Result<Json> brantle_sets_delete(Call& call, const contract::metadata_brantle::BrantleSetsDeleteArgs& args) {
  auto id = args.id;
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    TRY(db::delete_brantle_set(c, id));
    return Json(nullptr);
  });
}

Result<Json> brantle_set_rows_list(Call& call, const contract::metadata_brantle::BrantleSetRowsListArgs& args) {
  auto id = args.set_id;
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    Json out = Json::array();
    for (const auto& r : TRY(db::list_brantle_set_rows(c, id))) out.push_back(row_json(r));
    return out;
  });
}

Result<Json> brantle_set_rows_replace(Call& call, const contract::metadata_brantle::BrantleSetRowsReplaceArgs& args) {
  auto id = args.set_id;
  auto rows = TRY(call.req<std::vector<db::BrantleSetRow>>("rows"));
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    TRY(db::replace_brantle_set_rows(c, id, rows));
    return Json(nullptr);
  });
}

}  // namespace

void register_brantle_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_METADATA_BRANTLE); }

}  // namespace tvl::commands
