/*
 * Exposes the job assignment store as commands. Each handler takes the pool from the call, runs
 * one store function inside a pool write callback, reads included, and passes its result or error
 * on unchanged. The rules about duplicates and missing rows are kept by the store.
 */
#include "features/organizations/assignments.h"

#include "contract/features/organizations/assignments.commands.h"
#include "db/pool.h"
#include "features/organizations/assignment_store.h"

namespace tvl::commands {
namespace {

Result<std::vector<db::AssignmentWithSubject>> assignments_list_for_job(
    Call& call, const contract::organizations_assignments::AssignmentsListForJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_assignments_for_job(c, job); }));
  return list;
}

Result<db::Assignment> assignments_create(Call& call,
                                          const contract::organizations_assignments::AssignmentsCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  // The callback borrows the payload by reference, which holds because write hands back the
  // callback's result before the handler returns.
  auto a = TRY(pool->write([&](db::Connection& c) { return db::create_assignment(c, payload); }));
  return a;
}

// The job id travels beside the items so that the store can refuse those naming another job.
// Refused items are part of a successful answer; the caller must look at its counts and errors.
Result<db::BulkAssignResult> assignments_create_bulk(
    Call& call, const contract::organizations_assignments::AssignmentsCreateBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  const auto& items = args.items;
  auto result = TRY(pool->write([&](db::Connection& c) { return db::create_assignments_bulk(c, job, items); }));
  return result;
}

Result<db::Assignment> assignments_update(Call& call,
                                          const contract::organizations_assignments::AssignmentsUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& p = args.payload;
  auto a = TRY(pool->write([&](db::Connection& c) { return db::update_assignment(c, p); }));
  return a;
}

// Succeeds for an id that no longer exists.
Status assignments_delete(Call& call, const contract::organizations_assignments::AssignmentsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_assignment(c, id); }));
  return {};
}

}  // namespace

void register_assignments_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_ASSIGNMENTS); }

}  // namespace tvl::commands
