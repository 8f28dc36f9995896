// Each band is a file of its own: the whole file's tables and frame with the
// band's height, and the band's part of the entropy data. Without restart
// markers the part is found by the block map: DC values are coded as
// differences from the block before, and a new file starts its predictions
// at zero, so the first block of each component in a band has its DC code
// written anew with the whole value, and every other bit is copied as it
// is. With restart markers a band starts at one and its bytes are copied.
// With no chroma upsampled across rows, libjpeg's rows of a band are the
// rows of the whole picture; with it, a band is decoded with a margin of
// rows on either side, and the upsampling of its own rows sees the rows it
// sees in the whole picture.
#include "imaging/jpeg_bands.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <numeric>
#include <tuple>
#include <vector>

#include "base/runtime.h"
#include "imaging/jpeg_entropy.h"
#include "imaging/jpeg_errors.h"
#include "imaging/pixel_buffer.h"

namespace tvl::imaging::codec {
namespace {

// Below this much entropy data one thread is quicker than the split.
constexpr std::size_t kSplitBytes = 96 * 1024;
// The map reads the entropy data once more than libjpeg does: with fewer
// workers the split is no quicker than one thread.
constexpr std::size_t kMinMapWorkers = 4;
// With restart markers a split costs no map, only each band's start.
constexpr std::size_t kSplitRestartBytes = 16 * 1024;
constexpr std::uint64_t kMinRowsPerBand = 2;
// Bands are handed out as workers come free, so a slow or late one takes fewer.
constexpr std::uint64_t kBandsPerWorker = 4;
constexpr std::uint64_t kMinRowsWithMargins = 4;

constexpr std::uint8_t kSoi = 0xD8, kSos = 0xDA, kSof0 = 0xC0, kSof1 = 0xC1, kDht = 0xC4, kDqt = 0xDB, kDri = 0xDD,
                       kApp0 = 0xE0, kApp14 = 0xEE;

// The header a band's file starts with: the segments libjpeg reads for the
// picture's tables, frame and colour space, and where the frame's height is.
struct BandHeader {
  std::vector<std::uint8_t> bytes;
  std::size_t height_at = 0;
};

std::optional<BandHeader> band_header(const std::uint8_t* data, std::size_t sos_end) {
  if (sos_end < 4 || data[0] != 0xFF || data[1] != kSoi) return std::nullopt;
  BandHeader h;
  h.bytes = {0xFF, kSoi};
  bool frame = false;
  bool scan = false;
  std::size_t pos = 2;
  while (pos + 4 <= sos_end && !scan) {
    if (data[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    const std::size_t length = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
    if (length < 2 || pos + 2 + length > sos_end) return std::nullopt;
    const bool keep = marker == kSof0 || marker == kSof1 || marker == kDht || marker == kDqt || marker == kDri ||
                      marker == kApp0 || marker == kApp14 || marker == kSos;
    if (keep) {
      if (marker == kSof0 || marker == kSof1) {
        if (frame || length < 8) return std::nullopt;
        frame = true;
        h.height_at = h.bytes.size() + 5;
      }
      h.bytes.insert(h.bytes.end(), data + pos, data + pos + 2 + length);
    }
    scan = marker == kSos;
    pos += 2 + length;
  }
  if (!frame || !scan || pos != sos_end) return std::nullopt;
  return h;
}

// A Huffman table's codes by symbol, for the DC codes written anew.
struct Encoder {
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};
};

Encoder encoder_for(const JHUFF_TBL& table) {
  Encoder e;
  std::uint32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < table.bits[l] && k < 256; ++i, ++k, ++code) {
      e.code[table.huffval[k]] = static_cast<std::uint16_t>(code);
      e.length[table.huffval[k]] = static_cast<std::uint8_t>(l);
    }
    code <<= 1;
  }
  return e;
}

// Bits written first bit highest, with a zero stuffed behind each 0xFF, into
// a buffer sized for the worst case beforehand.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : start_(out), out_(out) {}
  void put(std::uint32_t bits, int length) {
    if (length == 0) return;
    acc_ = (acc_ << length) | (bits & ((std::uint64_t{1} << length) - 1));
    n_ += length;
    flush();
  }
  void copy(const std::uint8_t* d, std::uint64_t from, std::uint64_t to) {
    while (to - from >= 32) {
      put32(static_cast<std::uint32_t>(entropy::peek(d, from) >> 32));
      from += 32;
    }
    if (to > from) {
      const int rest = static_cast<int>(to - from);
      put(static_cast<std::uint32_t>(entropy::peek(d, from) >> (64 - rest)), rest);
    }
  }
  // The last byte is filled with ones, as an encoder fills it.
  void finish() {
    if (n_ > 0) put((1u << (8 - n_)) - 1, 8 - n_);
  }
  std::size_t size() const { return static_cast<std::size_t>(out_ - start_); }

 private:
  // Four bytes at once unless one of them is 0xFF.
  void put32(std::uint32_t bits) {
    acc_ = (acc_ << 32) | bits;
    const auto word = static_cast<std::uint32_t>(acc_ >> n_);
    const std::uint32_t x = ~word;  // an 0xFF byte is a zero byte here
    if (((x - 0x01010101u) & ~x & 0x80808080u) != 0) {
      n_ += 32;
      flush();
      return;
    }
    const std::uint32_t be = __builtin_bswap32(word);
    std::memcpy(out_, &be, sizeof be);
    out_ += sizeof be;
  }
  void flush() {
    while (n_ >= 8) {
      n_ -= 8;
      const auto b = static_cast<std::uint8_t>(acc_ >> n_);
      *out_++ = b;
      if (b == 0xFF) *out_++ = 0;
    }
  }
  std::uint8_t* start_;
  std::uint8_t* out_;
  std::uint64_t acc_ = 0;
  int n_ = 0;
};

// The number of bits and the bits of a DC value as JPEG codes them.
std::pair<int, std::uint32_t> magnitude(std::int32_t v) {
  const std::uint32_t a = static_cast<std::uint32_t>(v < 0 ? -v : v);
  const int s = a == 0 ? 0 : 32 - __builtin_clz(a);
  const auto bits = static_cast<std::uint32_t>(v < 0 ? v + (1 << s) - 1 : v);
  return {s, bits};
}

// One band's file, decoded into its rows as `whole` decodes the picture;
// false on any error or warning.
bool decode_band(ByteView stream, const jpeg_decompress_struct& whole, std::uint64_t max_alloc, std::uint8_t* rows,
                 std::size_t stride, std::uint32_t row_count) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  std::memset(&err, 0, sizeof err);
  Destroy destroy{&cinfo};
  use_error_manager(cinfo, err);
  if (setjmp(err.jump)) return false;

  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(max_alloc);
  jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width != whole.image_width || cinfo.num_components != whole.num_components ||
      cinfo.jpeg_color_space != whole.jpeg_color_space)
    return false;
  cinfo.out_color_space = whole.out_color_space;
  cinfo.scale_num = whole.scale_num;
  cinfo.scale_denom = whole.scale_denom;
  cinfo.dct_method = whole.dct_method;
  jpeg_calc_output_dimensions(&cinfo);
  if (cinfo.output_width != whole.output_width || cinfo.output_height != row_count ||
      cinfo.output_components != whole.output_components)
    return false;
  jpeg_start_decompress(&cinfo);
  constexpr int kRowsAtOnce = 16;
  std::array<JSAMPROW, kRowsAtOnce> at{};
  while (cinfo.output_scanline < row_count) {
    const int n = static_cast<int>(std::min<JDIMENSION>(kRowsAtOnce, row_count - cinfo.output_scanline));
    for (int i = 0; i < n; ++i)
      at[static_cast<std::size_t>(i)] = rows + stride * (cinfo.output_scanline + static_cast<std::size_t>(i));
    if (jpeg_read_scanlines(&cinfo, at.data(), static_cast<JDIMENSION>(n)) == 0) break;
    if (err.mgr.num_warnings > 0) return false;
  }
  if (cinfo.output_scanline < row_count || err.mgr.num_warnings > 0) return false;
  jpeg_finish_decompress(&cinfo);
  return err.mgr.num_warnings == 0;
}

// How the picture's MCU rows fall into bands, and the rows each gives.
struct Bands {
  std::uint64_t mcus_per_row = 0;
  std::uint64_t mcu_rows = 0;
  // The picture's rows an MCU row holds, and the decode's rows for them.
  std::uint32_t mcu_height = 0;
  std::uint32_t out_rows = 0;
  // The first MCU row of each band, then the number of MCU rows.
  std::vector<std::uint64_t> edges;
  // MCU rows decoded beyond a band on either side and dropped, when chroma
  // upsampled across rows needs the rows of the bands beside it; each way
  // of splitting sets its own.
  std::uint64_t margin = 0;
  std::size_t count() const { return edges.size() - 1; }
  // The MCU rows of band `b`'s file.
  std::uint64_t file_begin(std::size_t b) const { return edges[b] > margin ? edges[b] - margin : 0; }
  std::uint64_t file_end(std::size_t b) const { return std::min(mcu_rows, edges[b + 1] + margin); }
};

// Writes band `b`'s entropy data from `out` on and answers the end, or
// nullptr when the band cannot be written.
using EntropyWriter = std::function<std::uint8_t*(std::size_t b, std::uint8_t* out)>;

// Builds each band's file (the header, the file's height, the entropy data
// and an end marker) and decodes the bands side by side.
std::optional<DecodedImage> decode_bands(const jpeg_decompress_struct& cinfo, const BandHeader& header,
                                         const Bands& bands, const std::function<std::size_t(std::size_t)>& room,
                                         const EntropyWriter& write, std::size_t workers, std::uint64_t max_alloc) {
  const bool colour = cinfo.num_components == 3;
  DecodedImage image = DecodedImage::uninitialized(cinfo.output_width, cinfo.output_height,
                                                   colour ? PixelLayout::Rgb8 : PixelLayout::L8);
  const std::size_t stride = std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
  const std::size_t n = bands.count();
  // The decode's first row of MCU row `r`, and its rows from there to `end`.
  const auto out_row = [&](std::uint64_t r) { return static_cast<std::uint32_t>(r) * bands.out_rows; };
  const auto out_rows = [&](std::uint64_t r, std::uint64_t end) {
    return end == bands.mcu_rows ? cinfo.output_height - out_row(r)
                                 : static_cast<std::uint32_t>(end - r) * bands.out_rows;
  };
  std::vector<char> decoded(n, 0);
  if (!parallel_for(
          Runtime::global(), n, {},
          [&](std::size_t b) {
            const std::uint64_t f0 = bands.file_begin(b);
            const std::uint64_t f1 = bands.file_end(b);
            const std::uint32_t top = static_cast<std::uint32_t>(f0) * bands.mcu_height;
            const std::uint32_t height = f1 == bands.mcu_rows ? cinfo.image_height - top
                                                              : static_cast<std::uint32_t>(f1 - f0) * bands.mcu_height;
            const std::size_t head = header.bytes.size();
            PixelBuffer<std::uint8_t> stream(head + room(b) + 2);
            std::memcpy(stream.data(), header.bytes.data(), head);
            stream[header.height_at] = static_cast<std::uint8_t>(height >> 8);
            stream[header.height_at + 1] = static_cast<std::uint8_t>(height & 0xFF);
            std::uint8_t* end = write(b, stream.data() + head);
            if (end == nullptr) return;
            *end++ = 0xFF;
            *end++ = 0xD9;
            stream.resize(static_cast<std::size_t>(end - stream.data()));
            const std::uint32_t rows = out_rows(f0, f1);
            if (bands.margin == 0) {
              decoded[b] =
                  decode_band(stream, cinfo, max_alloc, image.u8().data() + stride * out_row(f0), stride, rows) ? 1 : 0;
              return;
            }
            PixelBuffer<std::uint8_t> file_rows(stride * rows);
            if (!decode_band(stream, cinfo, max_alloc, file_rows.data(), stride, rows)) return;
            const std::uint64_t r0 = bands.edges[b];
            const std::uint64_t r1 = bands.edges[b + 1];
            std::memcpy(image.u8().data() + stride * out_row(r0),
                        file_rows.data() + stride * (out_row(r0) - out_row(f0)), stride * out_rows(r0, r1));
            decoded[b] = 1;
          },
          workers))
    return std::nullopt;
  if (std::find(decoded.begin(), decoded.end(), 0) != decoded.end()) return std::nullopt;
  return image;
}

// Bands of `unit` MCU rows or a multiple of it, at most a few a worker;
// false when there would be fewer than two. Bands decoded with margins are
// fewer and taller, as each pays for its margins.
bool plan_bands(Bands& bands, std::uint64_t unit, std::size_t workers) {
  const std::uint64_t units = (bands.mcu_rows + unit - 1) / unit;
  const bool margins = bands.margin != 0;
  const std::uint64_t per_worker = margins ? 1 : kBandsPerWorker;
  const std::uint64_t min_rows = margins ? kMinRowsWithMargins : kMinRowsPerBand;
  const std::uint64_t n = std::min<std::uint64_t>({per_worker * workers, units, bands.mcu_rows / min_rows});
  if (n < 2) return false;
  for (std::uint64_t k = 0; k < n; ++k) bands.edges.push_back(units * k / n * unit);
  bands.edges.push_back(bands.mcu_rows);
  return true;
}

// A file without restart markers: the bands start where the block map found
// their first blocks, and each component's first DC value is coded whole.
std::optional<DecodedImage> bands_from_map(const jpeg_decompress_struct& cinfo, ByteView data, Bands& bands,
                                           bool margins, const BandHeader& header, std::size_t workers,
                                           std::uint64_t max_alloc) {
  if (workers < kMinMapWorkers) return std::nullopt;
  const auto seq = entropy::map_sequence(cinfo, data, workers, max_alloc, kSplitBytes, true);
  if (!seq) return std::nullopt;
  const entropy::Layout& L = seq->layout;
  bands.margin = margins ? 1 : 0;
  if (!plan_bands(bands, 1, workers)) return std::nullopt;
  const auto bim = static_cast<std::size_t>(L.blocks_in_mcu);
  std::array<Encoder, 3> dc_codes;
  std::array<int, 3> first_slot{-1, -1, -1};
  for (int i = 0; i < cinfo.comps_in_scan; ++i) {
    const jpeg_component_info* comp = cinfo.cur_comp_info[i];
    dc_codes[static_cast<std::size_t>(comp->component_index)] = encoder_for(*cinfo.dc_huff_tbl_ptrs[comp->dc_tbl_no]);
  }
  for (std::size_t s = 0; s < bim; ++s) {
    auto& first = first_slot[static_cast<std::size_t>(L.comp[s])];
    if (first < 0) first = static_cast<int>(s);
  }
  const std::uint8_t* d = seq->data.data();
  const auto block_of_row = [&](std::uint64_t r) { return static_cast<std::size_t>(r * L.mcus_per_row) * bim; };
  const auto first_block = [&](std::size_t b) { return block_of_row(bands.file_begin(b)); };
  const auto bit_range = [&](std::size_t b) {
    const std::uint64_t f1 = bands.file_end(b);
    const std::uint64_t begin = seq->block_bit(first_block(b));
    const std::uint64_t end = f1 == bands.mcu_rows ? seq->total_bits : seq->block_bit(block_of_row(f1));
    return std::pair{begin, end};
  };
  // Each byte may be stuffed, and the DC codes written anew may be longer
  // than the old ones.
  const auto room = [&](std::size_t b) {
    const auto [begin, end] = bit_range(b);
    return 2 * static_cast<std::size_t>((end - begin) / 8 + 1) + 64;
  };
  const auto write = [&](std::size_t b, std::uint8_t* to) -> std::uint8_t* {
    const auto [begin, end] = bit_range(b);
    const std::size_t first = first_block(b);
    BitWriter out(to);
    const std::array<std::uint32_t, 3> pred = seq->prediction(first);
    std::uint64_t at = begin;
    for (std::size_t s = 0; s < bim; ++s) {
      const auto c = static_cast<std::size_t>(L.comp[s]);
      if (first_slot[c] != static_cast<int>(s)) continue;
      const std::uint64_t block = seq->block_bit(first + s);
      out.copy(d, at, block);
      int length = 0;
      const int old = entropy::decode_symbol(*L.dc[s], entropy::peek(d, block), length);
      if (old < 0) return nullptr;
      const auto value = static_cast<std::int32_t>(pred[c] + static_cast<std::uint32_t>(seq->block_diff(first + s)));
      if (value < -32767 || value > 32767) return nullptr;
      const auto [size, bits] = magnitude(value);
      const auto k = static_cast<std::size_t>(size);
      if (size > 15 || dc_codes[c].length[k] == 0) return nullptr;
      out.put(dc_codes[c].code[k], dc_codes[c].length[k]);
      out.put(bits, size);
      at = block + static_cast<std::uint64_t>(length + old);
    }
    out.copy(d, at, end);
    out.finish();
    return to + out.size();
  };
  return decode_bands(cinfo, header, bands, room, write, workers, max_alloc);
}

// A file with restart markers: every interval starts on a byte with its
// predictions at zero, so a band that starts with an interval is its bytes
// as they are, the markers in it numbered again from 0.
std::optional<DecodedImage> bands_at_restarts(const jpeg_decompress_struct& cinfo, ByteView data, Bands& bands,
                                              bool margins, const BandHeader& header, std::size_t workers,
                                              std::uint64_t max_alloc) {
  const std::uint8_t* src = cinfo.src->next_input_byte;
  const std::size_t avail = cinfo.src->bytes_in_buffer;
  if (src < data.data() || src + avail > data.data() + data.size() || avail < kSplitRestartBytes) return std::nullopt;
  const std::uint64_t interval = cinfo.restart_interval;
  const auto found = entropy::find_restart_markers(src, avail, interval, bands.mcus_per_row * bands.mcu_rows);
  if (!found) return std::nullopt;
  const std::vector<std::size_t>& markers = found->markers;
  const std::uint64_t intervals = markers.size() + 1;
  const std::size_t stop = found->end;
  // Band edges must fall on interval edges, and so must their margins.
  const std::uint64_t unit = interval / std::gcd(interval, bands.mcus_per_row);
  bands.margin = margins ? unit : 0;
  if (!plan_bands(bands, unit, workers)) return std::nullopt;
  const auto byte_range = [&](std::size_t b) {
    const std::uint64_t f1 = bands.file_end(b);
    const std::uint64_t k0 = bands.file_begin(b) * bands.mcus_per_row / interval;
    const std::uint64_t k1 = f1 == bands.mcu_rows ? intervals : f1 * bands.mcus_per_row / interval;
    const std::size_t begin = k0 == 0 ? 0 : markers[k0 - 1] + 2;
    const std::size_t end = k1 == intervals ? stop : markers[k1 - 1];
    return std::tuple{k0, k1, begin, end};
  };
  const auto room = [&](std::size_t b) {
    const auto [k0, k1, begin, end] = byte_range(b);
    return end - begin;
  };
  const auto write = [&](std::size_t b, std::uint8_t* to) -> std::uint8_t* {
    const auto [k0, k1, begin, end] = byte_range(b);
    std::memcpy(to, src + begin, end - begin);
    for (std::uint64_t k = k0; k + 1 < k1; ++k)
      to[markers[k] - begin + 1] = static_cast<std::uint8_t>(0xD0 + ((k - k0) & 7));
    return to + (end - begin);
  };
  return decode_bands(cinfo, header, bands, room, write, workers, max_alloc);
}

}  // namespace

std::optional<DecodedImage> decode_jpeg_bands(const jpeg_decompress_struct& cinfo, ByteView data, std::size_t workers,
                                              std::uint64_t max_alloc) {
  if (workers <= 1 || cinfo.output_width == 0 || cinfo.output_height == 0) return std::nullopt;
  if (!entropy::single_baseline_scan(cinfo)) return std::nullopt;
  const bool colour = cinfo.num_components == 3;
  // Chroma upsampled across rows makes a band's first and last rows need
  // the rows beside it: such bands are decoded with margins.
  bool upsampled_across_rows = false;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& comp = cinfo.comp_info[i];
    const int vmax = colour ? cinfo.max_v_samp_factor : comp.v_samp_factor;
    if (comp.v_samp_factor * comp.DCT_scaled_size != vmax * cinfo.min_DCT_scaled_size) upsampled_across_rows = true;
  }
  const auto sos_end = static_cast<std::size_t>(cinfo.src->next_input_byte - data.data());
  if (cinfo.src->next_input_byte < data.data() || sos_end > data.size()) return std::nullopt;
  auto header = band_header(data.data(), sos_end);
  if (!header) return std::nullopt;

  Bands bands;
  std::tie(bands.mcus_per_row, bands.mcu_rows) = entropy::mcu_grid(cinfo);
  if (bands.mcus_per_row == 0 || bands.mcu_rows == 0) return std::nullopt;
  const auto vmax = static_cast<std::uint32_t>(colour ? cinfo.max_v_samp_factor : 1);
  bands.mcu_height = 8 * vmax;
  bands.out_rows = vmax * static_cast<std::uint32_t>(cinfo.min_DCT_scaled_size);
  try {
    return cinfo.restart_interval != 0
               ? bands_at_restarts(cinfo, data, bands, upsampled_across_rows, *header, workers, max_alloc)
               : bands_from_map(cinfo, data, bands, upsampled_across_rows, *header, workers, max_alloc);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tvl::imaging::codec
