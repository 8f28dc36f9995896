/*
 * Reads CSV text into records in one forward pass and writes records back with only the quoting
 * they need. The reader checks UTF-8 once a record's end is found, so a bad field marks that
 * record and parsing goes on with the next. The guard pair works on single cell values and shares
 * one test of the first character.
 */
#include "commands/csv.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/os_error.h"

namespace tvl::commands::csv {
namespace {

bool is_guarded_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<Record> read_records(std::string_view text) {
  // Left in place, the mark would join the first field and hide a quote that opens it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Record> out;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    Record record;
    bool any = false;  // a character or a quote was read
    while (true) {
      std::string field;
      // A quote opens a quoted field only as its first character; without a closing quote the
      // field runs to the end of the text.
      if (pos < n && text[pos] == '"') {
        any = true;
        ++pos;
        while (pos < n) {
          if (text[pos] == '"') {
            // Two quotes stand for one: "a""b" reads as a"b.
            if (pos + 1 < n && text[pos + 1] == '"') {
              field.push_back('"');
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          field.push_back(text[pos++]);
        }
      }
      // Unquoted text, or what follows a closing quote, runs to the next
      // delimiter or line end.
      while (pos < n && text[pos] != ',' && text[pos] != '\n' && text[pos] != '\r') {
        any = true;
        field.push_back(text[pos++]);
      }
      record.fields.push_back(std::move(field));
      if (pos < n && text[pos] == ',') {
        any = true;
        ++pos;
        // The next round adds a field even at the end of the text, so "a," gives two fields, the
        // second empty.
        continue;
      }
      if (pos < n && text[pos] == '\r') {
        ++pos;
        if (pos < n && text[pos] == '\n') ++pos;
      } else if (pos < n && text[pos] == '\n') {
        ++pos;
      }
      break;
    }
    if (!any) continue;  // a blank line is no record
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (!text::is_valid_utf8(record.fields[i])) {
        record.error = fmt::format("field {} is not valid UTF-8", i + 1);
        break;
      }
    }
    out.push_back(std::move(record));
  }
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
  // The second character decides: '-5 becomes -5, while 'abc keeps its apostrophe.
  if (value.size() >= 2 && value.front() == '\'' && is_guarded_start(value[1])) value.remove_prefix(1);
  return value;
}

}  // namespace tvl::commands::csv
