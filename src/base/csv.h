// The one reader and writer of comma- and tab-separated text for every
// import and export of the program (rosters, subject files, code sets,
// reports). The reader follows RFC 4180: a field that opens with a double
// quote runs to its closing quote, across separators and line breaks, with
// doubled quotes standing for one; records end at CR LF, LF or a lone CR;
// blank lines are no records. decode() first turns a file's bytes into
// UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 with a mark is
// decoded, and other text is UTF-8 or Windows-1252 as the caller's kind of
// file decides. A record holding bytes that are not UTF-8 (a file mixing
// both) is read as Windows-1252 or reported on its own, as the caller asks,
// so that one bad row spoils nothing else; so is a record whose quote never
// closes. Reading is capped in cells and in the length of a quoted field,
// and refuses a larger file with a reason. The writer
// quotes only what needs it; callers choose the line end (the subject file
// LF, reports CR LF). Cells from outside sources pass through guard_cell()
// so that a spreadsheet does not run them as formulas; unguard_cell() undoes
// exactly that. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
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
// MaybeWindows1252, valid UTF-8 is UTF-8 unless it reads like Windows-1252
// and no line of it is plain UTF-8 (one such row amid UTF-8 rows is left to
// read_records, which reads it as Windows-1252 and flags it); a file holding valid multi-byte sequences beside bytes
// that are not UTF-8 is UTF-8 too (read_records then decodes its other rows as Windows-1252); anything else is
// Windows-1252. With Utf8 only a file without any valid multi-byte sequence is read as Windows-1252.
Decoded decode(std::string_view bytes, Unmarked unmarked = Unmarked::MaybeWindows1252);
// decode(), keeping the given bytes as the text when they are UTF-8 already.
Decoded decode_owned(std::string bytes, Unmarked unmarked = Unmarked::MaybeWindows1252);

struct Limits {
  std::uint64_t max_bytes = 256ull << 20;  // of the file, checked by the callers that read it
  std::uint64_t max_cells = 4'000'000;     // fields of all records together, as for a workbook's range
  std::uint64_t max_records = UINT64_MAX;  // records, blank lines not counted
};

// The longest quoted field: one that runs on past it without its closing
// quote ends at the next line break, and its record is refused.
inline constexpr std::size_t kMaxQuotedField = 64 * 1024;

struct Record {
  std::vector<std::string> fields;
  std::size_t line = 0;  // where the record starts, from 1
  // Why the record cannot be used (a field that is not UTF-8, a quote that
  // never closes); the fields are then undefined.
  std::optional<std::string> error;
  // Its bytes were not UTF-8 and were read as Windows-1252 (NotUtf8::Windows1252).
  bool windows_1252 = false;
};

// What a record whose bytes are not UTF-8 becomes: refused (damage in a file
// this program wrote), or read as Windows-1252 (a row another program added
// to a UTF-8 file).
enum class NotUtf8 { Refuse, Windows1252 };

// The delimiter of a text whose first record may hold tabs: a tab when that
// record holds one anywhere (quoted or not), else a comma.
char detect_delimiter(std::string_view text);

// Fails only when the text holds more cells or records than the caps
// allow ("the file holds more than N cells" / "... N rows"), as soon as the
// reader passes the cap.
Result<std::vector<Record>> read_records(std::string_view text, char delimiter = ',', const Limits& limits = {},
                                         NotUtf8 not_utf8 = NotUtf8::Refuse);
// read_records() one record at a time, in order: `take` may keep what it
// wants of each, so a caller that holds its rows in a form of its own never
// holds the whole list of records as well. Fails as read_records() does,
// after handing over the records before the cap.
Status for_each_record(std::string_view text, char delimiter, const Limits& limits, NotUtf8 not_utf8,
                       const std::function<void(Record&&)>& take);

enum class LineEnd { Lf, CrLf };

// Appends one record; a record without fields is just the line end.
void push_record(std::string& out, const std::vector<std::string>& fields, LineEnd end);

// One apostrophe before a value that begins with =, +, -, @, tab or CR.
std::string guard_cell(std::string_view value);
// The value without the apostrophe that guard_cell() put in front of it.
std::string_view unguard_cell(std::string_view value);

}  // namespace tvl::csv
