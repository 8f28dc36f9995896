/*
 * Serves the two organization reports and writes tables of text to CSV. The report handlers run
 * one store query under the pool's write lock, while the CSV handler never touches the database:
 * it checks the path, builds the whole file in memory and replaces the target in one step.
 */
#include "features/organizations/reports.h"

#include <fmt/format.h>

#include "base/csv.h"
#include "contract/features/organizations/reports.commands.h"
#include "db/pool.h"
#include "features/organizations/report_store.h"
#include "platform/checked_path.h"
#include "platform/write_lock.h"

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

Status reports_write_csv(Call& call, const contract::organizations_reports::ReportsWriteCsvArgs& args) {
  const auto raw_path = args.path;
  auto header = args.header;
  const auto& rows = args.rows;
  if (raw_path.empty()) return Error("CSV path is empty");
  // From here on only the checked path is used, both for writing and in the error text.
  const std::string path = TRY(platform::check_path(call, "path", raw_path, platform::PathUse::Write));
  std::string text;
  csv::push_record(text, guarded(header), csv::LineEnd::CrLf);
  // Rows are written as they come, with no check that they have as many cells as the header. With
  // no rows the file holds just the header line.
  for (const auto& row : rows) csv::push_record(text, guarded(row), csv::LineEnd::CrLf);
  // Replacing the file atomically means a failed write does not leave a half-written CSV in place
  // of the old one.
  if (!platform::write_lock::replace_file_atomic(path, std::string_view(text)).ok()) {
    return Error(fmt::format("writing CSV to {}", path));
  }
  return {};
}

Result<std::vector<db::PhotosPerSubjectRow>> reports_photos_per_subject(
    Call& call, const contract::organizations_reports::ReportsPhotosPerSubjectArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto start = args.start_date;
  auto end = args.end_date;
  auto rows = TRY(pool->write([&](db::Connection& c) { return db::photos_per_subject(c, org, start, end); }));
  return rows;
}

Result<std::vector<db::CascadeStatsRow>> reports_cascade_stats(
    Call& call, const contract::organizations_reports::ReportsCascadeStatsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto rows = TRY(pool->write([&](db::Connection& c) { return db::cascade_stats(c, org); }));
  return rows;
}

}  // namespace

void register_reports_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_REPORTS); }

}  // namespace tvl::commands
