#include "features/rosters/roster_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>

#include "base/csv.h"
#include "base/unicode.h"
#include "contract/features/rosters/roster_import.commands.h"
#include "platform/checked_path.h"
#include "platform/read_file.h"

namespace tvl::commands::roster_import {
namespace {

using platform::workbook::CellKind;

enum Field { kShortcode, kName, kFirst, kLast, kJersey, kPosition, kTeam, kConf, kLeague, kPrefix, kSuffix, kFields };

const std::map<std::string, Field>& aliases() {
  static const std::map<std::string, Field> kAliases = {
      {"id", kShortcode},        {"key", kShortcode},   {"code", kShortcode},    {"abbr", kShortcode},
      {"shortcode", kShortcode}, {"name", kName},       {"player", kName},       {"fullname", kName},
      {"playername", kName},     {"athlete", kName},    {"athletename", kName},  {"first", kFirst},
      {"firstname", kFirst},     {"givenname", kFirst}, {"last", kLast},         {"surname", kLast},
      {"lastname", kLast},       {"familyname", kLast}, {"no", kJersey},         {"num", kJersey},
      {"jersey", kJersey},       {"number", kJersey},   {"number12", kJersey},   {"jerseynumber", kJersey},
      {"pos", kPosition},        {"posqb", kPosition},  {"position", kPosition}, {"team", kTeam},
      {"club", kTeam},           {"school", kTeam},     {"teamname", kTeam},     {"conf", kConf},
      {"division", kConf},       {"conference", kConf}, {"league", kLeague},     {"prefix", kPrefix},
      {"suffix", kSuffix}};
  return kAliases;
}

// The header keys of the column labels that roster exports write.
bool is_layout_marker(const std::string& key) {
  static const std::array<std::string_view, 13> kMarkers = {
      "columnb",   "columnc",   "columnd",   "columne",   "columnf",      "posqb",         "number12",
      "longform1", "longform2", "longform3", "longform4", "customformat", "posquarterback"};
  return std::find(kMarkers.begin(), kMarkers.end(), key) != kMarkers.end();
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string shortest_fixed(double v) {
  char buf[400];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

std::string lower_trimmed(std::string_view text) { return unicode::to_lower(unicode::trim_white_space(text)); }

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// What a roster workbook can hold, many times over; a file past these is
// refused before its parts are unpacked into memory.
platform::workbook::Limits roster_limits() {
  platform::workbook::Limits l;
  l.max_part_bytes = 64ull << 20;
  l.max_range_cells = 500'000;
  l.max_rows = 50'000;
  l.max_shared_strings = 500'000;
  l.max_sheets = 256;
  return l;
}

// The rows of a sheet's range that hold a value, as cell texts.
std::vector<std::vector<std::string>> rows_with_values(platform::workbook::Range& range) {
  std::vector<std::vector<std::string>> rows;
  for (auto& cells : range) {
    bool any = false;
    for (const auto& c : cells) any = any || c.kind != CellKind::Empty;
    if (any) {
      std::vector<std::string> texts;
      texts.reserve(cells.size());
      for (const auto& c : cells) texts.push_back(cell_text(c));
      rows.push_back(std::move(texts));
    }
    std::vector<platform::workbook::Cell>().swap(cells);  // each row once, so the range never doubles
  }
  return rows;
}

Result<ImportResult> read_workbook(const std::string& path, const std::string& kind,
                                   const std::optional<std::string>& wanted) {
  auto book = platform::workbook::open(path, roster_limits());
  if (!book.ok()) return Error(fmt::format("open {} {}: {}", kind, path, book.error().message()));
  const auto& sheets = (*book)->sheets();
  if (sheets.empty()) return Error("workbook has no sheets");
  std::optional<std::string> chosen;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> with_data;
  std::optional<Error> failure;
  if (wanted) {
    const bool known = std::any_of(sheets.begin(), sheets.end(), [&](const auto& s) { return s.name == *wanted; });
    if (!known) return Error(fmt::format("the workbook has no sheet '{}'", *wanted));
  }
  // A hidden sheet is read only when asked for by name; the first visible one
  // with data is read otherwise, and every visible one with data is listed.
  for (const auto& s : sheets) {
    if (wanted ? s.name != *wanted && !s.visible : !s.visible) continue;
    auto range = (*book)->read_sheet(s.name);
    if (!range.ok()) {
      // A sheet that cannot be read is passed over; its reason stands when
      // no other sheet has data.
      if (!failure) failure = Error(fmt::format("read sheet '{}': {}", s.name, range.error().message()));
      if (wanted && s.name == *wanted) return std::move(*failure);
      continue;
    }
    auto found = rows_with_values(*range);
    if (found.empty()) continue;
    if (s.visible) with_data.push_back(s.name);
    if (!chosen && (!wanted || s.name == *wanted)) {
      chosen = s.name;
      rows = std::move(found);
    }
  }
  if (!chosen) {
    if (failure) return std::move(*failure);
    if (wanted) return Error(fmt::format("sheet '{}' is empty", *wanted));
    return Error(with_data.empty() && sheets.size() == 1 ? fmt::format("sheet '{}' is empty", sheets.front().name)
                                                         : std::string("no visible sheet of the workbook holds data"));
  }
  std::vector<std::string> header = std::move(rows.front());
  rows.erase(rows.begin());
  auto result = normalise(header, rows, "xlsx");
  result.file_kind = kind;
  result.sheet = chosen;
  result.sheets = std::move(with_data);
  return result;
}

// The largest text roster: well under a workbook's part, as its rows are held
// several times over on the way to the answer (the rows, their JSON, its
// text, about six times the file's size for short cells), and at 64 MiB
// that passed 200 MB. It is still 500 bytes for each of the 50,000 rows a
// roster may hold, five times a real roster's row.
constexpr std::uint64_t kMaxTextBytes = 24ull << 20;

Result<csv::Decoded> read_text(const std::string& path) {
  csv::Limits limits;
  limits.max_bytes = kMaxTextBytes;
  auto bytes = platform::read_whole_file(path, limits.max_bytes);
  if (!bytes.ok()) {
    if (bytes.error().stage == platform::ReadFileError::Stage::TooLarge) {
      return Error(fmt::format("the file is larger than {} MiB", limits.max_bytes >> 20));
    }
    return Error(bytes.error().text());
  }
  return csv::decode_owned(std::move(*bytes));
}

// A line of white space only, or of separators between blank fields (",,"
// as spreadsheets save an empty row).
bool is_blank(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [](const std::string& f) { return unicode::trim_white_space(f).empty(); });
}

Result<ImportResult> read_delimited(const std::string& path, const std::string& kind) {
  auto text = read_text(path);
  if (!text.ok()) return Error(fmt::format("read {}: {}", path, text.error().message()));
  const char delimiter = csv::detect_delimiter(text->text);
  // A row that is not UTF-8 in a UTF-8 file was typed elsewhere: read as
  // Windows-1252 and named, so the wizard can ask for its names to be checked.
  // A text roster holds no more than a workbook may: the reader stops at
  // the cap, so a file of a million rows never becomes a million records.
  csv::Limits limits;
  limits.max_cells = roster_limits().max_range_cells;
  limits.max_records = roster_limits().max_rows;  // the header counts, as a sheet's first row does
  auto records = csv::read_records(text->text, delimiter, limits, csv::NotUtf8::Windows1252);
  if (!records.ok()) return Error(fmt::format("read {}: {}", path, records.error().message()));
  std::string().swap(text->text);
  std::vector<std::vector<std::string>> lines;
  std::vector<SkippedRow> skipped;
  std::vector<std::int64_t> windows_1252;
  bool utf8_letters = false;  // a row read as UTF-8 holds more than ASCII
  for (auto& record : *records) {
    // A record that cannot be read costs only itself.
    if (record.error) {
      skipped.push_back({static_cast<std::int64_t>(record.line), *record.error});
      continue;
    }
    if (is_blank(record.fields)) continue;
    if (record.windows_1252) {
      windows_1252.push_back(static_cast<std::int64_t>(record.line));
    } else {
      utf8_letters = utf8_letters || std::any_of(record.fields.begin(), record.fields.end(), [](const std::string& f) {
                       return std::any_of(f.begin(), f.end(), [](char c) { return (c & 0x80) != 0; });
                     });
    }
    lines.push_back(std::move(record.fields));
  }
  std::vector<csv::Record>().swap(*records);
  // Every row beyond ASCII in Windows-1252 is a Windows-1252 file, not a
  // UTF-8 one with rows to check.
  auto encoding = text->encoding;
  if (!windows_1252.empty() && !utf8_letters) {
    encoding = csv::Encoding::Windows1252;
    windows_1252.clear();
  }
  if (lines.empty()) return Error("file is empty");
  std::vector<std::string> header = std::move(lines.front());
  lines.erase(lines.begin());
  // Normalised a slice at a time, each slice's text freed as its rows are
  // made, so a large file is never held twice.
  auto result = normalise(header, {}, "tsv");
  result.rows.reserve(lines.size());
  constexpr std::size_t kSlice = 1024;
  for (std::size_t at = 0; at < lines.size(); at += kSlice) {
    const auto from = lines.begin() + static_cast<std::ptrdiff_t>(at);
    const auto to = lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + kSlice));
    const std::vector<std::vector<std::string>> slice(std::make_move_iterator(from), std::make_move_iterator(to));
    for (auto& row : normalise(header, slice, "tsv").rows) result.rows.push_back(std::move(row));
  }
  result.file_kind = kind;
  result.encoding = std::string(csv::encoding_name(encoding));
  result.skipped = std::move(skipped);
  result.windows_1252_lines = std::move(windows_1252);
  return result;
}

Result<ImportResult> roster_import_read(Call&, const contract::rosters_roster_import::RosterImportReadArgs& args) {
  return read(args.path.str(), args.sheet);
}

}  // namespace

std::string cell_text(const platform::workbook::Cell& cell) {
  switch (cell.kind) {
    case CellKind::Int:
      return std::to_string(cell.int_value);
    case CellKind::Float:
      if (std::isfinite(cell.number) && cell.number == std::trunc(cell.number) && std::fabs(cell.number) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(cell.number));
      }
      return shortest_fixed(cell.number);
    case CellKind::Bool:
      return cell.boolean ? "true" : "false";
    case CellKind::DateTime:
      return shortest_fixed(cell.number == 0 ? 0.0 : cell.number);
    case CellKind::Text:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return cell.text;
    case CellKind::Error:
      return "#" + cell.text;
    case CellKind::Empty:
      break;
  }
  return {};
}

std::string header_key(std::string_view header) { return unicode::lower_alphanumeric_key(header); }

std::optional<std::string> clean_jersey(std::optional<std::string> value) {
  if (!value) return value;
  std::string v = *value;
  if (v.starts_with('#')) v = unicode::trim_white_space(std::string_view(v).substr(1));
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') v = v.substr(1, v.size() - 2);
  return non_empty(unicode::trim_white_space(v));
}

ImportResult normalise(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& data,
                       std::string source_kind) {
  ImportResult out;
  out.source_kind = std::move(source_kind);
  std::array<std::optional<std::size_t>, kFields> column;
  std::optional<std::size_t> quarterback;
  bool marker_after_first = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    out.headers.push_back(lower_trimmed(header[i]));
    const std::string key = header_key(header[i]);
    if (i > 0 && is_layout_marker(key)) marker_after_first = true;
    std::optional<Field> field;
    if (out.headers.back() == "#") {
      field = kJersey;
    } else if (auto it = aliases().find(key); it != aliases().end()) {
      field = it->second;
    } else if (key == "posquarterback" && !quarterback) {
      quarterback = i;
    }
    if (field && !column[*field]) column[*field] = i;
  }
  if (!column[kPosition]) column[kPosition] = quarterback;
  const bool code_layout = column[kShortcode] == std::size_t{0} && header.size() > 1 && marker_after_first;

  for (const auto& texts : data) {
    std::array<std::optional<std::string>, kFields> f;
    for (int k = 0; k < kFields; ++k) {
      if (column[k] && *column[k] < texts.size()) f[k] = non_empty(unicode::trim_white_space(texts[*column[k]]));
    }
    f[kJersey] = clean_jersey(f[kJersey]);
    ImportRow row;
    if (code_layout) {
      row.shortcode = texts.empty() ? std::nullopt : non_empty(unicode::trim_white_space(texts[0]));
      for (std::size_t i = 1; i < texts.size() && i <= 5; ++i) row.cols.push_back(unicode::trim_white_space(texts[i]));
      row.name = f[kName] ? f[kName] : (!row.cols.empty() ? non_empty(row.cols[0]) : std::nullopt);
    } else {
      row.shortcode = f[kShortcode];
      row.name = f[kName];
      row.prefix = f[kPrefix];
      row.suffix = f[kSuffix];
    }
    row.first_name = f[kFirst];
    row.last_name = f[kLast];
    row.jersey = f[kJersey];
    row.position = f[kPosition];
    row.team = f[kTeam];
    row.conf = f[kConf];
    row.league = f[kLeague];
    out.rows.push_back(std::move(row));
  }
  return out;
}

Result<ImportResult> read(const std::string& path, const std::optional<std::string>& sheet) {
  if (path.empty()) return Error("import path is empty");
  const std::string lower = unicode::to_lower(path);
  for (std::string_view kind : {"xlsx", "xls", "xlsm"}) {
    if (ends_with(lower, fmt::format(".{}", kind))) return read_workbook(path, std::string(kind), sheet);
  }
  for (std::string_view kind : {"tsv", "csv", "txt"}) {
    if (ends_with(lower, fmt::format(".{}", kind))) return read_delimited(path, std::string(kind));
  }
  return Error(fmt::format("unsupported file type: {} (expected .tsv, .csv, .xlsx, .xls)", path));
}

}  // namespace tvl::commands::roster_import

namespace tvl::commands {
void register_roster_import_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_IMPORT); }
}  // namespace tvl::commands
