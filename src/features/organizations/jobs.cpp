/*
 * Exposes the job store as commands. A handler takes the pool from the call, runs one store
 * function inside pool->write and passes on its result, with TRY returning early on an error.
 * Plain reads take the same route, because the store functions expect their caller to hold the
 * write lock. The two setters check their word before touching the database, so a refused value
 * never reaches the table.
 */
#include "features/organizations/jobs.h"

#include <fmt/format.h>

#include <cmath>

#include "contract/features/organizations/jobs.commands.h"
#include "db/detect_run_store.h"
#include "db/detect_thresholds.h"
#include "db/pool.h"
#include "features/organizations/job_store.h"

namespace tvl::commands {
namespace {

Result<std::vector<db::Job>> jobs_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto jobs = TRY(pool->write([](db::Connection& c) { return db::list_jobs(c); }));
  return jobs;
}

// The callbacks capture locals by reference. That holds because write hands back the callback's
// result, so the callback has finished before the locals go out of scope.
Result<std::vector<db::Job>> jobs_list_by_org(Call& call, const contract::organizations_jobs::JobsListByOrgArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto jobs = TRY(pool->write([&](db::Connection& c) { return db::list_jobs_by_org(c, org); }));
  return jobs;
}

// An unknown id gives an empty result, not an error; only a failed query or a missing pool is one.
Result<std::optional<db::Job>> jobs_get(Call& call, const contract::organizations_jobs::JobsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto job = TRY(pool->write([&](db::Connection& c) { return db::get_job(c, id); }));
  return job;
}

Result<std::vector<db::Job>> jobs_for_source_folder(Call& call,
                                                    const contract::organizations_jobs::JobsForSourceFolderArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto path = args.path;
  auto jobs = TRY(pool->write([&](db::Connection& c) { return db::jobs_for_source_folder(c, path); }));
  return jobs;
}

Result<db::Job> jobs_create(Call& call, const contract::organizations_jobs::JobsCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  auto inherit = args.inherit_roster;
  // Leaving the flag out means the roster is inherited; only an explicit false turns it off. Kit
  // colours are copied either way, as the flag does not reach that step.
  auto job = TRY(pool->write([&](db::Connection& c) { return db::create_job(c, payload, inherit.value_or(true)); }));
  return job;
}

Result<db::Job> jobs_update(Call& call, const contract::organizations_jobs::JobsUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  auto job = TRY(pool->write([&](db::Connection& c) { return db::update_job(c, payload); }));
  return job;
}

Status jobs_delete(Call& call, const contract::organizations_jobs::JobsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_job(c, id); }));
  return {};
}

// False is a normal answer: the job either was not there or already has work attached to it.
Result<bool> jobs_discard_unprocessed(Call& call,
                                      const contract::organizations_jobs::JobsDiscardUnprocessedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto deleted = TRY(pool->write([&](db::Connection& c) { return db::discard_unprocessed_job(c, id); }));
  return deleted;
}

Status jobs_set_confidence_level(Call& call, const contract::organizations_jobs::JobsSetConfidenceLevelArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto level = args.level;
  // The match is exact, so "High" is refused while "high" passes. An absent level skips the check
  // and clears the job's own value. A new level has to be added here before it can be stored.
  if (level && *level != "low" && *level != "medium" && *level != "high") {
    return Error(fmt::format("unknown Required confidence: {}", *level));
  }
  TRY(pool->write([&](db::Connection& c) { return db::set_confidence_level(c, id, level); }));
  return {};
}

Status jobs_set_match_scope(Call& call, const contract::organizations_jobs::JobsSetMatchScopeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto scope = args.scope;
  // Same rule as for the confidence level: an absent scope is allowed and removes the job's own
  // choice, which lets jobs_match_scope fall back further.
  if (scope && *scope != "job" && *scope != "global") return Error(fmt::format("unknown Vorlink scope: {}", *scope));
  TRY(pool->write([&](db::Connection& c) { return db::set_match_scope(c, id, scope); }));
  return {};
}

// The scope Find faces uses for the job: its own, else the setting's, else "job".
Result<std::string> jobs_match_scope(Call& call, const contract::organizations_jobs::JobsMatchScopeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto scope = pool->write([&](db::Connection& c) { return db::read_match_scope(c, id); });
  return scope;
}

Result<std::optional<float>> jobs_auto_threshold(Call& call,
                                                 const contract::organizations_jobs::JobsAutoThresholdArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  const float value = pool->write([&](db::Connection& c) { return db::job_cascade_thresholds(c, id).auto_approve; });
  // The threshold can come back as infinity or NaN, which is no usable score. The caller then gets
  // no value, while a finite one such as 0.5 passes through unchanged.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The handlers are local to this file, so the command table is the only way to reach them.
void register_jobs_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_JOBS); }

}  // namespace tvl::commands
