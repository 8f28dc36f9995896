// Capture times: the direct TIFF probe and the EXIF-reader path.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "processing/scan/scan.h"
#include "base/text.h"

#include "platform/unique_fd.h"

namespace tvl::processing::scan {
namespace {

constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint32_t kMaxProbeEntries = 1000;
constexpr std::uint32_t kMaxProbeText = 256;

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool pread_exact(int fd, void* out, std::size_t n, std::uint64_t off) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(off + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

struct Probe {
  int fd;
  bool le;
  std::uint16_t u16(const std::uint8_t* p) const {
    return le ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  }
  std::optional<std::vector<std::uint8_t>> read_ifd(std::uint32_t offset) const {
    std::uint8_t cb[2];
    if (!pread_exact(fd, cb, 2, offset)) return std::nullopt;
    const std::uint32_t n = u16(cb);
    if (n < 1 || n > kMaxProbeEntries) return std::nullopt;
    std::vector<std::uint8_t> entries(n * 12);
    if (!pread_exact(fd, entries.data(), entries.size(), std::uint64_t(offset) + 2)) return std::nullopt;
    return entries;
  }
  const std::uint8_t* find(const std::vector<std::uint8_t>& entries, std::uint16_t tag) const {
    for (std::size_t i = 0; i + 12 <= entries.size(); i += 12)
      if (u16(entries.data() + i) == tag) return entries.data() + i;
    return nullptr;
  }
  std::optional<std::string> read_ifd_text(const std::vector<std::uint8_t>& entries, std::uint16_t tag) const {
    const std::uint8_t* e = find(entries, tag);
    if (!e || u16(e + 2) != 2) return std::nullopt;
    const std::uint32_t count = u32(e + 4);
    if (count < 1 || count > kMaxProbeText) return std::nullopt;
    std::string bytes(count, '\0');
    if (count <= 4) {
      std::copy(e + 8, e + 8 + count, bytes.begin());
    } else if (!pread_exact(fd, bytes.data(), count, u32(e + 8))) {
      return std::nullopt;
    }
    bytes.resize(std::min(bytes.find('\0'), bytes.size()));
    if (bytes.empty()) return std::nullopt;
    return text::to_utf8_lossy(bytes);
  }
};

}  // namespace

std::optional<std::int64_t> parse_exif_datetime(std::string_view t) {
  if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
  const int month_days = kDays[*mo - 1] + (*mo == 2 && leap(*y) ? 1 : 0);
  if (*d > month_days || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::optional<std::uint16_t> subsec_to_ms(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.empty()) return std::nullopt;
  digits.resize(3, '0');
  return static_cast<std::uint16_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
}

std::optional<std::string> exif_text(const ExifFields& fields, std::uint16_t tag) {
  const ExifField* f = fields.find(tag);
  if (!f || f->type != 2) return std::nullopt;
  auto strings = f->strings();
  if (strings.empty()) return std::nullopt;
  return text::to_utf8_lossy(strings.front());
}

std::optional<CaptureTime> capture_time_from_exif(const ExifFields& fields, TagPair primary, TagPair fallback) {
  for (const TagPair& pair : {primary, fallback}) {
    auto text = exif_text(fields, pair.date);
    if (!text) continue;
    auto seconds = parse_exif_datetime(*text);
    if (!seconds) continue;
    CaptureTime ct{*seconds, std::nullopt};
    if (auto sub = exif_text(fields, pair.subsec)) ct.subsec_ms = subsec_to_ms(*sub);
    return ct;
  }
  return std::nullopt;
}

std::optional<CaptureTime> probe_tiff_capture_time(const std::filesystem::path& path, TagPair primary,
                                                   TagPair fallback) {
  auto fd = platform::UniqueFd::open_readonly(path);
  if (fd.get() < 0) return std::nullopt;
  std::uint8_t h[8];
  if (!pread_exact(fd.get(), h, 8, 0) || h[0] != h[1]) return std::nullopt;
  Probe p{fd.get(), true};
  if (h[0] == 'I' && h[2] == 0x2A && h[3] == 0) p.le = true;
  else if (h[0] == 'M' && h[2] == 0 && h[3] == 0x2A) p.le = false;
  else return std::nullopt;
  auto ifd0 = p.read_ifd(p.u32(h + 4));
  if (!ifd0) return std::nullopt;
  const std::uint8_t* ptr = p.find(*ifd0, kExifPointer);
  if (!ptr) return std::nullopt;
  auto exif = p.read_ifd(p.u32(ptr + 8));
  if (!exif) return std::nullopt;
  for (const TagPair& pair : {primary, fallback}) {
    auto text = p.read_ifd_text(*exif, pair.date);
    if (!text) continue;
    auto seconds = parse_exif_datetime(*text);
    if (!seconds) continue;
    CaptureTime ct{*seconds, std::nullopt};
    if (auto sub = p.read_ifd_text(*exif, pair.subsec)) ct.subsec_ms = subsec_to_ms(*sub);
    return ct;
  }
  return std::nullopt;
}

std::optional<CaptureTime> capture_time(const std::filesystem::path& path) {
  if (auto probed = probe_tiff_capture_time(path, kOriginal, kDigitized)) return probed;
  auto fd = platform::UniqueFd::open_readonly(path);
  if (fd.get() < 0) return std::nullopt;
  FileSource source(fd.get());
  auto read = read_exif(source);
  if (read.status != ExifStatus::Ok) return std::nullopt;
  return capture_time_from_exif(read.fields, kOriginal, kDigitized);
}

}  // namespace tvl::processing::scan
