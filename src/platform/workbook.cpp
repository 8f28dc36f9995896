#include <fmt/format.h>

#include <algorithm>

#include "platform/compound_file.h"
#include "platform/open_file.h"
#include "platform/read_file.h"
#include "platform/workbook_formats.h"

namespace tvl::platform::workbook {

// Built-in number formats that show dates or times.
bool builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
         (id >= 71 && id <= 81);
}

// A format code shows a date or time when a date or time token stands
// outside quoted text, escapes, padding and bracketed colours or conditions.
bool custom_date_format(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto end = code.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      const auto inner = code.substr(i + 1, end - i - 1);
      // [h], [mm], [ss]: elapsed time.
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
      i = end;
    } else if (std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string file_head(const std::filesystem::path& path, std::size_t n) {
  // Callers name the descriptor they checked (/proc/self/fd/N), a link.
  auto head = read_file_head(path, n, FinalLink::Followed);
  return head ? std::move(head).value() : std::string();
}

bool is_early_biff(std::string_view head) {
  // A BOF record first: type 0x0009, 0x0209 or 0x0409 (little-endian), then
  // its length and a version word.
  if (head.size() < 4 || head[0] != 0x09) return false;
  const auto second = static_cast<unsigned char>(head[1]);
  return (second == 0x00 || second == 0x02 || second == 0x04) && head[3] == 0x00 &&
         static_cast<unsigned char>(head[2]) >= 4 && static_cast<unsigned char>(head[2]) <= 16;
}

Result<Range> used_range(std::vector<PlacedCell>& placed, const Limits& limits) {
  if (placed.empty()) return Range{};
  std::uint64_t r0 = UINT64_MAX, r1 = 0, c0 = UINT64_MAX, c1 = 0;
  for (const auto& p : placed) {
    r0 = std::min(r0, p.row), r1 = std::max(r1, p.row);
    c0 = std::min(c0, p.col), c1 = std::max(c1, p.col);
  }
  const std::uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  if (rows > limits.max_range_cells / cols) {
    return Error(fmt::format("the used range of {} rows by {} columns is larger than {} cells", rows, cols,
                             limits.max_range_cells));
  }
  if (rows > limits.max_rows) return Error(fmt::format("the sheet holds more than {} rows", limits.max_rows));
  Range range(rows, std::vector<Cell>(cols));
  for (auto& p : placed) range[p.row - r0][p.col - c0] = std::move(p.cell);
  return range;
}

Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path, const Limits& limits) {
  // libzip opens by name: the xlsx reader gets the name of the descriptor
  // checked here, so a FIFO or a link swapped in cannot reach it. Our own xls
  // reader opens the file itself the same checked way.
  const UniqueFd fd = TRY(open_regular_file(path));
  const std::filesystem::path opened = fd_path(fd);
  // The extension exactly as written chooses the format.
  const std::string ext = path.extension().string();
  if (ext == ".xls" || ext == ".xla") return open_xls(path, limits);
  const std::string head = file_head(opened, 8);
  // An encrypted xlsx is a compound file, which our own reader opens.
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") {
    return open_xlsx(CompoundFile::has_signature(head) ? path : opened, limits);
  }
  // Only a compound file can be xls, and only a zip xlsx, so the first
  // bytes decide which one is tried and whose reason a failure gives.
  if (CompoundFile::has_signature(head) || is_early_biff(head)) return open_xls(path, limits);
  if (head.starts_with("PK")) return open_xlsx(opened, limits);
  return Error("Cannot detect file format (neither an xls compound file nor an xlsx zip package)");
}

}  // namespace tvl::platform::workbook
