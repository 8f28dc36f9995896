#include "host/asset_route.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>

#include "base/assets.h"
#include "base/context.h"
#include "base/logging.h"
#include "base/text.h"
#include "imaging/codecs.h"
#include "imaging/file_kind.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "platform/private_paths.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace tvl::host {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAssetTarget = "tarnsvale_local_lib::host::asset";
// Whole files up to this size are read into memory; larger ones stream.
constexpr std::uint64_t kInlineLimit = 8ull << 20;
// A range answer carries at most this much; the client asks again for more.
constexpr std::uint64_t kRangeChunk = 4ull << 20;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Enough of the start of a file to tell its kind.
constexpr std::size_t kSniffBytes = 64;

// An HTTP date (IMF-fixdate) of `seconds`; written by hand because
// strftime's day and month names follow the locale a window sets.
std::string http_date(std::time_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm t {};
  if (::gmtime_r(&seconds, &t) == nullptr) return {};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                     t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

// True when the If-None-Match list names `etag` (weak comparison) or is "*".
bool etag_matches(std::string_view header, std::string_view etag) {
  std::size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == ',')) ++i;
    if (i >= header.size()) break;
    if (header[i] == '*') return true;
    if (header.substr(i, 2) == "W/") i += 2;
    const std::size_t end = header.find('"', i + 1);
    if (i >= header.size() || header[i] != '"' || end == std::string_view::npos) return false;
    if (header.substr(i, end - i + 1) == etag) return true;
    i = end + 1;
  }
  return false;
}

AssetReply refuse(int status, std::string_view path, const char* why) {
  logging::error(kAssetTarget, "asset {} {}: {}", status, why, text::escape_controls(path));
  AssetReply r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = status == 403 ? "forbidden" : "not found";
  return r;
}

bool parse_u64(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// "bytes=a-b", "bytes=a-", "bytes=-n"; one range only.
bool parse_range(std::string_view h, std::uint64_t size, std::uint64_t* first, std::uint64_t* last) {
  if (h.substr(0, 6) != "bytes=") return false;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return false;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  if (a.empty()) {
    std::uint64_t n = 0;
    if (!parse_u64(b, &n) || n == 0 || size == 0) return false;
    *first = n >= size ? 0 : size - n;
    *last = size - 1;
    return true;
  }
  if (!parse_u64(a, first) || *first >= size) return false;
  if (b.empty()) {
    *last = size - 1;
  } else if (!parse_u64(b, last) || *last < *first) {
    return false;
  }
  if (*last >= size) *last = size - 1;
  return true;
}

bool read_at(int fd, std::uint64_t offset, std::uint64_t len, std::string* out) {
  out->resize(len);
  std::uint64_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out->data() + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool under(const std::string& path, const std::string& tree) {
  return path == tree ||
         (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/');
}

bool in_cache(const AssetScope& scope, const std::string& real) {
  for (const auto& t : scope.cache_trees) {
    if (under(real, t)) return true;
  }
  return false;
}

// The system's trees, and the application's own files outside its caches
// (by name, by the identity of the folders, and for hard links by the
// identity of the file).
bool denied(const AssetScope& scope, const std::string& real) {
  for (const char* system : {"/proc", "/sys", "/dev"}) {
    if (under(real, system)) return true;
  }
  return !in_cache(scope, real) && platform::is_private_path(real);
}

std::string collapse_slashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

bool in_scope(const AssetScope& scope, const std::string& path) {
  return scope_matches(scope.patterns, scope.home, path) || (scope.paths && scope.paths->grants().allows_read(path));
}

bool media_file(const std::string& path) {
  if (imaging::file_kind(path) != imaging::FileKind::Other) return true;
  static constexpr std::string_view kPlayable[] = {"mp4", "m4v", "mov", "webm", "avi", "mkv", "mts",  "m2ts", "3gp",
                                                   "wav", "mp3", "m4a", "aac",  "ogg", "oga", "flac", "opus"};
  std::string ext = imaging::lower_extension(path);
  for (auto p : kPlayable) {
    if (ext == p) return true;
  }
  return false;
}

bool has_at(std::string_view head, std::size_t at, std::string_view sig) {
  return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
}

std::string_view iso_media_type(std::string_view brand) {
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "hevc") return "image/heic";
  if (brand.substr(0, 3) == "3gp") return "video/3gpp";
  if (brand == "crx ") return "application/octet-stream";
  return "video/mp4";
}

}  // namespace

AssetScope make_asset_scope(const std::vector<std::string>& patterns,
                            std::shared_ptr<const platform::PathPolicy> paths) {
  AssetScope s;
  s.patterns = patterns;
  s.paths = std::move(paths);
  if (auto home = paths::home_dir()) s.home = home->string();
  for (const auto& cache : platform::cache_folders()) s.cache_trees.push_back(cache.string());
  return s;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string media_type_of(std::string_view head) {
  using namespace std::string_view_literals;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  if (auto image = imaging::sniff_format(bytes)) {
    switch (*image) {
      case imaging::ImageFormat::Jpeg:
        return "image/jpeg";
      case imaging::ImageFormat::Png:
        return "image/png";
      case imaging::ImageFormat::Gif:
        return "image/gif";
      case imaging::ImageFormat::WebP:
        return "image/webp";
      case imaging::ImageFormat::Tiff:
        return "image/tiff";
      case imaging::ImageFormat::Bmp:
        return "image/bmp";
      case imaging::ImageFormat::Ico:
        return "image/x-icon";
      default:
        return "application/octet-stream";
    }
  }
  if (has_at(head, 4, "ftyp")) return std::string(iso_media_type(head.substr(8, 4)));
  if (has_at(head, 0, "\x1A\x45\xDF\xA3"sv)) {
    return head.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  }
  if (has_at(head, 0, "RIFF") && has_at(head, 8, "WAVE")) return "audio/wav";
  if (has_at(head, 0, "RIFF") && has_at(head, 8, "AVI ")) return "video/x-msvideo";
  if (has_at(head, 0, "OggS")) return "audio/ogg";
  if (has_at(head, 0, "fLaC")) return "audio/flac";
  if (has_at(head, 0, "ID3")) return "audio/mpeg";
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF) {
    auto b = static_cast<unsigned char>(head[1]);
    if ((b & 0xF6) == 0xF0) return "audio/aac";  // ADTS
    if ((b & 0xE0) == 0xE0) return "audio/mpeg";
  }
  return "application/octet-stream";
}

bool folder_in_scope(const AssetScope& scope, const std::string& real) {
  return in_scope(scope, real) && !denied(scope, real);
}

// A key of this run: the validator says nothing of the file's device,
// inode or times to whoever reads it.
namespace {

const std::array<unsigned char, 32>& etag_key() {
  static const auto key = [] {
    std::array<unsigned char, 32> k{};
    platform::random_bytes(k.data(), k.size());
    return k;
  }();
  return key;
}

constexpr std::uint64_t kEtagSample = 4096;

}  // namespace

// A keyed hash of the file's identity, size and time and of its first and
// last few kilobytes, so a rewrite that keeps the size and the time (a tag
// written in place, a time set back) is not answered 304. Nothing when the
// file cannot be read.
std::optional<std::string> asset_etag(int fd, const struct stat& st) {
  std::string data = fmt::format("{:x}-{:x}-{:x}-{:x}.{:09d}", static_cast<std::uint64_t>(st.st_dev),
                                 static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                                 static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  data.push_back('\0');
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string sample;
  if (!read_at(fd, 0, std::min(size, kEtagSample), &sample)) return std::nullopt;
  data += sample;
  if (size > kEtagSample) {
    const std::uint64_t tail = std::min(kEtagSample, size - kEtagSample);
    if (!read_at(fd, size - tail, tail, &sample)) return std::nullopt;
    data += sample;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const auto& key = etag_key();
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), mac, &len) == nullptr) {
    return std::nullopt;
  }
  std::string out = "\"";
  for (unsigned int i = 0; i < std::min(len, 16u); ++i) fmt::format_to(std::back_inserter(out), "{:02x}", mac[i]);
  out += '"';
  return out;
}

AssetReply serve_asset(std::string_view encoded_path, const AssetRequest& request, const AssetScope& scope) {
  auto decoded = percent_decode(encoded_path);
  if (!decoded) return refuse(403, encoded_path, "malformed path");
  // The page encodes the whole path after "/asset/", so the route's own
  // slash comes before the path's ("//srv/a.jpg"). Repeated slashes name the
  // same file; in one form only, the grants of opened folders match it.
  const std::string path = collapse_slashes(*decoded);
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return refuse(403, path, "not an absolute path");
  }
  if (!in_scope(scope, path)) return refuse(403, path, "outside the asset scope");

  // Non-blocking, so that a FIFO or a device swapped in cannot stall the
  // open; everything below looks at this descriptor only.
  auto opened = platform::UniqueFd::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return refuse(errno == EACCES ? 403 : 404, path, "cannot open");
  platform::UniqueFd f = std::move(opened).value();
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(403, path, "not a regular file");
  // The opened file's real path must be in scope too: a link cannot lead out.
  const auto resolved = platform::real_path_of(f);
  if (!resolved) return refuse(403, path, "cannot resolve");
  const std::string& real = *resolved;
  if (!in_scope(scope, real)) return refuse(403, path, "resolves outside the asset scope");
  // Nor may a link found in a folder lead out of the folder that admits it.
  if (scope.paths && !in_cache(scope, real) && !scope.paths->resolves_within(path, real)) {
    return refuse(403, path, "leads out of its folder through a link");
  }
  if (denied(scope, real) || platform::is_private_identity(st)) {
    return refuse(403, path, "a private file of the application");
  }
  if (!media_file(real) && !in_cache(scope, real)) return refuse(403, path, "not a media file");

  AssetReply r;
  r.total_size = static_cast<std::uint64_t>(st.st_size);
  auto etag = asset_etag(f.get(), st);
  if (!etag) return refuse(404, path, "read failed");
  r.etag = std::move(*etag);
  r.last_modified = http_date(st.st_mtim.tv_sec);
  if (request.if_none_match && etag_matches(*request.if_none_match, r.etag)) {
    r.status = 304;
    return r;
  }
  std::string head;
  if (!read_at(f.get(), 0, std::min<std::uint64_t>(kSniffBytes, r.total_size), &head)) {
    return refuse(404, path, "read failed");
  }
  r.content_type = media_type_of(head);
  if (request.range) {
    std::uint64_t first = 0, last = 0;
    if (!parse_range(*request.range, r.total_size, &first, &last)) {
      r.status = 416;
      r.content_type = "text/plain; charset=utf-8";
      r.content_range = "bytes */" + std::to_string(r.total_size);
      return r;
    }
    if (last - first + 1 > kRangeChunk) last = first + kRangeChunk - 1;
    if (!read_at(f.get(), first, last - first + 1, &r.body)) return refuse(404, path, "read failed");
    r.status = 206;
    r.content_range =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(r.total_size);
    return r;
  }
  if (request.head_only) return r;
  if (r.total_size > kInlineLimit) {
    r.file = std::move(f);
    return r;
  }
  if (!read_at(f.get(), 0, r.total_size, &r.body)) return refuse(404, path, "read failed");
  return r;
}

}  // namespace tvl::host
