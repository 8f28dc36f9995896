// PreviewBase: the shared state of the edit mode's render jobs. Keeps the
// last three decoded bases (upright, at most 1600 px on the longer side),
// the last cropped base and the latest derived results, so consecutive
// renders of one photo skip the decode and the crop. Created empty at
// start-up, never saved. One plain lock guards all five slots; every
// operation here that says "caller holds the lock" runs inside with_lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"
#include "imaging/decoded_image.h"

namespace tvl::processing::adjust {
// The clarity and texture layers of one cropped base; built by the
// adjustment kernel.
struct LocalContrastBase;
}  // namespace tvl::processing::adjust

namespace tvl::commands::adjust {

inline constexpr std::uint32_t kBaseLongSide = 1600;
inline constexpr std::size_t kKeptBases = 3;

// 64-bin counts of an 8-bit RGB frame (bin k holds the values 4k..4k+3),
// the fractions of pixels clipped low (0, 1) and high (254, 255) per
// channel, and the pixel count.
struct AdjustHistogram {
  std::array<std::uint32_t, 64> r{};
  std::array<std::uint32_t, 64> g{};
  std::array<std::uint32_t, 64> b{};
  std::array<std::uint32_t, 64> luma{};
  std::array<float, 3> clip_lo{};
  std::array<float, 3> clip_hi{};
  std::uint32_t total = 0;
};

// Paths are the interface's filePath texts, compared byte for byte.
struct BaseEntry {
  std::string path;
  imaging::DecodedImage image;
};

struct CroppedEntry {
  std::string path;
  std::string crop_key;
  imaging::DecodedImage image;
};

struct PreviewEntry {
  std::string path;
  std::string crop_key;
  std::string adjust_key;
  std::string output_path;
  AdjustHistogram histogram;
};

struct BeforeEntry {
  std::string path;
  std::string crop_key;
  std::string output_path;
};

struct ContrastEntry {
  std::string path;
  std::string crop_key;
  std::shared_ptr<const tvl::processing::adjust::LocalContrastBase> layer;
};

struct BaseSlots {
  std::vector<BaseEntry> bases;  // most recently used first, at most kKeptBases
  std::optional<CroppedEntry> cropped;
  std::optional<PreviewEntry> last_preview;
  std::optional<BeforeEntry> last_before;
  std::optional<ContrastEntry> contrast_layer;
};

class PreviewBase {
 public:
  template <typename Fn>
  decltype(auto) with_lock(Fn&& fn) {
    return slots_.with_locked(std::forward<Fn>(fn));
  }

  // Drops every base of these paths and empties each single-entry slot
  // that names one of them. The files of the last preview and before frame
  // stay on disk. Takes the lock itself.
  void forget_paths(const std::vector<std::string>& paths);

 private:
  Guarded<BaseSlots> slots_;  // no poisoning: an abandoned job leaves it usable
};

// The base of `path`, moved to the front, or null. Caller holds the lock;
// the pointer is valid until the slots change.
const imaging::DecodedImage* lookup_base(BaseSlots& slots, const std::string& path);

// Keeps `image` as the most recent base of `path`, replacing an older entry
// of the same path and dropping those beyond the third. Caller holds the
// lock.
void remember_base(BaseSlots& slots, std::string path, imaging::DecodedImage image);

// Opens the file as an export does (a RAW file through its embedded preview,
// when ExifTool can be found), turns it upright and, when
// its longer side exceeds 1600 px, reduces it to 8-bit RGB of that size with
// the bilinear kernel (alpha dropped). Touches no state. Fails with
// "decode {path}: {reason}".
Result<imaging::DecodedImage> load_base(const std::string& path);

}  // namespace tvl::commands::adjust
