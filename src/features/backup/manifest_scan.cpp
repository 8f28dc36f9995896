/*
 * Parses a manifest in one forward pass, without building a Json tree for the long file lists.
 * scan_manifest walks the outer object with a Scanner, whose methods share one read position and
 * skip white space before the token they look for. Scalar members gather in a small header object
 * that manifest_from_json judges at the end, while the lists go straight into ManifestFile rows,
 * checked as they are read. A nullopt from any step ends the whole scan, so the position it leaves
 * behind doesn't matter.
 */
#include "features/backup/manifest_scan.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"

namespace tvl::features::backup {
namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer as JSON writes it, within the 64 bits the parser keeps as
// integers (beyond them it keeps a double: refused here).
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // Consumes the white space but only peeks at the character after it. A NUL byte in the text
  // looks the same as the end here; at_end tells them apart by the position.
  char next() {
    while (at_ < t_.size() && is_space(t_[at_])) ++at_;
    return at_ < t_.size() ? t_[at_] : '\0';
  }
  bool eat(char c) {
    if (next() != c) return false;
    ++at_;
    return true;
  }
  bool at_end() { return next() == '\0' && at_ == t_.size(); }
  // What follows the word isn't looked at: "truex" passes here and fails when the caller then
  // wants a comma or a closing brace.
  bool word(std::string_view w) {
    next();
    if (t_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  // A string without escapes or control characters, of well-formed UTF-8
  // (what the parser refuses is refused here too).
  std::optional<std::string_view> string() {
    if (!eat('"')) return std::nullopt;
    const std::size_t start = at_;
    bool ascii = true;
    for (; at_ < t_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(t_[at_]);
      if (c == '"') break;
      // The result is a view of the raw text, so a string that would need decoding can't be given
      // back.
      if (c == '\\' || c < 0x20) return std::nullopt;
      if (c >= 0x80) ascii = false;
    }
    if (at_ == t_.size()) return std::nullopt;
    const std::string_view s = t_.substr(start, at_ - start);
    ++at_;
    if (!ascii && !text::is_valid_utf8(s)) return std::nullopt;
    return s;
  }

  std::optional<Integer> integer() {
    next();
    Integer n;
    if (at_ < t_.size() && t_[at_] == '-') {
      n.negative = true;
      ++at_;
    }
    const std::size_t start = at_;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; at_ < t_.size() && is_digit(t_[at_]); ++at_) {
      const auto d = static_cast<std::uint64_t>(t_[at_] - '0');
      // Tests before multiplying, so the sum can't wrap: after 1844674407370955161 a further 5
      // just reaches the 64-bit maximum, and a 6 is refused.
      if (n.magnitude > (kMax - d) / 10) return std::nullopt;
      n.magnitude = n.magnitude * 10 + d;
    }
    const std::size_t digits = at_ - start;
    // Refuses a lone minus sign and leading zeros: "0" passes, "007" doesn't.
    if (digits == 0 || (digits > 1 && t_[start] == '0')) return std::nullopt;
    if (at_ < t_.size() && (t_[at_] == '.' || t_[at_] == 'e' || t_[at_] == 'E')) return std::nullopt;
    // A magnitude of exactly 2^63 is let through, being the lowest value std::int64_t holds.
    if (n.negative && n.magnitude > std::uint64_t{1} << 63) return std::nullopt;
    return n;
  }

  // A member's value that is not a list: as the parser would keep it.
  std::optional<Json> scalar() {
    switch (next()) {
      case '"': {
        const auto s = string();
        if (!s) return std::nullopt;
        return Json(std::string(*s));
      }
      case 't':
        return word("true") ? std::optional<Json>(Json(true)) : std::nullopt;
      case 'f':
        return word("false") ? std::optional<Json>(Json(false)) : std::nullopt;
      case 'n':
        return word("null") ? std::optional<Json>(Json(nullptr)) : std::nullopt;
      default: {
        const auto n = integer();
        if (!n) return std::nullopt;
        // Negates while still unsigned: 5 becomes 2^64 - 5, which converts to -5. Negating after
        // the conversion would overflow for 2^63.
        if (n->negative) return Json(static_cast<std::int64_t>(~n->magnitude + 1));
        return Json(n->magnitude);
      }
    }
  }

  // The rows of a file list, after its opening bracket, with the checks of
  // manifest_from_json; a row it would refuse ends the scan.
  std::optional<std::vector<ManifestFile>> rows() {
    std::vector<ManifestFile> out;
    // An empty list is a present list without rows, not nullopt, which means failure here.
    if (eat(']')) return out;
    do {
      if (!eat('[')) return std::nullopt;
      const auto path = string();
      if (!path || !eat(',') || !plain_relative(*path)) return std::nullopt;
      const auto bytes = integer();
      if (!bytes || bytes->negative || !eat(',')) return std::nullopt;
      const auto mtime = integer();
      if (!mtime || !eat(',')) return std::nullopt;
      if (!mtime->negative && mtime->magnitude > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
        return std::nullopt;
      const auto sha = string();
      if (!sha || !eat(']') || !is_sha256_hex(*sha)) return std::nullopt;
      ManifestFile f;
      f.path = std::string(*path);
      f.digest.bytes = bytes->magnitude;
      f.digest.mtime_ns = static_cast<std::int64_t>(mtime->negative ? ~mtime->magnitude + 1 : mtime->magnitude);
      f.digest.sha256 = std::string(*sha);
      // A comma must be followed by another row, so a trailing comma before the bracket is
      // refused.
      out.push_back(std::move(f));
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return out;
  }

 private:
  std::string_view t_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<BackupManifest> scan_manifest(std::string_view text) {
  Scanner s(text);
  if (!s.eat('{')) return std::nullopt;
  Json header = Json::object();
  std::optional<std::vector<ManifestFile>> files, mirror_files;
  bool seen_files = false, seen_mirror = false;
  if (!s.eat('}')) {
    do {
      const auto key = s.string();
      if (!key || !s.eat(':')) return std::nullopt;
      const bool is_files = *key == "files";
      if (is_files || *key == "mirror_files") {
        bool& seen = is_files ? seen_files : seen_mirror;
        // The flag is needed beside the list: after a null the list is still empty, and a repeated
        // key would go unnoticed.
        if (seen) return std::nullopt;
        seen = true;
        auto& list = is_files ? files : mirror_files;
        if (s.eat('[')) {
          list = s.rows();
          if (!list) return std::nullopt;
        } else if (!s.word("null")) {
          return std::nullopt;
        }
        continue;
      }
      const std::string name(*key);
      if (header.contains(name)) return std::nullopt;
      auto value = s.scalar();
      if (!value) return std::nullopt;
      header[name] = std::move(*value);
    } while (s.eat(','));
    if (!s.eat('}')) return std::nullopt;
  }
  if (!s.at_end()) return std::nullopt;
  // The lists are checked row by row above; the rest by the one reader.
  auto m = manifest_from_json(header);
  if (!m) return std::nullopt;
  // An absent or null list stays nullopt and "[]" becomes an empty vector; a restore treats the
  // two differently.
  m->files = std::move(files);
  m->mirror_files = std::move(mirror_files);
  return std::move(m).value();
}

}  // namespace tvl::features::backup
