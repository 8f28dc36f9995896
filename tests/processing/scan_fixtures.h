// Small generated files for the scanner and ExifTool tests: TIFF structures
// with chosen entries and byte order, minimal JPEGs with EXIF and XMP
// segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tvl::test {

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string value;  // the value bytes as they are to be stored
};

inline std::string ascii(std::string_view s) { return std::string(s) + '\0'; }

// A TIFF structure: IFD0 with `ifd0` plus, when `exif` is not empty, an Exif
// IFD pointer and the Exif IFD. Values longer than 4 bytes go after the IFDs.
inline std::string build_tiff(bool little_endian, std::vector<TiffEntry> ifd0, const std::vector<TiffEntry>& exif) {
  std::string out;
  const auto put16 = [&](std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(little_endian ? v & 0xFF : v >> 8);
    s[at + 1] = static_cast<char>(little_endian ? v >> 8 : v & 0xFF);
  };
  const auto put32 = [&](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      int shift = little_endian ? 8 * i : 8 * (3 - i);
      s[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  };
  out = little_endian ? std::string("II\x2A\0", 4) : std::string("MM\0\x2A", 4);
  out.resize(8);
  put32(out, 4, 8);
  if (!exif.empty()) ifd0.push_back({34665, 4, 1, ""});
  const std::size_t ifd0_size = 2 + ifd0.size() * 12 + 4;
  const std::size_t exif_at = 8 + ifd0_size;
  const std::size_t exif_size = exif.empty() ? 0 : 2 + exif.size() * 12 + 4;
  std::size_t data_at = exif_at + exif_size;
  std::string data;
  const auto write_ifd = [&](std::size_t at, const std::vector<TiffEntry>& entries) {
    out.resize(std::max(out.size(), at + 2 + entries.size() * 12 + 4));
    put16(out, at, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      std::size_t p = at + 2 + i * 12;
      put16(out, p, e.tag);
      put16(out, p + 2, e.type);
      put32(out, p + 4, e.count);
      if (e.tag == 34665 && e.value.empty()) {
        put32(out, p + 8, static_cast<std::uint32_t>(exif_at));
      } else if (e.value.size() <= 4) {
        for (std::size_t k = 0; k < e.value.size(); ++k) out[p + 8 + k] = e.value[k];
      } else {
        put32(out, p + 8, static_cast<std::uint32_t>(data_at + data.size()));
        data += e.value;
        if (data.size() % 2) data += '\0';
      }
    }
  };
  write_ifd(8, ifd0);
  if (!exif.empty()) write_ifd(exif_at, exif);
  out.resize(data_at);
  return out + data;
}

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

inline std::string jpeg_segment(std::uint8_t marker, const std::string& payload) {
  std::string s = {'\xFF', static_cast<char>(marker)};
  return s + be16(static_cast<std::uint16_t>(payload.size() + 2)) + payload;
}

inline std::string xmp_segment(const std::string& packet) {
  return jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

inline std::string exif_segment(const std::string& tiff) {
  return jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// SOI, the given segments, a JFIF header, a tiny scan and EOI: enough for
// ExifTool to read and write.
inline std::string minimal_jpeg(const std::string& segments = {}) {
  return std::string("\xFF\xD8", 2) + segments + jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
         jpeg_segment(0xDA, std::string("\1\1\0\0\x3f\0", 6)) + std::string(16, '\0') + std::string("\xFF\xD9", 2);
}

inline std::string date_exif(std::string_view original, std::string_view subsec = {}, bool little_endian = true) {
  std::vector<TiffEntry> exif = {{36867, 2, static_cast<std::uint32_t>(original.size() + 1), ascii(original)}};
  if (!subsec.empty()) exif.push_back({37521, 2, static_cast<std::uint32_t>(subsec.size() + 1), ascii(subsec)});
  return build_tiff(little_endian, {}, exif);
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tvl::test
