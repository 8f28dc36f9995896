// Reading workbooks (xlsx, xlsm, and xls of Excel 97-2003, 5.0/95 and the
// worksheets of 2.x to 4.0): open one by path, list its sheets with their
// visibility, read one sheet's used range as typed cells. Workbooks come
// from outside: the file or unpacked part size, the XML, the shared strings,
// the sheets and the rows and cells of a used range are capped, and a file
// over a cap fails with a reason instead of exhausting memory. One Workbook belongs to one thread at
// a time; separate workbooks are independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::platform::workbook {

enum class CellKind { Empty, Int, Float, Text, Bool, DateTime, DateTimeIso, DurationIso, Error };

struct Cell {
  CellKind kind = CellKind::Empty;
  std::int64_t int_value = 0;
  double number = 0;  // Float, and the serial day number of DateTime
  bool boolean = false;
  std::string text;  // Text, the ISO texts, and the kind name of Error ("Div0", "NA", ...)
};

// The used range: the rectangle from the first row and column holding a
// cell to the last ones, row by row.
using Range = std::vector<std::vector<Cell>>;

struct Limits {
  std::uint64_t max_part_bytes = 256ull << 20;  // one unpacked part of an xlsx package
  std::uint64_t max_range_cells = 4'000'000;    // rows times columns of a used range
  std::uint64_t max_rows = 1'000'000;           // rows of a used range
  std::uint64_t max_shared_strings = 4'000'000;
  std::uint64_t max_sheets = 4096;
};

struct SheetInfo {
  std::string name;
  bool visible = true;  // false for a hidden or very hidden sheet
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Sheet names in workbook order, whatever their visibility.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The same sheets with their visibility.
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  virtual Result<Range> read_sheet(const std::string& name) = 0;
};

// The format comes from the extension as written (xls/xla: BIFF;
// xlsx/xlsm/xlam: Office Open XML); any other extension tries BIFF, then
// Office Open XML, and fails with "Cannot detect file format" when neither
// opens. Every reason names the format it tried ("xls: the workbook is
// password-protected"). An Excel 2.x to 4.0 worksheet (a bare BIFF2-4
// stream) reads as one sheet, "Sheet1"; an Excel 4.0 workbook of several
// sheets is refused with a reason that says so.
Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path, const Limits& limits = {});

}  // namespace tvl::platform::workbook
