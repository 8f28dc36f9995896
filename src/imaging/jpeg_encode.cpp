// libjpeg reports fatal errors by longjmp: every object with a destructor
// lives outside the frame that calls setjmp or is created before it.
#include "imaging/jpeg_encode.h"

#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>

#include "base/runtime.h"
#include "imaging/jpeg_compress.h"
#include "imaging/jpeg_errors.h"

namespace tvl::imaging {
namespace {

// Below this many MCU rows a part is not worth a thread.
constexpr std::uint32_t kMinRowsPerPart = 4;

// The rows of the picture one encoder run takes, and whether it writes a
// restart marker after every MCU row.
struct RowRange {
  // Counted in pixel rows of the picture, not MCU rows: scanline n of the run is picture row first
  // + n.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool restart_rows = false;
};

// Runs the encoder over the rows of `range`; false with `message` set on failure.
bool compress(const DecodedImage& rgb, int quality, ChromaSampling chroma, RowRange range,
              std::vector<std::uint8_t>& out, std::string& message) {
  codec::EncoderRun run;
  run.width = rgb.width;
  run.height = range.count;
  run.quality = quality;
  run.configure = [&](jpeg_compress_struct& cinfo) {
    // Halved needs no branch: jpeg_set_defaults already gives luma 2x2 sampling for RGB input. It
    // runs before this callback, so the factors set here are not overwritten.
    if (chroma == ChromaSampling::Full) {
      for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (range.restart_rows) cinfo.restart_in_rows = 1;
  };
  run.feed = [&](jpeg_compress_struct& cinfo) {
    const auto& samples = rgb.u8();
    const std::size_t stride = std::size_t{rgb.width} * 3;
    // next_scanline starts at zero in each run and is moved on by libjpeg, so range.first has to
    // be added to find the row. The cast is there because libjpeg's row type is not const; it only
    // reads the samples.
    while (cinfo.next_scanline < cinfo.image_height) {
      auto* row = const_cast<JSAMPLE*>(samples.data() + stride * (range.first + cinfo.next_scanline));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
  };
  return codec::run_encoder(run, out, message);
}

}  // namespace

namespace codec {

namespace {

VectorDestination& destination_of(j_compress_ptr cinfo) {
  // The manager is the first member, so its address is the whole's.
  return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

void init_vector_destination(j_compress_ptr cinfo) {
  VectorDestination& d = destination_of(cinfo);
  // Resized, not just reserved, since libjpeg writes through the raw pointer and the elements must
  // exist. Whatever the vector held before is overwritten from the start.
  d.out->resize(64 * 1024);
  d.mgr.next_output_byte = d.out->data();
  d.mgr.free_in_buffer = d.out->size();
}

// libjpeg calls this with the whole buffer written: it doubles.
boolean grow_vector_destination(j_compress_ptr cinfo) {
  VectorDestination& d = destination_of(cinfo);
  // The whole size counts as written, whatever free_in_buffer says, as libjpeg's contract for this
  // call has it. The resize may move the storage, so the write pointer is worked out again: after
  // 65536 bytes, writing goes on at offset 65536 with 65536 free.
  const std::size_t used = d.out->size();
  d.out->resize(used * 2);
  d.mgr.next_output_byte = d.out->data() + used;
  d.mgr.free_in_buffer = d.out->size() - used;
  return TRUE;
}

// Cut to the bytes written and to their own size: encoded files are kept,
// in caches among other places, and a doubled buffer is up to twice that.
void term_vector_destination(j_compress_ptr cinfo) {
  VectorDestination& d = destination_of(cinfo);
  // With 131072 bytes in the buffer and 31072 still free, 100000 remain.
  d.out->resize(d.out->size() - d.mgr.free_in_buffer);
  d.out->shrink_to_fit();
}

}  // namespace

void start_encoder(jpeg_compress_struct& cinfo, const EncoderRun& run, VectorDestination& dest) {
  // Zeroes the struct except for a few fields such as the error manager, so the destination can
  // only be attached after it.
  jpeg_create_compress(&cinfo);
  dest.mgr.init_destination = init_vector_destination;
  dest.mgr.empty_output_buffer = grow_vector_destination;
  dest.mgr.term_destination = term_vector_destination;
  cinfo.dest = &dest.mgr;
  cinfo.image_width = run.width;
  cinfo.image_height = run.height;
  cinfo.input_components = 3;
  // Must be set before jpeg_set_defaults, which picks the file's colour space and sampling from
  // it.
  cinfo.in_color_space = run.in_color_space;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps the quantisation values within 8 bits, so that low qualities still give a baseline
  // frame; entropy_start looks for that frame's marker, 0xC0.
  jpeg_set_quality(&cinfo, run.quality, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  if (run.configure) run.configure(cinfo);
  // Calls init_vector_destination and fixes the parameters, so the callbacks and the caller's
  // settings have to be in place by now. TRUE has every table written, which makes the output a
  // complete file.
  jpeg_start_compress(&cinfo, TRUE);
}

bool run_encoder(const EncoderRun& run, std::vector<std::uint8_t>& out, std::string& message) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  VectorDestination dest{};
  dest.out = &out;
  cinfo.err = jpeg_std_error(&err.mgr);
  // Replaces the handler jpeg_std_error has just installed, which would end the process; the order
  // of the two matters.
  err.mgr.error_exit = on_error_exit;
  // Set before start_encoder, since creating the compressor can already fail. The zeroed cinfo
  // lets jpeg_destroy_compress run even then. The vector is emptied because it may hold a partial
  // file at the full buffer size.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    out.clear();
    message = err.message;
    return false;
  }
  start_encoder(cinfo, run, dest);
  run.feed(cinfo);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace codec

void insert_icc_segments(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> icc_profile) {
  if (icc_profile.empty() || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
  // Rounded up: a profile of 65520 bytes takes two segments, of 65519 bytes and 1.
  const std::size_t chunks = (icc_profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  // The segment's number and the total are one byte each. Checked before anything is built, so the
  // JPEG stays as it was.
  if (chunks > 255) return;
  static constexpr char kName[] = "ICC_PROFILE";
  std::vector<std::uint8_t> segments;
  // 18 bytes besides the profile's: marker 2, length 2, name with its zero 12, number and total 2.
  segments.reserve(icc_profile.size() + chunks * 18);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t begin = i * kIccChunkBytes;
    const std::size_t length = std::min(kIccChunkBytes, icc_profile.size() - begin);
    // The length field counts its own two bytes, the name and the two numbers, but not the marker.
    // A full chunk gives 65519 + 16 = 65535, the most 16 bits hold.
    const std::size_t field = length + 16;
    segments.insert(segments.end(),
                    {0xFF, 0xE2, static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field & 0xFF)});
    segments.insert(segments.end(), kName, kName + sizeof kName);  // with its zero byte
    segments.push_back(static_cast<std::uint8_t>(i + 1));
    segments.push_back(static_cast<std::uint8_t>(chunks));
    segments.insert(segments.end(), icc_profile.begin() + begin, icc_profile.begin() + begin + length);
  }
  // Inserted in one go, so the rest of the file is moved once and not once a segment.
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
}

Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality,
                                              std::span<const std::uint8_t> icc_profile, ChromaSampling chroma) {
  if (image.width == 0 || image.height == 0) return Error("encode jpeg: the image is empty");
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return Error(fmt::format("encode jpeg: {}x{} is too large for JPEG", image.width, image.height));
  }
  DecodedImage converted;
  const DecodedImage& rgb = as_rgb8(image, converted);
  std::vector<std::uint8_t> out;
  out.reserve(64 * 1024);
  std::string message;
  if (!compress(rgb, std::clamp(quality, 1, 100), chroma, {0, rgb.height, false}, out, message))
    return Error(fmt::format("encode jpeg: {}", message));
  // Added after the encoder has finished, so libjpeg never sees the profile.
  insert_icc_segments(out, icc_profile);
  return out;
}

namespace {

// Where the scan's entropy data starts in an encoder's output: past the
// SOS segment. 0 when the bytes do not read as our encoder writes them.
std::size_t entropy_start(const std::vector<std::uint8_t>& jpeg, std::size_t* height_at) {
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    // Behind the marker come two length bytes and one of precision, so the height's high byte is
    // at offset 5.
    if (marker == 0xC0 && height_at != nullptr) *height_at = pos + 5;
    pos += 2 + length;
    if (marker == 0xDA) return pos <= jpeg.size() ? pos : 0;
  }
  return 0;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg_rows_parallel(const DecodedImage& image, int quality,
                                                            std::size_t workers) {
  if (image.width == 0 || image.height == 0) return Error("encode jpeg: the image is empty");
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return Error(fmt::format("encode jpeg: {}x{} is too large for JPEG", image.width, image.height));
  }
  DecodedImage converted;
  const DecodedImage& rgb = as_rgb8(image, converted);
  quality = std::clamp(quality, 1, 100);
  // Must match the Halved sampling used below. Cuts fall on whole MCU rows, so no block and no
  // chroma average spans two parts.
  constexpr std::uint32_t kMcuHeight = 16;  // luma at twice the chroma rows
  const std::uint32_t mcu_rows = (rgb.height + kMcuHeight - 1) / kMcuHeight;
  // 1080 rows are 68 MCU rows, enough for 17 parts; with 8 workers n is 8. Small pictures or zero
  // workers give 0, raised to one part below.
  const std::size_t n = std::min<std::size_t>(workers, mcu_rows / kMinRowsPerPart);
  std::vector<std::vector<std::uint8_t>> parts(std::max<std::size_t>(n, 1));
  std::vector<std::string> messages(parts.size());
  std::vector<std::uint32_t> first(parts.size() + 1);
  // For 68 MCU rows in 8 parts this gives 0, 8, 17, 25, 34 and so on up to 68. No part is empty,
  // as n leaves each at least kMinRowsPerPart rows.
  for (std::size_t k = 0; k <= parts.size(); ++k) first[k] = static_cast<std::uint32_t>(mcu_rows * k / parts.size());
  const auto encode_part = [&](std::size_t k) {
    const std::uint32_t top = first[k] * kMcuHeight;
    // Only the last part can end inside an MCU row: 68 * 16 = 1088 is cut to 1080.
    const std::uint32_t bottom = std::min(rgb.height, first[k + 1] * kMcuHeight);
    parts[k].reserve(16 * 1024);
    return compress(rgb, quality, ChromaSampling::Halved, {top, bottom - top, true}, parts[k], messages[k]);
  };
  if (parts.size() == 1) {
    if (!encode_part(0)) return Error(fmt::format("encode jpeg: {}", messages[0]));
    return std::move(parts[0]);
  }
  // Chars rather than vector<bool>, whose packed bits would make threads writing neighbouring
  // entries race.
  std::vector<char> done(parts.size(), 0);
  TRY(parallel_for(
      Runtime::global(), parts.size(), {}, [&](std::size_t k) { done[k] = encode_part(k) ? 1 : 0; }, workers));
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!done[k]) return Error(fmt::format("encode jpeg: {}", messages[k]));
  }

  // The first part's header with the whole height, then each part's
  // entropy data, its restart markers numbered on from the parts before.
  std::size_t height_at = 0;
  // One header serves all parts: width, quality, sampling and restart setting are the same, so the
  // tables are too. Only the height differs, and it is patched below, high byte first: 1080
  // becomes 0x04, 0x38.
  const std::size_t head = entropy_start(parts[0], &height_at);
  if (head == 0 || height_at == 0) return Error("encode jpeg: the encoder wrote no scan");
  std::vector<std::uint8_t> out(parts[0].begin(), parts[0].begin() + static_cast<std::ptrdiff_t>(head));
  out[height_at] = static_cast<std::uint8_t>(rgb.height >> 8);
  out[height_at + 1] = static_cast<std::uint8_t>(rgb.height & 0xFF);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::vector<std::uint8_t>& part = parts[k];
    const std::size_t begin = k == 0 ? head : entropy_start(part, nullptr);
    if (begin == 0 || part.size() < begin + 2 || part[part.size() - 2] != 0xFF || part.back() != 0xD9)
      return Error("encode jpeg: the encoder wrote no scan");
    // An encoder writes markers between MCU rows but none after its last, so the one at the seam
    // is added here. The marker ending MCU row r has number r modulo 8: with first[k] = 8 it is
    // 0xD7. Decoders reset their DC predictions there, matching the fresh start of each part.
    if (k > 0) {
      out.push_back(0xFF);
      out.push_back(static_cast<std::uint8_t>(0xD0 + ((first[k] - 1) & 7)));
    }
    const std::size_t at = out.size();
    out.insert(out.end(), part.begin() + static_cast<std::ptrdiff_t>(begin), part.end() - 2);
    // Each part numbered its markers from 0xD0. The first one inside a part ends MCU row first[k],
    // so with first[k] = 17 it becomes 0xD1. For the first part the numbers come out unchanged.
    std::uint32_t interval = first[k];
    for (std::size_t i = at; i + 1 < out.size(); ++i) {
      if (out[i] != 0xFF) continue;
      if (out[i + 1] >= 0xD0 && out[i + 1] <= 0xD7) out[i + 1] = static_cast<std::uint8_t>(0xD0 + (interval++ & 7));
      ++i;  // past a stuffed zero or the marker's code
    }
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_frame_size(std::span<const std::uint8_t> head) {
  auto frame = jpeg_frame(head);
  if (!frame) return std::nullopt;
  return std::make_pair(frame->width, frame->height);
}

std::optional<JpegFrame> jpeg_frame(std::span<const std::uint8_t> head) {
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (pos + 4 <= head.size()) {
    if (head[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = head[pos + 1];
    // Fill bytes may precede a marker; stepping one byte lets the last 0xFF be read as its start.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    // The scan or the end of the image came before any frame header.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t length = (std::size_t{head[pos + 2]} << 8) | head[pos + 3];
    if (length < 2) return std::nullopt;
    // 0xC4, 0xC8 and 0xCC lie in the SOF range but mark Huffman tables, a reserved code and
    // arithmetic conditioning.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // The loop only vouches for four bytes, and the width ends at offset 8.
      if (pos + 9 > head.size()) return std::nullopt;
      const std::uint32_t height = (std::uint32_t{head[pos + 5]} << 8) | head[pos + 6];
      const std::uint32_t width = (std::uint32_t{head[pos + 7]} << 8) | head[pos + 8];
      if (width == 0 || height == 0) return std::nullopt;
      return JpegFrame{width, height, marker};
    }
    // A segment longer than `head` moves pos past its end, which ends the loop with nothing found.
    pos += 2 + length;
  }
  return std::nullopt;
}

}  // namespace tvl::imaging
