/*
 * Decodes the flattened picture of a PSD or PSB file into 8-bit RGB by walking the file front to
 * back. decode checks the header, skips two sections, looks into the layer section only for the
 * sign of its layer count, then reads the composite channel by channel into 8-bit planes and
 * merges those into pixels. Reader supplies the bytes through one buffer and keeps the logical
 * position, which skip_section relies on to find where the next section starts. The order of the
 * steps follows the file layout, so a length that is misread shifts everything after it.
 */
#include "imaging/psd/psd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/open_file.h"
#include "platform/os_error.h"

namespace tvl::imaging::psd {

namespace {

// With both sides at most 40000, a picture has at most 1.6 billion pixels, so the size products in
// decode stay far inside 64 bits.
constexpr std::uint32_t kMaxSide = 40000;
// Covers the planes and the RGB output together. Plain RGB takes 3 + 3 bytes a pixel, so about
// 178.9 million pixels fit.
constexpr std::uint64_t kMemoryCeiling = std::uint64_t{1} << 30;
constexpr std::uint16_t kIccResource = 1039;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Widens the bytes before shifting: a top byte of 128 or more shifted by 24 as an int would reach
// the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Read failures of the operating system get this wording too, with the system's text in the
// brackets.
Error truncated_read(std::string_view why) { return Error(fmt::format("psd: truncated ({})", why)); }

// Reads a big-endian section length, 8 bytes when wide and 4 otherwise. The caller chooses,
// because only some fields grow in a PSB: decode passes false for the first two sections even
// there.
Result<std::uint64_t> read_length(Reader& reader, bool wide) {
  std::uint8_t b[8];
  TRY(reader.read_exact(std::span(b, wide ? 8 : 4)));
  return wide ? be64(b) : std::uint64_t{be32(b)};
}

// Gives the colour planes a mode needs, with 0 standing for an unsupported mode. Duotone (8) needs
// one plane and is shown as grey.
int needed_channels(std::uint16_t mode) {
  switch (mode) {
    case 1:
    case 8:
      return 1;
    case 3:
      return 3;
    case 4:
      return 4;
    default:
      return 0;
  }
}

void row_to_8bit(const std::uint8_t* row, std::size_t width, std::size_t bytes_per_sample, std::uint8_t* plane) {
  if (bytes_per_sample == 1) {
    std::memcpy(plane, row, width);
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    // Scales 0..65535 to 0..255 with rounding: 32768 gives (8355840 + 32767) / 65535 = 128, and
    // 65535 gives 255. The largest sum still fits 32 bits.
    plane[x] = static_cast<std::uint8_t>((std::uint32_t{be16(row + x * 2)} * 255 + 32767) / 65535);
  }
}

// Zero-filled memory straight from the kernel (anonymous pages), unmapped
// by the destructor. Move-only.
class ZeroPages {
 public:
  static std::optional<ZeroPages> allocate(std::size_t size) {
    // mmap refuses a length of zero, so an empty request gets a null pointer, which the destructor
    // leaves alone.
    if (size == 0) return ZeroPages(nullptr, 0);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return std::nullopt;
    return ZeroPages(static_cast<std::uint8_t*>(p), size);
  }
  // Empties the source, so that only one object unmaps the pages when decode moves them into its
  // vector.
  ZeroPages(ZeroPages&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  ZeroPages& operator=(ZeroPages&&) = delete;
  ZeroPages(const ZeroPages&) = delete;
  ~ZeroPages() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::uint8_t* get() const { return data_; }
  std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

 private:
  ZeroPages(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

Reader::Reader(platform::UniqueFd fd, std::uint64_t length, std::size_t buffer_size)
    : fd_(std::move(fd)), length_(length), buffer_(buffer_size) {}

// The buffer travels with its start_ and end_ window, so bytes already fetched stay readable and
// the logical position is unchanged.
Reader::Reader(Reader&& other) noexcept
    : fd_(std::move(other.fd_)),
      length_(other.length_),
      file_pos_(other.file_pos_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      end_(other.end_) {}

Result<Reader> Reader::open(const std::filesystem::path& path, std::size_t buffer_size) {
  auto fd = platform::open_regular_file(path);
  if (!fd.ok()) return Error(fmt::format("psd: open {}: {}", path.string(), fd.error().message()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Error(fmt::format("psd: stat: {}", platform::os_error_text(errno)));
  // The length is a snapshot. If the file shrinks later, read_exact reports it on reaching the new
  // end.
  return Reader(std::move(fd).value(), static_cast<std::uint64_t>(st.st_size), buffer_size);
}

// Uses up buffered bytes first, then reads straight into the destination or refills the buffer,
// until out is full. With 10 bytes buffered, a request for 3 MiB copies those 10 and fetches the
// rest directly. After an error, out may be partly written and the position has moved.
Status Reader::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (start_ == end_) {
      const std::size_t want = out.size() - done;
      // Large reads go straight into the destination.
      if (want >= buffer_.size()) {
        // This path leaves start_ equal to end_, so position() stays right. A short read only
        // advances the counters and the loop asks for the remainder; an interrupted call is
        // repeated unchanged.
        const ssize_t n = ::pread(fd_.get(), out.data() + done, want, static_cast<off_t>(file_pos_));
        if (n < 0) {
          if (errno == EINTR) continue;
          return truncated_read(platform::os_error_text(errno));
        }
        if (n == 0) return truncated_read("unexpected end of file");
        file_pos_ += static_cast<std::uint64_t>(n);
        done += static_cast<std::size_t>(n);
        continue;
      }
      // Asks for a full buffer, not just what is wanted, so that many small rows share one system
      // call.
      const ssize_t n = ::pread(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(file_pos_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return truncated_read(platform::os_error_text(errno));
      }
      if (n == 0) return truncated_read("unexpected end of file");
      file_pos_ += static_cast<std::uint64_t>(n);
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(out.size() - done, end_ - start_);
    std::memcpy(out.data() + done, buffer_.data() + start_, take);
    start_ += take;
    done += take;
  }
  return {};
}

// After the 26-byte header of a large file, file_pos_ is 1048576 with 1048550 bytes still
// buffered, which gives 26.
Result<std::uint64_t> Reader::position() const { return file_pos_ - (end_ - start_); }

// Drops the buffer even when the target lies inside it. The target is checked only against off_t,
// the signed type pread takes; comparing it with the file length is left to skip_section.
Status Reader::seek(std::uint64_t target) {
  if (target > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Error(fmt::format("psd: seek ({})", platform::os_error_text(EINVAL)));
  }
  file_pos_ = target;
  start_ = end_ = 0;
  return {};
}

// Only signature and version are judged here. Size, depth, mode and channel count are passed on
// raw, so a caller must check them before using them.
Result<Header> read_header(Reader& reader) {
  std::uint8_t h[26];
  TRY(reader.read_exact(h));
  if (std::memcmp(h, "8BPS", 4) != 0) return Error("psd: not a Photoshop file");
  const std::uint16_t version = be16(h + 4);
  if (version != 1 && version != 2) return Error(fmt::format("psd: unknown version {}", version));
  Header header;
  header.psb = version == 2;
  header.channels = be16(h + 12);
  header.height = be32(h + 14);
  header.width = be32(h + 18);
  header.depth = be16(h + 22);
  header.color_mode = be16(h + 24);
  return header;
}

Status skip_section(Reader& reader, std::uint64_t length) {
  const std::uint64_t position = TRY(reader.position());
  std::uint64_t target = 0;
  // The addition is checked before the comparison, since a wrapped sum could look like a valid
  // earlier position. A target exactly at the file end is accepted, and the next read then fails.
  if (__builtin_add_overflow(position, length, &target)) return Error("psd: section length overflows");
  if (target > reader.file_length()) return Error("psd: truncated");
  return reader.seek(target);
}

// Steps from block to block: signature, ID, padded name, size, padded data. A wrong signature or a
// size past the end stops the search with no result. The returned span points into d and lives no
// longer than its memory.
std::optional<std::span<const std::uint8_t>> find_resource(std::span<const std::uint8_t> d) {
  std::size_t offset = 0;
  // 12 bytes is the smallest block: signature 4, ID 2, empty name 2, size 4. Testing d.size()
  // first keeps the subtraction from wrapping.
  while (d.size() >= 12 && offset <= d.size() - 12) {
    if (std::memcmp(d.data() + offset, "8BIM", 4) != 0) return std::nullopt;
    const std::uint16_t id = be16(d.data() + offset + 4);
    // The length byte and the name together are rounded up to an even size: a name of 0 characters
    // takes 2 bytes, 3 take 4, and 4 take 6.
    const std::size_t name_field = (std::size_t{d[offset + 6]} + 2) & ~std::size_t{1};
    const std::size_t size_at = offset + 6 + name_field;
    if (size_at + 4 > d.size()) return std::nullopt;
    const std::size_t size = be32(d.data() + size_at);
    const std::size_t data_at = size_at + 4;
    if (size > d.size() - data_at) return std::nullopt;
    if (id == kIccResource) return d.subspan(data_at, size);
    // Odd data is followed by a pad byte, so 5 bytes advance by 6. This may step past the end,
    // which the loop condition catches.
    offset = data_at + size + (size & 1);
  }
  return std::nullopt;
}

// Expands control bytes until out is full; input left over is ignored, while too little is an
// error. For example FE 41 01 42 43 gives 41 41 41 42 43: -2 repeats the next byte 3 times, and 1
// copies 2 bytes.
Status unpack_bits_row(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  std::size_t i = 0, o = 0;
  while (i < in.size() && o < out.size()) {
    const auto h = static_cast<std::int8_t>(in[i++]);
    if (h >= 0) {
      const std::size_t n = static_cast<std::size_t>(h) + 1;
      if (n > in.size() - i || n > out.size() - o) return Error("psd: corrupt RLE row");
      std::memcpy(out.data() + o, in.data() + i, n);
      i += n, o += n;
    } else if (h == -128) {
      // -128 is a no-op in PackBits; treated as a run it would repeat the next byte 129 times.
      continue;
    } else {
      const std::size_t n = static_cast<std::size_t>(1 - h);
      if (i >= in.size() || n > out.size() - o) return Error("psd: corrupt RLE row");
      std::memset(out.data() + o, in[i++], n);
      o += n;
    }
  }
  if (o != out.size()) return Error("psd: short RLE row");
  return {};
}

// Checks the header's claims before allocating for them, and reads the sections strictly in file
// order.
Result<DecodedImage> decode(const std::filesystem::path& path) {
  Reader reader = TRY(Reader::open(path, kDecodeBuffer));
  const Header h = TRY(read_header(reader));
  const int needed = needed_channels(h.color_mode);
  if (needed == 0) return Error(fmt::format("psd: color mode {} is not supported", h.color_mode));
  if (h.depth != 8 && h.depth != 16) return Error(fmt::format("psd: {}-bit depth is not supported", h.depth));
  if (h.width == 0 || h.height == 0) return Error("psd: empty image");
  if (h.width > kMaxSide || h.height > kMaxSide) {
    return Error(fmt::format("psd: {}x{} is over the decode ceiling", h.width, h.height));
  }
  if (h.channels < needed) return Error("psd: fewer channels than the color mode needs");

  TRY(skip_section(reader, TRY(read_length(reader, false))));  // colour mode data
  TRY(skip_section(reader, TRY(read_length(reader, false))));  // image resources

  const std::uint64_t layer_section = TRY(read_length(reader, h.psb));
  // Remembered so the look into the layer section can be undone, however many bytes it took.
  const std::uint64_t after_length = TRY(reader.position());
  bool transparency = false;
  // The section must have room for its inner length field and a 2-byte count: 8 + 2 in a PSB, 4 +
  // 2 in a PSD.
  if (layer_section >= (h.psb ? 10u : 6u)) {
    const std::uint64_t layer_info = TRY(read_length(reader, h.psb));
    if (layer_info > 1) {
      std::uint8_t count[2];
      TRY(reader.read_exact(count));
      // A negative layer count marks the first channel after the colours as the transparency of
      // the composite: FF FE is -2, so it is set.
      transparency = static_cast<std::int16_t>(be16(count)) < 0;
    }
  }
  TRY(reader.seek(after_length));
  TRY(skip_section(reader, layer_section));

  const bool alpha = transparency && h.channels > needed;
  // Channels beyond the colours and this one alpha plane are not decoded.
  const std::size_t planes = static_cast<std::size_t>(needed) + (alpha ? 1 : 0);
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  // CMYK with alpha costs 5 + 3 = 8 bytes a pixel, so it may have at most 134217728 pixels.
  if ((planes + 3) * pixels > kMemoryCeiling) return Error("psd: image is over the decode memory ceiling");

  std::uint8_t code_bytes[2];
  TRY(reader.read_exact(code_bytes));
  const std::uint16_t compression = be16(code_bytes);
  if (compression != 0 && compression != 1)
    return Error(fmt::format("psd: compression {} is not supported", compression));

  const std::size_t width = h.width, height = h.height;
  const std::size_t bytes_per_sample = h.depth / 8;
  const std::size_t row_bytes = width * bytes_per_sample;
  // Untouched zero pages, so a file that claims a large picture and then
  // ends costs no memory traffic before it fails.
  std::vector<ZeroPages> plane;
  for (std::size_t p = 0; p < planes; ++p) {
    auto pages = ZeroPages::allocate(width * height);
    if (!pages) return Error("psd: image is over the decode memory ceiling");
    plane.push_back(std::move(*pages));
  }
  std::vector<std::uint8_t> row(row_bytes);

  if (compression == 0) {
    // Samples are stored plane after plane, not pixel by pixel, so reading can stop once the
    // needed planes are in.
    for (std::size_t p = 0; p < planes; ++p) {
      for (std::size_t y = 0; y < height; ++y) {
        TRY(reader.read_exact(row));
        row_to_8bit(row.data(), width, bytes_per_sample, plane[p].get() + y * width);
      }
    }
  } else {
    // The table holds a packed size for each row of every channel in the file. It must be sized by
    // h.channels, not planes, or the first row would be read from inside the table.
    const std::uint64_t entry = h.psb ? 4 : 2;
    std::uint64_t table_size = 0;
    if (__builtin_mul_overflow(std::uint64_t{h.channels}, std::uint64_t{h.height}, &table_size) ||
        __builtin_mul_overflow(table_size, entry, &table_size)) {
      return Error("psd: count table overflows");
    }
    // Compared with the file length before allocating, so a false header cannot ask for a table
    // larger than the file.
    if (table_size > reader.file_length()) return Error("psd: truncated");
    std::vector<std::uint8_t> table(static_cast<std::size_t>(table_size));
    TRY(reader.read_exact(table));
    // PackBits adds about one byte per 128 when nothing repeats, so twice the row plus 64 is
    // ample: a row of 1000 bytes may take 2064.
    const std::uint64_t row_limit = std::min<std::uint64_t>(reader.file_length(), 2 * std::uint64_t{row_bytes} + 64);
    std::vector<std::uint8_t> packed;
    for (std::size_t p = 0; p < planes; ++p) {
      for (std::size_t y = 0; y < height; ++y) {
        // Entries run through all rows of one channel before the next: at height 100, plane 2 and
        // row 5 use entry 205.
        const std::size_t index = p * height + y;
        const std::uint64_t count = h.psb ? be32(table.data() + index * 4) : be16(table.data() + index * 2);
        if (count > row_limit) return Error("psd: implausible row length");
        packed.resize(static_cast<std::size_t>(count));
        TRY(reader.read_exact(packed));
        // Succeeds only if it fills the row completely, so nothing of the previous row can remain
        // in the shared buffer.
        TRY(unpack_bits_row(packed, row));
        row_to_8bit(row.data(), width, bytes_per_sample, plane[p].get() + y * width);
      }
    }
  }

  PixelBuffer<std::uint8_t> out(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    unsigned rgb[3];
    if (h.color_mode == 3) {
      rgb[0] = plane[0][i], rgb[1] = plane[1][i], rgb[2] = plane[2][i];
    } else if (h.color_mode == 4) {
      const unsigned k = plane[3][i];
      // The CMYK samples are inverted, with 255 meaning no ink, so multiplying by black gives RGB
      // directly: 200 with k = 128 becomes 25600 / 255 = 100.
      for (int c = 0; c < 3; ++c) rgb[c] = plane[static_cast<std::size_t>(c)][i] * k / 255;
    } else {
      rgb[0] = rgb[1] = rgb[2] = plane[0][i];
    }
    if (alpha) {
      const unsigned a = plane[planes - 1][i];
      // Blends onto white with rounding: c = 100 and a = 128 give (32385 + 12800 + 127) / 255 =
      // 177. Alpha 0 gives 255, and alpha 255 keeps c.
      for (unsigned& c : rgb) c = (255 * (255 - a) + c * a + 127) / 255;
    }
    for (int c = 0; c < 3; ++c) out[i * 3 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(rgb[c]);
  }
  return DecodedImage::rgb8(h.width, h.height, std::move(out));
}

}  // namespace tvl::imaging::psd
