#include "features/organizations/reports.h"

#include <fmt/format.h>

#include "base/csv.h"
#include "base/nullable_json.h"
#include "contract/features/organizations/reports.commands.h"
#include "db/pool.h"
#include "features/organizations/report_store.h"
#include "platform/checked_path.h"
#include "processing/write_lock/write_lock.h"

namespace tvl::commands {
namespace {

// Every cell is guarded: names and notes come from rosters and other
// outside sources and must not run as spreadsheet formulas.
std::vector<std::string> guarded(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const auto& c : cells) out.push_back(csv::guard_cell(c));
  return out;
}

Result<Json> reports_write_csv(Call& call, const contract::organizations_reports::ReportsWriteCsvArgs& args) {
  const auto raw_path = args.path;
  auto header = args.header;
  auto rows = TRY(call.req<std::vector<std::vector<std::string>>>("rows"));
  if (raw_path.empty()) return Error("CSV path is empty");
  const std::string path = TRY(platform::check_path(call, "path", raw_path, platform::PathUse::Write));
  std::string text;
  csv::push_record(text, guarded(header), csv::LineEnd::CrLf);
  for (const auto& row : rows) csv::push_record(text, guarded(row), csv::LineEnd::CrLf);
  if (!processing::write_lock::replace_file_atomic(path, std::string_view(text)).ok()) {
    return Error(fmt::format("writing CSV to {}", path));
  }
  return Json(nullptr);
}

Result<Json> reports_photos_per_subject(Call& call,
                                        const contract::organizations_reports::ReportsPhotosPerSubjectArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto start = args.start_date;
  auto end = args.end_date;
  auto rows = TRY(pool->write([&](db::Connection& c) { return db::photos_per_subject(c, org, start, end); }));
  Json out = Json::array();
  for (const auto& r : rows) {
    Json j = Json::object();
    j["subject_id"] = r.subject_id;
    j["external_id"] = r.external_id;
    j["display_name"] = r.display_name;
    j["team_or_group"] = nullable(r.team_or_group);
    j["jersey_number"] = nullable(r.jersey_number);
    j["is_staff"] = r.is_staff;
    j["photo_count"] = r.photo_count;
    j["job_count"] = r.job_count;
    j["last_seen"] = nullable(r.last_seen);
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> reports_cascade_stats(Call& call, const contract::organizations_reports::ReportsCascadeStatsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto rows = TRY(pool->write([&](db::Connection& c) { return db::cascade_stats(c, org); }));
  Json out = Json::array();
  for (const auto& r : rows) {
    Json j = Json::object();
    j["job_id"] = r.job_id;
    j["external_id"] = r.external_id;
    j["name"] = r.name;
    j["shoot_date"] = nullable(r.shoot_date);
    j["status"] = r.status;
    j["faces_total"] = r.faces_total;
    j["faces_adaface_direct"] = r.faces_adaface_direct;
    j["faces_borderline"] = r.faces_borderline;
    j["faces_below_floor"] = r.faces_below_floor;
    j["aws_calls_made"] = r.aws_calls_made;
    j["aws_calls_skipped_high"] = r.aws_calls_skipped_high;
    j["aws_calls_skipped_low"] = r.aws_calls_skipped_low;
    j["cascade_high_threshold"] = r.cascade_high_threshold;
    j["cascade_low_threshold"] = r.cascade_low_threshold;
    j["ocr_numbers_read"] = r.ocr_numbers_read;
    j["ocr_agreed_with_match"] = r.ocr_agreed_with_match;
    j["ocr_disagreed_with_match"] = r.ocr_disagreed_with_match;
    j["alternates_in_use"] = r.alternates_in_use;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

void register_reports_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_REPORTS); }

}  // namespace tvl::commands
