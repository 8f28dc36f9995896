/*
 * Turns ExifTool's JSON into width and height pairs. read_dimensions_batch hands the paths and one
 * process-wide cache to cached_batch_read, with a callback that reads a batch of records and sends
 * each through dimensions_of_record. A size that does not parse becomes an empty optional, while a
 * batch that cannot be read becomes an error.
 */
#include "processing/thumbnails/photo_dimensions.h"

#include "base/text.h"
#include "processing/thumbnails/exif_batch.h"

namespace tvl::processing::thumbnails {
namespace {

// Drops surrounding ASCII space and one leading plus, after which only digits may remain: "+6000"
// gives 6000, while "-1" and "60.5" give nothing. Testing the limit after each digit keeps the
// 64-bit value from wrapping on long text.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::string_view text = text::trim_ascii_space(digits);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

PathResultCache<PhotoDimensions>& cache() {
  static PathResultCache<PhotoDimensions> instance;
  return instance;
}

}  // namespace

std::optional<std::uint32_t> json_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v <= UINT32_MAX ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(v)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 && v <= INT64_C(4294967295) ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(v))
                                              : std::nullopt;
  }
  if (value.is_string()) return parse_u32(value.get<std::string>());
  return std::nullopt;
}

PhotoDimensions dimensions_of_record(const Json& record) {
  if (auto size = record.find("ImageSize"); size != record.end() && size->is_string()) {
    const std::string printed(text::trim_ascii_space(size->get<std::string>()));
    // The letter is looked for before the space, so "6000 x 4000" is cut at the x and parse_u32
    // trims both halves.
    std::size_t cut = printed.find('x');
    if (cut == std::string::npos) cut = printed.find('X');
    if (cut == std::string::npos) cut = printed.find(' ');
    if (cut != std::string::npos) {
      auto w = parse_u32(std::string_view(printed).substr(0, cut));
      auto h = parse_u32(std::string_view(printed).substr(cut + 1));
      // A zero side or an unreadable half falls through to the two separate fields.
      if (w && h && *w > 0 && *h > 0) return std::make_pair(*w, *h);
    }
  }
  auto w = record.contains("ImageWidth") ? json_u32(record["ImageWidth"]) : std::nullopt;
  auto h = record.contains("ImageHeight") ? json_u32(record["ImageHeight"]) : std::nullopt;
  if (w && h) return std::make_pair(*w, *h);
  return std::nullopt;
}

Result<std::unordered_map<std::string, PhotoDimensions>> read_dimensions_batch(const std::string& exiftool,
                                                                               const std::vector<std::string>& paths) {
  return cached_batch_read<PhotoDimensions>(
      cache(), paths, std::nullopt,
      [&](const std::vector<std::string>& batch) -> Result<std::unordered_map<std::string, PhotoDimensions>> {
        // The closing "--" ends ExifTool's options, so what follows it is read as file names even
        // with a leading dash.
        const auto records = TRY(read_exif_records(
            exiftool, {"-j", "-charset", "filename=utf8", "-Composite:ImageSize", "-ImageWidth", "-ImageHeight", "--"},
            batch, "the photo sizes"));
        std::unordered_map<std::string, PhotoDimensions> found;
        // A record without a usable size still gets an entry, holding an empty optional; that
        // differs from a path with no entry.
        for (const auto& [path, record] : records) found.emplace(path, dimensions_of_record(record));
        return found;
      });
}

}  // namespace tvl::processing::thumbnails
