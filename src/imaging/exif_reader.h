// The one EXIF reader of the program: finds the EXIF block of a JPEG, TIFF,
// PNG, WebP or HEIF container and returns the fields of the primary image
// (IFD0 and the Exif IFD under it). The folder scan and the decoders read
// orientation and dates through it. Also reads the camera RAW containers
// that are not plain TIFF (RW2, ORF, RAF, MRW, CR3, CRW, X3F); those without
// an EXIF block give their capture date as DateTimeOriginal of the Exif IFD.
// Reads only what it needs through a
// ByteSource. Tells "no EXIF data in this file" apart from every other
// failure (truncated data, an unknown container, unreadable bytes), which
// the prefix read of a JPEG relies on. Of repeated entries the first counts,
// as ExifTool does. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::imaging {

// Random-access bytes: a file or a buffer held in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly `out.size()` bytes at `offset`, or false.
  virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // The length of the whole source, when it is known.
  virtual std::optional<std::uint64_t> size() { return std::nullopt; }
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  std::optional<std::uint64_t> size() override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads a file through an 8 KiB window, so that neighbouring small reads cost
// one system call.
class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  std::optional<std::uint64_t> size() override;

 private:
  int fd_;
  std::uint64_t window_start_ = 0;
  std::vector<std::uint8_t> window_;
};

// Bytes of one value of a TIFF field type; 0 for a type this reader does
// not know.
std::uint32_t tiff_type_size(std::uint16_t type);

enum class ExifIfd { Primary, Exif };

struct ExifField {
  std::uint16_t tag = 0;
  ExifIfd ifd = ExifIfd::Primary;
  std::uint16_t type = 0;  // TIFF type: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, ...
  std::uint32_t count = 0;
  bool little_endian = true;
  std::vector<std::uint8_t> raw;  // the value bytes as stored

  // The i-th value of an unsigned integer field (BYTE, SHORT or LONG).
  std::optional<std::uint32_t> unsigned_value(std::size_t i = 0) const;
  // The NUL-separated strings of an ASCII field.
  std::vector<std::string> strings() const;
};

struct ExifFields {
  std::vector<ExifField> fields;
  // False when the Exif IFD or a value could not be read (damaged, or cut
  // off in a prefix); what could be read is in `fields`.
  bool complete = true;
  // The first field with `tag` in the primary image (IFD0, then the Exif IFD).
  const ExifField* find(std::uint16_t tag) const;
  // The first field with `tag` in one IFD.
  const ExifField* find(std::uint16_t tag, ExifIfd ifd) const;
};

enum class ExifFailure { NoExif, Failed };
using ExifRead = Result<ExifFields, ExifFailure>;

// `wanted` names the tags whose fields are kept (all when empty), so that a
// caller after one date does not read every value of a large file.
ExifRead read_exif(ByteSource& source, std::span<const std::uint16_t> wanted = {});
ExifRead read_exif_bytes(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> wanted = {});
// A TIFF-structured block ("II" or "MM" first), as a HEIF Exif item holds.
ExifRead read_exif_tiff(std::span<const std::uint8_t> tiff, std::span<const std::uint16_t> wanted = {});

}  // namespace tvl::imaging
