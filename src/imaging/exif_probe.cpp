/*
 * Answers two questions about a photo, its orientation and its pixel dimensions, from its EXIF
 * block. The path is opened and its first bytes decide the route: a file with an "ftyp" box goes
 * to libheif by path, any other is read through the open descriptor by read_exif. Both routes ask
 * for the same three tags, and each failure becomes an empty optional, which the public functions
 * turn into 1 or nothing. The lookups on ExifFields need no file, so they also serve fields read
 * elsewhere.
 */
#include "imaging/exif_probe.h"

#include <libheif/heif.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <vector>

#include "imaging/heif/heif_ptr.h"
#include "platform/open_file.h"
#include "platform/unique_fd.h"

namespace tvl::imaging {

namespace {

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagPixelX = 0xA002;
constexpr std::uint16_t kTagPixelY = 0xA003;
// Entries with other tags are dropped while reading, so a new lookup below finds nothing until its
// tag is added here.
constexpr std::array<std::uint16_t, 3> kWanted = {kTagOrientation, kTagPixelX, kTagPixelY};
constexpr std::size_t kMaxExifBlock = 16u << 20;

// HEIF keeps EXIF as an item of the primary image; libheif finds it. The
// item starts with a 4-byte offset to the TIFF header.
std::optional<ExifFields> probe_heif(const std::filesystem::path& path) {
  heif::ContextPtr ctx(heif_context_alloc());
  if (!ctx) return std::nullopt;
  if (heif_context_read_from_file(ctx.get(), path.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return std::nullopt;
  heif::HandlePtr handle(raw_handle);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return std::nullopt;
  const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
  // The lower bound also keeps size - 4 from wrapping in the check of skip.
  if (size < 4 || size > kMaxExifBlock) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) return std::nullopt;
  const std::uint32_t skip =
      std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 | std::uint32_t{block[2]} << 8 | block[3];
  if (skip > size - 4) return std::nullopt;
  // With skip 6 the TIFF data starts at byte 10, already past a preamble; with skip 0 it starts at
  // byte 4 and a preamble is still in front.
  auto tiff = std::span<const std::uint8_t>(block).subspan(4 + skip);
  // Some writers keep the JPEG preamble before the TIFF header.
  if (tiff.size() >= 6 && std::equal(tiff.begin(), tiff.begin() + 6, "Exif\0\0")) tiff = tiff.subspan(6);
  auto read = read_exif_tiff(tiff, kWanted);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

bool is_heif(ByteSource& src) {
  std::uint8_t h[12];
  return src.read_at(0, h) && std::equal(h + 4, h + 8, "ftyp");
}

// What could be read, even from a damaged block: a bad offset elsewhere must
// not cost a photo its rotation.
std::optional<ExifFields> probe_file(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The source reads through fd's descriptor, so fd must outlive it.
  FileSource src(fd->get());
  if (is_heif(src)) return probe_heif(path);
  auto read = read_exif(src, kWanted);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

std::optional<Orientation> orientation_of(const ExifFields& fields) {
  const ExifField* f = fields.find(kTagOrientation, ExifIfd::Primary);
  return f != nullptr ? f->unsigned_value() : std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_dimensions_of(const ExifFields& fields) {
  const ExifField* x = fields.find(kTagPixelX, ExifIfd::Exif);
  const ExifField* y = fields.find(kTagPixelY, ExifIfd::Exif);
  if (x == nullptr || y == nullptr) return std::nullopt;
  // Either value may be stored as SHORT or LONG; one that does not decode discards both.
  auto px = x->unsigned_value(), py = y->unsigned_value();
  if (!px || !py) return std::nullopt;
  return std::make_pair(*px, *py);
}

Orientation exif_orientation(const std::filesystem::path& path) {
  auto fields = probe_file(path);
  if (!fields) return 1;
  return orientation_of(*fields).value_or(1);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> exif_pixel_dimensions(const std::filesystem::path& path) {
  auto fields = probe_file(path);
  if (!fields) return std::nullopt;
  return pixel_dimensions_of(*fields);
}

}  // namespace tvl::imaging
