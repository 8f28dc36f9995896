// The one reader and writer of comma- and tab-separated text for every
// import and export of the program (rosters, subject files, code sets,
// reports). The reader follows RFC 4180: a field that opens with a double
// quote runs to its closing quote, across separators and line breaks, with
// doubled quotes standing for one; records end at CR LF, LF or a lone CR;
// blank lines are no records. decode() first turns a file's bytes into
// UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 with a mark is
// decoded, and other text is UTF-8 or Windows-1252 as the caller's kind of
// file decides. A record holding bytes that are not UTF-8 (a file of ours
// mixing both) is reported on its own so that one bad row spoils nothing
// else. Reading is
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

// What bytes that are not UTF-8 mean in a file without a byte-order mark:
// text another program saved in Windows-1252 (a roster as a coach saves
// it), or damage in a file this program wrote in UTF-8 (the subject file),
// whose broken records the reader then reports alone.
enum class Unmarked { MaybeWindows1252, Utf8 };

// The text of a file's bytes, without its byte-order mark. With
// MaybeWindows1252 the whole file decides: valid UTF-8 that does not read
// like Windows-1252 is UTF-8, anything else Windows-1252. With Utf8 only a
// file without any valid multi-byte sequence is read as Windows-1252.
Decoded decode(std::string_view bytes, Unmarked unmarked = Unmarked::MaybeWindows1252);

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
