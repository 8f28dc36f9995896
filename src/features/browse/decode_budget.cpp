#include "features/browse/decode_budget.h"

#include <sys/stat.h>

#include <algorithm>

#include "imaging/decode.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "imaging/jpeg_encode.h"
#include "processing/thumbnails/thumb_cache_key.h"

namespace tvl::commands::browse_thumbs {
namespace {

constexpr std::size_t kFrameHeadBytes = 256 * 1024;
constexpr std::uint64_t kRgbBytes = 3;
constexpr std::uint64_t kRgbaBytes = 4;
constexpr std::uint32_t kLargestDctScale = 8;
// A RAW file's thumbnail comes from an embedded preview that ExifTool cuts
// out: the file itself is never read whole, and the preview chosen is the
// smallest that covers the thumbnail, a few million pixels at most.
constexpr std::uint64_t kRawPreviewBytes = 8ull << 20;

std::uint64_t file_bytes(const std::filesystem::path& source) {
  struct stat st {};
  return ::stat(source.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The pixels of a JPEG decoded at the smallest DCT scale (1/1 to 1/8) whose
// long edge still covers the thumbnail.
std::uint64_t reduced_pixels(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t long_edge = std::max(width, height);
  std::uint32_t scale = 1;
  while (scale < kLargestDctScale && long_edge / (scale * 2) >= processing::thumbnails::kThumbLimit) scale *= 2;
  return (static_cast<std::uint64_t>(width) / scale + 1) * (static_cast<std::uint64_t>(height) / scale + 1);
}

}  // namespace

DecodeBudget::Lease::~Lease() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

DecodeBudget::Lease DecodeBudget::acquire(std::uint64_t bytes) {
  held_.wait_then(
      freed_, [&](const Held& h) { return h.leases == 0 || h.bytes + bytes <= capacity_; },
      [&](Held& h) {
        h.bytes += bytes;
        ++h.leases;
      });
  return Lease(this, bytes);
}

void DecodeBudget::release(std::uint64_t bytes) {
  held_.with_locked([&](Held& h) {
    h.bytes -= bytes;
    --h.leases;
  });
  freed_.notify_all();
}

std::uint64_t DecodeBudget::in_flight() const {
  return held_.with_locked([](const Held& h) { return h.bytes; });
}

DecodeBudget& decode_budget() {
  static DecodeBudget budget(kDecodeBudgetBytes);
  return budget;
}

std::uint64_t decode_cost(const std::filesystem::path& source) {
  const std::uint64_t bytes = file_bytes(source);
  const std::uint64_t thumb = static_cast<std::uint64_t>(processing::thumbnails::kThumbLimit) *
                              processing::thumbnails::kThumbLimit * kRgbBytes * 2;
  if (imaging::is_jpeg(source.string())) {
    if (const auto frame = imaging::jpeg_frame_size(imaging::read_file_head(source, kFrameHeadBytes))) {
      return bytes + reduced_pixels(frame->first, frame->second) * kRgbBytes + thumb;
    }
  }
  if (imaging::file_kind(source.string()) == imaging::FileKind::Raw) return kRawPreviewBytes + thumb;
  if (const auto size = imaging::exif_pixel_dimensions(source)) {
    return bytes + static_cast<std::uint64_t>(size->first) * size->second * kRgbaBytes + thumb;
  }
  return bytes * (1 + kRgbaBytes) + thumb;
}

}  // namespace tvl::commands::browse_thumbs
