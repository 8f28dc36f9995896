/*
 * Writes a table of texts to an xlsx workbook or a tab-separated file. The two commands check the
 * path, hand header and rows to a writer and return the number of data rows. Both writers have the
 * complete bytes in memory before they replace the destination in one step. The workbook first
 * goes through a draft file, since its library writes to a named file, and is then read back.
 */
#include "features/rosters/roster_export.h"

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <algorithm>

#include "contract/features/rosters/roster_export.commands.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "platform/read_file.h"
#include "platform/write_lock.h"

namespace tvl::commands::roster_export {
namespace {

// The widest column that Excel accepts, in characters.
constexpr double kMaxColumnWidth = 255;
constexpr std::string_view kOutOfRangeText = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";

std::string writer_text(lxw_error err) {
  if (err == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) return std::string(kOutOfRangeText);
  return lxw_strerror(err);
}

// Characters, not bytes, measure a column.
std::size_t width_of(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// For the early returns of write_xlsx. Closing is how the library frees a workbook, and it also
// writes the file, so the draft must outlive the book; declaring the draft first ensures that.
struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

Result<std::uint64_t> rosters_export_xlsx(Call& call,
                                          const contract::rosters_roster_export::RostersExportXlsxArgs& args) {
  const auto& raw = args.path;
  // An empty path keeps the writer's own refusal text.
  const std::string path =
      raw.empty() ? raw : TRY(platform::check_path(call, "path", raw, platform::PathUse::Write)).str();
  const auto& header = args.header;
  const auto& rows = args.rows;
  TRY(write_xlsx(path, header, rows));
  // Counts data rows, blank ones included; the header is not counted.
  return static_cast<std::uint64_t>(rows.size());
}

Result<std::uint64_t> rosters_export_tsv(Call& call,
                                         const contract::rosters_roster_export::RostersExportTsvArgs& args) {
  const auto& raw = args.path;
  // An empty path keeps the writer's own refusal text.
  const std::string path =
      raw.empty() ? raw : TRY(platform::check_path(call, "path", raw, platform::PathUse::Write)).str();
  const auto& header = args.header;
  const auto& rows = args.rows;
  TRY(write_tsv(path, header, rows));
  return static_cast<std::uint64_t>(rows.size());
}

}  // namespace

Status write_xlsx(const std::string& path, const std::vector<std::string>& header, const Table& rows) {
  if (path.empty()) return Error("XLSX path is empty");
  // The writer saves to a sibling of its own, taken exclusively under a
  // random name first (the library opens it again by name); the destination
  // is replaced only once the whole workbook exists, and the draft is never
  // committed: it goes with `draft`.
  auto draft = platform::AtomicFile::create(path + ".xlsx", 0600, platform::Durability::Unsynced);
  if (!draft) return Error(fmt::format("save xlsx {}: {}", path, draft.error().message()));
  std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new(draft->path().c_str()));
  if (!book) return Error(fmt::format("save xlsx {}: {}", path, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
  lxw_format* bold = workbook_add_format(book.get());
  format_set_bold(bold);

  std::vector<std::size_t> widths;
  const auto measure = [&](std::size_t col, const std::string& text) {
    if (widths.size() <= col) widths.resize(col + 1, 0);
    widths[col] = std::max(widths[col], width_of(text));
  };
  for (std::size_t c = 0; c < header.size(); ++c) {
    // Starts as the range error and is replaced only when the index fits. The test has to come
    // before the cast: lxw_col_t has 16 bits, so column 65536 would wrap to 0 and overwrite the
    // first cell.
    lxw_error err = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    if (c < LXW_COL_MAX) {
      const auto col = static_cast<lxw_col_t>(c);
      // An empty label still gets a blank cell, so that it carries the bold format.
      err = header[c].empty() ? worksheet_write_blank(sheet, 0, col, bold)
                              : worksheet_write_string(sheet, 0, col, header[c].c_str(), bold);
    }
    if (err != LXW_NO_ERROR) return Error(fmt::format("xlsx header col {}: {}", c, writer_text(err)));
    measure(c, header[c]);
  }
  // Without a header the data starts in the sheet's first row.
  const std::size_t offset = header.empty() ? 0 : 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      const std::string& text = rows[i][j];
      // Empty cells are not written, but their place is kept because the position comes from the
      // indexes. A row of empty cells therefore stays as a gap in the sheet.
      if (text.empty()) continue;
      const std::size_t r = i + offset;
      lxw_error err = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
      if (r < LXW_ROW_MAX && j < LXW_COL_MAX) {
        // Written as a string even when it looks like a number, so a jersey "00" does not turn
        // into 0.
        err =
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(j), text.c_str(), nullptr);
      }
      // Row and column are zero-based positions in the data, without the header offset: the first
      // data row is row 0 here, though it may be the second row of the sheet.
      if (err != LXW_NO_ERROR) return Error(fmt::format("xlsx row {} col {}: {}", i, j, writer_text(err)));
      measure(j, text);
    }
  }
  for (std::size_t c = 0; c < widths.size(); ++c) {
    // A column whose texts are all empty keeps the default width. Others get their longest text:
    // 12 characters give width 12, and 300 are held to 255.
    if (widths[c] == 0) continue;
    const double width = std::min<double>(kMaxColumnWidth, static_cast<double>(widths[c]));
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr);
  }
  // Ownership is released because workbook_close frees the workbook even when it fails; the
  // deleter would otherwise close it a second time. The close also has to come before the read
  // below, as it is what writes the file.
  const lxw_error saved = workbook_close(book.release());
  if (saved != LXW_NO_ERROR) return Error(fmt::format("save xlsx {}: {}", path, lxw_strerror(saved)));
  auto bytes = platform::read_whole_file(draft->path());
  if (!bytes.ok()) return Error(fmt::format("save xlsx {}: {}", path, bytes.error().text()));
  auto replaced = platform::write_lock::replace_file_atomic(path, *bytes);
  if (!replaced.ok()) return Error(fmt::format("save xlsx {}: {}", path, replaced.error().message()));
  return {};
}

std::string tsv_bytes(const std::vector<std::string>& header, const Table& rows) {
  std::string out;
  const auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) out.push_back('\t');
      // Tabs and line breaks would split a cell, and there is no quoting here, so each becomes one
      // space: "a\tb" turns into "a b", and a CR LF pair into two spaces.
      for (char c : cells[k]) out.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
    }
    out.push_back('\n');
  };
  // An empty header adds no line, while a data row without cells still adds an empty one, so data
  // rows and lines stay in step.
  if (!header.empty()) line(header);
  for (const auto& row : rows) line(row);
  return out;
}

Status write_tsv(const std::string& path, const std::vector<std::string>& header, const Table& rows) {
  if (path.empty()) return Error("TSV path is empty");
  auto written = platform::write_lock::replace_file_atomic(path, tsv_bytes(header, rows));
  if (!written.ok()) return Error(fmt::format("write {}: {}", path, written.error().message()));
  return {};
}

}  // namespace tvl::commands::roster_export

namespace tvl::commands {
void register_roster_export_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_EXPORT); }
}  // namespace tvl::commands
