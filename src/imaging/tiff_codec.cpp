// TIFF through libtiff, read from memory: the first image, turned into
// 8-bit samples by libtiff's RGBA reader, in stored row order (the
// Orientation tag is the caller's to apply, as for every other format).
#include <fmt/format.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

struct Memory {
  ByteView data;
  toff_t pos = 0;
  std::string error;
};

tsize_t on_tiff_read(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<Memory*>(h);
  if (size <= 0 || m->pos >= m->data.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->data.size() - m->pos);
  std::memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<tsize_t>(n);
}

tsize_t on_write(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = m->pos;
  if (whence == SEEK_END) base = m->data.size();
  toff_t target = 0;
  if (__builtin_add_overflow(base, off, &target)) return static_cast<toff_t>(-1);
  m->pos = target;
  return target;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
int on_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void on_unmap(thandle_t, tdata_t, toff_t) {}

int on_tiff_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<Memory*>(user);
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    m->error = module && *module ? fmt::format("{}: {}", module, text) : std::string(text);
  }
  return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Members end in reverse order: the RGBA reader before the file it reads.
struct Handles {
  TIFFOpenOptions* options = nullptr;
  TIFF* tiff = nullptr;
  std::unique_ptr<TIFFRGBAImage> rgba_storage;
  TIFFRGBAImage* rgba = nullptr;  // set once TIFFRGBAImageBegin succeeded
  ~Handles() {
    if (rgba) TIFFRGBAImageEnd(rgba);
    if (tiff) TIFFClose(tiff);
    if (options) TIFFOpenOptionsFree(options);
  }
};

// How far each compression can expand its bytes at most; 0 where no useful
// bound exists (fax codings of blank pages shrink almost without limit).
std::uint64_t max_expansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    case COMPRESSION_LZW:
      return 4096;
    case COMPRESSION_JPEG:
      return 64 * 8 * 4;  // one bit per 8x8 block of up to four samples
    default:
      return 0;
  }
}

// A file whose strips or tiles are missing, or too small for the picture its
// header declares, is refused before any pixel buffer exists.
Status check_picture_data(TIFF* tiff, ByteView data, std::uint32_t width, std::uint32_t height) {
  const bool tiled = TIFFIsTiled(tiff) != 0;
  std::uint64_t* counts = nullptr;
  if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || counts == nullptr) {
    return Error("tiff: the file holds no picture data");
  }
  const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < pieces; ++i) stored += std::min<std::uint64_t>(counts[i], data.size());
  if (pieces == 0 || stored == 0) return Error("tiff: the file holds no picture data");
  stored = std::min<std::uint64_t>(stored, data.size());

  std::uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const std::uint64_t ratio = max_expansion(compression);
  const std::uint64_t raw = (std::uint64_t{width} * bits * samples + 7) / 8 * height;
  if (ratio != 0 && raw / ratio > stored) {
    return Error(fmt::format("tiff: the file is too small to hold a {}x{} picture", width, height));
  }
  return {};
}

Error tiff_error(const Memory& m, std::string_view fallback) {
  return Error(fmt::format("tiff: {}", m.error.empty() ? std::string(fallback) : m.error));
}

}  // namespace

Result<DecodedImage> decode_tiff(ByteView data, const DecodeLimits& limits) {
  Memory memory{data, 0, {}};
  Handles h;
  h.options = TIFFOpenOptionsAlloc();
  if (!h.options) return Error("tiff: out of memory");
  const std::uint64_t single = std::min<std::uint64_t>(limits.max_alloc, std::uint64_t{1} << 62);
  TIFFOpenOptionsSetMaxSingleMemAlloc(h.options, static_cast<tmsize_t>(single));
  TIFFOpenOptionsSetErrorHandlerExtR(h.options, on_tiff_error, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(h.options, on_tiff_warning, &memory);
  h.tiff = TIFFClientOpenExt("memory", "rm", &memory, on_tiff_read, on_write, on_seek, on_close, on_size, on_map,
                             on_unmap, h.options);
  if (!h.tiff) return tiff_error(memory, "not a readable TIFF file");

  std::uint32_t width = 0, height = 0;
  TIFFGetField(h.tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(h.tiff, TIFFTAG_IMAGELENGTH, &height);
  TRY(check_decode_limits(width, height, 4, 1, limits));
  TRY(check_picture_data(h.tiff, data, width, height));

  char message[1024] = {};
  if (!TIFFRGBAImageOK(h.tiff, message)) return Error(fmt::format("tiff: {}", message));
  h.rgba_storage = std::make_unique<TIFFRGBAImage>();
  TIFFRGBAImage* rgba = h.rgba_storage.get();
  std::memset(rgba, 0, sizeof(TIFFRGBAImage));
  if (!TIFFRGBAImageBegin(rgba, h.tiff, 1, message)) return Error(fmt::format("tiff: {}", message));
  h.rgba = rgba;
  // Asking for the file's own orientation makes libtiff keep the stored
  // row order instead of flipping the picture.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(h.tiff, TIFFTAG_ORIENTATION, &orientation);
  rgba->req_orientation = orientation;

  // One buffer serves libtiff's packed pixels and then, converted in place,
  // the result, so a decode never holds the picture twice.
  const std::size_t pixels = std::size_t{width} * height;
  PixelBuffer<std::uint8_t> buffer(pixels * 4, 0);
  auto* raster = reinterpret_cast<std::uint32_t*>(buffer.data());
  if (!TIFFRGBAImageGet(rgba, raster, width, height)) {
    return tiff_error(memory, "the picture data does not decode");
  }
  const bool alpha = rgba->alpha != 0;
  const bool associated = rgba->alpha == EXTRASAMPLE_ASSOCALPHA;
  const bool grey = rgba->samplesperpixel == 1 &&
                    (rgba->photometric == PHOTOMETRIC_MINISBLACK || rgba->photometric == PHOTOMETRIC_MINISWHITE);
  TIFFRGBAImageEnd(rgba);
  h.rgba = nullptr;

  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : (grey ? PixelLayout::L8 : PixelLayout::Rgb8);
  const int channels = channel_count(layout);
  std::uint8_t* out = buffer.data();
  // Pixel i is read before bytes up to i * channels + channels - 1 <= i * 4 + 3
  // are written, so no pixel is overwritten before it is read.
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t px = raster[i];
    std::uint8_t* o = out + i * static_cast<std::size_t>(channels);
    o[0] = static_cast<std::uint8_t>(TIFFGetR(px));
    if (channels >= 3) {
      o[1] = static_cast<std::uint8_t>(TIFFGetG(px));
      o[2] = static_cast<std::uint8_t>(TIFFGetB(px));
    }
    if (channels == 4) {
      // libtiff hands back associated alpha premultiplied; undo it so the
      // result is straight like every other decoder's.
      const std::uint32_t a = TIFFGetA(px);
      o[3] = static_cast<std::uint8_t>(a);
      if (associated && a > 0 && a < 255) {
        for (int c = 0; c < 3; ++c)
          o[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (o[c] * 255u + a / 2) / a));
      }
    }
  }
  buffer.resize(pixels * static_cast<std::size_t>(channels));
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.samples = std::move(buffer);
  return image;
}

}  // namespace tvl::imaging::codec
