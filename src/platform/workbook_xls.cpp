// Excel 97-2003 workbooks (BIFF8) through libfreexl. The library hands dates
// and times back as text; they are turned back into the serial day numbers
// the file stores, in the workbook's own date system.
#include <fmt/format.h>
#include <freexl.h>

#include <cstdio>

#include "platform/workbook_formats.h"

namespace tvl::platform::workbook {
namespace {

std::string reason(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file does not exist or cannot be read";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "not enough memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "not an Excel 97-2003 workbook";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "the file holds no workbook";
    case FREEXL_CRAFTED_FILE:
      return "the workbook is damaged";
    default:
      return fmt::format("the workbook does not read (error {})", code);
  }
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The serial of "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS". In the
// 1900 system day 60 is the nonexistent 1900-02-29, so dates before March
// 1900 count from one day later.
std::optional<double> serial_of(const char* text, bool date1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double day = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) >= 3) {
    const std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    if (date1904) {
      day = static_cast<double>(days - days_from_civil(1904, 1, 1));
    } else {
      const std::int64_t from = days - days_from_civil(1899, 12, 30);
      day = static_cast<double>(from >= 61 ? from : from - 1);
    }
  } else if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) {
    return std::nullopt;
  }
  return day + (h * 3600 + mi * 60 + s) / 86400.0;
}

class XlsWorkbook final : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path, const Limits& limits) {
    const void* handle = nullptr;
    const int rc = freexl_open(path.c_str(), &handle);
    auto book = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(handle, limits));
    if (rc != FREEXL_OK) return Error(reason(rc));
    unsigned count = 0, mode = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return Error("no sheet list");
    if (freexl_get_info(handle, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK) {
      book->date1904_ = mode == FREEXL_BIFF_DATEMODE_1904;
    }
    for (unsigned i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name) {
        return Error(fmt::format("sheet {} has no name", i));
      }
      book->names_.emplace_back(name);
    }
    return std::unique_ptr<Workbook>(std::move(book));
  }

  ~XlsWorkbook() override { freexl_close(handle_); }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Range> read_sheet(const std::string& name) override {
    std::size_t index = 0;
    while (index < names_.size() && names_[index] != name) ++index;
    if (index == names_.size()) return Error(fmt::format("no sheet named '{}'", name));
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) return Error(reason(rc));
    unsigned rows = 0;
    unsigned short cols = 0;
    rc = freexl_worksheet_dimensions(handle_, &rows, &cols);
    if (rc != FREEXL_OK) return Error(reason(rc));
    std::vector<PlacedCell> placed;
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue value;
        if (freexl_get_cell_value(handle_, r, c, &value) != FREEXL_OK) continue;
        Cell cell = TRY(cell_of(value));
        if (cell.kind == CellKind::Empty) continue;
        placed.push_back({r, c, std::move(cell)});
        if (placed.size() > limits_.max_range_cells) {
          return Error(fmt::format("the sheet holds more than {} cells", limits_.max_range_cells));
        }
      }
    }
    return used_range(placed, limits_);
  }

 private:
  XlsWorkbook(const void* handle, Limits limits) : handle_(handle), limits_(limits) {}

  Result<Cell> cell_of(const FreeXL_CellValue& value) const {
    Cell cell;
    switch (value.type) {
      case FREEXL_CELL_INT:
        cell.kind = CellKind::Int;
        cell.int_value = value.value.int_value;
        break;
      case FREEXL_CELL_DOUBLE:
        cell.kind = CellKind::Float;
        cell.number = value.value.double_value;
        break;
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
        cell.kind = CellKind::Text;
        cell.text = value.value.text_value ? value.value.text_value : "";
        break;
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
      case FREEXL_CELL_TIME: {
        auto serial = serial_of(value.value.text_value ? value.value.text_value : "", date1904_);
        if (!serial) return Error(fmt::format("the date {} does not read", value.value.text_value));
        cell.kind = CellKind::DateTime;
        cell.number = *serial;
        break;
      }
      default:
        break;
    }
    return cell;
  }

  const void* handle_;
  Limits limits_;
  bool date1904_ = false;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path, const Limits& limits) {
  return XlsWorkbook::open(path, limits);
}

}  // namespace tvl::platform::workbook
