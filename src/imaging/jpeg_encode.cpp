// libjpeg reports fatal errors by longjmp: every object with a destructor
// lives in the frame that calls setjmp and is created before it.
#include "imaging/jpeg_encode.h"

#include <fmt/format.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace tvl::imaging {
namespace {

struct ErrorManager {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Owns the compressor and the buffer jpeg_mem_dest allocates with malloc.
struct Compressor {
  jpeg_compress_struct cinfo;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

// `rgb` is 8-bit RGB.
Result<std::vector<std::uint8_t>> compress(const DecodedImage& rgb, int quality,
                                           const std::optional<std::vector<std::uint8_t>>& icc) {
  const auto& pixels = rgb.u8();

  Compressor c;
  std::memset(&c.cinfo, 0, sizeof c.cinfo);
  ErrorManager err;
  std::memset(&err, 0, sizeof err);
  c.cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error_exit;
  if (setjmp(err.jump)) return Error(fmt::format("encode jpeg: {}", err.message));

  jpeg_create_compress(&c.cinfo);
  c.created = true;
  jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
  c.cinfo.image_width = rgb.width;
  c.cinfo.image_height = rgb.height;
  c.cinfo.input_components = 3;
  c.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  c.cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&c.cinfo, TRUE);
  if (icc && !icc->empty()) {
    jpeg_write_icc_profile(&c.cinfo, icc->data(), static_cast<unsigned int>(icc->size()));
  }
  const std::size_t stride = std::size_t{rgb.width} * 3;
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    auto* row = const_cast<JSAMPLE*>(pixels.data() + stride * c.cinfo.next_scanline);
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  jpeg_finish_compress(&c.cinfo);
  return std::vector<std::uint8_t>(c.buffer, c.buffer + c.size);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality,
                                              const std::optional<std::vector<std::uint8_t>>& icc) {
  if (image.width == 0 || image.height == 0) return Error("encode jpeg: the picture is empty");
  if (icc && icc->size() > kMaxIccBytes) return Error("encode jpeg: the ICC profile is too large");
  if (image.layout == PixelLayout::Rgb8) return compress(image, quality, icc);
  return compress(to_rgb8(image), quality, icc);
}

}  // namespace tvl::imaging
