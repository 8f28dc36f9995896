#include <fmt/format.h>

#include <algorithm>

#include "platform/open_file.h"
#include "platform/workbook_formats.h"

namespace tvl::platform::workbook {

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
  Range range(rows, std::vector<Cell>(cols));
  for (auto& p : placed) range[p.row - r0][p.col - c0] = std::move(p.cell);
  return range;
}

Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path, const Limits& limits) {
  // The readers open by name: they get the name of the descriptor checked
  // here, so a FIFO or a link swapped in cannot reach them.
  const UniqueFd fd = TRY(open_regular_file(path));
  const std::filesystem::path opened = fd_path(fd);
  // The extension exactly as written chooses the format.
  const std::string ext = path.extension().string();
  if (ext == ".xls" || ext == ".xla") return open_xls(opened, limits);
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return open_xlsx(opened, limits);
  if (auto xls = open_xls(opened, limits); xls.ok()) return xls;
  if (auto xlsx = open_xlsx(opened, limits); xlsx.ok()) return xlsx;
  return Error("Cannot detect file format");
}

}  // namespace tvl::platform::workbook
