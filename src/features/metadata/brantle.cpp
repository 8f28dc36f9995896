#include "features/metadata/brantle.h"

#include "contract/features/metadata/brantle.commands.h"
#include "db/pool.h"
#include "features/metadata/brantle_store.h"
#include "features/metadata/metadata_internal.h"

namespace tvl::commands {
namespace {

Result<Json> brantle_sets_list(Call& call) {
  return on_writer(call,
                   [](db::Connection& c) -> Result<Json> { return json_array_of(TRY(db::list_brantle_sets(c))); });
}

Result<Json> brantle_sets_get(Call& call, const contract::metadata_brantle::BrantleSetsGetArgs& args) {
  auto id = args.id;
  return on_writer(call,
                   [&](db::Connection& c) -> Result<Json> { return json_or_null(TRY(db::get_brantle_set(c, id))); });
}

Result<Json> brantle_sets_create(Call& call, const contract::metadata_brantle::BrantleSetsCreateArgs& args) {
  const auto& input = args.input;
  return on_writer(call,
                   [&](db::Connection& c) -> Result<Json> { return Json(TRY(db::create_brantle_set(c, input))); });
}

Result<Json> brantle_sets_update(Call& call, const contract::metadata_brantle::BrantleSetsUpdateArgs& args) {
  const auto& input = args.input;
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    TRY(db::update_brantle_set(c, input));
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
  return on_writer(
      call, [&](db::Connection& c) -> Result<Json> { return json_array_of(TRY(db::list_brantle_set_rows(c, id))); });
}

Result<Json> brantle_set_rows_replace(Call& call, const contract::metadata_brantle::BrantleSetRowsReplaceArgs& args) {
  auto id = args.set_id;
  const auto& rows = args.rows;
  return on_writer(call, [&](db::Connection& c) -> Result<Json> {
    TRY(db::replace_brantle_set_rows(c, id, rows));
    return Json(nullptr);
  });
}

}  // namespace

void register_brantle_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_METADATA_BRANTLE); }

}  // namespace tvl::commands
