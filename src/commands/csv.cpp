#include "commands/csv.h"

#include <fmt/format.h>

#include "platform/os_error.h"

namespace tvl::commands::csv {
namespace {

bool is_guarded_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` and its length; a malformed sequence is
// one byte that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

// Where the code point that ends just before `end` starts.
std::size_t start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::vector<Record> read_records(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Record> out;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    Record record;
    bool any = false;  // a character or a quote was read
    while (true) {
      std::string field;
      if (pos < n && text[pos] == '"') {
        any = true;
        ++pos;
        while (pos < n) {
          if (text[pos] == '"') {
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
      if (!platform::is_valid_utf8(record.fields[i])) {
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
  if (value.size() >= 2 && value.front() == '\'' && is_guarded_start(value[1])) value.remove_prefix(1);
  return value;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, len] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_before(text, end);
    auto [cp, len] = decode_at(text, start);
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tvl::commands::csv
