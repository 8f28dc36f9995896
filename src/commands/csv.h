// CSV reading and writing for the subject files and the reports. The reader
// takes commas, double-quoted fields (with doubled quotes and line breaks
// inside), records ending at CR, LF or CR LF, skips blank lines and a leading
// byte-order mark, and reports a record whose fields are not UTF-8 on its own
// so that one bad row spoils nothing else. The writer quotes only what needs
// it; callers choose the line end (the subject file LF, reports CR LF).
// Cells from outside sources pass through guard_cell() so that a spreadsheet
// does not run them as formulas; unguard_cell() undoes exactly that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::commands::csv {

struct Record {
  std::vector<std::string> fields;
  // Why the record cannot be used (a field that is not UTF-8); the fields
  // are then undefined.
  std::optional<std::string> error;
};

std::vector<Record> read_records(std::string_view text);

enum class LineEnd { Lf, CrLf };

// Appends one record; a record without fields is just the line end.
void push_record(std::string& out, const std::vector<std::string>& fields, LineEnd end);

// One apostrophe before a value that begins with =, +, -, @, tab or CR.
std::string guard_cell(std::string_view value);
// The value without the apostrophe that guard_cell() put in front of it.
std::string_view unguard_cell(std::string_view value);

}  // namespace tvl::commands::csv
