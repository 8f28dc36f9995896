/*
 * Binds the brantle_sets_* and brantle_set_rows_* commands to the store functions. Each handler
 * takes its values from the decoded arguments and runs one store call through on_writer, so
 * validation, trimming and transactions are left to the store. Store errors are passed back to the
 * caller as they are.
 */
#include "features/metadata/brantle.h"

#include "contract/features/metadata/brantle.commands.h"
#include "db/pool.h"
#include "features/metadata/brantle_store.h"
#include "features/metadata/metadata_internal.h"

namespace tvl::commands {
namespace {

Result<std::vector<db::BrantleSet>> brantle_sets_list(Call& call) {
  return on_writer(call, [](db::Connection& c) { return db::list_brantle_sets(c); });
}

Result<std::optional<db::BrantleSet>> brantle_sets_get(Call& call,
                                                       const contract::metadata_brantle::BrantleSetsGetArgs& args) {
  auto id = args.id;
  // The lambda borrows id from this frame, so it must have run before the handler returns.
  return on_writer(call, [&](db::Connection& c) { return db::get_brantle_set(c, id); });
}

Result<std::int64_t> brantle_sets_create(Call& call, const contract::metadata_brantle::BrantleSetsCreateArgs& args) {
  // The input is borrowed from args, not copied, and must stay alive while the store call runs.
  const auto& input = args.input;
  return on_writer(call, [&](db::Connection& c) { return db::create_brantle_set(c, input); });
}

Status brantle_sets_update(Call& call, const contract::metadata_brantle::BrantleSetsUpdateArgs& args) {
  const auto& input = args.input;
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::update_brantle_set(c, input));
    return {};
  });
}

Status brantle_sets_delete(Call& call, const contract::metadata_brantle::BrantleSetsDeleteArgs& args) {
  auto id = args.id;
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::delete_brantle_set(c, id));
    return {};
  });
}

Result<std::vector<db::BrantleSetRow>> brantle_set_rows_list(
    Call& call, const contract::metadata_brantle::BrantleSetRowsListArgs& args) {
  auto id = args.set_id;
  return on_writer(call, [&](db::Connection& c) { return db::list_brantle_set_rows(c, id); });
}

Status brantle_set_rows_replace(Call& call, const contract::metadata_brantle::BrantleSetRowsReplaceArgs& args) {
  auto id = args.set_id;
  const auto& rows = args.rows;
  // The store replaces the rows in a transaction of its own, so this handler must not open one
  // around the call.
  return on_writer(call, [&](db::Connection& c) -> Status {
    TRY(db::replace_brantle_set_rows(c, id, rows));
    return {};
  });
}

}  // namespace

// The handlers have internal linkage and cannot be named from another source file, so the table is
// filled here.
void register_brantle_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_METADATA_BRANTLE); }

}  // namespace tvl::commands
