// libjpeg's raw-data interface: planes in and out at their own sampling,
// an iMCU row (16 luma rows, 8 chroma rows) at a time, each row as wide as
// its component's blocks. libjpeg reports fatal errors by longjmp: every
// object with a destructor lives in the frame that calls setjmp and is
// created before it.
#include "imaging/jpeg_planes.h"

#include <emmintrin.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/jpeg_compress.h"
#include "imaging/jpeg_encode.h"
#include "imaging/jpeg_errors.h"
#include "imaging/preview_files.h"
#include "imaging/resize.h"

namespace tvl::imaging {

namespace {

constexpr int kLumaRows = 16;  // of an iMCU row at 4:2:0
constexpr int kChromaRows = 8;

std::uint32_t half_up(std::uint32_t v) { return (v + 1) / 2; }

bool is_420(const jpeg_component_info* c) {
  return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
         c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

constexpr int kRowsOf[3] = {kLumaRows, kChromaRows, kChromaRows};

// One iMCU row of the three components as libjpeg's raw-data calls take
// it: each component's rows as wide as its blocks, in one buffer. Laid out
// once libjpeg has worked out its components; created before the setjmp
// of the frame it lives in, as an error jumps out of the rows' loop.
struct Strip {
  std::vector<std::uint8_t> bytes;
  std::uint8_t* starts[3] = {};
  std::size_t strides[3] = {};
  JSAMPROW rows[3][kLumaRows] = {};
  JSAMPARRAY components[3] = {rows[0], rows[1], rows[2]};

  Strip() = default;
  Strip(const Strip&) = delete;
  Strip& operator=(const Strip&) = delete;

  void lay_out(const jpeg_component_info* comp) {
    for (int c = 0; c < 3; ++c) strides[c] = std::size_t{comp[c].width_in_blocks} * DCTSIZE;
    bytes.resize(strides[0] * kLumaRows + (strides[1] + strides[2]) * kChromaRows);
    starts[0] = bytes.data();
    starts[1] = starts[0] + strides[0] * kLumaRows;
    starts[2] = starts[1] + strides[1] * kChromaRows;
    for (int c = 0; c < 3; ++c) point(c);
  }

  // Points component c's rows back into the buffer.
  void point(int c) {
    for (int r = 0; r < kRowsOf[c]; ++r) rows[c][r] = starts[c] + static_cast<std::size_t>(r) * strides[c];
  }
};

// Reads the header and starts the raw decode of a file decode_ycc_planes
// takes; false for any other. Runs under the caller's setjmp.
bool start_planes(jpeg_decompress_struct& cinfo, ByteView data, std::uint32_t max_long_edge,
                  const DecodeLimits& limits) {
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_alloc);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  // Progressive and arithmetic-coded files are left to the usual decode,
  // which guards their costs.
  if (cinfo.num_components != 3 || cinfo.jpeg_color_space != JCS_YCbCr || !is_420(cinfo.comp_info) ||
      cinfo.progressive_mode || cinfo.arith_code) {
    return false;
  }
  const std::uint32_t width = cinfo.image_width;
  const std::uint32_t height = cinfo.image_height;
  if (std::max(width, height) > max_long_edge || !check_decode_limits(width, height, 2, 1, limits).ok()) {
    return false;
  }
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  return true;
}

// Finishes a raw decode; false where libjpeg read past damage, which is for
// the usual decode to report. Runs under the caller's setjmp.
bool finish_planes(jpeg_decompress_struct& cinfo, const codec::ErrorManager& err) {
  if (err.truncated || err.mgr.num_warnings != 0) return false;
  jpeg_finish_decompress(&cinfo);
  return err.mgr.num_warnings == 0;
}

std::optional<YccPlanes> planes_of(ByteView data, std::uint32_t max_long_edge, const DecodeLimits& limits) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  codec::ErrorManager err;
  std::memset(&err, 0, sizeof err);
  YccPlanes planes;
  Strip strip;
  codec::Destroy destroy{&cinfo};

  codec::use_error_manager(cinfo, err);
  if (setjmp(err.jump)) return std::nullopt;
  if (!start_planes(cinfo, data, max_long_edge, limits)) return std::nullopt;
  const std::uint32_t width = cinfo.image_width;
  const std::uint32_t height = cinfo.image_height;
  strip.lay_out(cinfo.comp_info);

  // Every row is written below or the decode gives up.
  planes.y = DecodedImage::uninitialized(width, height, PixelLayout::L8);
  planes.cb = DecodedImage::uninitialized(half_up(width), half_up(height), PixelLayout::L8);
  planes.cr = DecodedImage::uninitialized(half_up(width), half_up(height), PixelLayout::L8);
  DecodedImage* plane_of[3] = {&planes.y, &planes.cb, &planes.cr};
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::uint32_t top = cinfo.output_scanline;
    // A plane as wide as its blocks takes its rows in place; libjpeg writes
    // whole blocks, so a narrower one gets them through the strip. Rows
    // past the plane's end always go to the strip.
    for (int c = 0; c < 3; ++c) {
      DecodedImage& plane = *plane_of[c];
      const std::uint32_t first = c == 0 ? top : top / 2;
      strip.point(c);
      for (int r = 0; r < kRowsOf[c]; ++r) {
        const std::uint32_t row = first + static_cast<std::uint32_t>(r);
        if (plane.width == strip.strides[c] && row < plane.height)
          strip.rows[c][r] = plane.u8().data() + std::size_t{row} * plane.width;
      }
    }
    if (jpeg_read_raw_data(&cinfo, strip.components, kLumaRows) != kLumaRows) return std::nullopt;
    for (int c = 0; c < 3; ++c) {
      DecodedImage& plane = *plane_of[c];
      const std::uint32_t first = c == 0 ? top : top / 2;
      for (int r = 0; r < kRowsOf[c] && first + r < plane.height; ++r) {
        std::uint8_t* dst = plane.u8().data() + std::size_t{first + r} * plane.width;
        if (strip.rows[c][r] != dst) std::memcpy(dst, strip.rows[c][r], plane.width);
      }
    }
  }
  if (!finish_planes(cinfo, err)) return std::nullopt;
  return planes;
}

// Row r of a plane, the last row standing in below the plane's end.
const std::uint8_t* clamped_row(const DecodedImage& plane, std::uint32_t r) {
  return plane.u8().data() + std::size_t{std::min(r, plane.height - 1)} * plane.width;
}

// `rows` rows of a plane from row `top` into a strip as wide as the
// component's blocks, the last column and row repeated into the padding
// as libjpeg pads the edge of a picture.
void fill_strip(const DecodedImage& plane, std::uint32_t top, int rows, std::size_t stride, std::uint8_t* strip) {
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* dst = strip + static_cast<std::size_t>(r) * stride;
    const std::uint8_t* src = clamped_row(plane, top + static_cast<std::uint32_t>(r));
    std::memcpy(dst, src, plane.width);
    std::memset(dst + plane.width, src[plane.width - 1], stride - plane.width);
  }
}

// One row of a plane at half size from two rows `w` samples long: each
// sample the rounded mean of a 2x2 block, the last column standing in for
// itself past an odd edge.
void halve_row(const std::uint8_t* r0, const std::uint8_t* r1, std::uint32_t w, std::uint8_t* out) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i two = _mm_set1_epi16(2);
  std::uint32_t x = 0;
  // Sixteen samples of each row give eight: the pairs summed as 16-bit
  // lanes, the rows added, then rounded and narrowed.
  for (; 2 * x + 16 <= w; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
    const __m128i sa = _mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8));
    const __m128i sb = _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8));
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sa, sb), two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(mean, mean));
  }
  for (; x < half_up(w); ++x) {
    const std::uint32_t x1 = std::min(2 * x + 1, w - 1);
    out[x] = static_cast<std::uint8_t>((r0[2 * x] + r0[x1] + r1[2 * x] + r1[x1] + 2) / 4);
  }
}

// A plane at half its size, rounded up; the last row stands in for itself
// past an odd edge.
DecodedImage halved(const DecodedImage& plane) {
  DecodedImage out = DecodedImage::uninitialized(half_up(plane.width), half_up(plane.height), PixelLayout::L8);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    halve_row(clamped_row(plane, 2 * y), clamped_row(plane, 2 * y + 1), plane.width,
              out.u8().data() + std::size_t{y} * out.width);
  }
  return out;
}

// Whether a thumbnail of at most `limit` is made from the halved picture:
// when the picture does not fit and its half still covers the limit.
bool halves_for(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  return std::max(width, height) > limit && std::max(half_up(width), half_up(height)) >= limit;
}

// The planes scaled to fit `limit` as a width x height picture fits it;
// `step` is how many of the picture's luma samples one sample of `from`
// spans. A colour sample spans two luma samples on either side of the
// scaling, so it is spaced as the luma is, not as the rounded plane sizes
// say; and a halved odd side holds half a sample more than the picture,
// so the spacing comes from the picture's own size.
YccPlanes scaled(const YccPlanes& from, std::uint32_t width, std::uint32_t height, float step, std::uint32_t limit) {
  const auto [w, h] = fit_size(width, height, limit);
  const ResizeFilter filter = fit_filter(limit);
  const float x_spacing = static_cast<float>(width) / static_cast<float>(w) / step;
  const float y_spacing = static_cast<float>(height) / static_cast<float>(h) / step;
  YccPlanes out;
  out.y = resample_u8_spaced(from.y, w, h, filter, x_spacing, y_spacing);
  out.cb = resample_u8_spaced(from.cb, half_up(w), half_up(h), filter, x_spacing, y_spacing);
  out.cr = resample_u8_spaced(from.cr, half_up(w), half_up(h), filter, x_spacing, y_spacing);
  return out;
}

// Frees the encoder; safe before it exists.
struct DestroyEncoder {
  jpeg_compress_struct* cinfo;
  ~DestroyEncoder() { jpeg_destroy_compress(cinfo); }
};

// Repeats a strip row's last sample into the padding past `width`, and the
// last row of the plane into the rows past its end, as libjpeg pads the
// edge of a picture and encode_ycc_planes feeds it.
void pad_strip(JSAMPROW* rows, int count, std::uint32_t first, std::uint32_t width, std::uint32_t height,
               std::size_t stride) {
  for (int r = 0; r < count; ++r) {
    if (first + static_cast<std::uint32_t>(r) < height) {
      if (width < stride) std::memset(rows[r] + width, rows[r][width - 1], stride - width);
    } else {
      std::memcpy(rows[r], rows[r - 1], stride);
    }
  }
}

// The decode and the encode of transcode_ycc_planes, one iMCU row at a
// time through one strip: the rows the decoder writes are padded and
// handed to the encoder, then kept whole or halved for the thumbnail.
std::optional<Result<Transcoded>> transcode_of(ByteView data, std::uint32_t max_long_edge, int quality,
                                               std::span<const std::uint8_t> icc, std::uint32_t thumb_limit,
                                               const DecodeLimits& limits) {
  jpeg_decompress_struct dinfo;
  std::memset(&dinfo, 0, sizeof dinfo);
  codec::ErrorManager derr;
  std::memset(&derr, 0, sizeof derr);
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  codec::ErrorManager cerr;
  std::memset(&cerr, 0, sizeof cerr);
  Transcoded out;
  codec::VectorDestination dest{};
  dest.out = &out.jpeg;
  Strip strip;
  codec::EncoderRun run;
  codec::Destroy destroy{&dinfo};
  DestroyEncoder destroy_encoder{&cinfo};

  codec::use_error_manager(dinfo, derr);
  cinfo.err = jpeg_std_error(&cerr.mgr);
  cerr.mgr.error_exit = codec::on_error_exit;
  if (setjmp(derr.jump)) return std::nullopt;
  if (setjmp(cerr.jump)) return Result<Transcoded>(Error(fmt::format("encode jpeg: {}", cerr.message)));
  if (!start_planes(dinfo, data, max_long_edge, limits)) return std::nullopt;
  const std::uint32_t width = dinfo.image_width;
  const std::uint32_t height = dinfo.image_height;

  run.width = width;
  run.height = height;
  run.in_color_space = JCS_YCbCr;
  run.quality = std::clamp(quality, 1, 100);
  run.configure = [](jpeg_compress_struct& c) { c.raw_data_in = TRUE; };
  codec::start_encoder(cinfo, run, dest);
  for (int c = 0; c < 3; ++c) {
    if (cinfo.comp_info[c].width_in_blocks != dinfo.comp_info[c].width_in_blocks) return std::nullopt;
  }

  strip.lay_out(dinfo.comp_info);
  const std::uint32_t widths[3] = {width, half_up(width), half_up(width)};
  const std::uint32_t heights[3] = {height, half_up(height), half_up(height)};

  const bool keep_half = thumb_limit != 0 && halves_for(width, height, thumb_limit);
  const bool keep_whole = thumb_limit != 0 && !keep_half;
  DecodedImage* kept[3] = {};
  if (keep_whole) {
    out.whole = YccPlanes{DecodedImage::uninitialized(widths[0], heights[0], PixelLayout::L8),
                          DecodedImage::uninitialized(widths[1], heights[1], PixelLayout::L8),
                          DecodedImage::uninitialized(widths[2], heights[2], PixelLayout::L8)};
    kept[0] = &out.whole->y;
    kept[1] = &out.whole->cb;
    kept[2] = &out.whole->cr;
  } else if (keep_half) {
    out.half = HalvedPlanes{{DecodedImage::uninitialized(half_up(widths[0]), half_up(heights[0]), PixelLayout::L8),
                             DecodedImage::uninitialized(half_up(widths[1]), half_up(heights[1]), PixelLayout::L8),
                             DecodedImage::uninitialized(half_up(widths[2]), half_up(heights[2]), PixelLayout::L8)},
                            width,
                            height};
    kept[0] = &out.half->planes.y;
    kept[1] = &out.half->planes.cb;
    kept[2] = &out.half->planes.cr;
  }

  while (dinfo.output_scanline < dinfo.output_height) {
    const std::uint32_t top = dinfo.output_scanline;
    if (jpeg_read_raw_data(&dinfo, strip.components, kLumaRows) != kLumaRows || derr.mgr.num_warnings != 0) {
      return std::nullopt;
    }
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t first = c == 0 ? top : top / 2;
      pad_strip(strip.rows[c], kRowsOf[c], first, widths[c], heights[c], strip.strides[c]);
    }
    jpeg_write_raw_data(&cinfo, strip.components, kLumaRows);
    for (int c = 0; c < 3 && (keep_whole || keep_half); ++c) {
      DecodedImage& plane = *kept[c];
      const std::uint32_t first = c == 0 ? top : top / 2;
      if (keep_whole) {
        for (int r = 0; r < kRowsOf[c] && first + r < plane.height; ++r) {
          std::memcpy(plane.u8().data() + std::size_t{first + r} * plane.width, strip.rows[c][r], plane.width);
        }
      } else {
        for (int r = 0; r < kRowsOf[c] / 2 && first / 2 + r < plane.height; ++r) {
          halve_row(strip.rows[c][2 * r], strip.rows[c][2 * r + 1], widths[c],
                    plane.u8().data() + std::size_t{first / 2 + r} * plane.width);
        }
      }
    }
  }
  if (!finish_planes(dinfo, derr)) return std::nullopt;
  jpeg_finish_compress(&cinfo);
  insert_icc_segments(out.jpeg, icc);
  out.width = width;
  out.height = height;
  return Result<Transcoded>(std::move(out));
}

}  // namespace

namespace {

// Enough of a file's head to hold the frame header behind the EXIF block of
// most camera files.
constexpr std::size_t kHeadBytes = 64 * 1024;

// The bytes of a JPEG the planes path may take. Most camera files are larger
// than any preview: one whose frame header, found in its head, is over the
// limit is refused without reading it whole.
std::optional<PixelBuffer<std::uint8_t>> planes_source(const std::filesystem::path& path, std::uint32_t max_long_edge,
                                                       const DecodeLimits& limits) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kHeadBytes) {
    const auto frame = jpeg_frame_size(read_file_head(path, kHeadBytes));
    if (frame && std::max(frame->first, frame->second) > max_long_edge) return std::nullopt;
  }
  auto data = read_whole_file(path, file_ceiling(limits));
  if (!data || sniff_format(*data) != ImageFormat::Jpeg) return std::nullopt;
  return std::move(data).value();
}

}  // namespace

std::optional<YccPlanes> decode_ycc_planes(const std::filesystem::path& path, std::uint32_t max_long_edge,
                                           const DecodeLimits& limits) {
  const auto data = planes_source(path, max_long_edge, limits);
  if (!data) return std::nullopt;
  return planes_of(*data, max_long_edge, limits);
}

std::optional<Result<Transcoded>> transcode_ycc_planes(const std::filesystem::path& path, std::uint32_t max_long_edge,
                                                       int quality, std::span<const std::uint8_t> icc_profile,
                                                       std::uint32_t thumb_limit, const DecodeLimits& limits) {
  const auto data = planes_source(path, max_long_edge, limits);
  if (!data) return std::nullopt;
  return transcode_of(*data, max_long_edge, quality, icc_profile, thumb_limit, limits);
}

std::optional<YccPlanes> orient_planes(YccPlanes planes, Orientation orientation) {
  if (orientation < 2 || orientation > 8) return planes;
  if (planes.y.width % 2 != 0 || planes.y.height % 2 != 0) return std::nullopt;
  for (DecodedImage* plane : {&planes.y, &planes.cb, &planes.cr}) {
    *plane = apply_orientation(std::move(*plane), orientation);
  }
  return planes;
}

YccPlanes downscale_halved_planes(const HalvedPlanes& half, std::uint32_t limit) {
  return scaled(half.planes, half.width, half.height, 2.0f, limit);
}

std::optional<YccPlanes> downscale_planes_to_fit(const YccPlanes& planes, std::uint32_t limit) {
  const std::uint32_t w = planes.y.width;
  const std::uint32_t h = planes.y.height;
  if (std::max(w, h) <= limit) return std::nullopt;
  // A picture at least twice the size wanted is halved first, as a decode
  // at half scale would give it: a long filter over every sample of the
  // whole picture costs three times as much. Halved luma lines up with the
  // colour as the colour lined up with the luma, so the halved planes are
  // 4:2:0 planes again.
  if (halves_for(w, h, limit)) {
    return downscale_halved_planes(HalvedPlanes{{halved(planes.y), halved(planes.cb), halved(planes.cr)}, w, h}, limit);
  }
  return scaled(planes, w, h, 1.0f, limit);
}

Result<std::vector<std::uint8_t>> encode_ycc_planes(const YccPlanes& planes, int quality,
                                                    std::span<const std::uint8_t> icc_profile) {
  const std::uint32_t width = planes.y.width;
  const std::uint32_t height = planes.y.height;
  if (width == 0 || height == 0) return Error("encode jpeg: the image is empty");
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return Error(fmt::format("encode jpeg: {}x{} is too large for JPEG", width, height));
  }
  for (const DecodedImage* c : {&planes.cb, &planes.cr}) {
    if (c->width != half_up(width) || c->height != half_up(height) || c->layout != PixelLayout::L8) {
      return Error("encode jpeg: the colour planes are not half the picture's size");
    }
  }
  // Out here, as an error jumps out of the feed.
  Strip strip;
  codec::EncoderRun run;
  run.width = width;
  run.height = height;
  run.in_color_space = JCS_YCbCr;
  run.quality = std::clamp(quality, 1, 100);
  run.configure = [](jpeg_compress_struct& cinfo) { cinfo.raw_data_in = TRUE; };
  run.feed = [&](jpeg_compress_struct& cinfo) {
    strip.lay_out(cinfo.comp_info);
    const DecodedImage* plane_of[3] = {&planes.y, &planes.cb, &planes.cr};
    while (cinfo.next_scanline < cinfo.image_height) {
      const std::uint32_t top = cinfo.next_scanline;
      for (int c = 0; c < 3; ++c) {
        const DecodedImage& plane = *plane_of[c];
        const std::uint32_t first = c == 0 ? top : top / 2;
        if (plane.width == strip.strides[c]) {
          // libjpeg only reads the rows: a plane as wide as its blocks is
          // passed as it is, its last row standing in below its end.
          for (int r = 0; r < kRowsOf[c]; ++r) {
            strip.rows[c][r] = const_cast<std::uint8_t*>(clamped_row(plane, first + static_cast<std::uint32_t>(r)));
          }
        } else {
          fill_strip(plane, first, kRowsOf[c], strip.strides[c], strip.starts[c]);
          strip.point(c);
        }
      }
      jpeg_write_raw_data(&cinfo, strip.components, kLumaRows);
    }
  };
  std::vector<std::uint8_t> out;
  std::string message;
  if (!codec::run_encoder(run, out, message)) return Error(fmt::format("encode jpeg: {}", message));
  insert_icc_segments(out, icc_profile);
  return out;
}

}  // namespace tvl::imaging
