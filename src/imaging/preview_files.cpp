/*
 * Helps preview writers shrink a picture, fetch the colour profile of its source and label the
 * finished JPEG. Profile lookup goes by file extension: PSD files are walked section by section,
 * anything else is tried as a JPEG whose segments are scanned for profile pieces. Lengths taken
 * from a file are checked before they size a buffer or move a position. Failures in the lookup
 * come back as an empty optional, without a reason.
 */
#include "imaging/preview_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "imaging/file_kind.h"
#include "imaging/psd/psd.h"
#include "imaging/resize.h"
#include "platform/open_file.h"
#include "platform/unique_fd.h"

namespace tvl::imaging {

namespace {

constexpr std::uint32_t kLanczosMaxLimit = 1024;
constexpr std::size_t kPsdHeaderBuffer = 8192;
constexpr std::uint64_t kMaxPsdResources = 33554432;
constexpr std::size_t kJpegIccWindow = 1048576;
constexpr std::size_t kMinIccProfile = 128;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Reads strictly forward: header, colour mode section (skipped by its length), then the resource
// section that is searched for the profile. Each length has to be read just before the section it
// describes.
std::optional<std::vector<std::uint8_t>> psd_profile(const std::filesystem::path& path) {
  auto reader = psd::Reader::open(path, kPsdHeaderBuffer);
  if (!reader) return std::nullopt;
  auto header = psd::read_header(*reader);
  if (!header || header->color_mode != 3) return std::nullopt;
  std::uint8_t len[4];
  if (!reader->read_exact(len).ok()) return std::nullopt;
  if (!psd::skip_section(*reader, be32(len)).ok()) return std::nullopt;
  if (!reader->read_exact(len).ok()) return std::nullopt;
  const std::uint64_t length = be32(len);
  auto position = reader->position();
  if (!position) return std::nullopt;
  std::uint64_t end = 0;
  // All three tests come before the allocation, so a damaged length cannot reserve memory for
  // bytes the file does not have.
  if (length > kMaxPsdResources || __builtin_add_overflow(*position, length, &end) || end > reader->file_length()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> section(static_cast<std::size_t>(length));
  if (!reader->read_exact(section).ok()) return std::nullopt;
  const auto data = psd::find_resource(section);
  // The minimum size also keeps the two signature comparisons below, at offsets 36 and 16, inside
  // the data.
  if (!data || data->size() < kMinIccProfile) return std::nullopt;
  if (std::memcmp(data->data() + 36, "acsp", 4) != 0 || std::memcmp(data->data() + 16, "RGB ", 4) != 0) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

std::optional<std::vector<std::uint8_t>> jpeg_profile(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd.ok()) return std::nullopt;
  // Most files asked (RAW files among them) are no JPEG: two bytes tell.
  std::uint8_t soi[2];
  // pread leaves the file offset at 0, so the read further down still begins with the first byte.
  if (::pread(fd->get(), soi, sizeof soi, 0) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
  // No larger than the file: the buffer is zeroed, and most photos are far
  // smaller than the window.
  struct stat st {};
  const std::size_t window = ::fstat(fd->get(), &st) == 0 && st.st_size >= 0
                                 ? std::min(kJpegIccWindow, static_cast<std::size_t>(st.st_size))
                                 : kJpegIccWindow;
  std::vector<std::uint8_t> d(window);
  const ssize_t got = ::read(fd->get(), d.data(), d.size());
  if (got < 0) return std::nullopt;
  // A read may return less than asked; after this, d.size() is the true bound for the scan.
  d.resize(static_cast<std::size_t>(got));
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;

  // Offsets into d of one profile piece, with the number that orders it.
  struct Chunk {
    std::uint8_t sequence;
    std::size_t begin, end;
  };
  std::vector<Chunk> chunks;
  std::size_t pos = 2;
  // Guarantees that the marker and both length bytes can be read.
  while (pos + 3 < d.size()) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t marker = d[pos + 1];
    // These markers stand alone, with no length field to jump over.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    // End of image or start of scan: what follows is no longer a list of header segments.
    if (marker == 0xD9 || marker == 0xDA) break;
    const std::size_t length = std::size_t{d[pos + 2]} << 8 | d[pos + 3];
    // The length counts its own two bytes; a smaller value would make length - 2 wrap around
    // below.
    if (length < 2) break;
    const std::size_t end = pos + 2 + length;
    if (end > d.size()) break;
    const std::size_t payload = pos + 4;
    // The payload opens with the 12-byte name, the sequence number and one more byte, 14 in all. A
    // length of 3160 therefore leaves 3160 - 2 - 14 = 3144 profile bytes.
    if (marker == 0xE2 && length - 2 > 14 && std::memcmp(d.data() + payload, "ICC_PROFILE\0", 12) == 0) {
      chunks.push_back({d[payload + 12], payload + 14, end});
    }
    pos = end;
  }
  if (chunks.empty()) return std::nullopt;
  // Pieces may be stored out of order; those with equal numbers keep their file order.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.sequence < b.sequence; });
  std::vector<std::uint8_t> profile;
  for (const auto& c : chunks)
    profile.insert(profile.end(), d.begin() + static_cast<std::ptrdiff_t>(c.begin),
                   d.begin() + static_cast<std::ptrdiff_t>(c.end));
  return profile;
}

}  // namespace

ResizeFilter fit_filter(std::uint32_t limit) {
  return limit <= kLanczosMaxLimit ? ResizeFilter::Lanczos3 : ResizeFilter::Bilinear;
}

// An empty result means no scaling was needed, so the caller goes on with its own image, which has
// not been converted to RGB.
std::optional<DecodedImage> downscale_to_fit(const DecodedImage& image, std::uint32_t limit) {
  if (std::max(image.width, image.height) <= limit) return std::nullopt;
  const ResizeFilter filter = fit_filter(limit);
  if (image.layout == PixelLayout::Rgb8) return resize_rgb_to_fit(image, limit, filter);
  return resize_rgb_to_fit(to_rgb8(image), limit, filter);
}

std::optional<std::vector<std::uint8_t>> read_icc_profile(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path.string());
  if (ext == "psd" || ext == "psb") return psd_profile(path);
  return jpeg_profile(path);
}

void insert_sharp_marker(std::vector<std::uint8_t>& jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
  // Each call adds another label. The insertion may reallocate, so pointers into the buffer do not
  // survive it.
  jpeg.insert(jpeg.begin() + 2, std::begin(kSharpMarker), std::end(kSharpMarker));
}

}  // namespace tvl::imaging
