#include "base/csv.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/unicode.h"

namespace tvl::csv {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

bool is_guarded_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Whether the text holds at least one well-formed UTF-8 sequence of more
// than one byte: then its invalid bytes are damage, not another encoding.
bool has_utf8_sequence(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length > 0 && i + length <= bytes.size() && text::is_valid_utf8(bytes.substr(i, length))) return true;
  }
  return false;
}

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether valid UTF-8 reads like Windows-1252 text: an accented capital
// followed by a curly quote, a dash or a no-break space is a valid two-byte
// sequence, but it decodes to a C1 control, or to a non-Latin letter (IPA,
// Greek, Cyrillic...) wedged between two ASCII letters, as in "JOS\xC9\xA0GARCIA".
bool reads_as_windows_1252(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0xC2 || lead > 0xDF) continue;
    const auto next = static_cast<unsigned char>(bytes[i + 1]);
    const unsigned cp = (lead & 0x1Fu) << 6 | (next & 0x3Fu);
    if (cp <= 0x9F) return true;
    const bool wedged = i > 0 && i + 2 < bytes.size() && is_ascii_letter(static_cast<unsigned char>(bytes[i - 1])) &&
                        is_ascii_letter(static_cast<unsigned char>(bytes[i + 2]));
    // Modern Cyrillic letters (U+0400 to U+045F) stand between Latin ones in
    // real names typed with a look-alike key, so they do not count.
    const bool cyrillic = cp >= 0x400 && cp <= 0x45F;
    // Nor do modifier letters: the okina of Hawaiian names (U+02BB) and the
    // modifier apostrophe (U+02BC) stand between letters by design.
    const bool modifier = cp >= 0x2B0 && cp <= 0x2FF;
    if (cp >= 0x250 && !cyrillic && !modifier && wedged) return true;
    ++i;
  }
  return false;
}

// Whether some line of the text is UTF-8 in its own right: valid, holding a
// multi-byte sequence, and not reading like Windows-1252. One such line
// makes the file UTF-8, whatever its other lines look like: they are then
// sorted out one record at a time.
bool holds_utf8_line(std::string_view bytes) {
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t to = bytes.find_first_of("\r\n", from);
    if (to == std::string_view::npos) to = bytes.size();
    const std::string_view line = bytes.substr(from, to - from);
    if (has_utf8_sequence(line) && text::is_valid_utf8(line) && !reads_as_windows_1252(line)) return true;
    from = to + 1;
  }
  return false;
}

// A file without a mark that is valid UTF-8 is Windows-1252 only when it
// reads like it and no line of it is plainly UTF-8.
bool valid_utf8_reads_as_windows_1252(std::string_view bytes) {
  return reads_as_windows_1252(bytes) && !holds_utf8_line(bytes);
}

// Reads records one by one. `unclosed_from_` remembers where a quote was
// found to have no closing quote before the end, so that no later quote
// scans to the end again. A quoted field longer than kMaxQuotedField ends at
// the next line break: a stray quote then costs one record, and its field
// never holds the rest of the file.
class Reader {
 public:
  Reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The line, from 1, that the next record starts on.
  std::size_t line() const { return line_; }
  // Why the record last read cannot be used, if it cannot.
  const std::optional<std::string>& problem() const { return problem_; }

  // The next record; an empty one for a blank line.
  std::vector<std::string> next() {
    std::vector<std::string> fields;
    problem_.reset();
    bool any = false;  // a character, a quote or a delimiter was read
    while (true) {
      std::string field;
      if (pos_ < text_.size() && text_[pos_] == '"' && pos_ < unclosed_from_) {
        any = true;
        if (quoted(field) == Quoted::Capped) {
          fields.push_back(std::move(field));
          break;
        }
      }
      // Unquoted text, or what follows a closing quote, runs to the next
      // delimiter or line end.
      // Appended in one piece, so that the field takes its own size and no more.
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] != delimiter_ && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      if (pos_ > from) {
        any = true;
        field.append(text_.substr(from, pos_ - from));
      }
      fields.push_back(std::move(field));
      if (pos_ < text_.size() && text_[pos_] == delimiter_) {
        any = true;
        ++pos_;
        continue;
      }
      line_break();
      break;
    }
    if (!any) fields.clear();
    return fields;
  }

 private:
  enum class Quoted { Closed, Unclosed, Capped };

  // Steps over the line break at pos_, if one is there.
  void line_break() {
    if (pos_ < text_.size() && text_[pos_] == '\r') {
      ++pos_;
      ++line_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else if (pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      ++line_;
    }
  }

  // A quoted section from the opening quote at pos_. Without a closing
  // quote before the end of the text, the quote is an ordinary character and
  // the record is refused; past the cap, the section and its record end at
  // the next line break (or the end of the text).
  Quoted quoted(std::string& field) {
    const std::size_t open = pos_++;
    const std::size_t open_line = line_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if ((c == '\n' || c == '\r') && field.size() > kMaxQuotedField) {
        capped(field);
        line_break();
        return Quoted::Capped;
      }
      // A line break inside quotes: CR LF, LF or a lone CR is one line.
      if (c == '\n' || (c == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) ++line_;
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          if (field.size() <= kMaxQuotedField) field.push_back('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (field.size() > kMaxQuotedField) {
          // Closed after all, but longer than a field may be: its text was not kept.
          field.clear();
          problem_ = fmt::format("a quoted field is longer than {} KiB", kMaxQuotedField >> 10);
        }
        return Quoted::Closed;
      }
      // Past the cap the field is refused anyway: it stops growing.
      if (field.size() <= kMaxQuotedField) field.push_back(c);
      ++pos_;
    }
    if (field.size() > kMaxQuotedField) {
      capped(field);
      return Quoted::Capped;
    }
    unclosed_from_ = open;
    field.clear();
    pos_ = open;
    line_ = open_line;
    problem_ = "unclosed quote: a field opens with a double quote that never closes";
    return Quoted::Unclosed;
  }

  void capped(std::string& field) {
    field.clear();
    problem_ = fmt::format("unclosed quote: a quoted field ran past {} KiB, so it was ended at the next line break",
                           kMaxQuotedField >> 10);
  }

  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
  std::size_t unclosed_from_ = std::string_view::npos;
  std::size_t line_ = 1;
  std::optional<std::string> problem_;
};

}  // namespace

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Utf16Le:
      return "UTF-16LE";
    case Encoding::Utf16Be:
      return "UTF-16BE";
    case Encoding::Windows1252:
      return "Windows-1252";
  }
  return "UTF-8";
}

Decoded decode(std::string_view bytes, Unmarked unmarked) {
  if (bytes.starts_with(kUtf8Bom)) return {std::string(bytes.substr(kUtf8Bom.size())), Encoding::Utf8};
  if (bytes.starts_with(kUtf16LeBom)) {
    return {unicode::decode_charset(bytes.substr(2), "UTF-16LE").value_or(""), Encoding::Utf16Le};
  }
  if (bytes.starts_with(kUtf16BeBom)) {
    return {unicode::decode_charset(bytes.substr(2), "UTF-16BE").value_or(""), Encoding::Utf16Be};
  }
  // Windows-1252 text often holds a byte pair that is also a valid UTF-8
  // sequence (an accented capital before a curly quote or a no-break space),
  // while UTF-8 text holds no such pair; but one such row amid rows of real
  // UTF-8 is a row from elsewhere, not a file of it. A file with real UTF-8 sequences
  // and some bytes that are not is UTF-8 with a few rows from elsewhere:
  // it stays UTF-8, and the reader decodes or reports those rows alone.
  const bool valid = text::is_valid_utf8(bytes);
  if (unmarked == Unmarked::Utf8 && (valid || has_utf8_sequence(bytes))) return {std::string(bytes), Encoding::Utf8};
  if (unmarked == Unmarked::MaybeWindows1252 &&
      (valid ? !valid_utf8_reads_as_windows_1252(bytes) : has_utf8_sequence(bytes))) {
    return {std::string(bytes), Encoding::Utf8};
  }
  return {unicode::decode_charset(bytes, "windows-1252").value_or(""), Encoding::Windows1252};
}

Decoded decode_owned(std::string bytes, Unmarked unmarked) {
  // The common case, a UTF-8 file without a mark, keeps the bytes it was given.
  const bool marked = bytes.starts_with(kUtf8Bom) || bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom);
  if (!marked && text::is_valid_utf8(bytes) &&
      (unmarked == Unmarked::Utf8 || !valid_utf8_reads_as_windows_1252(bytes))) {
    return {std::move(bytes), Encoding::Utf8};
  }
  return decode(std::string_view(bytes), unmarked);
}

char detect_delimiter(std::string_view text) {
  bool quoted = false, tab = false, blank = true;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (!quoted && (text[i] == '\n' || text[i] == '\r'))) {
      if (!blank) return tab ? '\t' : ',';
      tab = false;
      continue;
    }
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (c == '\t') {
      tab = true;
    } else if (c != ' ') {
      blank = false;
    }
  }
  return ',';
}

Status for_each_record(std::string_view text, char delimiter, const Limits& limits, NotUtf8 not_utf8,
                       const std::function<void(Record&&)>& take) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  std::uint64_t cells = 0, records = 0;
  Reader reader(text, delimiter);
  while (!reader.at_end()) {
    Record record;
    record.line = reader.line();
    record.fields = reader.next();
    if (record.fields.empty() && !reader.problem()) continue;  // a blank line is no record
    cells += record.fields.size();
    if (cells > limits.max_cells) return Error(fmt::format("the file holds more than {} cells", limits.max_cells));
    if (records >= limits.max_records) {
      return Error(fmt::format("the file holds more than {} rows", limits.max_records));
    }
    ++records;
    record.error = reader.problem();
    const auto bad = std::find_if(record.fields.begin(), record.fields.end(),
                                  [](const std::string& f) { return !text::is_valid_utf8(f); });
    // A row of valid UTF-8 that reads like Windows-1252 goes with the rows that
    // are not UTF-8, as a whole file of them would.
    const bool other =
        not_utf8 == NotUtf8::Windows1252 &&
        (bad != record.fields.end() || std::any_of(record.fields.begin(), record.fields.end(),
                                                   [](const std::string& f) { return reads_as_windows_1252(f); }));
    if (!record.error && (bad != record.fields.end() || other)) {
      if (other) {
        // The whole row in the other encoding: its bytes were never UTF-8.
        for (auto& f : record.fields) f = unicode::decode_charset(f, "windows-1252").value_or("");
        record.windows_1252 = true;
      } else {
        record.error = fmt::format("field {} is not valid UTF-8", bad - record.fields.begin() + 1);
      }
    }
    take(std::move(record));
  }
  return {};
}

Result<std::vector<Record>> read_records(std::string_view text, char delimiter, const Limits& limits,
                                         NotUtf8 not_utf8) {
  std::vector<Record> out;
  TRY(for_each_record(text, delimiter, limits, not_utf8, [&](Record&& r) { out.push_back(std::move(r)); }));
  return out;
}

void push_record(std::string& out, const std::vector<std::string>& fields, LineEnd end) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& f = fields[i];
    if (f.find_first_of(",\"\n\r") == std::string::npos) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out += end == LineEnd::CrLf ? "\r\n" : "\n";
}

std::string guard_cell(std::string_view value) {
  if (!value.empty() && is_guarded_start(value.front())) return fmt::format("'{}", value);
  return std::string(value);
}

std::string_view unguard_cell(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && is_guarded_start(value[1])) value.remove_prefix(1);
  return value;
}

}  // namespace tvl::csv
