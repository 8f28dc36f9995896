// The per-file metadata read: the JPEG prefix path, the XMP marks and the
// process-wide cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/file_changes.h"
#include "base/guarded.h"
#include "base/text.h"
#include "imaging/file_kind.h"
#include "imaging/xmp_sidecar.h"
#include "platform/open_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "processing/scan/scan.h"

namespace tvl::processing::scan {
namespace {

constexpr std::string_view kXmpId = "http://ns.adobe.com/xap/1.0/";  // followed by one zero byte: 29 bytes
constexpr std::size_t kXmpIdBytes = 29;
// The position is the colour code less one: "red" at index 1 is code 2. color_label_word and
// parse_xmp_marks both rely on this order.
constexpr std::string_view kLabels[] = {"green", "red", "orange", "yellow", "purple", "cyan", "blue", "trash"};

// An entry answers a request only while the size and time stored here equal those the caller
// passes in.
struct CacheEntry {
  std::uint64_t size;
  std::optional<FileTime> modified;
  PhotoMeta meta;
};

using MetaCache = std::unordered_map<std::string, CacheEntry>;
// Shared by every thread. File reads happen outside the lock, so a slow disk does not block
// lookups of other files.
Guarded<MetaCache> g_cache;

// The length is tested first, so memcmp and the zero-byte test stay within the n bytes at p.
bool has_xmp_id(const std::uint8_t* p, std::size_t n) {
  return n >= kXmpIdBytes && std::memcmp(p, kXmpId.data(), kXmpId.size()) == 0 && p[kXmpId.size()] == 0;
}

std::string trim_ws(std::string s) {
  const auto ws = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t a = 0, b = s.size();
  while (a < b && ws(s[a])) ++a;
  while (b > a && ws(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// None means that the bytes at hand settle the matter without a packet; Incomplete means that more
// of the file is needed to tell.
enum class Walk { Found, None, Incomplete };

// The XMP APP1 segment within the bytes read so far.
Walk walk_for_xmp(const std::vector<std::uint8_t>& buf, bool whole_file, std::string& payload) {
  const std::size_t L = buf.size();
  // Running out of bytes is a final answer only when the buffer holds the whole file.
  const Walk at_end = whole_file ? Walk::None : Walk::Incomplete;
  // Skips the two bytes of the start marker, which jpeg_prefix has already checked.
  std::size_t pos = 2;
  for (;;) {
    if (pos >= L) return at_end;
    if (buf[pos] != 0xFF) return Walk::None;
    while (pos < L && buf[pos] == 0xFF) ++pos;
    if (pos >= L) return at_end;
    const std::uint8_t marker = buf[pos++];
    // End of image or start of scan: no metadata segment is looked for past this point.
    if (marker == 0xD9 || marker == 0xDA) return Walk::None;
    // These markers stand alone and have no length field, so reading one would misplace the walk.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (pos + 2 > L) return at_end;
    // The length is big-endian and counts its own two bytes: 00 20 is 32, which leaves 30 bytes of
    // payload. That is the smallest size accepted below, the 29-byte identifier and one byte more.
    const std::size_t n = std::size_t(buf[pos]) << 8 | buf[pos + 1];
    if (n < 2) return Walk::None;
    const std::size_t start = pos + 2, end = pos + n;
    if (marker == 0xE1 && n >= 32) {
      // Only an APP1 segment must lie fully in the buffer. Others are stepped over, and if that
      // passes the end, the next round returns at_end.
      if (end > L) return at_end;
      if (has_xmp_id(buf.data() + start, n - 2)) {
        payload.assign(reinterpret_cast<const char*>(buf.data()) + start, n - 2);
        return Walk::Found;
      }
    }
    pos = end;
  }
}

// The same walk as walk_for_xmp, done on the file itself, for packets beyond the prefix and for
// JPEGs that do not take the prefix read. Running into the end, a read error or a malformed
// segment gives default marks.
XmpMarks stream_jpeg_marks(const std::filesystem::path& path) {
  auto opened = platform::open_regular_file(path);
  if (!opened.ok()) return {};
  const platform::UniqueFd fd = std::move(opened).value();
  std::uint64_t pos = 0;
  const auto read = [&](void* out, std::size_t n) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so it is repeated. Reaching the end of the file
    // early counts as failure, and `pos` moves only after a full read.
    while (done < n) {
      ssize_t got = ::pread(fd.get(), static_cast<char*>(out) + done, n - done, static_cast<off_t>(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    pos += n;
    return true;
  };
  std::uint8_t b[2];
  if (!read(b, 2) || b[0] != 0xFF || b[1] != 0xD8) return {};
  for (;;) {
    std::uint8_t c;
    if (!read(&c, 1) || c != 0xFF) return {};
    do {
      if (!read(&c, 1)) return {};
    } while (c == 0xFF);
    if (c == 0xD9 || c == 0xDA) return {};
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;
    if (!read(b, 2)) return {};
    const std::size_t n = std::size_t(b[0]) << 8 | b[1];
    if (n < 2) return {};
    if (c != 0xE1 || n < 32) {
      // Steps over the payload without reading it.
      pos += n - 2;
      continue;
    }
    std::vector<std::uint8_t> payload(n - 2);
    if (!read(payload.data(), payload.size())) return {};
    if (has_xmp_id(payload.data(), payload.size()))
      return parse_xmp_marks(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  }
}

struct PrefixResult {
  std::optional<CaptureTime> capture;
  XmpMarks marks;
};

// Opens a JPEG for its prefix read and asks the disk for the first bytes
// now, without waiting for them: only those pages are read (no read-ahead
// into the image data, which would make a cold read several times longer),
// and the read that follows finds them in the page cache.
std::optional<platform::UniqueFd> open_prefix(const std::string& path) {
  auto opened = platform::open_regular_file(path);
  if (!opened.ok()) return std::nullopt;
  ::posix_fadvise(opened->get(), 0, kFirstPrefixBytes, POSIX_FADV_WILLNEED);
  return std::move(opened).value();
}

// Gets the capture time and marks of a JPEG from its first bytes, growing the prefix while either
// is still cut off. Each round parses the buffer again from the start. An absent result tells
// read_and_remember to use the general readers instead.
std::optional<PrefixResult> jpeg_prefix(const std::string& path, std::optional<platform::UniqueFd> opened) {
  if (!opened) opened = open_prefix(path);
  if (!opened) return std::nullopt;
  const platform::UniqueFd fd = std::move(*opened);
  std::vector<std::uint8_t> buf;
  // Most camera files keep their EXIF and XMP in the first 16 KiB; the read
  // grows to 64 KiB and then 192 KiB only when the segments reach further.
  std::size_t target = kFirstPrefixBytes;
  if (!fill_prefix(fd.get(), buf, target).ok()) return std::nullopt;
  if (buf.size() < 2 || buf[0] != 0xFF || buf[1] != 0xD8) return std::nullopt;
  // A short read means the end was reached. A file of exactly 16384 bytes is not known to be whole
  // until the next read adds nothing.
  bool whole = buf.size() < target;
  for (;;) {
    auto exif = imaging::read_exif_bytes(buf, kDateTags);
    PrefixResult r;
    bool exif_incomplete = false;
    if (exif.ok() && exif->complete) {
      r.capture = capture_time_from_exif(*exif, kOriginal, kDigitized);
    } else {
      // A block cut off by the prefix (or damaged) is read again from the file.
      exif_incomplete = !whole && (exif.ok() || exif.error() == imaging::ExifFailure::Failed);
    }
    std::string payload;
    Walk xmp = walk_for_xmp(buf, whole, payload);
    bool finish = false;
    if (exif_incomplete) {
      // The longest prefix was not enough for the EXIF block, so the capture time is read through
      // the file.
      if (whole || buf.size() >= kLongPrefixBytes) {
        r.capture = capture_time(path);
        finish = true;
      }
    } else {
      // With the EXIF side settled, only an undecided XMP walk asks for a longer prefix.
      finish = xmp != Walk::Incomplete || whole || buf.size() > kLongPrefixBytes - 1;
    }
    // The last read reaches 196,608 bytes or the end of the file, so the
    // loop runs at most three times.
    if (finish) {
      // Incomplete at this point means that the segments run past the bytes held, so the marks are
      // looked for in the file.
      if (xmp == Walk::Found)
        r.marks = parse_xmp_marks(payload);
      else if (xmp == Walk::Incomplete)
        r.marks = stream_jpeg_marks(path);
      return r;
    }
    // The longer reads take no read-ahead either.
    if (target == kFirstPrefixBytes) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
    // fill_prefix keeps what is already in the buffer, so going from 16 KiB to 64 KiB reads only
    // the 49152 bytes between.
    target = target < kPrefixBytes ? kPrefixBytes : kLongPrefixBytes;
    if (!fill_prefix(fd.get(), buf, target).ok()) return std::nullopt;
    whole = buf.size() < target;
  }
}

}  // namespace

std::string_view color_label_word(ColorLabel code) {
  return code >= 1 && code <= 8 ? kLabels[code - 1] : std::string_view();
}

bool wants_xmp(std::string_view kind, std::string_view extension) {
  return kind == "raw" || imaging::is_jpeg(extension);
}

// A plain text search, not an XML parse. It accepts an attribute, as in xmp:Rating="3", and an
// element, as in <xmp:Rating>3</xmp:Rating>, with or without attributes of its own. Both examples
// give "3".
std::optional<std::string> xmp_value(std::string_view text, std::string_view name) {
  std::size_t from = 0;
  while (from <= text.size()) {
    auto at = text.find(name, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t after = at + name.size();
    // Moves on before any test, so each `continue` below resumes after this match. A longer name
    // is passed over that way: in "xmp:RatingPercent" the next character is "P", which starts no
    // value.
    from = after;
    if (after >= text.size()) continue;
    const char c = text[after];
    std::size_t start = std::string_view::npos;
    char end_char = '<';
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      // After white space the tag must close within 512 bytes, which bounds the search for its
      // ">".
      auto gt = text.substr(after, 512).find('>');
      if (gt != std::string_view::npos) start = after + gt + 1;
    } else if (c == '=' && after + 1 < text.size() && (text[after + 1] == '"' || text[after + 1] == '\'')) {
      end_char = text[after + 1];
      start = after + 2;
    } else if (c == '>') {
      start = after + 1;
    }
    if (start == std::string_view::npos) continue;
    auto end = text.find(end_char, start);
    if (end == std::string_view::npos) continue;
    return trim_ws(text::to_utf8_lossy(text.substr(start, end - start)));
  }
  return std::nullopt;
}

std::optional<std::string> xmp_value_either(std::string_view text, std::string_view first, std::string_view second) {
  for (auto name : {first, second}) {
    auto v = xmp_value(text, name);
    // An empty value under the first name does not hide a filled one under the second.
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

XmpMarks parse_xmp_marks(std::string_view packet) {
  XmpMarks m;
  if (auto t = xmp_value(packet, "photomechanic:Tagged"); t && t->size() == 4) {
    m.tagged = text::ascii_iequals(*t, "true");
  }
  if (auto r = xmp_value_either(packet, "xmp:Rating", "xap:Rating")) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(r->c_str(), &end);
    const bool hex = r->find_first_of("xX") != std::string::npos;
    // The whole text must be a number. strtod would also take hexadecimal, which is refused. "3.5"
    // rounds to 4, "-1" gives 0 and "inf" gives 5; text that does not parse leaves the rating at
    // 0.
    if (end != r->c_str() && *end == '\0' && !hex && !std::isnan(v)) {
      const double rounded = std::round(v);
      m.rating = rounded <= 0 ? 0 : rounded >= 5 ? 5 : static_cast<std::uint8_t>(rounded);
    }
  }
  if (auto cc = xmp_value(packet, "photomechanic:ColorClass")) {
    unsigned v = 0;
    std::size_t digits = 0;
    bool overflow = false;
    // Takes the leading digits and ignores what follows. The overflow flag stays set once raised,
    // so a long number that wraps round, such as 4294967299 to 3, is not mistaken for a valid
    // code.
    for (char ch : *cc) {
      if (ch < '0' || ch > '9') break;
      v = v * 10 + unsigned(ch - '0');
      ++digits;
      if (v > 255) overflow = true;
    }
    if (digits > 0 && !overflow && v >= 1 && v <= 8) m.color_label = static_cast<ColorLabel>(v);
  }
  // The label word is used only when the colour class gave no code from 1 to 8. Case does not
  // matter: "Red" gives 2.
  if (!m.color_label) {
    if (auto label = xmp_value_either(packet, "xmp:Label", "xap:Label")) {
      const std::string lower = text::ascii_lower(*label);
      for (std::size_t i = 0; i < 8; ++i)
        if (lower == kLabels[i]) m.color_label = static_cast<ColorLabel>(i + 1);
    }
  }
  return m;
}

XmpMarks read_xmp_marks(const std::filesystem::path& path, std::string_view kind, std::string_view extension) {
  if (!wants_xmp(kind, extension)) return {};
  if (kind == "raw") {
    // The first sidecar that opens and is not empty decides, even if it holds no marks; candidates
    // are not merged. At most kSidecarBytes of it are searched.
    for (const auto& sidecar : imaging::xmp_sidecar_candidates(path)) {
      auto fd = platform::open_regular_file(sidecar);
      if (!fd.ok()) continue;
      std::vector<std::uint8_t> bytes;
      if (!fill_prefix(fd->get(), bytes, kSidecarBytes).ok() || bytes.empty()) continue;
      return parse_xmp_marks(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return {};
  }
  return stream_jpeg_marks(path);
}

// Resumes after the bytes already in `buffer`, which must not hold more than `target`. pread
// leaves the descriptor's own position alone, so calls can follow one another on the same file.
Status fill_prefix(int fd, std::vector<std::uint8_t>& buffer, std::size_t target) {
  std::size_t have = buffer.size();
  buffer.resize(target);
  while (have < target) {
    ssize_t got = ::pread(fd, buffer.data() + have, target - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is copied before a later call can change it. The buffer is then cut back to the
      // bytes really read.
      const int err = errno;
      buffer.resize(have);
      return Error(platform::os_error_text(err));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  buffer.resize(have);
  return {};
}

namespace {
// The cache only holds entries once a file was read, so listening from the
// first read on is enough to see every later write.
void listen_for_file_changes() {
  // Every batch read calls this, yet the subscription is made once for the process.
  static std::once_flag once;
  std::call_once(once, [] { file_changes::subscribe("processing::scan", invalidate_file_meta); });
}
}  // namespace

namespace {

bool without_meta(std::string_view kind) { return kind == "view" || kind == "video" || kind == "audio"; }

std::optional<PhotoMeta> cached_meta(const MetaRequest& r) {
  auto cached = g_cache.with_locked([&](const MetaCache& cache) -> std::optional<PhotoMeta> {
    auto it = cache.find(*r.path);
    // Two unknown times compare equal, so a file without a time is matched by its size alone.
    if (it == cache.end() || it->second.size != r.size || it->second.modified != r.modified) return std::nullopt;
    return it->second.meta;
  });
  // A RAW file's marks live in its sidecar, which the RAW file's own size and
  // time do not cover.
  if (cached && r.kind == "raw") cached->marks = read_xmp_marks(*r.path, "raw", r.extension);
  return cached;
}

bool prefix_read(const MetaRequest& r) { return r.kind == "direct" && imaging::is_jpeg(r.extension); }

// `opened`: the file, opened by open_prefix, when it was.
PhotoMeta read_and_remember(const MetaRequest& r, std::optional<platform::UniqueFd> opened) {
  // Reads outside the lock, so two threads may read the same file at once; the later insert simply
  // replaces the earlier one.
  PhotoMeta meta;
  std::optional<PrefixResult> prefix;
  if (prefix_read(r)) prefix = jpeg_prefix(*r.path, std::move(opened));
  if (prefix) {
    meta.capture = prefix->capture;
    meta.marks = prefix->marks;
  } else {
    meta.capture = capture_time(*r.path);
    meta.marks = read_xmp_marks(*r.path, r.kind, r.extension);
  }
  g_cache.with_locked([&](MetaCache& cache) {
    // At the limit the whole cache is dropped, so no order of use has to be kept.
    if (cache.size() >= kCacheLimit) cache.clear();
    cache.insert_or_assign(*r.path, CacheEntry{r.size, r.modified, meta});
  });
  return meta;
}

}  // namespace

// Works through each window twice. The first pass answers what it can without a full read and
// opens the uncached JPEGs, which starts their disk reads; the second collects the results in
// order. Both arrays are reused from window to window.
void read_files_meta(std::span<const MetaRequest> requests, std::span<PhotoMeta> out) {
  listen_for_file_changes();
  std::array<std::optional<platform::UniqueFd>, kMetaWindow> opened;
  std::array<bool, kMetaWindow> done{};
  for (std::size_t from = 0; from < requests.size() && from < out.size(); from += kMetaWindow) {
    // Bounded by both spans: requests beyond the end of `out` are not read.
    const std::size_t n = std::min({kMetaWindow, requests.size() - from, out.size() - from});
    for (std::size_t k = 0; k < n; ++k) {
      const MetaRequest& r = requests[from + k];
      done[k] = true;
      if (without_meta(r.kind)) {
        out[from + k] = {};
      } else if (auto cached = cached_meta(r)) {
        out[from + k] = std::move(*cached);
      } else {
        done[k] = false;
        // A file that does not open here (or is no JPEG) is read as one
        // alone would be.
        if (prefix_read(r)) opened[k] = open_prefix(*r.path);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (done[k]) continue;
      out[from + k] = read_and_remember(requests[from + k], std::move(opened[k]));
      // An optional that was moved from still counts as holding a value, so it is emptied before
      // the next window uses the slot.
      opened[k].reset();
    }
  }
}

PhotoMeta read_file_meta(const std::string& path, std::string_view kind, std::string_view extension, std::uint64_t size,
                         std::optional<FileTime> modified) {
  // A batch of one, so single reads share the cache and the listening of batch reads. The request
  // points at `path`, which lives through the call.
  const MetaRequest request{&path, kind, extension, size, modified};
  PhotoMeta meta;
  read_files_meta({&request, 1}, {&meta, 1});
  return meta;
}

void invalidate_file_meta(const std::string& path) {
  // Matches the exact text of the path; another spelling of the same file keeps its own entry.
  // Erasing a path that is not cached does nothing.
  g_cache.with_locked([&](MetaCache& cache) { cache.erase(path); });
}

std::size_t file_meta_cache_size() {
  return g_cache.with_locked([](const MetaCache& cache) { return cache.size(); });
}

void clear_file_meta_cache() {
  g_cache.with_locked([](MetaCache& cache) { cache.clear(); });
}

}  // namespace tvl::processing::scan
