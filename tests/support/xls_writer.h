// A small writer of Excel 97-2003 (BIFF8) and 5.0/95 (BIFF5) workbooks for
// tests: BIFF records composed by hand, wrapped in a compound file with a
// FAT (or a mini stream for a short workbook stream). It writes what no
// packaged tool here can: cached formula results, error and boolean cells,
// FILEPASS, code pages, strings split across CONTINUE records. Only
// well-formed files; tests damage them on purpose where they need to.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::test::xls {

enum class Version { Biff5, Biff8 };

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}
inline std::string f64(double v) { return le64(std::bit_cast<std::uint64_t>(v)); }

inline std::string rec(std::uint16_t type, std::string_view data) {
  return le16(type) + le16(static_cast<std::uint32_t>(data.size())) + std::string(data);
}

// Text as BIFF8 stores it: UTF-16 units, compressed to one byte each when
// every unit fits (`wide` forces two bytes).
inline std::string chars8(std::u16string_view text, bool& wide) {
  for (char16_t c : text) wide = wide || c > 0xFF;
  std::string out;
  for (char16_t c : text) out += wide ? le16(c) : std::string(1, static_cast<char>(c));
  return out;
}
// A string with a two-byte length: BIFF8 XLUnicodeString, BIFF5 bytes in
// the code page (`text` then holds those bytes, one per unit).
inline std::string string16(Version v, std::u16string_view text, bool wide = false) {
  if (v == Version::Biff5) return le16(static_cast<std::uint32_t>(text.size())) + chars8(text, wide);
  const std::string body = chars8(text, wide);
  return le16(static_cast<std::uint32_t>(text.size())) + std::string(1, wide ? '\x01' : '\x00') + body;
}
// The same with a one-byte length (sheet names, BIFF5 formats).
inline std::string string8(Version v, std::u16string_view text) {
  bool wide = false;
  const std::string body = chars8(text, wide);
  if (v == Version::Biff5) return std::string(1, static_cast<char>(text.size())) + body;
  return std::string(1, static_cast<char>(text.size())) + std::string(1, wide ? '\x01' : '\x00') + body;
}

inline std::string cell(std::uint16_t row, std::uint16_t col, std::uint16_t xf) {
  return le16(row) + le16(col) + le16(xf);
}
inline std::string number(std::uint16_t r, std::uint16_t c, std::uint16_t xf, double v) {
  return rec(0x0203, cell(r, c, xf) + f64(v));
}
inline std::string rk(std::uint16_t r, std::uint16_t c, std::uint16_t xf, std::uint32_t value) {
  return rec(0x027E, cell(r, c, xf) + le32(value));
}
inline std::string label(Version v, std::uint16_t r, std::uint16_t c, std::u16string_view text) {
  return rec(0x0204, cell(r, c, 0) + string16(v, text));
}
inline std::string label_sst(std::uint16_t r, std::uint16_t c, std::uint32_t index) {
  return rec(0x00FD, cell(r, c, 0) + le32(index));
}
inline std::string bool_err(std::uint16_t r, std::uint16_t c, std::uint8_t value, bool error) {
  return rec(0x0205, cell(r, c, 0) + std::string{static_cast<char>(value), static_cast<char>(error ? 1 : 0)});
}
// A FORMULA record with its cached result (8 bytes) and the tokens of =1.
inline std::string formula(std::uint16_t r, std::uint16_t c, std::uint16_t xf, const std::string& result) {
  return rec(0x0006, cell(r, c, xf) + result + le16(0) + le32(0) + le16(3) + std::string("\x1E\x01\x00", 3));
}
inline std::string number_result(double v) { return f64(v); }
// kind 0 text (a STRING record follows), 1 boolean, 2 error, 3 empty text.
inline std::string special_result(std::uint8_t kind, std::uint8_t value) {
  return std::string{static_cast<char>(kind), 0, static_cast<char>(value), 0, 0, 0, '\xFF', '\xFF'};
}
inline std::string string_record(Version v, std::u16string_view text) { return rec(0x0207, string16(v, text)); }

struct Sheet {
  std::u16string name;
  std::string records;  // the cell records between the sheet's BOF and EOF
  bool hidden = false;
};

// The workbook stream: the globals (BOF, `globals`, the sheet list, EOF)
// and each sheet's substream.
inline std::string workbook_stream(Version v, const std::string& globals, const std::vector<Sheet>& sheets) {
  const std::uint16_t version = v == Version::Biff8 ? 0x0600 : 0x0500;
  std::string head = rec(0x0809, le16(version) + le16(0x0005) + std::string(12, '\0'));
  head += globals;
  std::size_t size = head.size() + 4;  // the EOF record
  for (const auto& s : sheets) size += 4 + 6 + string8(v, s.name).size();
  std::string out = head;
  std::size_t offset = size;
  std::vector<std::string> bodies;
  for (const auto& s : sheets) {
    out += rec(0x0085, le32(static_cast<std::uint32_t>(offset)) + std::string(1, s.hidden ? '\x01' : '\0') +
                           std::string(1, '\0') + string8(v, s.name));
    std::string body = rec(0x0809, le16(version) + le16(0x0010) + std::string(12, '\0')) + s.records + rec(0x000A, "");
    offset += body.size();
    bodies.push_back(std::move(body));
  }
  out += rec(0x000A, "");
  for (const auto& b : bodies) out += b;
  return out;
}

// The compound file holding one stream (version 3, 512-byte sectors).
inline std::string compound_file(std::u16string_view stream_name, const std::string& data) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  std::vector<std::string> sectors;
  std::vector<std::uint32_t> fat;
  const auto add_chain = [&](std::string bytes, char fill) -> std::uint32_t {
    if (bytes.empty()) return kEnd;
    bytes.resize((bytes.size() + 511) / 512 * 512, fill);
    const auto start = static_cast<std::uint32_t>(sectors.size());
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      sectors.push_back(bytes.substr(at, 512));
      fat.push_back(at + 512 < bytes.size() ? static_cast<std::uint32_t>(sectors.size()) : kEnd);
    }
    return start;
  };
  std::uint32_t stream_start = 0, root_start = kEnd, mini_fat_start = kEnd, mini_fat_sectors = 0;
  std::uint64_t root_size = 0;
  if (data.size() >= 4096) {
    stream_start = add_chain(data, '\0');
  } else {
    std::string mini_fat;
    const std::size_t minis = (data.size() + 63) / 64;
    for (std::size_t i = 0; i < minis; ++i) mini_fat += le32(i + 1 < minis ? static_cast<std::uint32_t>(i + 1) : kEnd);
    mini_fat_start = add_chain(mini_fat, '\xFF');
    mini_fat_sectors = static_cast<std::uint32_t>((mini_fat.size() + 511) / 512);
    std::string mini_stream = data;
    mini_stream.resize(minis * 64, '\0');
    root_size = mini_stream.size();
    root_start = add_chain(mini_stream, '\0');
  }
  const auto entry = [](std::u16string_view name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                        std::uint64_t size) {
    std::string e;
    for (char16_t c : name) e += le16(c);
    e.resize(64, '\0');
    e += le16(static_cast<std::uint32_t>((name.size() + 1) * 2));
    e += std::string{static_cast<char>(type), 1};
    e += le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(child);
    e += std::string(16 + 4 + 16, '\0');
    e += le32(start) + le64(size);
    return e;
  };
  std::string dir =
      entry(u"Root Entry", 5, 1, root_start, root_size) + entry(stream_name, 2, kFree, stream_start, data.size());
  dir += entry(u"", 0, kFree, 0, 0) + entry(u"", 0, kFree, 0, 0);
  const std::uint32_t dir_start = add_chain(dir, '\0');
  // The FAT sectors themselves go last and are marked as such.
  std::uint32_t fat_sectors = 1;
  while ((sectors.size() + fat_sectors) > fat_sectors * 128u) ++fat_sectors;
  const auto first_fat = static_cast<std::uint32_t>(sectors.size());
  for (std::uint32_t i = 0; i < fat_sectors; ++i) fat.push_back(kFatSect);
  fat.resize(fat_sectors * 128u, kFree);
  std::string fat_bytes;
  for (std::uint32_t v : fat) fat_bytes += le32(v);

  std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header += std::string(16, '\0') + le16(0x3E) + le16(3) + le16(0xFFFE) + le16(9) + le16(6);
  header += std::string(6, '\0') + le32(0) + le32(fat_sectors) + le32(dir_start) + le32(0) + le32(4096);
  header += le32(mini_fat_start) + le32(mini_fat_sectors) + le32(kEnd) + le32(0);
  for (std::uint32_t i = 0; i < 109; ++i) header += le32(i < fat_sectors ? first_fat + i : kFree);
  std::string out = header;
  for (const auto& s : sectors) out += s;
  return out + fat_bytes;
}

}  // namespace tvl::test::xls
