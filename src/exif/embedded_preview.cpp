/*
 * Turns a photo or layout file into decoded pixels plus an orientation for the caller to apply.
 * open_for_render decodes non-RAW files directly and sends RAW files to decode_embedded_preview,
 * which has ExifTool dump embedded images tag by tag and decodes the first that is large enough.
 * For a RAW file the pixels and the orientation come from separate lookups: the preview supplies
 * the pixels, raw_orientation the turn. The tag lists are constant, so calls share no changing
 * state.
 */
#include "exif/embedded_preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/logging.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/file_kind.h"
#include "exif/preview_tool.h"
#include "imaging/sidecar_orientation.h"

namespace tvl::exif {

using namespace imaging;  // this file renders what the image decoders read

namespace {

constexpr std::uint64_t kPreviewDecodeBytes = 512u << 20;

// Order is priority, since extract stops at the first tag with enough output. The entries go to
// ExifTool as they stand, hence the leading dash.
const std::vector<std::string> kLayoutTags = {"-PhotoshopThumbnail", "-TIFFPreview", "-PreviewTIFF",
                                              "-ThumbnailTIFF",      "-PreviewPNG",  "-ThumbnailPNG"};
const std::vector<std::string> kPageTags = {"-PageImage"};
const std::vector<std::string> kRawTags = {"-JpgFromRaw", "-PreviewImage", "-OtherImage", "-ThumbnailImage"};

// The extension of the file name only (none for ".name" and ".."), folded
// to ASCII lower case.
std::string name_extension(const std::filesystem::path& path) {
  std::string ext = path.filename().extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext;
}

// Any other extension gets an empty list, with which extract starts no process and reports
// NoPreview. The references stay valid because the lists are static.
const std::vector<std::string>& layout_tags(const std::filesystem::path& path) {
  static const std::vector<std::string> kNone;
  const std::string ext = name_extension(path);
  if (ext == "ai" || ext == "eps") return kLayoutTags;
  if (ext == "indd") return kPageTags;
  return kNone;
}

enum class Extraction { Found, NotStarted, NoPreview, Undecodable };

// The image is filled in only when the outcome is Found.
struct Extracted {
  Extraction outcome = Extraction::NoPreview;
  DecodedImage image;
};

// Tries the tags in order; the first output over 1024 bytes decides.
Extracted extract(const std::string& exiftool, const std::filesystem::path& path,
                  const std::vector<std::string>& tags) {
  Extracted result;
  for (const auto& tag : tags) {
    // "--" keeps a path that starts with "-" from being read as an option.
    const PreviewToolRun run = run_preview_tool(exiftool, {"-b", tag, "--", path.string()});
    if (!run.started) {
      result.outcome = Extraction::NotStarted;
      return result;
    }
    // A failed run or short output only moves on to the next tag: 1024 bytes are skipped, 1025 are
    // decoded.
    if (run.exit_code != 0 || run.out.size() < kMinPreviewBytes) continue;
    DecodeOptions options;
    options.limits = DecodeLimits::alloc_only(kPreviewDecodeBytes);
    // The view borrows run.out, so the decoding has to finish within this iteration.
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size());
    auto image = decode_detected(bytes, options);
    // Output that is long enough but does not decode ends the search; later tags are not tried.
    if (!image) {
      result.outcome = Extraction::Undecodable;
      return result;
    }
    result.outcome = Extraction::Found;
    result.image = std::move(image).value();
    return result;
  }
  return result;
}

}  // namespace

Orientation raw_orientation(const std::string& exiftool, const std::filesystem::path& path) {
  // A sidecar value wins and saves the ExifTool process.
  if (auto recorded = sidecar_orientation(path)) return *recorded;
  const PreviewToolRun run = run_preview_tool(exiftool, {"-n", "-s3", "-Orientation", "--", path.string()});
  if (!run.started) return 1;
  std::string_view text(run.out);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // std::from_chars accepts no plus sign, so "+6" would otherwise be rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "6\n" is trimmed and gives 6, while "6 8", an empty answer
  // or an overflowing number gives 1.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 1;
  return value;
}

Result<OrientedImage> decode_embedded_preview(const std::filesystem::path& path,
                                              const std::optional<std::string>& exiftool) {
  const std::string path_text = path.string();
  if (!exiftool) {
    const Orientation o = is_heif_extension(lower_extension(path_text)) ? 1 : exif_orientation(path);
    auto image = decode_any(path);
    if (!image) return Error(fmt::format("decode {}: {}", path_text, image.error().message()));
    return OrientedImage{std::move(image).value(), o};
  }
  if (is_preview_only(path_text)) {
    Extracted found = extract(*exiftool, path, layout_tags(path));
    // Not started, no preview and undecodable all end in the same error text.
    if (found.outcome != Extraction::Found) {
      return Error(fmt::format("no preview for {}: no embedded one and no system renderer", path_text));
    }
    return OrientedImage{std::move(found.image), 1};
  }
  Extracted found = extract(*exiftool, path, kRawTags);
  if (found.outcome != Extraction::Found) {
    return Error(fmt::format("no embedded preview in {} and sips fallback failed: {}", path_text,
                             "sips fallback is macOS-only"));
  }
  return OrientedImage{std::move(found.image), raw_orientation(*exiftool, path)};
}

Result<RenderSource> open_for_render(const std::filesystem::path& path, const std::optional<std::string>& exiftool,
                                     std::uint32_t long_edge) {
  const std::string path_text = path.string();
  const FileKind kind = file_kind(path_text);
  if (kind != FileKind::Raw) {
    auto image = decode_any(path);
    if (!image) return Error(fmt::format("decoding {}: {}", path_text, image.error().message()));
    if (is_heif_extension(lower_extension(path_text))) return RenderSource{{std::move(image).value(), 1}, true};
    return RenderSource{{std::move(image).value(), exif_orientation(path)}, false};
  }
  // This check must come before the call below, because without an ExifTool path
  // decode_embedded_preview would decode the RAW file itself instead of failing.
  if (!exiftool) {
    return Error(fmt::format("{} is RAW \u2014 rendering it needs the bundled exiftool, which could not be resolved",
                             path_text));
  }
  OrientedImage preview = TRY(decode_embedded_preview(path, exiftool));
  // Turning an image by 90 degrees keeps its longer side, so this can be measured before the
  // orientation is applied. A 1620x1080 preview asked for at 2048 logs the warning and is still
  // returned; a long_edge of 0 never warns.
  const std::uint32_t longer = std::max(preview.image.width, preview.image.height);
  if (long_edge > 0 && longer < long_edge) {
    logging::warn(kTarget,
                  "{}: only {}px of rendered detail available (asked for {}px) \u2014 exporting at native size",
                  path_text, longer, long_edge);
  }
  return RenderSource{std::move(preview), false};
}

}  // namespace tvl::exif
