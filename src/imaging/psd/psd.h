// Reader of the flattened composite image of Photoshop documents (PSD and
// PSB): raw or PackBits data, 8 or 16 bits, grey, RGB, CMYK and duotone,
// with transparency composited onto white. Layers are never read. Every
// allocation is bounded before it happens; any problem ends the decode with
// a "psd: ..." error. Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "imaging/decoded_image.h"
#include "platform/unique_fd.h"

namespace tvl::imaging::psd {

inline constexpr std::size_t kDecodeBuffer = 1048576;

// A file read through one buffer, with its length taken from the file's
// metadata when opened. Owns the descriptor; movable, not copyable.
class Reader {
 public:
  static Result<Reader> open(const std::filesystem::path& path, std::size_t buffer_size);
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&&) = delete;
  Reader(const Reader&) = delete;

  std::uint64_t file_length() const { return length_; }
  // Reads exactly out.size() bytes; "psd: truncated (...)" otherwise.
  Status read_exact(std::span<std::uint8_t> out);
  // The logical position: the file position minus what is still buffered.
  Result<std::uint64_t> position() const;
  Status seek(std::uint64_t target);

 private:
  Reader(platform::UniqueFd fd, std::uint64_t length, std::size_t buffer_size);

  platform::UniqueFd fd_;
  std::uint64_t length_ = 0;
  std::uint64_t file_pos_ = 0;  // where the next read(2) starts
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

struct Header {
  std::uint16_t channels = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t depth = 0;
  std::uint16_t color_mode = 0;
  bool psb = false;
};

// Reads the 26-byte header and checks the signature and version.
Result<Header> read_header(Reader& reader);
// Moves forward by a section length, refusing a target past the file end.
Status skip_section(Reader& reader, std::uint64_t length);
// The data of the first image-resource block with ID 1039 (ICC profile).
std::optional<std::span<const std::uint8_t>> find_resource(std::span<const std::uint8_t> section);
// Unpacks one PackBits row into exactly out.size() bytes.
Status unpack_bits_row(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The composite image as 8-bit RGB.
Result<DecodedImage> decode(const std::filesystem::path& path);

}  // namespace tvl::imaging::psd
