// Writes small RIFF/WAVE files for the reader's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tvl::audio_test {

// Appends the low 16 bits, low byte first as RIFF wants, and ignores any higher bits.
inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x12345678 becomes 78 56 34 12.
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Header values for wav_bytes, which writes them unchecked so that a test can also build headers a
// reader must refuse.
struct WavSpec {
  std::uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::uint16_t sub_format = 1;           // for the extensible tag
  std::string extra_chunk;                // written before "fmt " when not empty
  std::optional<std::uint32_t> data_len;  // declared length; the real one otherwise
};

// Builds the chunks behind the RIFF header first, because that header needs their total size.
inline std::string wav_bytes(const WavSpec& fmt_of, const std::string& data) {
  std::string body = "WAVE";
  if (!fmt_of.extra_chunk.empty()) {
    body += "LIST";
    put32(body, static_cast<std::uint32_t>(fmt_of.extra_chunk.size()));
    body += fmt_of.extra_chunk;
    // RIFF chunks start at even offsets: "INFOabc" declares 7 bytes and is followed by one zero
    // that its length does not count.
    if (fmt_of.extra_chunk.size() % 2) body += '\0';
  }
  body += "fmt ";
  const std::uint16_t block = static_cast<std::uint16_t>(fmt_of.channels * fmt_of.bits / 8);
  // The extensible form adds a 2-byte extension size and 22 bytes of extension to the basic 16.
  put32(body, fmt_of.tag == 0xFFFE ? 40 : 16);
  put16(body, fmt_of.tag);
  put16(body, fmt_of.channels);
  put32(body, fmt_of.rate);
  put32(body, fmt_of.rate * block);
  put16(body, block);
  put16(body, fmt_of.bits);
  if (fmt_of.tag == 0xFFFE) {
    put16(body, 22);
    put16(body, fmt_of.bits);
    put32(body, 0);
    put16(body, fmt_of.sub_format);
    // Completes the 16-byte sub-format begun by sub_format. The length is explicit because the
    // text starts with a zero byte.
    body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  body += "data";
  put32(body, fmt_of.data_len.value_or(static_cast<std::uint32_t>(data.size())));
  body += data;
  std::string out = "RIFF";
  // Leaves out the 8 bytes of tag and size: with empty PCM data the body is 36 bytes and the file
  // 44.
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on file before a
  // test opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string s;
  for (auto v : samples) put16(s, static_cast<std::uint16_t>(v));
  return s;
}

}  // namespace tvl::audio_test
