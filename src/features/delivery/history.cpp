/*
 * Reads send records from the log and turns them into the delivery report. Both readers pass their
 * rows through one helper that builds each record and then completes it over the same connection.
 * The report takes a send's files from its recorded outcomes, or from its listed paths when there
 * are none, and looks into the recipe only for a missing remote name. The file writer builds the
 * whole text in memory before it touches the disk.
 */
#include "features/delivery/history.h"

#include <fmt/format.h>

#include "base/csv.h"
#include "platform/atomic_file.h"

namespace tvl::features::delivery {
namespace fs = std::filesystem;

namespace {

// The rows are already in memory, so the connection is free for the further call on each record.
// One row that can't be read fails the whole list.
Result<std::vector<SendRecord>> read_rows(db::Connection& conn, std::vector<db::Row> rows) {
  std::vector<SendRecord> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back(TRY(send_from_row(row)));
    TRY(fill_running_send(conn, out.back()));
  }
  return out;
}

// The file entries of one send: its outcomes, else its listed paths with
// the send's own result.
std::vector<OutcomeRow> entries_of(const SendRecord& s) {
  // Outcomes that are unreadable or an empty list fall through to the listed paths.
  if (auto rows = parse_outcome_rows(s.outcomes_json); rows && !rows->empty()) return std::move(rows).value();
  std::vector<OutcomeRow> out;
  auto paths = parse_json(s.file_paths_json);
  if (!paths || !paths->is_array()) return out;
  const bool success = s.status == "success";
  std::optional<std::string> error;
  if (!success && s.error && !s.error->empty()) {
    // Only the first line of the send's error is repeated for each file: "timed out\r\ndetails"
    // gives "timed out".
    std::string line = s.error->substr(0, s.error->find('\n'));
    if (line.size() != s.error->size() && !line.empty() && line.back() == '\r') line.pop_back();
    error = std::move(line);
  }
  for (const auto& p : *paths) {
    // One entry that is not text discards the whole list, and the send then gets a single row
    // without a file.
    if (!p.is_string()) return {};
    out.push_back(OutcomeRow{p.get<std::string>(), success, 0, error, std::nullopt, std::nullopt});
  }
  return out;
}

}  // namespace

Result<std::vector<SendRecord>> list_sends(db::Connection& conn, std::int64_t limit) {
  return read_rows(
      conn,
      TRY(conn.query(fmt::format("SELECT {} FROM ftp_sends ORDER BY started_at DESC, id DESC LIMIT ?1", kSendColumns),
                     {limit})));
}

Result<std::vector<SendRecord>> load_sends_in_range(db::Connection& conn, const std::optional<std::string>& from,
                                                    const std::optional<std::string>& to) {
  // An absent bound binds as NULL and makes its condition true, so with neither bound every send
  // is read.
  return read_rows(conn,
                   TRY(conn.query(fmt::format("SELECT {} FROM ftp_sends WHERE (?1 IS NULL OR started_at >= ?1) AND "
                                              "(?2 IS NULL OR started_at <= ?2) ORDER BY started_at ASC, id ASC",
                                              kSendColumns),
                                  {db::Value(from), db::Value(to)})));
}

// "in\a.jpg" gives "a.jpg" and "/in/day/" gives "day"; "/" and "in/.." come back unchanged.
std::string final_component(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  const auto cut = p.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? p : p.substr(cut + 1);
  if (last.empty() || last == ".." || last == ".") return std::string(path);
  return std::string(last);
}

std::string delivery_csv(const std::vector<SendRecord>& sends) {
  std::string out =
      "send_id,started_at,finished_at,destination_name,destination_host,send_status,source_path,filename,bytes,"
      "file_status,error,delivered_name,remote_folder\n";
  using csv::guard_cell;
  for (const auto& s : sends) {
    const std::vector<std::string> head = {std::to_string(s.id),           s.started_at,
                                           s.finished_at.value_or(""),     guard_cell(s.destination_name),
                                           guard_cell(s.destination_host), s.status};
    auto entries = entries_of(s);
    if (entries.empty()) {
      auto row = head;
      // A send without entries still gets a row, so it does not vanish from the report. The seven
      // cells fill the columns after the six in head.
      row.insert(row.end(), {"", "", "0", "", "", "", ""});
      csv::push_record(out, row, csv::LineEnd::Lf);
      continue;
    }
    // Rows written before outcomes named their remote file keep it in the recipe.
    std::optional<SendRecipe> recipe;
    for (const auto& e : entries) {
      std::string delivered = e.remote_name.value_or("");
      if (delivered.empty() && e.ok) {
        // Parsed at most once per send, and only when a delivered file lacks its remote name. An
        // unreadable recipe counts as empty and leaves the cell blank.
        if (!recipe) recipe = parse_send_recipe(s.recipe_json).value_or(SendRecipe{});
        if (auto it = recipe->files.find(e.source_path); it != recipe->files.end()) delivered = it->second.remote_name;
      }
      auto row = head;
      row.insert(row.end(), {guard_cell(e.source_path), guard_cell(final_component(e.source_path)),
                             std::to_string(e.bytes), e.ok ? "ok" : "failed", guard_cell(e.error.value_or("")),
                             guard_cell(delivered), guard_cell(e.remote_dir.value_or(""))});
      csv::push_record(out, row, csv::LineEnd::Lf);
    }
  }
  return out;
}

Status write_delivery_csv(const fs::path& out, const std::vector<SendRecord>& sends) {
  std::error_code ec;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
  auto written = platform::write_file_atomic(out, delivery_csv(sends));
  if (!written) return Error(fmt::format("creating {}", out.string()));
  return {};
}

}  // namespace tvl::features::delivery
