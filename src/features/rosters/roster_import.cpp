#include "features/rosters/roster_import.h"

#include <fmt/format.h>
#include <malloc.h>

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

// What a header row maps: the column of each roster field, and whether the
// rows are of the code layout (a shortcode, then the label columns).
struct Columns {
  std::array<std::optional<std::size_t>, kFields> column;
  bool code_layout = false;
};

// The largest answer, twice the text of a roster at the byte cap: only
// cells mostly of escapes, or a code layout's long labels held again, pass it.
constexpr std::size_t kMaxAnswerBytes = 48ull << 20;

Columns map_header(const std::vector<std::string>& header, std::vector<std::string>& headers);
ImportRow map_row(const Columns& columns, const std::vector<std::string>& texts);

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

// The largest text roster, in bytes and as UTF-8 text. Its text and its rows
// are held together while it is read, and a row holds a label column of the
// code layout up to three times (as a field, a label and the name it stands
// for), so a file at the cap can reach 140 MB; at 64 MiB that passed 200 MB.
// It is still 500 bytes for each of the 50,000 rows a roster may hold, five
// times a real roster's row.
constexpr std::uint64_t kMaxTextBytes = 24ull << 20;

// `real`, when given, is what the command's path check resolved the path to:
// the file opened must lie there.
Result<csv::Decoded> read_text(const std::string& path, const std::optional<std::string>& real) {
  csv::Limits limits;
  limits.max_bytes = kMaxTextBytes;
  auto bytes = real ? platform::read_whole_checked_file(path, *real, limits.max_bytes)
                    : platform::read_whole_file(path, limits.max_bytes);
  if (!bytes.ok()) {
    if (bytes.error().stage == platform::ReadFileError::Stage::TooLarge) {
      return Error(fmt::format("the file is larger than {} MiB", limits.max_bytes >> 20));
    }
    return Error(bytes.error().text());
  }
  auto decoded = csv::decode_owned(std::move(*bytes));
  // Windows-1252 and UTF-16 grow as UTF-8 (a byte of Windows-1252 may be
  // three), and the rows are held as the text is, so the cap holds for it too.
  if (decoded.text.size() > limits.max_bytes) {
    return Error(fmt::format("the file is larger than {} MiB as UTF-8 text", limits.max_bytes >> 20));
  }
  return decoded;
}

// A line of white space only, or of separators between blank fields (",,"
// as spreadsheets save an empty row).
bool is_blank(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [](const std::string& f) { return unicode::trim_white_space(f).empty(); });
}

Result<ImportResult> read_delimited(const std::string& path, const std::optional<std::string>& real,
                                    const std::string& kind) {
  auto text = read_text(path, real);
  if (!text.ok()) return Error(fmt::format("read {}: {}", path, text.error().message()));
  const char delimiter = csv::detect_delimiter(text->text);
  // A row that is not UTF-8 in a UTF-8 file was typed elsewhere: read as
  // Windows-1252 and named, so the wizard can ask for its names to be checked.
  // A text roster holds no more than a workbook may: the reader stops at
  // the cap, so a file of a million rows never becomes a million records.
  csv::Limits limits;
  limits.max_cells = roster_limits().max_range_cells;
  limits.max_records = roster_limits().max_rows;  // the header counts, as a sheet's first row does
  // Each record is mapped onto its row as it is read, and only the row is
  // kept: the file's text and that row are all a roster holds at once.
  ImportResult result;
  std::optional<Columns> columns;
  std::vector<std::int64_t> windows_1252;
  bool utf8_letters = false;  // a row read as UTF-8 holds more than ASCII
  auto read = csv::for_each_record(text->text, delimiter, limits, csv::NotUtf8::Windows1252, [&](csv::Record&& record) {
    // A record that cannot be read costs only itself.
    if (record.error) {
      result.skipped.push_back({static_cast<std::int64_t>(record.line), *record.error});
      return;
    }
    if (is_blank(record.fields)) return;
    if (record.windows_1252) {
      windows_1252.push_back(static_cast<std::int64_t>(record.line));
    } else {
      utf8_letters = utf8_letters || std::any_of(record.fields.begin(), record.fields.end(), [](const std::string& f) {
                       return std::any_of(f.begin(), f.end(), [](char c) { return (c & 0x80) != 0; });
                     });
    }
    if (!columns) {
      columns = map_header(record.fields, result.headers);
      return;
    }
    result.rows.push_back(map_row(*columns, record.fields));
  });
  if (!read.ok()) return Error(fmt::format("read {}: {}", path, read.error().message()));
  std::string().swap(text->text);
  // Every row beyond ASCII in Windows-1252 is a Windows-1252 file, not a
  // UTF-8 one with rows to check.
  auto encoding = text->encoding;
  if (!windows_1252.empty() && !utf8_letters) {
    encoding = csv::Encoding::Windows1252;
    windows_1252.clear();
  }
  if (!columns) return Error("file is empty");
  result.source_kind = "tsv";
  result.file_kind = kind;
  result.encoding = std::string(csv::encoding_name(encoding));
  result.windows_1252_lines = std::move(windows_1252);
  return result;
}

Result<ImportResult> read_resolved(const std::string& path, const std::optional<std::string>& real,
                                   const std::optional<std::string>& sheet);

Result<ImportResult> roster_import_read(Call&, const contract::rosters_roster_import::RosterImportReadArgs& args) {
  return read_resolved(args.path.str(), args.path.real(), args.sheet);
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

namespace {

Columns map_header(const std::vector<std::string>& header, std::vector<std::string>& headers) {
  Columns out;
  auto& column = out.column;
  std::optional<std::size_t> quarterback;
  bool marker_after_first = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    headers.push_back(lower_trimmed(header[i]));
    const std::string key = header_key(header[i]);
    if (i > 0 && is_layout_marker(key)) marker_after_first = true;
    std::optional<Field> field;
    if (headers.back() == "#") {
      field = kJersey;
    } else if (auto it = aliases().find(key); it != aliases().end()) {
      field = it->second;
    } else if (key == "posquarterback" && !quarterback) {
      quarterback = i;
    }
    if (field && !column[*field]) column[*field] = i;
  }
  if (!column[kPosition]) column[kPosition] = quarterback;
  out.code_layout = column[kShortcode] == std::size_t{0} && header.size() > 1 && marker_after_first;
  return out;
}

ImportRow map_row(const Columns& columns, const std::vector<std::string>& texts) {
  const auto& column = columns.column;
  std::array<std::optional<std::string>, kFields> f;
  for (int k = 0; k < kFields; ++k) {
    if (column[k] && *column[k] < texts.size()) f[k] = non_empty(unicode::trim_white_space(texts[*column[k]]));
  }
  f[kJersey] = clean_jersey(f[kJersey]);
  ImportRow row;
  if (columns.code_layout) {
    row.shortcode = texts.empty() ? std::nullopt : non_empty(unicode::trim_white_space(texts[0]));
    for (std::size_t i = 1; i < texts.size() && i <= 5; ++i) row.cols.push_back(unicode::trim_white_space(texts[i]));
    row.name = f[kName] ? f[kName] : (!row.cols.empty() ? non_empty(row.cols[0]) : std::nullopt);
  } else {
    row.shortcode = std::move(f[kShortcode]);
    row.name = std::move(f[kName]);
    row.prefix = std::move(f[kPrefix]);
    row.suffix = std::move(f[kSuffix]);
  }
  row.first_name = std::move(f[kFirst]);
  row.last_name = std::move(f[kLast]);
  row.jersey = std::move(f[kJersey]);
  row.position = std::move(f[kPosition]);
  row.team = std::move(f[kTeam]);
  row.conf = std::move(f[kConf]);
  row.league = std::move(f[kLeague]);
  return row;
}

}  // namespace

ImportResult normalise(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& data,
                       std::string source_kind) {
  ImportResult out;
  out.source_kind = std::move(source_kind);
  const Columns columns = map_header(header, out.headers);
  out.rows.reserve(data.size());
  for (const auto& texts : data) out.rows.push_back(map_row(columns, texts));
  return out;
}

Result<Json> write_answer_json(ImportResult&& result) {
  // The record without its rows, written whole; the rows go in where its
  // empty list stands, one at a time, each freed once written.
  std::vector<ImportRow> rows = std::move(result.rows);
  result.rows.clear();
  const std::string head = dump_json(to_json(result));
  constexpr std::string_view kEmptyRows = "\"rows\":[]";
  // Keys are written unescaped and a text's quotes escaped, so only the key can match.
  const std::size_t at = head.find(kEmptyRows);
  if (at == std::string::npos) {
    result.rows = std::move(rows);
    return to_json(result);
  }
  const std::size_t split = at + kEmptyRows.size() - 1;  // before the list's closing bracket
  std::size_t size = head.size() + (rows.empty() ? 0 : rows.size() - 1);
  for (const auto& row : rows) size += dumped_size(to_json(row));
  // The text is sent as one message and copied once into it; escapes can
  // make it six times the file's cells (a control character becomes \u0001).
  if (size > kMaxAnswerBytes) {
    return Error(fmt::format("the file's rows are too large to show: more than {} MiB of text", kMaxAnswerBytes >> 20));
  }
  std::vector<std::uint8_t> text;
  text.reserve(size);
  text.insert(text.end(), head.begin(), head.begin() + static_cast<std::ptrdiff_t>(split));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text.push_back(',');
    append_dump(text, to_json(rows[i]));
    rows[i] = ImportRow{};
  }
  std::vector<ImportRow>().swap(rows);
  // The rows' pages go back before the text is copied into its message: the
  // allocator keeps freed pages amid its heap unless asked, and the rows,
  // the text and its copy would then count at once.
  ::malloc_trim(0);
  text.insert(text.end(), head.begin() + static_cast<std::ptrdiff_t>(split), head.end());
  return prewritten_json(std::move(text));
}

Result<ImportResult> read(const std::string& path, const std::optional<std::string>& sheet) {
  return read_resolved(path, std::nullopt, sheet);
}

namespace {

Result<ImportResult> read_resolved(const std::string& path, const std::optional<std::string>& real,
                                   const std::optional<std::string>& sheet) {
  if (path.empty()) return Error("import path is empty");
  const std::string lower = unicode::to_lower(path);
  for (std::string_view kind : {"xlsx", "xls", "xlsm"}) {
    if (ends_with(lower, fmt::format(".{}", kind))) return read_workbook(path, std::string(kind), sheet);
  }
  for (std::string_view kind : {"tsv", "csv", "txt"}) {
    if (ends_with(lower, fmt::format(".{}", kind))) return read_delimited(path, real, std::string(kind));
  }
  return Error(fmt::format("unsupported file type: {} (expected .tsv, .csv, .xlsx, .xls)", path));
}

}  // namespace

}  // namespace tvl::commands::roster_import

namespace tvl::commands {
void register_roster_import_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_IMPORT); }
}  // namespace tvl::commands
