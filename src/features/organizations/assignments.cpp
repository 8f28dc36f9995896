#include "features/organizations/assignments.h"

#include "base/nullable_json.h"
#include "contract/features/organizations/assignments.commands.h"
#include "db/pool.h"
#include "features/organizations/assignment_store.h"

namespace tvl::commands {
namespace {
struct UpdateAssignment {
  std::int64_t id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
};
}  // namespace
}  // namespace tvl::commands

namespace tvl {

template <>
struct FromJson<db::NewAssignment> {
  static Result<db::NewAssignment> read(const Json& j) {
    RecordReader r(j, "NewAssignment", {"job_id", "subject_id", "stamp_value", "secondary_code"});
    TRY(r.check());
    return db::NewAssignment{TRY(r.req<std::int64_t>("job_id")), TRY(r.req<std::int64_t>("subject_id")),
                             TRY(r.req<std::string>("stamp_value")), TRY(r.opt<std::string>("secondary_code"))};
  }
};

template <>
struct FromJson<commands::UpdateAssignment> {
  static Result<commands::UpdateAssignment> read(const Json& j) {
    RecordReader r(j, "UpdateAssignment", {"id", "stamp_value", "secondary_code"});
    TRY(r.check());
    return commands::UpdateAssignment{TRY(r.req<std::int64_t>("id")), TRY(r.req<std::string>("stamp_value")),
                                      TRY(r.opt<std::string>("secondary_code"))};
  }
};

}  // namespace tvl

namespace tvl::commands {
namespace {

Json assignment_json(const db::Assignment& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["job_id"] = a.job_id;
  j["subject_id"] = a.subject_id;
  j["stamp_value"] = a.stamp_value;
  j["secondary_code"] = nullable(a.secondary_code);
  j["created_at"] = a.created_at;
  return j;
}

Result<Json> assignments_list_for_job(Call& call,
                                      const contract::organizations_assignments::AssignmentsListForJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_assignments_for_job(c, job); }));
  Json out = Json::array();
  for (const auto& a : list) {
    Json j = Json::object();
    j["id"] = a.id;
    j["job_id"] = a.job_id;
    j["subject_id"] = a.subject_id;
    j["stamp_value"] = a.stamp_value;
    j["secondary_code"] = nullable(a.secondary_code);
    j["subject_external_id"] = a.subject_external_id;
    j["subject_display_name"] = a.subject_display_name;
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> assignments_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto payload = TRY(call.req<db::NewAssignment>("payload"));
  auto a = TRY(pool->write([&](db::Connection& c) { return db::create_assignment(c, payload); }));
  return assignment_json(a);
}

Result<Json> assignments_create_bulk(Call& call,
                                     const contract::organizations_assignments::AssignmentsCreateBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto job = args.job_id;
  auto items = TRY(call.req<std::vector<db::NewAssignment>>("items"));
  auto result = TRY(pool->write([&](db::Connection& c) { return db::create_assignments_bulk(c, job, items); }));
  Json errors = Json::array();
  for (const auto& e : result.errors) {
    Json j = Json::object();
    j["subject_id"] = e.subject_id;
    j["message"] = e.message;
    errors.push_back(std::move(j));
  }
  Json out = Json::object();
  out["created"] = result.created;
  out["skipped_duplicate"] = result.skipped_duplicate;
  out["errored"] = result.errored;
  out["errors"] = std::move(errors);
  return out;
}

Result<Json> assignments_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto p = TRY(call.req<UpdateAssignment>("payload"));
  auto a = TRY(
      pool->write([&](db::Connection& c) { return db::update_assignment(c, p.id, p.stamp_value, p.secondary_code); }));
  return assignment_json(a);
}

Result<Json> assignments_delete(Call& call, const contract::organizations_assignments::AssignmentsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_assignment(c, id); }));
  return Json(nullptr);
}

}  // namespace

void register_assignments_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_ASSIGNMENTS); }

}  // namespace tvl::commands
