// PNG through libpng. libpng reports errors by longjmp: objects with
// destructors are created before setjmp in this frame.
#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

// Ancillary chunks (profiles, compressed text) are never needed here; a
// small ceiling stops decompression bombs in them.
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;

// No single allocation of libpng's own may exceed this: its row buffers are
// far smaller, and a damaged chunk length must not reserve gigabytes before
// the read finds the file too short.
constexpr png_alloc_size_t kMaxLibraryAlloc = 64u << 20;

// Deflate expands at most 1032 bytes from one; with room for the headers.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kHeaderSlack = 4096;

struct PngReader {
  ByteView data;
  std::size_t pos = 0;
  char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp msg) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->data.size() - reader->pos) png_error(png, "the file ends before the picture does");
  if (length > 0) std::memcpy(out, reader->data.data() + reader->pos, length);
  reader->pos += length;
}

png_voidp bounded_malloc(png_structp, png_alloc_size_t size) {
  return size > kMaxLibraryAlloc ? nullptr : std::malloc(size);
}

void bounded_free(png_structp, png_voidp p) { std::free(p); }

struct PngDestroy {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngDestroy() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

}  // namespace

Result<DecodedImage> decode_png(ByteView data, const DecodeLimits& limits) {
  PngReader reader;
  reader.data = data;
  PngDestroy d;
  DecodedImage image;
  std::vector<png_bytep> rows;

  d.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reader, on_png_error, on_png_warning, nullptr,
                                   bounded_malloc, bounded_free);
  if (!d.png) return Error("png: out of memory");
  d.info = png_create_info_struct(d.png);
  if (!d.info) return Error("png: out of memory");
  if (setjmp(png_jmpbuf(d.png))) return Error(fmt::format("png: {}", reader.message));

  png_set_read_fn(d.png, &reader, on_png_read);
  png_set_user_limits(d.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(d.png, kMaxChunkBytes);
  png_read_info(d.png, d.info);

  const png_uint_32 width = png_get_image_width(d.png, d.info);
  const png_uint_32 height = png_get_image_height(d.png, d.info);
  const int depth = png_get_bit_depth(d.png, d.info);
  const int colour = png_get_color_type(d.png, d.info);
  const bool trns = png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;

  // The output size is known from the header alone; check it before libpng
  // allocates its row buffers.
  int expected = (colour & PNG_COLOR_MASK_COLOR) || colour == PNG_COLOR_TYPE_PALETTE ? 3 : 1;
  if ((colour & PNG_COLOR_MASK_ALPHA) || trns) ++expected;
  TRY(check_decode_limits(width, height, expected, depth == 16 ? 2 : 1, limits));
  // A file too small to inflate to the declared rows cannot hold the picture.
  const std::uint64_t filtered = (std::uint64_t{png_get_rowbytes(d.png, d.info)} + 1) * height;
  if (filtered > std::uint64_t{data.size()} * kMaxDeflateRatio + kHeaderSlack) {
    return Error(fmt::format("png: the file is too small to hold a {}x{} picture", width, height));
  }

  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
  if (trns) png_set_tRNS_to_alpha(d.png);
  if (depth == 16) png_set_swap(d.png);
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);

  const int channels = png_get_channels(d.png, d.info);
  const int out_depth = png_get_bit_depth(d.png, d.info);
  TRY(check_decode_limits(width, height, channels, out_depth == 16 ? 2 : 1, limits));
  PixelLayout layout;
  switch (channels) {
    case 1:
      layout = out_depth == 16 ? PixelLayout::L16 : PixelLayout::L8;
      break;
    case 2:
      layout = out_depth == 16 ? PixelLayout::La16 : PixelLayout::La8;
      break;
    case 3:
      layout = out_depth == 16 ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
      break;
    case 4:
      layout = out_depth == 16 ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      break;
    default:
      return Error("png: unexpected channel count");
  }
  // libpng fails on missing rows, so every row is written or nothing is answered.
  image = DecodedImage::uninitialized(width, height, layout);
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels) * (out_depth == 16 ? 2 : 1);
  if (png_get_rowbytes(d.png, d.info) != stride) return Error("png: unexpected row size");
  auto* base = out_depth == 16 ? reinterpret_cast<png_bytep>(image.u16().data()) : image.u8().data();
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = base + stride * y;
  png_read_image(d.png, rows.data());
  return image;
}

}  // namespace tvl::imaging::codec
