// PNG and TIFF exports: the same pixels as a JPEG export, encoded without
// loss (8-bit RGB, or RGBA when the picture has alpha).
#include "processing/render/lossless.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>

#include "base/os_error.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "processing/render/render_pixels.h"

namespace tvl::processing::render {
namespace {

// Expects 8-bit RGB or RGBA samples: std::get throws when `samples` holds another type, so the
// caller converts first.
Result<std::vector<std::uint8_t>> encode_png(const imaging::DecodedImage& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = rgb.width;
  image.height = rgb.height;
  image.format = rgb.channels() == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const auto& px = std::get<imaging::PixelBuffer<std::uint8_t>>(rgb.samples);
  std::vector<std::uint8_t> out;
  out.reserve(4 << 20);
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size; the second one writes the PNG. The row
  // stride of 0 tells libpng that rows are packed without padding.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr)) {
    return Error(fmt::format("png: {}", image.message));
  }
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) {
    return Error(fmt::format("png: {}", image.message));
  }
  // libpng sets `size` to the bytes it really wrote, so the vector is cut to the end of the PNG.
  out.resize(size);
  return out;
}

// libtiff writes through a file: the one temporary, read back and never
// put in place (it goes with `temp`).
Result<std::vector<std::uint8_t>> encode_tiff(const imaging::DecodedImage& rgb, const std::filesystem::path& near) {
  auto temp = TRY(platform::AtomicFile::create(near, 0600, platform::Durability::Unsynced));
  // libtiff gets its own duplicate, so its close leaves the descriptor held by `temp` valid. When
  // TIFFFdOpen fails, nothing has taken the duplicate over and it is closed by hand.
  const int own = ::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Error("tiff: " + os_error_text(errno));
  // libtiff closes the descriptor it is given.
  TIFF* tif = TIFFFdOpen(own, temp.path().c_str(), "w");
  if (tif == nullptr) {
    ::close(own);
    return Error("tiff: cannot open the encoder");
  }
  const int channels = rgb.channels();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // libtiff works out the default strip from the bytes in a row, so width, samples per pixel and
  // bits per sample must be set before this.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const auto& px = std::get<imaging::PixelBuffer<std::uint8_t>>(rgb.samples);
  const std::size_t stride = std::size_t{rgb.width} * static_cast<std::size_t>(channels);
  // TIFFWriteScanline takes a non-const buffer and may change it while encoding, so each row goes
  // through a copy. For a 100 pixel wide RGBA picture the stride is 400, and row 3 starts at byte
  // 1200.
  std::vector<std::uint8_t> row(stride);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    std::memcpy(row.data(), px.data() + y * stride, stride);
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
      TIFFClose(tif);
      return Error("tiff: writing a row failed");
    }
  }
  // A full disk shows when the last strips and the directory go out.
  const bool flushed = TIFFFlush(tif) == 1;
  TIFFClose(tif);
  // TIFFClose returns nothing, so the flush result is what reports a failed write. The file is
  // read back only once libtiff has let go of it.
  if (!flushed) return Error("tiff: writing the file failed");
  auto bytes = platform::read_whole_file(temp.path());
  if (!bytes) return Error("tiff: " + bytes.error().text());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

// jpeg_quality and max_file_size_kb in `s` are not read here: there is no quality to lower to meet
// a cap.
Status render_lossless_to_file(const std::filesystem::path& source, const std::filesystem::path& target,
                               const std::optional<adjust::CropRecord>& crop,
                               const std::optional<adjust::AdjustRecord>& adjustments, const ExportSettings& s,
                               LosslessFormat format) {
  Rendered r = TRY(render_pixels(source, s.max_long_edge, s.dont_enlarge, s.exiftool, s.exiftool_sessions.get(),
                                 s.sharpen, s.watermark, crop, adjustments, KeepOrientation::No));
  // Both encoders take only 8-bit samples, so deeper pixels are reduced here.
  const auto pixels = imaging::has_alpha(r.image.layout) ? imaging::to_rgba8(r.image) : imaging::to_rgb8(r.image);
  const char* ext = format == LosslessFormat::Png ? "png" : "tif";
  auto encoded = format == LosslessFormat::Png ? encode_png(pixels) : encode_tiff(pixels, target);
  if (!encoded) return std::move(encoded).error().context(fmt::format("encoding {} as {}", source.string(), ext));
  auto bytes = *encoded;
  // The copy is given the size of the encoded pixels, after crop and resize, not the source's.
  if (s.embed_metadata == EmbedMetadata::Yes) {
    bytes =
        TRY(copy_metadata_into(s.exiftool, s.exiftool_sessions.get(), r.meta, bytes, pixels.width, pixels.height, ext));
  }
  return write_export(source, target, bytes);
}

}  // namespace tvl::processing::render
