/*
 * Serves compressed interface files by path. The constructor indexes the entries; resolve tries
 * candidate paths through get, which answers from the shared cache or decompresses the entry and
 * stores the result there. mime_type_for is independent of the table and works on the path text
 * alone.
 */
#include "base/assets.h"

#include <brotli/decode.h>

#include "base/text.h"

namespace tvl {
namespace {

std::shared_ptr<const std::string> decompress(std::span<const std::uint8_t> data) {
  auto out = std::make_shared<std::string>();
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return nullptr;
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::uint8_t buf[65536];
  BrotliDecoderResult r;
  // Each round drains up to 64 KiB. Input that ends too early gives NEEDS_MORE_INPUT, which leaves
  // the loop and is then refused as not SUCCESS, so no partial file is returned.
  do {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out->append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return nullptr;
  return out;
}

}  // namespace

InterfaceAssets::InterfaceAssets(std::span<const AssetEntry> entries) {
  // Only the span is stored, so the compressed bytes must outlive this object. For a repeated path
  // emplace keeps the first entry.
  for (const auto& e : entries) entries_.emplace(std::string(e.path), e.brotli);
}

bool InterfaceAssets::contains(std::string_view path) const { return entries_.find(path) != entries_.end(); }

std::shared_ptr<const std::string> InterfaceAssets::get(std::string_view path) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  // Decompression runs inside the lock: callers racing for one file unpack it once, but other
  // lookups wait meanwhile.
  return cache_.with_locked([&](Cache& cache) {
    if (auto c = cache.find(path); c != cache.end()) return c->second;
    auto body = decompress(it->second);
    // A failed body is not cached, so the next call tries again.
    if (body) cache.emplace(std::string(path), body);
    return body;
  });
}

std::optional<InterfaceAssets::Found> InterfaceAssets::resolve(std::string_view path) const {
  // For "/about" this tries "/about", "/about.html" and "/index.html". An entry that fails to
  // decompress is passed over like an absent one.
  for (std::string candidate : {std::string(path), std::string(path) + ".html", std::string("/index.html")}) {
    if (auto body = get(candidate)) return Found{candidate, body};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : text::ascii_lower(path.substr(dot + 1));
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},
      {"txt", "text/plain; charset=utf-8"},
      {"xmp", "application/rdf+xml"},
  };
  if (auto it = kTypes.find(ext); it != kTypes.end()) return it->second;
  return "application/octet-stream";
}

}  // namespace tvl
