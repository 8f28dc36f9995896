// Where a camera focused: the autofocus areas its maker notes record,
// placed on the upright photo as fractions of its size. Four maker
// families are understood (Canon; Sony; Nikon; Olympus and OM Digital);
// every other make is "unsupported". Placement is a pure computation over
// one ExifTool JSON record (numeric values, plain tag names); the batch
// read runs ExifTool and caches one result per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::processing::thumbnails {

enum class AfStatus { Ok, None, Unsupported, Unplaceable };
std::string_view af_status_name(AfStatus status);

// One box on the displayed (upright) image, in fractions of its size.
// Each fraction is a 32-bit float's shortest decimal, held as the double of
// that decimal so the page gets 0.4875 rather than a double's tail.
struct AfPoint {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool in_focus = false;
  bool operator==(const AfPoint&) const = default;
};

// Only Ok carries points; Ok may have none.
struct AfResult {
  AfStatus status = AfStatus::None;
  std::vector<AfPoint> points;
};

AfResult place_af_points(const Json& record);

// The stored size from "ImageSize" ("6000x4000" or "6000 4000").
std::optional<std::pair<double, double>> composite_image_size(const Json& record);
// The orientation to turn an AF frame of `frame_w` × `frame_h` by, or
// nothing when the frame has neither the image's shape nor its turned one.
std::optional<std::uint32_t> placement_orientation(const Json& record, double frame_w, double frame_h);
// A box given by its centre and size in frame pixels, turned by
// `orientation` and clipped to the image; nothing when clipping empties it.
std::optional<AfPoint> normalized_af_box(double frame_w, double frame_h, double cx, double cy, double bw, double bh,
                                         std::uint32_t orientation, bool in_focus);

// Numbers of a value: a number, numbers in text separated by white space,
// or an array of either. Integers are truncated toward zero and saturate.
std::vector<std::int64_t> json_integer_list(const Json& value);
std::vector<double> json_real_list(const Json& value);

// The AF results of `paths` (a path ExifTool does not report is "none"),
// through the process-wide cache; fails, caching nothing of that batch,
// when ExifTool cannot run or its output is unusable.
Result<std::unordered_map<std::string, AfResult>> read_af_points_batch(const std::string& exiftool,
                                                                       const std::vector<std::string>& paths);

}  // namespace tvl::processing::thumbnails
