// The one reader and writer of comma- and tab-separated text for every
// import and export of the program (rosters, subject files, code sets,
// reports). The reader follows RFC 4180: a field that opens with a double
// quote runs to its closing quote, across separators and line breaks, with
// doubled quotes standing for one; records end at CR LF, LF or a lone CR;
// blank lines are no records. decode() first turns a file's bytes into
// UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 with a mark is
// decoded, a file that is valid UTF-8 throughout is UTF-8, and any other is
// read as Windows-1252. A record of text that holds bytes that are not UTF-8
// is reported on its own so that one bad row spoils nothing else. Reading is
// capped in cells, and refuses a larger file with a reason. The writer
// quotes only what needs it; callers choose the line end (the subject file
// LF, reports CR LF). Cells from outside sources pass through guard_cell()
// so that a spreadsheet does not run them as formulas; unguard_cell() undoes
// exactly that. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::csv {

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

// "UTF-8", "UTF-16LE", "UTF-16BE" or "Windows-1252", as previews show it.
std::string_view encoding_name(Encoding encoding);

struct Decoded {
  std::string text;
  Encoding encoding = Encoding::Utf8;
};

// The text of a file's bytes, without its byte-order mark, always UTF-8.
Decoded decode(std::string_view bytes);

struct Limits {
  std::uint64_t max_bytes = 256ull << 20;  // of the file, checked by the callers that read it
  std::uint64_t max_cells = 4'000'000;     // fields of all records together, as for a workbook's range
};

struct Record {
  std::vector<std::string> fields;
  std::size_t line = 0;  // where the record starts, from 1
  // Why the record cannot be used (a field that is not UTF-8); the fields
  // are then undefined.
  std::optional<std::string> error;
};

// The delimiter of a text whose first record may hold tabs: a tab when that
// record holds one anywhere (quoted or not), else a comma.
char detect_delimiter(std::string_view text);

// Fails only when the text holds more cells than the cap allows.
Result<std::vector<Record>> read_records(std::string_view text, char delimiter = ',', const Limits& limits = {});

enum class LineEnd { Lf, CrLf };

// Appends one record; a record without fields is just the line end.
void push_record(std::string& out, const std::vector<std::string>& fields, LineEnd end);

// One apostrophe before a value that begins with =, +, -, @, tab or CR.
std::string guard_cell(std::string_view value);
// The value without the apostrophe that guard_cell() put in front of it.
std::string_view unguard_cell(std::string_view value);

}  // namespace tvl::csv
