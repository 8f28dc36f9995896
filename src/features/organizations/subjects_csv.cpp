/*
 * Exports people as CSV and turns an edited CSV back into updates of the stored people. An import
 * runs read_csv, which makes typed rows or per-row errors from the records, then build_preview,
 * which compares those rows with the database and splits them into valid changes and errors. The
 * preview command returns that result; the apply command builds it anew and writes only when its
 * error list is empty. Export uses the same column order, and the guard it puts on text cells is
 * taken off again by text_cell. Nothing is remembered between commands.
 */
#include "features/organizations/subjects_csv.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/csv.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/organizations/records.h"
#include "contract/features/organizations/subjects_csv.commands.h"
#include "db/pool.h"
#include "features/organizations/subject_store.h"
#include "platform/checked_path.h"
#include "platform/read_file.h"
#include "platform/write_lock.h"

namespace tvl::commands {
namespace {

// A subject file is a few thousand lines; the reader's ceiling keeps a
// device or a runaway file from filling memory.
constexpr std::uint64_t kMaxCsvBytes = csv::Limits{}.max_bytes;

using subjects_csv::CsvChange;
using subjects_csv::CsvError;
using subjects_csv::CsvFields;
using subjects_csv::Preview;
using subjects_csv::PreviewRow;

// One data row that parsed. An empty record_id means the cell was blank, which build_preview
// reports as an error; a cell with unreadable text never gets this far.
struct CsvRow {
  std::optional<std::int64_t> record_id;
  CsvFields fields;
  std::int64_t csv_row = 0;
};

// Rows and errors don't overlap: a record that fails in read_csv adds an error and no row, so
// later checks see only records that parsed.
struct ReadResult {
  csv::Encoding encoding = csv::Encoding::Utf8;
  std::vector<CsvRow> rows;
  std::vector<CsvError> errors;
};

// The prefix of each message names the step that failed, "open CSV" or "read header". TooLarge
// leaves the switch for the last return, whose size is spelled out in the text and doesn't follow
// kMaxCsvBytes by itself.
Result<std::string> read_file_text(const platform::CheckedPath& path) {
  auto text = platform::read_whole_checked_file(path.str(), path.real(), kMaxCsvBytes);
  if (text.ok()) return std::move(text).value();
  const auto& failure = text.error();
  switch (failure.stage) {
    case platform::ReadFileError::Stage::Open:
    case platform::ReadFileError::Stage::NotRegular:
    case platform::ReadFileError::Stage::Changed:
      return Error(fmt::format("open CSV: {}", failure.text()));
    case platform::ReadFileError::Stage::Read:
      return Error(fmt::format("read header: {}", failure.text()));
    case platform::ReadFileError::Stage::TooLarge:
      break;
  }
  return Error("open CSV: the file is larger than 256 MiB");
}

// Accepts an optional sign and decimal digits filling the whole cell: "+7" gives 7 and "-7" gives
// -7, while "+-7", "7.0" and "" give nullopt. The plus is removed by hand because std::from_chars
// takes a minus but no plus.
std::optional<std::int64_t> parse_record_id(std::string_view cell) {
  std::string_view digits = cell;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool negative = digits.starts_with('-');
  if (negative && cell.starts_with('+')) return std::nullopt;
  std::string_view body = negative ? digits.substr(1) : digits;
  if (body.empty() || body.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits were checked above, so what is left to catch here is overflow: 9223372036854775808
  // is one past the largest std::int64_t and gives nullopt.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A blank cell counts as false, so clearing is_staff for a staff member is a change from true to
// false and not an error. Only ASCII letters are folded, and the caller trims the cell first.
std::optional<bool> parse_bool(std::string_view cell) {
  std::string lower(cell);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.empty() || lower == "false" || lower == "no" || lower == "n" || lower == "0") return false;
  if (lower == "true" || lower == "yes" || lower == "y" || lower == "1") return true;
  return std::nullopt;
}

// A text cell as the import reads it: trimmed, and without the apostrophe
// the export put before a formula-like value.
std::string text_cell(const std::vector<std::string>& fields, std::size_t i) {
  if (i >= fields.size()) return {};
  return std::string(csv::unguard_cell(unicode::trim_white_space(fields[i])));
}

Result<ReadResult> read_csv(const platform::CheckedPath& path) {
  // The subject file is our own UTF-8 export: bytes that are not UTF-8 are
  // damage to its records, not another encoding.
  const csv::Decoded decoded = csv::decode(TRY(read_file_text(path)), csv::Unmarked::Utf8);
  auto read = csv::read_records(decoded.text);
  // This failure concerns the file as a whole. Trouble in a single record arrives in that record's
  // own error and stops the import only when it's the header.
  if (!read.ok()) return Error(fmt::format("open CSV: {}", read.error().message()));
  std::vector<csv::Record> records = std::move(read).value();
  std::vector<std::string> header;
  if (!records.empty()) {
    if (records.front().error) return Error(fmt::format("read header: {}", *records.front().error));
    for (const auto& cell : records.front().fields) header.emplace_back(unicode::trim_white_space(cell));
  }
  // Names, order and letter case must all match, because the cells below are read by position. An
  // empty file has an empty header and is refused here too.
  const bool matches = header.size() == kSubjectCsvColumns.size() &&
                       std::equal(header.begin(), header.end(), kSubjectCsvColumns.begin());
  if (!matches) {
    return Error(
        fmt::format("CSV header doesn't match. Expected: [{}]. Got: [{}]. Re-export and edit only the "
                    "values, not the header row.",
                    fmt::join(kSubjectCsvColumns, ", "), fmt::join(header, ", ")));
  }
  ReadResult out;
  out.encoding = decoded.encoding;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const csv::Record& rec = records[i];
    // Rows are numbered by record with the header as row 1, so records[1] is reported as row 2.
    const auto csv_row = static_cast<std::int64_t>(i + 1);
    if (rec.error) {
      out.errors.push_back(
          {csv_row, std::nullopt, "parse_error", fmt::format("Couldn't parse this row: {}", *rec.error)});
      // A bad row is noted and skipped instead of ending the read, so one preview can list the
      // problems of all rows.
      continue;
    }
    CsvRow row;
    row.csv_row = csv_row;
    const std::string id_cell(rec.fields.empty() ? std::string() : unicode::trim_white_space(rec.fields[0]));
    if (!id_cell.empty()) {
      row.record_id = parse_record_id(id_cell);
      if (!row.record_id) {
        out.errors.push_back(
            {csv_row, std::nullopt, "invalid_record_id", fmt::format("Record ID \"{}\" is not a number.", id_cell)});
        continue;
      }
    }
    // A short row reads as if its missing cells were blank: with eight cells, index 8 doesn't
    // exist and is_staff becomes false. This cell and the Record ID aren't unguarded, since the
    // export writes both without a guard.
    const std::string staff_cell(rec.fields.size() > 8 ? unicode::trim_white_space(rec.fields[8]) : std::string());
    auto staff = parse_bool(staff_cell);
    if (!staff) {
      out.errors.push_back({csv_row, row.record_id, "invalid_bool",
                            fmt::format("is_staff value \"{}\" should be true or false.", staff_cell)});
      continue;
    }
    // The values are assigned by position, so indexes 1 to 7 must follow both kSubjectCsvColumns
    // and the member order of CsvFields.
    row.fields = {
        text_cell(rec.fields, 1), text_cell(rec.fields, 2), text_cell(rec.fields, 3), text_cell(rec.fields, 4),
        text_cell(rec.fields, 5), text_cell(rec.fields, 6), text_cell(rec.fields, 7), *staff};
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Turns a stored person into the form a CSV row has. An absent optional value becomes "", the same
// as a blank cell, so a column that was empty and stays blank isn't seen as a change.
CsvFields subject_fields(const db::Subject& s) {
  return {s.external_id,
          s.display_name,
          s.grade_or_year.value_or(""),
          s.team_or_group.value_or(""),
          s.jersey_number.value_or(""),
          s.position.value_or(""),
          s.reference.value_or(""),
          s.is_staff};
}

// Compares a, the stored values, with b, the values from the file, and lists only the fields that
// differ. Text is compared byte for byte, so "Ann" to "ann" is a change.
std::vector<CsvChange> diff_fields(const CsvFields& a, const CsvFields& b) {
  std::vector<CsvChange> out;
  const auto text = [&](const char* name, const std::string& from, const std::string& to) {
    if (from != to) out.push_back({name, from, to});
  };
  text("person_id", a.person_id, b.person_id);
  text("display_name", a.display_name, b.display_name);
  text("grade_or_year", a.grade_or_year, b.grade_or_year);
  text("team_or_group", a.team_or_group, b.team_or_group);
  text("jersey_number", a.jersey_number, b.jersey_number);
  text("position", a.position, b.position);
  text("reference", a.reference, b.reference);
  if (a.is_staff != b.is_staff)
    out.push_back({"is_staff", a.is_staff ? "true" : "false", b.is_staff ? "true" : "false"});
  return out;
}

// Reads the file, loads the people it names, then checks in two passes: each row by itself, then
// changed Person IDs against each other and the table. A row gets at most one error, because it
// leaves the process at its first. Bad rows are data in the Preview; the Result fails only when
// the file, its header or the database does.
Result<Preview> build_preview(db::DbPool& pool, const platform::CheckedPath& path) {
  ReadResult read = TRY(read_csv(path));
  std::vector<std::int64_t> ids;
  for (const auto& row : read.rows) {
    if (row.record_id) ids.push_back(*row.record_id);
  }
  std::unordered_map<std::int64_t, db::Subject> stored;
  TRY(pool.write([&](db::Connection& c) -> Status {
    for (std::int64_t id : ids) {
      // An id repeated in the file is looked up once it has been found no second time; the
      // repetition itself is reported further down.
      if (stored.contains(id)) continue;
      auto s = TRY(db::get_subject(c, id));
      if (s) stored.emplace(id, std::move(*s));
    }
    return {};
  }));

  Preview preview;
  preview.encoding = csv::encoding_name(read.encoding);
  std::vector<CsvError> first_pass;
  std::vector<PreviewRow> candidates;
  std::set<std::int64_t> seen;
  for (const auto& row : read.rows) {
    if (!row.record_id) {
      first_pass.push_back({row.csv_row, std::nullopt, "missing_record_id",
                            "Row has no Record ID \u2014 add new people in the app, not via CSV."});
      continue;
    }
    const std::int64_t id = *row.record_id;
    // The first row with an id goes on and each later one is the error: with Record ID 7 on rows 2
    // and 5, row 5 is reported. The id is marked as seen before the other checks, so this holds
    // even if row 2 fails one of them.
    if (!seen.insert(id).second) {
      first_pass.push_back(
          {row.csv_row, id, "duplicate_record_id", fmt::format("Record ID {} appears in more than one row.", id)});
      continue;
    }
    auto it = stored.find(id);
    if (it == stored.end()) {
      first_pass.push_back({row.csv_row, id, "record_not_found",
                            fmt::format("Record ID {} is not in the database. Did you add this row by hand?", id)});
      continue;
    }
    if (row.fields.person_id.empty()) {
      first_pass.push_back({row.csv_row, id, "missing_required", "person_id can't be blank."});
      continue;
    }
    if (row.fields.display_name.empty()) {
      first_pass.push_back({row.csv_row, id, "missing_required", "display_name can't be blank."});
      continue;
    }
    CsvFields current = subject_fields(it->second);
    auto changes = diff_fields(current, row.fields);
    // Unchanged rows are counted but never become candidates, so applying the file writes only
    // people with an edit.
    if (changes.empty()) {
      ++preview.summary.unchanged;
      continue;
    }
    candidates.push_back({id, row.csv_row, std::move(changes), std::move(current), row.fields});
  }

  // Person IDs that change must stay unique within their placement, against
  // the other rows of the file and against the stored people.
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>;
  std::map<Key, std::pair<std::int64_t, std::int64_t>> taken;  // key -> (csv_row, record_id)
  std::vector<CsvError> second_pass;
  std::set<std::int64_t> failed;
  for (const auto& cand : candidates) {
    const db::Subject& s = stored.at(cand.record_id);
    // A kept Person ID needs no check of its own. If another row wants that ID, the database
    // lookup for that other row finds this person as its holder.
    if (cand.proposed.person_id == s.external_id) continue;
    // 0 stands for no category or subcategory, as person_id_holder expects. The placement is part
    // of the key, so "A7" in category 4 and "A7" in category 5 don't clash.
    Key key{s.organization_id, s.category_id.value_or(0), s.subcategory_id.value_or(0), cand.proposed.person_id};
    if (auto earlier = taken.find(key); earlier != taken.end()) {
      second_pass.push_back(
          {cand.csv_row, cand.record_id, "duplicate_person_id_in_csv",
           fmt::format("person_id \"{}\" is set on two CSV rows in the same category (also row {}, Record ID {}). "
                       "Two people can't share a Person ID inside one category.",
                       cand.proposed.person_id, earlier->second.first, earlier->second.second)});
      failed.insert(cand.record_id);
      continue;
    }
    // The key is recorded before the database is asked, so a later row with the same ID is still
    // told about this one, even if this one turns out to clash with a stored person.
    taken.emplace(key, std::make_pair(cand.csv_row, cand.record_id));
    // The lookup sees the table as it is now, not as the file would leave it. Two people swapping
    // "10" and "11" are therefore both refused, since each new ID still belongs to the other.
    auto holder = TRY(pool.write([&](db::Connection& c) {
      return db::person_id_holder(c, std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key),
                                  cand.record_id);
    }));
    if (holder) {
      second_pass.push_back({cand.csv_row, cand.record_id, "duplicate_person_id_in_db",
                             fmt::format("person_id \"{}\" is already used by Record ID {} in the same category. Two "
                                         "people can't share a Person ID inside one category.",
                                         cand.proposed.person_id, *holder)});
      failed.insert(cand.record_id);
    }
  }
  for (auto& cand : candidates) {
    if (!failed.contains(cand.record_id)) preview.valid_rows.push_back(std::move(cand));
  }
  // Errors are grouped by stage, first reading, then the checks of single rows, then Person ID
  // clashes, so their row numbers needn't rise through the list.
  preview.errors = std::move(read.errors);
  preview.errors.insert(preview.errors.end(), first_pass.begin(), first_pass.end());
  preview.errors.insert(preview.errors.end(), second_pass.begin(), second_pass.end());
  auto& summary = preview.summary;
  summary.total_rows = static_cast<std::int64_t>(ids.size());
  for (const auto& e : preview.errors) {
    if (!e.record_id) ++summary.total_rows;
  }
  summary.changes = static_cast<std::int64_t>(preview.valid_rows.size());
  summary.errors = static_cast<std::int64_t>(preview.errors.size());
  return preview;
}

// A blank optional cell clears the column instead of storing an empty string, the reverse of what
// subject_fields does.
std::optional<std::string> empty_as_none(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The header is written even without people, so an empty scope still gives a file that read_csv
// accepts. The cells must keep the order of kSubjectCsvColumns; text is guarded, while the id and
// the boolean can't look like a formula from free text.
std::string build_export_text(const std::vector<db::Subject>& subjects) {
  std::string out;
  csv::push_record(out, std::vector<std::string>(kSubjectCsvColumns.begin(), kSubjectCsvColumns.end()),
                   csv::LineEnd::Lf);
  for (const auto& s : subjects) {
    csv::push_record(out,
                     {std::to_string(s.id), csv::guard_cell(s.external_id), csv::guard_cell(s.display_name),
                      csv::guard_cell(s.grade_or_year.value_or("")), csv::guard_cell(s.team_or_group.value_or("")),
                      csv::guard_cell(s.jersey_number.value_or("")), csv::guard_cell(s.position.value_or("")),
                      csv::guard_cell(s.reference.value_or("")), s.is_staff ? "true" : "false"},
                     csv::LineEnd::Lf);
  }
  return out;
}

// The file to import: a blank name keeps its own text, any other goes
// through the path rules.
Result<platform::CheckedPath> import_path(Call& call, const std::string& raw) {
  if (text::trim_ascii_space(raw).empty()) return Error("import path is empty");
  return platform::check_path(call, "path", raw, platform::PathUse::Read);
}

Result<commands::subjects_csv::Preview> subjects_import_csv_preview(
    Call& call, const contract::organizations_subjects_csv::SubjectsImportCsvPreviewArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const platform::CheckedPath path = TRY(import_path(call, args.path));
  return TRY(build_preview(*pool, path));
}

Result<commands::subjects_csv::ApplyResult> subjects_import_csv_apply(
    Call& call, const contract::organizations_subjects_csv::SubjectsImportCsvApplyArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const platform::CheckedPath path = TRY(import_path(call, args.path));
  // The file is checked again here, whatever a screen showed before: an
  // edited file or a caller that never previewed must not reach the table.
  auto preview = TRY(build_preview(*pool, path));
  // One error refuses the whole file, including the rows that passed, so a partly correct file is
  // never partly applied.
  if (!preview.errors.empty()) {
    return Error(
        fmt::format("CSV has {} validation error(s); fix and re-preview before applying.", preview.errors.size()));
  }
  std::vector<db::SubjectCsvUpdate> updates;
  updates.reserve(preview.valid_rows.size());
  for (const auto& row : preview.valid_rows) {
    const CsvFields& f = row.proposed;
    // The values follow the member order of SubjectCsvUpdate. The two required fields go in as
    // they are, since build_preview has already refused blank ones.
    updates.push_back({row.record_id, f.person_id, f.display_name, empty_as_none(f.grade_or_year),
                       empty_as_none(f.team_or_group), empty_as_none(f.jersey_number), empty_as_none(f.position),
                       empty_as_none(f.reference), f.is_staff});
  }
  TRY(pool->write([&](db::Connection& c) { return db::apply_csv_updates(c, updates); }));
  // The updates share one transaction, so reaching this line means all of them went in and their
  // number is the count. A file without edits gives 0.
  return subjects_csv::ApplyResult{.updated_count = static_cast<std::int64_t>(updates.size())};
}

Result<commands::subjects_csv::ExportResult> subjects_export_csv(
    Call& call, const contract::organizations_subjects_csv::SubjectsExportCsvArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto raw_path = args.path;
  const auto& filter = args.filter;
  if (unicode::trim_white_space(raw_path).empty()) return Error("export path is empty");
  const std::string path = TRY(platform::check_path(call, "path", raw_path, platform::PathUse::Write));

  auto subjects = TRY(pool->write([&](db::Connection& c) {
    // The narrowest scope given wins: with a subcategory set, the category and the organization of
    // the filter aren't looked at.
    if (filter.subcategory_id) return db::list_by_subcategory(c, *filter.subcategory_id);
    if (filter.category_id) return db::list_by_category(c, *filter.category_id);
    return db::list_by_organization(c, filter.organization_id);
  }));
  // The text is built on the blocking pool, away from the command workers.
  auto built = Runtime::global().spawn_blocking("export", [&subjects] { return build_export_text(subjects); }).join();
  // The join above waits for the task, which keeps its reference to subjects valid; the list is
  // needed again for row_count.
  if (!built.ok()) return Error(fmt::format("export task panicked: {}", built.error().message()));
  const std::string& text = built.value();
  auto written = platform::write_lock::replace_file_atomic(path, std::string_view(text));
  if (!written.ok()) return Error(fmt::format("write CSV: {}", written.error().message()));
  return subjects_csv::ExportResult{.path = path, .row_count = static_cast<std::int64_t>(subjects.size())};
}

}  // namespace

void register_subjects_csv_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_SUBJECTS_CSV); }

}  // namespace tvl::commands
