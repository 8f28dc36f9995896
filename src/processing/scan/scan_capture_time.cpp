// Capture times from the EXIF reader.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/text.h"
#include "platform/open_file.h"
#include "platform/unique_fd.h"
#include "processing/scan/scan.h"

namespace tvl::processing::scan {
namespace {

// Counts years from March, so that the leap day falls at the end of a year, and groups them into
// eras of 400 years or 146097 days. The last constant moves day zero to 1970-01-01: that date
// becomes year 1969, era 4, day 135080 of the era, and 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> parse_exif_datetime(std::string_view t) {
  // The length test comes first, which keeps every index here and in num within the text.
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
  // The month is checked before it indexes kDays. An all-zero date, as in "0000:00:00 00:00:00",
  // is refused here.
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
  // The digits are a decimal fraction, so they are padded or cut on the right: "5" gives 500 ms,
  // "05" gives 50 and "123456" gives 123.
  digits.resize(3, '0');
  return static_cast<std::uint16_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
}

std::optional<std::string> exif_text(const imaging::ExifFields& fields, std::uint16_t tag) {
  const imaging::ExifField* f = fields.find(tag);
  // Type 2 is the EXIF ASCII type; a tag stored as another type counts as absent.
  if (!f || f->type != 2) return std::nullopt;
  auto strings = f->strings();
  if (strings.empty()) return std::nullopt;
  return text::to_utf8_lossy(strings.front());
}

std::optional<CaptureTime> capture_time_from_exif(const imaging::ExifFields& fields, TagPair primary,
                                                  TagPair fallback) {
  // A date is joined only with the sub-seconds of its own pair. A pair whose date is missing or
  // does not parse is passed over, while missing sub-seconds do not reject the date.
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

std::optional<CaptureTime> capture_time(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd.ok()) return std::nullopt;
  imaging::FileSource source(fd->get());
  auto read = imaging::read_exif(source, kDateTags);
  if (!read.ok()) return std::nullopt;
  return capture_time_from_exif(*read, kOriginal, kDigitized);
}

}  // namespace tvl::processing::scan
