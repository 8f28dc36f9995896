// The workbook formats behind workbook.h, and what they share: the used
// range built from the cells a sheet holds.
#pragma once

#include "platform/workbook.h"

namespace tvl::platform::workbook {

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path, const Limits& limits);
Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path, const Limits& limits);

struct PlacedCell {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  Cell cell;
};

// Whether a built-in number format, or a format code, shows a date or time.
bool builtin_date_format(unsigned id);
bool custom_date_format(std::string_view code);

// The first `n` bytes of a file, fewer when it is shorter or unreadable.
std::string file_head(const std::filesystem::path& path, std::size_t n);

// Whether the first bytes are a bare BIFF2, BIFF3 or BIFF4 stream (Excel
// 2.x to 4.0), which no compound file wraps; kEarlyBiffRefusal is the
// reason for those that are not one worksheet (an Excel 4.0 workbook).
bool is_early_biff(std::string_view head);
inline constexpr std::string_view kEarlyBiffRefusal =
    "Excel 2.x\u20134.0 workbooks are not supported; save it as .xlsx";

// The rectangle from the first to the last row and column that hold a cell,
// refused before it is allocated when it is larger than the caps.
Result<Range> used_range(std::vector<PlacedCell>& placed, const Limits& limits);

}  // namespace tvl::platform::workbook
