/*
 * Reads an orientation out of XMP text by scanning the characters directly, without an XML parser.
 * sidecar_orientation locates and loads the sidecar, then hands its text to xmp_orientation, which
 * asks tiff_prefix for the prefix in use and parse_number for the value. Each stage reports
 * failure as an empty optional, and no state is kept between calls.
 */
#include "imaging/sidecar_orientation.h"

#include <string>

#include "imaging/xmp_sidecar.h"
#include "platform/read_file.h"

namespace tvl::imaging {

namespace {

constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The prefix bound to the TIFF namespace: xmlns:PREFIX="...tiff/1.0/".
std::string tiff_prefix(std::string_view xmp) {
  // Works backwards from each occurrence of the namespace: opening quote, optional spaces, '=',
  // optional spaces, then the prefix, which must follow "xmlns:". An occurrence that breaks this
  // pattern is passed over and the search goes on.
  for (std::size_t at = xmp.find(kTiffNamespace); at != std::string_view::npos; at = xmp.find(kTiffNamespace, at + 1)) {
    if (at < 2) continue;
    const char quote = xmp[at - 1];
    if (quote != '"' && quote != '\'') continue;
    std::size_t p = at - 1;
    while (p > 0 && is_space(xmp[p - 1])) --p;
    if (p == 0 || xmp[p - 1] != '=') continue;
    --p;
    while (p > 0 && is_space(xmp[p - 1])) --p;
    const std::size_t end = p;
    while (p > 0 && !is_space(xmp[p - 1]) && xmp[p - 1] != ':' && xmp[p - 1] != '<') --p;
    if (p < 6 || xmp.substr(p - 6, 6) != "xmlns:") continue;
    if (end > p) return std::string(xmp.substr(p, end - p));
  }
  // With no binding found, the conventional prefix is tried.
  return "tiff";
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Ten digits cannot overflow 64 bits, so the 32-bit range check can wait until after the loop.
    if (++digits > 10) return std::nullopt;
    ++i;
  }
  while (i < text.size() && is_space(text[i])) ++i;
  if (digits == 0 || i != text.size() || v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::uint32_t> xmp_orientation(std::string_view xmp) {
  const std::string name = tiff_prefix(xmp) + ":Orientation";
  // A closing tag has '/' before the name, so it is skipped too. The first occurrence with a
  // delimited value settles the result: a 9 there gives nothing, even if a valid value follows.
  for (std::size_t at = xmp.find(name); at != std::string_view::npos; at = xmp.find(name, at + 1)) {
    // The name must stand alone, not be the tail of a longer one.
    if (at > 0 && !is_space(xmp[at - 1]) && xmp[at - 1] != '<') continue;
    std::size_t p = at + name.size();
    if (at > 0 && xmp[at - 1] == '<') {
      // Element form: <tiff:Orientation>6</tiff:Orientation>
      if (p >= xmp.size() || xmp[p] != '>') continue;
      const std::size_t close = xmp.find('<', p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      auto v = parse_number(xmp.substr(p + 1, close - p - 1));
      if (v && *v >= 1 && *v <= 8) return v;
      return std::nullopt;
    }
    while (p < xmp.size() && is_space(xmp[p])) ++p;
    if (p >= xmp.size() || xmp[p] != '=') continue;
    ++p;
    while (p < xmp.size() && is_space(xmp[p])) ++p;
    if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
    const char quote = xmp[p];
    // The value ends at the same kind of quote that opened it.
    const std::size_t close = xmp.find(quote, p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto v = parse_number(xmp.substr(p + 1, close - p - 1));
    if (v && *v >= 1 && *v <= 8) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> sidecar_orientation(const std::filesystem::path& path) {
  const auto sidecar = find_xmp_sidecar(path);
  if (!sidecar) return std::nullopt;
  // A sidecar is found in a folder the user opened: never a FIFO or a link.
  auto text = platform::read_whole_file(*sidecar, kMaxXmpSidecarBytes);
  if (!text) return std::nullopt;
  return xmp_orientation(*text);
}

}  // namespace tvl::imaging
