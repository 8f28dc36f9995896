// One source, one target per reader (FUZZ_KIND_*): the input is the whole
// file. Workbooks are read through an in-memory file under small caps, every
// sheet of them; CSV text is decoded, split, and every record written back
// must read back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/csv.h"
#include "platform/workbook_formats.h"

using namespace tvl;

namespace {

[[maybe_unused]] void read_workbook(const std::uint8_t* data, std::size_t size, bool xls) {
  const int fd = ::memfd_create("book", 0);
  if (fd < 0) return;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return;
  }
  platform::workbook::Limits limits;
  limits.max_part_bytes = 8u << 20;
  limits.max_range_cells = 100'000;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto book = xls ? platform::workbook::open_xls(path, limits) : platform::workbook::open_xlsx(path, limits);
  if (book.ok()) {
    for (const auto& name : (*book)->sheet_names()) (void)(*book)->read_sheet(name);
  }
  ::close(fd);
}

[[maybe_unused]] void read_csv(const std::uint8_t* data, std::size_t size) {
  const csv::Decoded decoded = csv::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  const char delimiter = csv::detect_delimiter(decoded.text);
  csv::Limits limits;
  limits.max_cells = 100'000;
  auto records = csv::read_records(decoded.text, delimiter, limits);
  if (!records.ok()) return;
  for (const auto& r : *records) {
    // A record of one empty field is a blank line, and a leading mark is
    // dropped on reading: neither comes back.
    if (r.fields.size() == 1 && r.fields[0].empty()) continue;
    if (r.fields.front().starts_with("\xEF\xBB\xBF")) continue;
    std::string line;
    csv::push_record(line, r.fields, csv::LineEnd::CrLf);
    auto again = csv::read_records(line, ',');
    if (!again.ok() || again->size() != 1 || (*again)[0].fields != r.fields) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if defined(FUZZ_KIND_xlsx)
  read_workbook(data, size, false);
#elif defined(FUZZ_KIND_xls)
  read_workbook(data, size, true);
#elif defined(FUZZ_KIND_csv)
  read_csv(data, size);
#endif
  return 0;
}
