/*
 * Decodes the primary image of a HEIC file to tightly packed 8-bit RGB through libheif. decode
 * goes from open descriptor to context, image handle, decoded image and copied pixels, and checks
 * sizes both before and after the decoding. Failures reported by libheif are turned into text by
 * codec_error, which keeps a missing decoder apart from a damaged file. EXIF orientation comes
 * last, because it depends on the size that libheif delivered. The library setup and the
 * first-decode log flag are shared by the whole process.
 */
#include "imaging/heif/heif_decode.h"

#include <fmt/format.h>
#include <libheif/heif.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/logging.h"
#include "imaging/exif_probe.h"
#include "imaging/heif/heif_ptr.h"
#include "imaging/orientation.h"
#include "platform/open_file.h"

namespace tvl::imaging::wic {

namespace {

// Both limits are needed: 20000x20000 passes the side limit but takes 1,200,000,000 bytes, more
// than kMaxBytes.
constexpr std::uint32_t kMaxSide = 40000;
constexpr std::uint64_t kMaxBytes = 1073741824;
constexpr std::string_view kAdvice = "install \"libheif1\" and \"libde265-0\" from the Debian archive";

std::atomic<bool> g_first_decode_logged{false};

// Every decode calls this first; call_once makes concurrent first callers wait until the library
// is ready.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

// Declared in the order they are made, so they go in the reverse one.
struct Handles {
  heif::ContextPtr ctx;
  heif::HandlePtr handle;
  heif::OptionsPtr options;
  heif::ImagePtr image;
};

// Packs the code into the upper 16 bits and the subcode into the lower: code 2 with subcode 100
// gives 0x00020064.
std::uint32_t error_code(const heif_error& e) {
  return static_cast<std::uint32_t>(e.code) << 16 | (static_cast<std::uint32_t>(e.subcode) & 0xFFFF);
}

// Both code and subcode must match; an unsupported feature of another kind is reported as a failed
// decode, without the advice to install packages.
CodecFailure failure_of(const heif_error& e) {
  return e.code == heif_error_Unsupported_feature && e.subcode == heif_suberror_Unsupported_codec
             ? CodecFailure::MissingDecoder
             : CodecFailure::DecodeFailed;
}

Error stage_error(const std::string& path_text, std::string_view stage, const heif_error& e) {
  return Error(codec_error(path_text, stage, failure_of(e), error_code(e), e.message ? e.message : ""));
}

}  // namespace

// For MissingDecoder the stage, code and message are left out, and the text opens with kMarker.
// The other form has no marker, so the two can be told apart by it.
std::string codec_error(std::string_view path_text, std::string_view stage, CodecFailure failure, std::uint32_t code,
                        std::string_view message) {
  if (failure == CodecFailure::MissingDecoder) {
    return fmt::format("{}: {}: libheif has no HEIC decoder installed. To see HEIC photos, {}.", kMarker, path_text,
                       kAdvice);
  }
  // Installing packages does not mend a broken file, so no marker and no advice.
  return fmt::format("{}: the HEIC file is damaged or cut short (libheif: {}: 0x{:08X} {})", path_text, stage, code,
                     message);
}

Result<DecodedImage> decode(const std::filesystem::path& path) {
  init_library();
  const std::string path_text = path.string();
  Handles h;
  h.ctx.reset(heif_context_alloc());
  if (!h.ctx) return Error(codec_error(path_text, "open", CodecFailure::DecodeFailed, 0, "out of memory"));
  // libheif opens by name: it gets the name of the descriptor checked here.
  auto opened = platform::open_regular_file(path);
  if (!opened) {
    return Error(codec_error(path_text, "open", CodecFailure::DecodeFailed, 0, opened.error().message()));
  }
  // `opened` stays in scope until decode returns, so the descriptor behind this name is still open
  // while libheif reads.
  heif_error e = heif_context_read_from_file(h.ctx.get(), platform::fd_path(*opened).c_str(), nullptr);
  // libheif refuses oversized images while reading the container; that is a
  // size problem, not a missing codec.
  if (e.code == heif_error_Memory_allocation_error && e.subcode == heif_suberror_Security_limit_exceeded) {
    return Error(fmt::format("{}: over the decode limits ({})", path_text, e.message ? e.message : ""));
  }
  if (e.code != heif_error_Ok) return stage_error(path_text, "open", e);
  heif_image_handle* handle = nullptr;
  e = heif_context_get_primary_image_handle(h.ctx.get(), &handle);
  // Ownership is taken before the error is looked at, so the handle is released on either path.
  // The decoded image below is treated the same way.
  h.handle.reset(handle);
  if (e.code != heif_error_Ok || !h.handle) return stage_error(path_text, "frame", e);
  const int width = heif_image_handle_get_width(h.handle.get());
  const int height = heif_image_handle_get_height(h.handle.get());
  if (width < 1 || height < 1 || width > static_cast<int>(kMaxSide) || height > static_cast<int>(kMaxSide)) {
    return Error(fmt::format("{}: {}x{} is outside the decode limits", path_text, width, height));
  }
  // Computed in 64 bits, because the largest sides allowed give 4,800,000,000 bytes, which does
  // not fit in 32.
  const std::uint64_t size = std::uint64_t(width) * 3 * std::uint64_t(height);
  if (size > kMaxBytes) {
    return Error(fmt::format("{}: {}x{} needs {} bytes, over the decode limit", path_text, width, height, size));
  }

  h.options.reset(heif_decoding_options_alloc());
  heif_image* decoded = nullptr;
  e = heif_decode_image(h.handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, h.options.get());
  h.image.reset(decoded);
  if (e.code != heif_error_Ok || !h.image) return stage_error(path_text, "decode", e);
  // The copy relies on the size of the decoded image, not that of the handle, so the limits are
  // checked again for it.
  const int out_w = heif_image_get_width(h.image.get(), heif_channel_interleaved);
  const int out_h = heif_image_get_height(h.image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(h.image.get(), heif_channel_interleaved, &stride);
  if (!plane || out_w < 1 || out_h < 1) {
    return Error(codec_error(path_text, "convert", CodecFailure::DecodeFailed, 0, "no interleaved RGB plane"));
  }
  if (out_w > static_cast<int>(kMaxSide) || out_h > static_cast<int>(kMaxSide)) {
    return Error(fmt::format("{}: {}x{} is outside the decode limits", path_text, out_w, out_h));
  }
  // Rows may be padded: a width of 101 needs 303 bytes, and the stride can be larger. A smaller or
  // negative stride would make the copy read outside the row.
  const std::size_t row = std::size_t(out_w) * 3;
  if (stride < 0 || static_cast<std::size_t>(stride) < row)
    return Error(fmt::format("{}: libheif returned a short buffer", path_text));
  PixelBuffer<std::uint8_t> pixels(row * std::size_t(out_h));
  // Copying row by row drops the padding, as the target rows lie directly one after another.
  for (int y = 0; y < out_h; ++y) std::memcpy(pixels.data() + row * y, plane + std::size_t(stride) * y, row);
  DecodedImage image =
      DecodedImage::rgb8(static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h), std::move(pixels));

  // The container's own rotation is applied by libheif; an orientation that
  // only EXIF records is applied here when the pixels still have the stored
  // (unturned) size.
  const Orientation o = exif_orientation(path);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dims;
  bool rotated = false;
  // Only orientations 5 to 8 swap width and height, so only for them does the size show whether
  // the turn has been made.
  if (o >= 5 && o <= 8) {
    dims = exif_pixel_dimensions(path);
    // With EXIF dimensions of 4000x3000 and orientation 6, a 4000x3000 result is still unturned
    // and is rotated here, while 3000x4000 is left alone. Equal sides tell nothing, so square
    // images stay as libheif gave them.
    if (dims && dims->first != dims->second && dims->first == image.width && dims->second == image.height) {
      image = apply_orientation(std::move(image), o);
      rotated = true;
    }
  }
  // The atomic exchange lets exactly one thread write this line. `dims` is looked up only for
  // orientations 5 to 8, so "none" can also mean that it was not needed.
  if (!g_first_decode_logged.exchange(true)) {
    const std::string shown = dims ? fmt::format("{}x{}", dims->first, dims->second) : std::string("none");
    logging::info(kTarget, "heic (libheif): first decode {} {}x{}, EXIF orientation {}, exif dims {}, {}", path_text,
                  image.width, image.height, o, shown,
                  rotated ? "codec left it at the stored size, rotated here" : "codec's pixels used as is");
  }
  return image;
}

}  // namespace tvl::imaging::wic
