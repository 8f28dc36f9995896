// The EXIF probe. Every container walk reads through a Source that checks
// each range against the data's length, so a hostile offset reads nothing.
#include "imaging/exif_probe.h"

#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tvl::imaging {

namespace {

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagExifIfd = 34665;
constexpr std::uint16_t kTagPixelX = 0xA002;
constexpr std::uint16_t kTagPixelY = 0xA003;
constexpr std::size_t kMaxExifBlock = 16u << 20;
constexpr int kMaxContainerSteps = 100000;

// Random access to bytes: a memory span or a file read through an 8 KiB
// window.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Copies n bytes at off; false when the range is not all inside.
  virtual bool read(std::uint64_t off, void* out, std::size_t n) = 0;

  bool u8(std::uint64_t off, std::uint8_t& v) { return read(off, &v, 1); }
  bool bytes(std::uint64_t off, std::size_t n, std::vector<std::uint8_t>& out) {
    out.resize(n);
    return read(off, out.data(), n);
  }
};

class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read(std::uint64_t off, void* out, std::size_t n) override {
    if (off > data_.size() || n > data_.size() - off) return false;
    if (n) std::memcpy(out, data_.data() + off, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
};

class FileSource : public Source {
 public:
  static constexpr std::size_t kWindow = 8192;
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t off, void* out, std::size_t n) override {
    if (off > size_ || n > size_ - off) return false;
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      if (off < window_start_ || off >= window_start_ + window_len_) {
        if (!fill(off)) return false;
      }
      const std::size_t in_window = static_cast<std::size_t>(window_start_ + window_len_ - off);
      const std::size_t take = std::min(n, in_window);
      std::memcpy(dst, window_ + (off - window_start_), take);
      dst += take, off += take, n -= take;
    }
    return true;
  }

 private:
  bool fill(std::uint64_t off) {
    const ssize_t got = ::pread(fd_, window_, kWindow, static_cast<off_t>(off));
    if (got <= 0) return false;
    window_start_ = off;
    window_len_ = static_cast<std::size_t>(got);
    return true;
  }

  int fd_;
  std::uint64_t size_;
  std::uint8_t window_[kWindow];
  std::uint64_t window_start_ = 0;
  std::size_t window_len_ = 0;
};

class TiffReader {
 public:
  TiffReader(Source& src, std::uint64_t base) : src_(src), base_(base) {}

  ExifFields parse() {
    ExifFields fields;
    std::uint8_t head[8];
    if (!src_.read(base_, head, 8)) return fields;
    if (head[0] == 'I' && head[1] == 'I') {
      little_ = true;
    } else if (head[0] == 'M' && head[1] == 'M') {
      little_ = false;
    } else {
      return fields;
    }
    if (u16(head + 2) != 42) return fields;
    const std::uint32_t ifd0 = u32(head + 4);
    std::optional<std::uint32_t> exif_ifd;
    walk(ifd0, [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::uint8_t* value) {
      if (tag == kTagOrientation) fields.orientation = first_integer(type, count, value);
      if (tag == kTagExifIfd && count >= 1 && (type == 4 || type == 13)) exif_ifd = u32(value);
    });
    if (exif_ifd) {
      walk(*exif_ifd, [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::uint8_t* value) {
        if (tag == kTagPixelX) fields.pixel_x = first_integer(type, count, value);
        if (tag == kTagPixelY) fields.pixel_y = first_integer(type, count, value);
      });
    }
    return fields;
  }

 private:
  std::uint16_t u16(const std::uint8_t* p) const {
    return little_ ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return little_ ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                      std::uint32_t{p[3]} << 24)
                   : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                      std::uint32_t{p[3]});
  }

  // The first element of a BYTE, SHORT or LONG value; nothing otherwise.
  std::optional<std::uint32_t> first_integer(std::uint16_t type, std::uint32_t count, const std::uint8_t* value) {
    if (count == 0) return std::nullopt;
    std::size_t size = 0;
    if (type == 1) size = 1;
    if (type == 3) size = 2;
    if (type == 4) size = 4;
    if (size == 0) return std::nullopt;
    std::uint8_t element[4] = {0, 0, 0, 0};
    if (std::uint64_t{count} * size <= 4) {
      std::memcpy(element, value, size);
    } else if (!src_.read(base_ + u32(value), element, size)) {
      return std::nullopt;
    }
    if (size == 1) return element[0];
    if (size == 2) return u16(element);
    return u32(element);
  }

  template <typename Visit>
  void walk(std::uint32_t offset, Visit visit) {
    std::uint8_t count_bytes[2];
    if (!src_.read(base_ + offset, count_bytes, 2)) return;
    const std::uint16_t count = u16(count_bytes);
    std::vector<std::uint8_t> entries;
    if (!src_.bytes(base_ + offset + 2, std::size_t{count} * 12, entries)) return;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = entries.data() + i * 12;
      visit(u16(e), u16(e + 2), u32(e + 4), e + 8);
    }
  }

  Source& src_;
  std::uint64_t base_;
  bool little_ = true;
};

ExifFields parse_block(const std::vector<std::uint8_t>& block) {
  MemorySource mem(block);
  return TiffReader(mem, 0).parse();
}

// A payload that may start with the "Exif\0\0" preamble.
ExifFields parse_payload(std::vector<std::uint8_t>& payload) {
  static constexpr std::uint8_t kPreamble[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (payload.size() >= 6 && std::memcmp(payload.data(), kPreamble, 6) == 0)
    payload.erase(payload.begin(), payload.begin() + 6);
  return parse_block(payload);
}

ExifFields probe_jpeg(Source& src) {
  std::uint64_t pos = 2;
  for (int step = 0; step < kMaxContainerSteps; ++step) {
    std::uint8_t m[4];
    if (!src.read(pos, m, 2)) break;
    if (m[0] != 0xFF) break;
    if (m[1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m[1] == 0xD9 || m[1] == 0xDA) break;
    if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD8)) {
      pos += 2;
      continue;
    }
    if (!src.read(pos + 2, m + 2, 2)) break;
    const std::uint16_t length = static_cast<std::uint16_t>(m[2] << 8 | m[3]);
    if (length < 2) break;
    if (m[1] == 0xE1 && length >= 8) {
      std::vector<std::uint8_t> payload;
      if (!src.bytes(pos + 4, length - 2u, payload)) break;
      if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0) return parse_payload(payload);
    }
    pos += 2u + length;
  }
  return {};
}

ExifFields probe_png(Source& src) {
  std::uint64_t pos = 8;
  for (int step = 0; step < kMaxContainerSteps; ++step) {
    std::uint8_t h[8];
    if (!src.read(pos, h, 8)) break;
    const std::uint32_t length =
        std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 | h[3];
    if (std::memcmp(h + 4, "eXIf", 4) == 0) {
      if (length > kMaxExifBlock) break;
      std::vector<std::uint8_t> payload;
      if (!src.bytes(pos + 8, length, payload)) break;
      return parse_payload(payload);
    }
    if (std::memcmp(h + 4, "IEND", 4) == 0) break;
    pos += 12u + std::uint64_t{length};
  }
  return {};
}

ExifFields probe_webp(Source& src) {
  std::uint64_t pos = 12;
  for (int step = 0; step < kMaxContainerSteps; ++step) {
    std::uint8_t h[8];
    if (!src.read(pos, h, 8)) break;
    const std::uint32_t length =
        std::uint32_t{h[4]} | std::uint32_t{h[5]} << 8 | std::uint32_t{h[6]} << 16 | std::uint32_t{h[7]} << 24;
    if (std::memcmp(h, "EXIF", 4) == 0) {
      if (length > kMaxExifBlock) break;
      std::vector<std::uint8_t> payload;
      if (!src.bytes(pos + 8, length, payload)) break;
      return parse_payload(payload);
    }
    pos += 8u + std::uint64_t{length} + (length & 1);
  }
  return {};
}

enum class Container { Jpeg, Tiff, Png, WebP, Heif, Unknown };

Container identify(Source& src) {
  std::uint8_t h[12] = {};
  if (!src.read(0, h, std::min<std::uint64_t>(12, src.size()))) return Container::Unknown;
  if (src.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8) return Container::Jpeg;
  if (src.size() >= 8 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) return Container::Tiff;
  if (src.size() >= 8 && std::memcmp(h, "\x89PNG\r\n\x1A\n", 8) == 0) return Container::Png;
  if (src.size() >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return Container::WebP;
  if (src.size() >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0) return Container::Heif;
  return Container::Unknown;
}

ExifFields probe(Source& src) {
  switch (identify(src)) {
    case Container::Jpeg:
      return probe_jpeg(src);
    case Container::Tiff:
      return TiffReader(src, 0).parse();
    case Container::Png:
      return probe_png(src);
    case Container::WebP:
      return probe_webp(src);
    case Container::Heif:
    case Container::Unknown:
      break;
  }
  return {};
}

struct HeifContext {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  ~HeifContext() {
    if (handle) heif_image_handle_release(handle);
    if (ctx) heif_context_free(ctx);
  }
};

// HEIF keeps EXIF as an item of the primary image; libheif finds it. The
// item starts with a 4-byte offset to the TIFF header.
ExifFields probe_heif(const std::filesystem::path& path) {
  HeifContext h;
  if (!h.ctx) return {};
  if (heif_context_read_from_file(h.ctx, path.c_str(), nullptr).code != heif_error_Ok) return {};
  if (heif_context_get_primary_image_handle(h.ctx, &h.handle).code != heif_error_Ok) return {};
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(h.handle, "Exif", &id, 1) < 1) return {};
  const std::size_t size = heif_image_handle_get_metadata_size(h.handle, id);
  if (size < 4 || size > kMaxExifBlock) return {};
  std::vector<std::uint8_t> block(size);
  if (heif_image_handle_get_metadata(h.handle, id, block.data()).code != heif_error_Ok) return {};
  const std::uint32_t skip =
      std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 | std::uint32_t{block[2]} << 8 | block[3];
  if (skip > size - 4) return {};
  block.erase(block.begin(), block.begin() + 4 + skip);
  return parse_payload(block);
}

ExifFields probe_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  ExifFields fields;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
    if (identify(src) == Container::Heif) {
      ::close(fd);
      return probe_heif(path);
    }
    fields = probe(src);
  }
  ::close(fd);
  return fields;
}

}  // namespace

ExifFields parse_exif_tiff(std::span<const std::uint8_t> tiff) {
  MemorySource mem(tiff);
  return TiffReader(mem, 0).parse();
}

ExifFields probe_exif_bytes(std::span<const std::uint8_t> file) {
  MemorySource mem(file);
  return probe(mem);
}

Orientation exif_orientation(const std::filesystem::path& path) { return probe_file(path).orientation.value_or(1); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> exif_pixel_dimensions(const std::filesystem::path& path) {
  const ExifFields fields = probe_file(path);
  if (fields.pixel_x && fields.pixel_y) return std::make_pair(*fields.pixel_x, *fields.pixel_y);
  return std::nullopt;
}

}  // namespace tvl::imaging
