/*
 * Builds a ZIP archive in one forward pass, going back only to fill in each entry's CRC and sizes.
 * An entry runs from begin_entry through write calls to end_entry, or is dropped by discard_entry;
 * add_deflated does the whole run for data compressed beforehand. All of them work on one State,
 * whose buffer holds the archive's tail and whose entry list later becomes the central directory.
 * finish writes that directory and closes the descriptor, so it must come last. Once writing to
 * the file fails, begin_entry refuses further entries.
 */
#include "features/delivery/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace tvl::features::delivery {
namespace {

// Doubles as the ZIP marker for "see the ZIP64 field", so a value equal to it cannot be stored as
// a plain number; that is why the limit tests use >= and not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFU;
constexpr std::size_t kBuffer = 1 << 16;
constexpr std::uint16_t kUtf8Flag = 1 << 11;
constexpr std::uint16_t kUnixMadeBy = 3 << 8;

// ZIP fields are little-endian; writing them by shifts gives the same bytes on any host.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// zlib's deflateBound for raw deflate: the largest output a size can give.
std::uint64_t deflate_bound(std::uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 7; }

// What finish needs to repeat an entry in the central directory. zip64_local records whether the
// local header reserved room for 64-bit sizes, which is fixed once that header is written.
struct Entry {
  std::string name;
  DosTime when;
  std::uint64_t header_offset = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0, usize = 0;
  bool zip64_local = false;
  std::uint16_t method = 8;
};

Error os_error(const char* what) { return Error(os_error_text(errno)).context(what); }

}  // namespace

DosTime dos_time_of(std::time_t mtime) {
  std::tm tm{};
  if (localtime_r(&mtime, &tm) == nullptr) return {};
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  DosTime t;
  // Packs hours, minutes and two-second steps: 13:45:59 is 13<<11 | 45<<5 | 29 = 28093. The cap at
  // 58 also keeps a leap second of 60 within the 0..29 range.
  t.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 58) / 2));
  // Years count from 1980 in seven bits, which is where 2107 comes from: 15 March 2024 is 44<<9 |
  // 3<<5 | 15 = 22639.
  t.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return t;
}

// Kept behind a pointer so that moving a ZipWriter leaves the z_stream at its address; zlib's
// internal state refers back to it.
struct ZipWriter::State {
  UniqueFd fd;
  int level = 6;
  std::uint64_t limit = kMax32;
  std::vector<std::uint8_t> buffer;
  std::uint64_t flushed = 0;  // file offset of buffer[0]
  // While an entry is open it is the last element, and write, pump and end_entry all rely on that.
  std::vector<Entry> entries;
  std::set<std::string> names;
  bool open = false;
  // Set when the file itself cannot be written, resized or synced, and not cleared again; a zlib
  // error does not set it.
  bool failed = false;
  z_stream z{};
  bool z_ready = false;
  std::vector<std::uint8_t> out;

  // The position the next byte will take in the archive, counting bytes still in the buffer;
  // header offsets must come from here and not from flushed alone.
  std::uint64_t offset() const { return flushed + buffer.size(); }

  // Writes `bytes` at the end of what was flushed.
  Status write_out(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    // pwrite may write less than asked, so the rest is retried from where it stopped. flushed
    // moves only when all of it is down.
    while (at < bytes.size()) {
      const ssize_t n = ::pwrite(fd.get(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(flushed + at));
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        return os_error("writing the archive");
      }
      at += static_cast<std::size_t>(n);
    }
    flushed += bytes.size();
    return {};
  }

  Status flush() {
    TRY(write_out(buffer));
    buffer.clear();
    return {};
  }

  Status emit(std::span<const std::uint8_t> bytes) {
    // Large pieces (stored photos) go straight to the file, not through the buffer.
    if (bytes.size() >= kBuffer) {
      // Buffered bytes come earlier in the archive, so they must be written before the large piece
      // or it would land in their place.
      TRY(flush());
      return write_out(bytes);
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (buffer.size() >= kBuffer) return flush();
    return {};
  }

  Status patch(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    // The header may still be in the buffer; without this flush, a later one would write the old
    // zeros over the patched values.
    TRY(flush());
    if (::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) {
      failed = true;
      return os_error("writing the archive");
    }
    return {};
  }

  // The CRC and sizes of a finished entry, into its local header.
  Status write_sizes(const Entry& e) {
    std::vector<std::uint8_t> fields;
    if (e.zip64_local) {
      put32(fields, e.crc);
      // The CRC sits 14 bytes into the local header. The 64-bit sizes follow the 30 fixed bytes,
      // the name and 4 bytes of field header, so for a 5-byte name they start at offset 39. There
      // the uncompressed size comes first, the reverse of the 32-bit fields.
      TRY(patch(e.header_offset + 14, fields));
      fields.clear();
      put64(fields, e.usize);
      put64(fields, e.csize);
      return patch(e.header_offset + 30 + e.name.size() + 4, fields);
    }
    // Reached when the data outgrew its size hint: the header has no ZIP64 field, and bytes after
    // it are already placed, so none can be added now.
    if (e.usize >= limit || e.csize >= limit) return Error("the entry grew past 4 GiB while it was written");
    put32(fields, e.crc);
    put32(fields, static_cast<std::uint32_t>(e.csize));
    put32(fields, static_cast<std::uint32_t>(e.usize));
    return patch(e.header_offset + 14, fields);
  }

  Status pump(int flush_mode) {
    // A full output buffer means zlib may hold more, so the loop runs until a call leaves room.
    // That also drains the end of the stream under Z_FINISH.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, flush_mode);
      if (rc == Z_STREAM_ERROR) return Error("deflate failed");
      const std::size_t made = out.size() - z.avail_out;
      entries.back().csize += made;
      TRY(emit(std::span(out.data(), made)));
    } while (z.avail_out == 0);
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() {
  // A moved-from writer has no state, and a failed init leaves nothing to release. The archive is
  // not finished here; without finish it has no central directory.
  if (state_ && state_->z_ready) deflateEnd(&state_->z);
}

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path, int level, std::uint64_t zip64_from) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return os_error("creating the archive");
  return on(UniqueFd(fd), level, zip64_from);
}

Result<ZipWriter> ZipWriter::on(UniqueFd fd, int level, std::uint64_t zip64_from) {
  auto s = std::make_unique<State>();
  s->fd = std::move(fd);
  s->level = level;
  // The threshold can be lowered but not raised above what a 32-bit field holds.
  s->limit = std::min<std::uint64_t>(zip64_from, kMax32);
  s->out.resize(kBuffer);
  // emit adds less than kBuffer to a buffer holding less than kBuffer, so twice that size is
  // enough to avoid growing it.
  s->buffer.reserve(kBuffer * 2);
  // Negative window bits select raw deflate, without zlib's header and checksum, which is the form
  // ZIP entries hold.
  if (deflateInit2(&s->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Error("deflate init failed");
  s->z_ready = true;
  return ZipWriter(std::move(s));
}

Status ZipWriter::begin_entry(const std::string& name, DosTime when, std::uint64_t size_hint, ZipMethod method) {
  auto& s = *state_;
  if (s.failed) return Error("the archive could not be written");
  if (s.open) return Error("an entry is still open");
  if (name.empty() || name.size() > 0xFFFF) return Error("invalid entry name");
  if (s.names.contains(name)) return Error("duplicate entry name " + name);
  // One zlib stream serves all entries; the reset also clears whatever a discarded entry left in
  // it.
  if (deflateReset(&s.z) != Z_OK) return Error("deflate reset failed");
  Entry e;
  e.name = name;
  e.when = when;
  e.header_offset = s.offset();
  e.method = method == ZipMethod::Store ? 0 : 8;
  // Decided from the worst case, as deflate can enlarge data: a hint of 4294967000 fits 32 bits
  // when stored, but its deflate bound does not, so only the deflated entry gets the ZIP64 field.
  e.zip64_local = (method == ZipMethod::Store ? size_hint : deflate_bound(size_hint)) >= s.limit;
  std::vector<std::uint8_t> h;
  // write_sizes patches by fixed offsets, so the order and widths of these fields must stay in
  // step with it.
  put32(h, 0x04034b50);
  put16(h, e.zip64_local ? 45 : 20);
  put16(h, kUtf8Flag);
  put16(h, e.method);
  put16(h, when.time);
  put16(h, when.date);
  put32(h, 0);  // crc, sizes: patched at the end of the entry
  put32(h, e.zip64_local ? kMax32 : 0);
  put32(h, e.zip64_local ? kMax32 : 0);
  put16(h, static_cast<std::uint16_t>(name.size()));
  put16(h, e.zip64_local ? 20 : 0);
  h.insert(h.end(), name.begin(), name.end());
  if (e.zip64_local) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  TRY(s.emit(h));
  s.names.insert(name);
  s.entries.push_back(std::move(e));
  s.open = true;
  return {};
}

Result<DeflatedEntry> deflate_entry(std::span<const std::uint8_t> data, int level) {
  DeflatedEntry out;
  out.size = data.size();
  out.crc = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Error("deflate init failed");
  out.bytes.resize(static_cast<std::size_t>(deflate_bound(data.size())) + 64);
  z.next_out = out.bytes.data();
  z.avail_out = 0;
  std::size_t in = 0, made = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // zlib counts in 32-bit uInt, so input and output are offered in pieces of at most 1 GiB.
    // Z_FINISH is passed only with the piece that reaches the end of the data.
    const std::size_t piece = std::min<std::size_t>(data.size() - in, 1U << 30);
    z.next_in = const_cast<Bytef*>(data.data() + in);  // NOLINT: zlib's input is not written
    z.avail_in = static_cast<uInt>(piece);
    const std::size_t room = std::min<std::size_t>(out.bytes.size() - made, 1U << 30);
    z.next_out = out.bytes.data() + made;
    z.avail_out = static_cast<uInt>(room);
    rc = deflate(&z, in + piece == data.size() ? Z_FINISH : Z_NO_FLUSH);
    in += piece - z.avail_in;
    made += room - z.avail_out;
    if (rc == Z_STREAM_ERROR || (rc == Z_BUF_ERROR && z.avail_out != 0)) {
      deflateEnd(&z);
      return Error("deflate failed");
    }
  }
  deflateEnd(&z);
  out.bytes.resize(made);
  return out;
}

Status ZipWriter::add_deflated(const std::string& name, DosTime when, std::uint32_t crc, std::uint64_t size,
                               std::span<const std::uint8_t> deflated) {
  auto& s = *state_;
  // The uncompressed size serves as the hint, as for a streamed entry. The stream that begin_entry
  // resets is not used here, since the bytes go out as given.
  TRY(begin_entry(name, when, size));
  auto& e = s.entries.back();
  e.crc = crc;
  e.usize = size;
  e.csize = deflated.size();
  TRY(s.emit(deflated));
  s.open = false;
  return s.write_sizes(e);
}

Status ZipWriter::write(std::span<const std::uint8_t> data) {
  auto& s = *state_;
  if (!s.open) return Error("no entry is open");
  auto& e = s.entries.back();
  // ZIP's CRC covers the uncompressed data, so it is updated before the method is considered.
  e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, data.data(), data.size()));
  e.usize += data.size();
  if (e.method == 0) {
    e.csize += data.size();
    return s.emit(data);
  }
  // zlib takes at most 4 GiB per call.
  while (!data.empty()) {
    const std::size_t piece = std::min<std::size_t>(data.size(), 1U << 30);
    s.z.next_in = const_cast<Bytef*>(data.data());  // NOLINT: zlib's input is not written
    s.z.avail_in = static_cast<uInt>(piece);
    TRY(s.pump(Z_NO_FLUSH));
    data = data.subspan(piece);
  }
  return {};
}

Status ZipWriter::end_entry() {
  auto& s = *state_;
  if (!s.open) return Error("no entry is open");
  // Only deflate has a tail to write out; a stored entry is complete with its last write.
  if (s.entries.back().method != 0) {
    s.z.next_in = nullptr;
    s.z.avail_in = 0;
    TRY(s.pump(Z_FINISH));
  }
  s.open = false;
  return s.write_sizes(s.entries.back());
}

Status ZipWriter::discard_entry() {
  auto& s = *state_;
  if (!s.open) return {};
  s.open = false;
  const std::uint64_t start = s.entries.back().header_offset;
  s.entries.pop_back();
  // If the entry is still wholly buffered, the buffer is cut back: with flushed at 100000 and the
  // header at 100500, 500 bytes remain. Otherwise flushed moves back, later writes cover the old
  // bytes, and finish truncates what is left.
  if (start >= s.flushed) {
    s.buffer.resize(start - s.flushed);
  } else {
    s.buffer.clear();
    s.flushed = start;
  }
  return {};
}

Status ZipWriter::finish() {
  auto& s = *state_;
  if (s.open) TRY(end_entry());
  const std::uint64_t cd_start = s.offset();
  for (const auto& e : s.entries) {
    const bool big_sizes = e.usize >= s.limit || e.csize >= s.limit;
    const bool big_offset = e.header_offset >= s.limit;
    std::vector<std::uint8_t> extra;
    // The extra field holds only values whose 32-bit field carries the marker, in this fixed
    // order: uncompressed size, compressed size, offset. Readers take them by position, so one
    // without its marker would shift the rest.
    if (big_sizes || big_offset) {
      std::vector<std::uint8_t> body;
      if (big_sizes) {
        put64(body, e.usize);
        put64(body, e.csize);
      }
      if (big_offset) put64(body, e.header_offset);
      put16(extra, 0x0001);
      put16(extra, static_cast<std::uint16_t>(body.size()));
      extra.insert(extra.end(), body.begin(), body.end());
    }
    const std::uint16_t needed = (big_sizes || big_offset || e.zip64_local) ? 45 : 20;
    std::vector<std::uint8_t> h;
    put32(h, 0x02014b50);
    put16(h, kUnixMadeBy | 45);
    put16(h, needed);
    put16(h, kUtf8Flag);
    put16(h, e.method);
    put16(h, e.when.time);
    put16(h, e.when.date);
    put32(h, e.crc);
    put32(h, big_sizes ? kMax32 : static_cast<std::uint32_t>(e.csize));
    put32(h, big_sizes ? kMax32 : static_cast<std::uint32_t>(e.usize));
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    put16(h, static_cast<std::uint16_t>(extra.size()));
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    // The upper 16 bits hold a Unix mode, a regular file with 0644 permissions; kUnixMadeBy is
    // what tells unpackers to read it that way.
    put32(h, 0100644U << 16);
    put32(h, big_offset ? kMax32 : static_cast<std::uint32_t>(e.header_offset));
    h.insert(h.end(), e.name.begin(), e.name.end());
    h.insert(h.end(), extra.begin(), extra.end());
    TRY(s.emit(h));
  }
  const std::uint64_t cd_end = s.offset();
  const std::uint64_t cd_size = cd_end - cd_start;
  const std::uint64_t count = s.entries.size();
  const bool zip64 = count >= 0xFFFF || cd_size >= s.limit || cd_start >= s.limit;
  std::vector<std::uint8_t> t;
  if (zip64) {
    put32(t, 0x06064b50);
    // The record's length without its first 12 bytes: 2 + 2 + 4 + 4 + four 8-byte values = 44.
    put64(t, 44);
    put16(t, kUnixMadeBy | 45);
    put16(t, 45);
    put32(t, 0);
    put32(t, 0);
    put64(t, count);
    put64(t, count);
    put64(t, cd_size);
    put64(t, cd_start);
    put32(t, 0x07064b50);
    put32(t, 0);
    // The locator points at the ZIP64 end record, which starts right where the central directory
    // ended.
    put64(t, cd_end);
    put32(t, 1);
  }
  put32(t, 0x06054b50);
  put16(t, 0);
  put16(t, 0);
  // With ZIP64 the classic end record carries markers in these fields and readers take the real
  // values from the record above; the count's marker is 0xFFFF, so 65535 entries already need it.
  put16(t, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
  put16(t, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
  put32(t, zip64 ? kMax32 : static_cast<std::uint32_t>(cd_size));
  put32(t, zip64 ? kMax32 : static_cast<std::uint32_t>(cd_start));
  put16(t, 0);
  TRY(s.emit(t));
  TRY(s.flush());
  // Cuts off bytes left beyond the end by a discarded entry; the end record must close the file
  // for readers that search backwards from its end. The sync reports late write errors before
  // success is returned.
  if (::ftruncate(s.fd.get(), static_cast<off_t>(s.flushed)) != 0 || ::fsync(s.fd.get()) != 0) {
    s.failed = true;
    return os_error("writing the archive");
  }
  s.fd.reset();
  return {};
}

bool ZipWriter::failed() const { return state_->failed; }

std::uint64_t ZipWriter::entry_bytes() const { return state_->entries.empty() ? 0 : state_->entries.back().usize; }

}  // namespace tvl::features::delivery
