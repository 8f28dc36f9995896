// JPEG through libjpeg(-turbo), with DCT-domain scaling for reduced-size
// decodes. libjpeg reports fatal errors by longjmp: every object with a
// destructor lives in the frame that calls setjmp and is created before it.
#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "base/logging.h"
#include "imaging/codec_internal.h"
#include "imaging/decode.h"
#include "imaging/jpeg_bands.h"
#include "imaging/jpeg_eighth.h"
#include "imaging/jpeg_errors.h"
#include "imaging/pixel_ops.h"

namespace tvl::imaging::codec {

namespace {

// A progressive file with this many scans is hostile: each scan costs a
// pass over the whole coefficient buffer.
constexpr int kMaxScans = 1000;

struct Progress {
  jpeg_progress_mgr mgr;
  j_decompress_ptr cinfo;
};

void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// Huffman coding spends at least one bit on every 8x8 block of the first
// component, so a file smaller than that cannot hold the picture its header
// declares; refusing it early saves allocating for a picture that is not
// there. Arithmetic coding has no such floor.
Status check_plausible_size(const jpeg_decompress_struct& cinfo, std::size_t file_bytes) {
  if (cinfo.arith_code || cinfo.num_components < 1) return {};
  const std::uint64_t blocks = std::uint64_t{cinfo.comp_info[0].width_in_blocks} * cinfo.comp_info[0].height_in_blocks;
  if (std::uint64_t{file_bytes} * 8 >= blocks) return {};
  return Error(
      fmt::format("jpeg: the file is too small to hold a {}x{} picture", cinfo.image_width, cinfo.image_height));
}

// The rows and columns of `region` (clamped to the picture) from a
// decompressor started on it, into `image`: columns through
// jpeg_crop_scanline, which widens them to whole blocks, rows above skipped,
// and the decode stopped after the last row. `row` is the caller's, as is
// `image`: libjpeg's errors jump past this frame.
Status read_region(jpeg_decompress_struct& cinfo, const ErrorManager& err, PixelRect region, int channels,
                   std::vector<std::uint8_t>& row, DecodedImage& image) {
  region.right = std::min<std::uint32_t>(region.right, cinfo.output_width);
  region.bottom = std::min<std::uint32_t>(region.bottom, cinfo.output_height);
  if (region.left >= region.right || region.top >= region.bottom) return Error("jpeg: the region is empty");
  JDIMENSION x = region.left;
  JDIMENSION width = region.right - region.left;
  jpeg_crop_scanline(&cinfo, &x, &width);
  const std::uint32_t out_w = region.right - region.left;
  image = DecodedImage::uninitialized(out_w, region.bottom - region.top,
                                      channels == 1 ? PixelLayout::L8 : PixelLayout::Rgb8);
  row.resize(std::size_t{width} * static_cast<std::size_t>(channels));
  if (region.top > 0 && jpeg_skip_scanlines(&cinfo, region.top) != region.top) {
    return Error("jpeg: the file ends before the picture does");
  }
  const std::size_t stride = std::size_t{out_w} * static_cast<std::size_t>(channels);
  const std::size_t skip = std::size_t{region.left - x} * static_cast<std::size_t>(channels);
  while (cinfo.output_scanline < region.bottom) {
    const std::uint32_t y = cinfo.output_scanline - region.top;
    JSAMPROW ptr = row.data();
    if (jpeg_read_scanlines(&cinfo, &ptr, 1) != 1 || err.truncated) {
      return Error("jpeg: the file ends before the picture does");
    }
    std::memcpy(image.u8().data() + stride * y, row.data() + skip, stride);
  }
  jpeg_abort_decompress(&cinfo);
  return {};
}

}  // namespace

unsigned jpeg_scale_numerator(unsigned width, unsigned height, std::uint32_t min_long_edge, JpegScales scales) {
  if (min_long_edge == 0) return 8;
  const unsigned long_side = width > height ? width : height;
  for (unsigned num = 1; num < 8; num = scales == JpegScales::Fast ? num * 2 : num + 1) {
    // libjpeg rounds scaled sizes up.
    const unsigned long scaled = (static_cast<unsigned long>(long_side) * num + 7) / 8;
    if (scaled >= min_long_edge) return num;
  }
  return 8;
}

Result<DecodedImage> decode_jpeg(ByteView data, const DecodeOptions& options) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  std::memset(&err, 0, sizeof err);
  Progress progress;
  std::memset(&progress, 0, sizeof progress);
  DecodedImage image;
  std::vector<std::uint8_t> ink_row;
  std::vector<std::uint8_t> region_row;
  Destroy destroy{&cinfo};

  use_error_manager(cinfo, err);
  if (setjmp(err.jump)) return Error(fmt::format("jpeg: {}", err.message));

  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(options.limits.max_alloc);
  progress.mgr.progress_monitor = on_progress;
  cinfo.progress = &progress.mgr;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);

  TRY(check_decode_limits(cinfo.image_width, cinfo.image_height, cinfo.num_components > 1 ? 3 : 1, 1, options.limits));
  TRY(check_plausible_size(cinfo, data.size()));

  const bool ink = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (ink) {
    cinfo.out_color_space = JCS_CMYK;
  } else if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  cinfo.scale_num =
      jpeg_scale_numerator(cinfo.image_width, cinfo.image_height, options.jpeg_min_long_edge, options.jpeg_scales);
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&cinfo);
  const int out_channels = ink ? 3 : cinfo.output_components;
  TRY(check_decode_limits(cinfo.output_width, cinfo.output_height, out_channels, 1, options.limits));
  // The picture and libjpeg's own buffers (a progressive file's coefficients)
  // share the one decode ceiling.
  const std::uint64_t out_bytes =
      std::uint64_t{cinfo.output_width} * cinfo.output_height * static_cast<std::uint64_t>(out_channels);
  const std::uint64_t beside = options.limits.max_alloc - out_bytes;
  cinfo.mem->max_memory_to_use = static_cast<long>(beside);
  // A CMYK picture is decoded whole, and the region cut from it below.
  if (options.jpeg_region && !ink) {
    jpeg_start_decompress(&cinfo);
    TRY(read_region(cinfo, err, *options.jpeg_region, out_channels, region_row, image));
    return image;
  }
  if (options.jpeg_threads > 1 && cinfo.scale_num == 1 && !ink) {
    if (auto eighth = decode_jpeg_eighth(cinfo, data, options.jpeg_threads, beside)) return std::move(*eighth);
  }
  if (options.jpeg_band_threads > 1 && !ink) {
    if (auto banded = decode_jpeg_bands(cinfo, data, options.jpeg_band_threads, beside)) return std::move(*banded);
  }
  jpeg_start_decompress(&cinfo);

  // Every row is written or the decode fails, so the buffer needs no zeros.
  image = DecodedImage::uninitialized(cinfo.output_width, cinfo.output_height,
                                      out_channels == 1 ? PixelLayout::L8 : PixelLayout::Rgb8);
  const std::size_t stride = std::size_t{cinfo.output_width} * static_cast<std::size_t>(out_channels);
  if (ink) ink_row.resize(std::size_t{cinfo.output_width} * 4);
  // Adobe writers store inverted ink (255 = no ink).
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* dst = image.u8().data() + stride * cinfo.output_scanline;
    JSAMPROW row = ink ? ink_row.data() : dst;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (err.truncated) return Error("jpeg: the file ends before the picture does");
    if (ink) {
      for (std::size_t x = 0; x < cinfo.output_width; ++x) {
        const std::uint8_t* s = ink_row.data() + x * 4;
        unsigned c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        dst[x * 3] = static_cast<std::uint8_t>(c * k / 255);
        dst[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
        dst[x * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
      }
    }
  }
  if (err.truncated || cinfo.output_scanline < cinfo.output_height) {
    return Error("jpeg: the file ends before the picture does");
  }
  jpeg_finish_decompress(&cinfo);
  if (err.mgr.num_warnings > 0)
    logging::warn(kTarget, "jpeg: decoded with {} warning(s), the first: {}", err.mgr.num_warnings, err.first_warning);
  if (options.jpeg_region) return crop(image, *options.jpeg_region);
  return image;
}

}  // namespace tvl::imaging::codec
