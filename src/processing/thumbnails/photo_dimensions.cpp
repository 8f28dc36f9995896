#include "processing/thumbnails/photo_dimensions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "exif/child_process.h"
#include "exif/exiftool.h"
#include "processing/thumbnails/path_result_cache.h"

namespace tvl::processing::thumbnails {
namespace {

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

// One ExifTool run over a batch; the records filed by "SourceFile".
Result<std::unordered_map<std::string, PhotoDimensions>> read_batch(const std::string& exiftool,
                                                                    const std::vector<std::string>& paths) {
  exif::Command command = exif::write::exiftool_command(exiftool);
  command.time_limit = exif::write::time_limit_for(paths.size());
  for (const char* a :
       {"-j", "-charset", "filename=utf8", "-Composite:ImageSize", "-ImageWidth", "-ImageHeight", "--"}) {
    command.arg(a);
  }
  for (const auto& p : paths) command.arg(p);
  auto run = exif::run_child(command);
  if (!run) return std::move(run).error();
  std::unordered_map<std::string, PhotoDimensions> found;
  const std::string out = text::to_utf8_lossy(run->out);
  // Nothing on standard output: ExifTool read none of the files (all
  // missing or unreadable), which is an answer; a run cut short is not.
  if (text::trim_ascii_space(out).empty()) {
    if (run->timed_out || run->exit_code < 0) return Error("exiftool did not finish reading the photo sizes");
    return found;
  }
  auto parsed = parse_json(out);
  if (!parsed || !parsed->is_array()) {
    return Error(fmt::format("exiftool gave no usable answer for the photo sizes: {}",
                             text::trim_ascii_space(text::to_utf8_lossy(run->err))));
  }
  for (const auto& record : *parsed) {
    if (!record.is_object() || !record.contains("SourceFile") || !record["SourceFile"].is_string()) continue;
    found[record["SourceFile"].get<std::string>()] = dimensions_of_record(record);
  }
  return found;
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
    std::size_t cut = printed.find('x');
    if (cut == std::string::npos) cut = printed.find('X');
    if (cut == std::string::npos) cut = printed.find(' ');
    if (cut != std::string::npos) {
      auto w = parse_u32(std::string_view(printed).substr(0, cut));
      auto h = parse_u32(std::string_view(printed).substr(cut + 1));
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
  auto [results, missing] = cache().lookup(paths);
  for (std::size_t begin = 0; begin < missing.size(); begin += kExifBatch) {
    const std::vector<std::pair<std::string, FileChangeStamp>> batch(
        missing.begin() + begin, missing.begin() + std::min(missing.size(), begin + kExifBatch));
    std::vector<std::string> batch_paths;
    for (const auto& [path, stamp] : batch) batch_paths.push_back(path);
    auto found = TRY(read_batch(exiftool, batch_paths));
    cache().store(batch, found, std::nullopt);
    for (const auto& path : batch_paths) {
      auto it = found.find(path);
      results[path] = it == found.end() ? std::nullopt : it->second;
    }
  }
  return results;
}

}  // namespace tvl::processing::thumbnails
