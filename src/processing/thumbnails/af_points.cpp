/*
 * Turns one ExifTool JSON record into autofocus boxes on the upright photo. place_af_points picks
 * a maker rule by the record's Make. The rule reads its tags through the small tolerant readers at
 * the top, settles a frame size, a centre and a box size in one common unit, and passes them to
 * normalized_af_box, which scales, turns and clips. Before that, the shape of the AF frame is
 * compared with the stored image size where the maker's frame could differ from it, so that a box
 * is never turned twice. read_af_points_batch supplies the records and holds the one lasting
 * state, a static result cache.
 */
#include "processing/thumbnails/af_points.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "imaging/file_kind.h"
#include "imaging/sidecar_orientation.h"
#include "processing/thumbnails/exif_batch.h"

namespace tvl::processing::thumbnails {
namespace {

// Two shapes count as the same within this relative difference of aspect.
constexpr double kAspectTolerance = 0.02;
// A point without a box of its own is drawn this fraction of the shorter side.
constexpr double kDefaultBoxFraction = 0.04;

// The pointer aims into `record` and lasts no longer than that element. Null means the key is
// absent; a value of the wrong type still comes back, so callers test the type themselves.
const Json* field(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string text_of(const Json& record, const char* key) {
  const Json* v = field(record, key);
  // A value that is not text reads as empty, so a numeric Make ends up the same as a missing one.
  if (v == nullptr || !v->is_string()) return {};
  return std::string(text::trim_ascii_space(v->get_ref<const std::string&>()));
}

std::optional<double> parse_real(std::string_view piece) {
  piece = text::trim_ascii_space(piece);
  // std::from_chars takes a leading minus but no plus, so "+12" would fail without this.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece has to be a number: "12px" gives nothing rather than 12. The words "nan" and
  // "inf" do parse, which is why later code guards against them.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::optional<double> real_of_value(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_real(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> real_of(const Json& record, const char* key) {
  const Json* v = field(record, key);
  return v == nullptr ? std::nullopt : real_of_value(*v);
}

// Zero stands for a missing tag here; it suits sizes, which the rules accept only when above zero.
double real_or_zero(const Json& record, const char* key) { return real_of(record, key).value_or(0.0); }

std::vector<double> real_list_of(const Json& record, const char* key) {
  const Json* v = field(record, key);
  return v == nullptr ? std::vector<double>{} : json_real_list(*v);
}

std::vector<std::int64_t> integer_list_of(const Json& record, const char* key) {
  const Json* v = field(record, key);
  return v == nullptr ? std::vector<std::int64_t>{} : json_integer_list(*v);
}

// Converting a double outside the integer's range is undefined behaviour, so NaN and both ends are
// handled before the cast.
std::int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds up to 2^63 as a double, the first value that no longer fits, hence >= and
  // not >.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Negative counts become 0, which canon_rule treats as no points at all.
std::uint64_t saturating_u64(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

std::uint32_t orientation_of(const Json& record) {
  auto v = real_of(record, "Orientation");
  // A missing or unreadable orientation means 1, no turn.
  if (!v || std::isnan(*v)) return 1;
  // The clamp keeps the cast defined. Odd values such as 0 or 9 pass through and are treated as no
  // turn by normalized_af_box.
  return static_cast<std::uint32_t>(std::clamp(*v, 0.0, 4294967295.0));
}

// Compares aspect only, not scale: 3000x2000 matches 6000x4000, while 4000x3000 against it gives a
// ratio of 0.889 and fails. All four sizes must be above zero.
bool same_shape(double a_w, double a_h, double b_w, double b_h) {
  return std::abs((a_w / a_h) / (b_w / b_h) - 1.0) <= kAspectTolerance;
}

// An empty `point` still gives Ok: the tags were understood, but nothing of the box lies inside
// the image.
AfResult ok_with(std::optional<AfPoint> point) {
  AfResult result{AfStatus::Ok, {}};
  if (point) result.points.push_back(*point);
  return result;
}

// The flags are packed 16 to a word, lowest bit first: point 18 is bit 2 of word 1. Points past
// the last word count as not set. A word given as a negative number keeps its low 16 bits in the
// cast, so -32768 still has bit 15 set.
bool bit_set(const std::vector<std::int64_t>& words, std::size_t index) {
  const std::size_t word = index / 16;
  return word < words.size() && ((static_cast<std::uint64_t>(words[word]) >> (index % 16)) & 1U) != 0;
}

AfResult canon_rule(const Json& record) {
  const double frame_w = real_or_zero(record, "AFImageWidth");
  const double frame_h = real_or_zero(record, "AFImageHeight");
  auto valid = real_of(record, "ValidAFPoints");
  if (!valid) return {};
  const std::uint64_t count = saturating_u64(*valid);
  if (frame_w <= 0 || frame_h <= 0 || count == 0) return {};
  // The AF frame is always the sensor's shape: a turned or cropped image
  // no longer matches it.
  if (auto size = composite_image_size(record); size && !same_shape(size->first, size->second, frame_w, frame_h)) {
    return {AfStatus::Unplaceable, {}};
  }
  // These lists run in parallel: entry i of each describes point i, and bit i of the two flag
  // lists tells its state.
  const auto xs = integer_list_of(record, "AFAreaXPositions");
  const auto ys = integer_list_of(record, "AFAreaYPositions");
  const auto widths = integer_list_of(record, "AFAreaWidths");
  const auto heights = integer_list_of(record, "AFAreaHeights");
  const auto focus = integer_list_of(record, "AFPointsInFocus");
  const auto selected = integer_list_of(record, "AFPointsSelected");
  const auto common_w = real_of(record, "AFAreaWidth");
  const auto common_h = real_of(record, "AFAreaHeight");
  // EOS bodies count Y upwards from the centre; the others downwards.
  const Json* model = field(record, "Model");
  const bool flip =
      model != nullptr && model->is_string() && model->get_ref<const std::string&>().find("EOS") != std::string::npos;
  // Read directly, without placement_orientation, because the frame has already been found to
  // match the unturned image, or there was no size to compare.
  const std::uint32_t orientation = orientation_of(record);
  // The stated count is capped by both position lists, so xs[i] and ys[i] stay in range however
  // large the count is.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, std::min(xs.size(), ys.size())));
  AfResult result{AfStatus::Ok, {}};
  for (std::size_t i = 0; i < n; ++i) {
    // A point's own width wins, then the width common to all points. With neither it is 0 and the
    // point is dropped below.
    const double bw = i < widths.size() ? static_cast<double>(widths[i]) : common_w.value_or(0.0);
    double bh = 0;
    if (i < heights.size()) {
      bh = static_cast<double>(heights[i]);
    } else if (common_h) {
      bh = *common_h;
    } else {
      continue;
    }
    // Written as a negation so that a NaN size is dropped too.
    if (!(bw > 0 && bh > 0)) continue;
    bool in_focus = false;
    // In focus takes precedence over selected; a point that is neither is left out.
    if (bit_set(focus, i)) {
      in_focus = true;
    } else if (!bit_set(selected, i)) {
      continue;
    }
    const double y = static_cast<double>(ys[i]);
    // Positions are offsets from the frame's centre. In a 6000x4000 frame, x = -600 and y = 300
    // give cx = 2400 and cy = 2300, or cy = 1700 when Y is flipped.
    const double cx = static_cast<double>(xs[i]) + frame_w / 2;
    const double cy = (flip ? -y : y) + frame_h / 2;
    if (auto box = normalized_af_box(frame_w, frame_h, cx, cy, bw, bh, orientation, in_focus)) {
      result.points.push_back(*box);
    }
  }
  return result;
}

AfResult sony_rule(const Json& record) {
  const auto location = integer_list_of(record, "FocusLocation");
  // The four numbers are used as frame width, frame height, x and y, with x and y counted from the
  // top left corner.
  if (location.size() < 4 || location[0] <= 0 || location[1] <= 0) return {};
  const auto frame_w = static_cast<double>(location[0]);
  const auto frame_h = static_cast<double>(location[1]);
  const auto px = static_cast<double>(location[2]);
  const auto py = static_cast<double>(location[3]);
  const auto frame_size = integer_list_of(record, "FocusFrameSize");
  double bw = 0, bh = 0;
  // The size is used only when a third number is present and not zero; otherwise the point counts
  // as having no frame.
  if (frame_size.size() >= 3 && frame_size[0] > 0 && frame_size[1] > 0 && frame_size[2] != 0) {
    bw = static_cast<double>(frame_size[0]);
    bh = static_cast<double>(frame_size[1]);
  } else if (std::abs(px - frame_w / 2) <= 1 && std::abs(py - frame_h / 2) <= 1) {
    // A point dead in the centre without a frame is the camera's default,
    // not a point it focused on.
    return {AfStatus::Ok, {}};
  } else {
    // A square box in frame pixels: 0.04 of 4000 is 160 for a 6000x4000 frame.
    bw = bh = kDefaultBoxFraction * std::min(frame_w, frame_h);
  }
  auto orientation = placement_orientation(record, frame_w, frame_h);
  if (!orientation) return {AfStatus::Unplaceable, {}};
  return ok_with(normalized_af_box(frame_w, frame_h, px, py, bw, bh, *orientation, true));
}

AfResult nikon_rule(const Json& record) {
  const double frame_w = real_or_zero(record, "AFImageWidth");
  const double frame_h = real_or_zero(record, "AFImageHeight");
  const double bw = real_or_zero(record, "AFAreaWidth");
  const double bh = real_or_zero(record, "AFAreaHeight");
  const auto cx = real_of(record, "AFAreaXPosition");
  const auto cy = real_of(record, "AFAreaYPosition");
  if (!cx || !cy) {
    auto available = real_of(record, "AFCoordinatesAvailable");
    // Without a centre, an explicit 0 for availability gives Unsupported; a missing or other value
    // gives None.
    return {available && *available == 0 ? AfStatus::Unsupported : AfStatus::None, {}};
  }
  if (!(frame_w > 0 && frame_h > 0 && bw > 0 && bh > 0)) return {};
  const auto focus_result = real_of(record, "FocusResult");
  // Only an explicit 0 marks the box as out of focus; a missing result counts as in focus.
  const bool in_focus = !(focus_result && *focus_result == 0);
  auto orientation = placement_orientation(record, frame_w, frame_h);
  if (!orientation) return {AfStatus::Unplaceable, {}};
  return ok_with(normalized_af_box(frame_w, frame_h, *cx, *cy, bw, bh, *orientation, in_focus));
}

AfResult olympus_rule(const Json& record) {
  const auto frame = integer_list_of(record, "AFFrameSize");
  const auto area = integer_list_of(record, "AFFocusArea");
  // The first choice is an area in frame pixels, stored as left, top, width and height. If either
  // tag is short or has no positive size, the fractions further down are tried.
  if (frame.size() >= 2 && frame[0] > 0 && frame[1] > 0 && area.size() >= 4 && area[2] > 0 && area[3] > 0) {
    const auto frame_w = static_cast<double>(frame[0]);
    const auto frame_h = static_cast<double>(frame[1]);
    auto orientation = placement_orientation(record, frame_w, frame_h);
    if (!orientation) return {AfStatus::Unplaceable, {}};
    AfResult result{AfStatus::Ok, {}};
    // Callers must have checked that `b` holds at least four numbers. The corner is moved by half
    // the size because normalized_af_box expects a centre.
    auto add_box = [&](const std::vector<std::int64_t>& b, bool in_focus) {
      const auto left = static_cast<double>(b[0]), top = static_cast<double>(b[1]);
      const auto w = static_cast<double>(b[2]), h = static_cast<double>(b[3]);
      if (auto box = normalized_af_box(frame_w, frame_h, left + w / 2, top + h / 2, w, h, *orientation, in_focus)) {
        result.points.push_back(*box);
      }
    };
    const auto chosen = integer_list_of(record, "AFSelectedArea");
    // The selected area is added only when it differs from the focus area, so the same box does
    // not appear twice. It goes first, leaving the in-focus box last in the list.
    if (chosen.size() >= 4 && chosen[2] > 0 && chosen[3] > 0 &&
        !std::equal(chosen.begin(), chosen.begin() + 4, area.begin())) {
      add_box(chosen, false);
    }
    add_box(area, true);
    return result;
  }
  const auto p = real_list_of(record, "AFPointSelected");
  // Here the numbers are two corners as fractions of the image. One value outside 0 to 1, or a
  // NaN, rejects the whole list.
  if (p.size() < 4 || std::any_of(p.begin(), p.end(), [](double v) { return !(v >= 0 && v <= 1); })) return {};
  // Without a known size a unit square serves as the frame, since the corners are already
  // fractions.
  const auto size = composite_image_size(record).value_or(std::make_pair(1.0, 1.0));
  const auto [w, h] = size;
  // The corners may come in either order.
  const double left = std::min(p[0], p[2]), right = std::max(p[0], p[2]);
  const double top = std::min(p[1], p[3]), bottom = std::max(p[1], p[3]);
  // A corner pair that meets in one point still gets a visible box: on 4000x3000 the minimum is
  // 120 pixels each way, so 0.03 of the width and 0.04 of the height.
  const double least = kDefaultBoxFraction * std::min(w, h);
  const double bw = std::max((right - left) * w, least);
  const double bh = std::max((bottom - top) * h, least);
  return ok_with(
      normalized_af_box(w, h, (left + right) / 2 * w, (top + bottom) / 2 * h, bw, bh, orientation_of(record), true));
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Nested arrays are flattened in order, and null, booleans and objects add nothing. Words that are
// not numbers leave no gap: "12 n/a 7" gives 12 and 7.
void append_reals(const Json& value, std::vector<double>& out) {
  if (value.is_number()) {
    out.push_back(value.get<double>());
  } else if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && is_space(s[i])) ++i;
      std::size_t j = i;
      while (j < s.size() && !is_space(s[j])) ++j;
      if (j > i) {
        if (auto v = parse_real(std::string_view(s).substr(i, j - i))) out.push_back(*v);
      }
      i = j;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) append_reals(element, out);
  }
}

// The shortest decimal that reads back as the same 32-bit float, held as
// the double of that decimal so the JSON writer prints exactly it.
double float_shown(double value) {
  const auto narrow = static_cast<float>(value);
  char buf[32];
  // Called without a precision, to_chars writes the shortest form that reads back as the same
  // float: one third becomes 0.33333334, which is then parsed as a double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, narrow);
  double shown = narrow;
  std::from_chars(buf, end, shown);
  return shown;
}

}  // namespace

std::string_view af_status_name(AfStatus status) {
  switch (status) {
    case AfStatus::Ok:
      return "ok";
    case AfStatus::None:
      return "none";
    case AfStatus::Unsupported:
      return "unsupported";
    case AfStatus::Unplaceable:
      return "unplaceable";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new status lacks a name.
  return "none";
}

std::vector<double> json_real_list(const Json& value) {
  std::vector<double> out;
  append_reals(value, out);
  return out;
}

std::vector<std::int64_t> json_integer_list(const Json& value) {
  std::vector<std::int64_t> out;
  // Goes through double, so whole numbers beyond 2^53 may lose their last digits.
  for (double d : json_real_list(value)) out.push_back(saturating_i64(d));
  return out;
}

std::optional<std::pair<double, double>> composite_image_size(const Json& record) {
  const Json* v = field(record, "ImageSize");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view printed = text::trim_ascii_space(v->get_ref<const std::string&>());
  // The text was trimmed first, so a leading space cannot be taken for the separator. "6000x4000"
  // splits at index 4; parse_real trims each half again.
  std::size_t cut = printed.find('x');
  if (cut == std::string_view::npos) cut = printed.find(' ');
  if (cut == std::string_view::npos) return std::nullopt;
  auto w = parse_real(printed.substr(0, cut));
  auto h = parse_real(printed.substr(cut + 1));
  // Both sides must be above zero, which lets same_shape divide by them.
  if (!w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return std::make_pair(*w, *h);
}

std::optional<std::uint32_t> placement_orientation(const Json& record, double frame_w, double frame_h) {
  const std::uint32_t orientation = orientation_of(record);
  auto size = composite_image_size(record);
  // With no stored size there is nothing to compare, so the recorded orientation is taken as it
  // is.
  if (!size) return orientation;
  const auto [w, h] = *size;
  // This test comes first, so a nearly square frame, which would match both ways round, keeps its
  // recorded orientation.
  if (same_shape(frame_w, frame_h, w, h)) return orientation;
  // The camera recorded the frame already upright: no turn left to apply.
  if (same_shape(frame_w, frame_h, h, w)) return 1U;
  return std::nullopt;
}

std::optional<AfPoint> normalized_af_box(double frame_w, double frame_h, double cx, double cy, double bw, double bh,
                                         std::uint32_t orientation, bool in_focus) {
  // Works on fractions of the frame, where a mirror is 1 - x and a quarter turn merely swaps the
  // axes, with no need for the frame's sizes. Values other than 2 to 8 leave the point alone.
  auto turn = [orientation](double x, double y) -> std::pair<double, double> {
    switch (orientation) {
      case 2:
        return {1 - x, y};
      case 3:
        return {1 - x, 1 - y};
      case 4:
        return {x, 1 - y};
      case 5:
        return {y, x};
      case 6:
        return {1 - y, x};
      case 7:
        return {1 - y, 1 - x};
      case 8:
        return {y, 1 - x};
      default:
        return {x, y};
    }
  };
  // Two opposite corners are turned, then sorted again, because a turn can swap their sides. With
  // orientation 6, corners (0.2, 0.15) and (0.3, 0.25) become (0.85, 0.2) and (0.75, 0.3), so left
  // is 0.75 and top is 0.2.
  const auto [ax, ay] = turn((cx - bw / 2) / frame_w, (cy - bh / 2) / frame_h);
  const auto [bx, by] = turn((cx + bw / 2) / frame_w, (cy + bh / 2) / frame_h);
  const double left = std::clamp(std::min(ax, bx), 0.0, 1.0);
  const double right = std::clamp(std::max(ax, bx), 0.0, 1.0);
  const double top = std::clamp(std::min(ay, by), 0.0, 1.0);
  const double bottom = std::clamp(std::max(ay, by), 0.0, 1.0);
  // A box wholly outside collapses onto an edge and has no extent left. The negated tests also
  // stop a NaN.
  if (!(right - left > 0) || !(bottom - top > 0)) return std::nullopt;
  // Width and height are shortened on their own, so x + w can differ from the right edge in the
  // last digits.
  return AfPoint{float_shown(left), float_shown(top), float_shown(right - left), float_shown(bottom - top), in_focus};
}

AfResult place_af_points(const Json& record) {
  if (!record.is_object()) return {};
  const std::string make = text_of(record, "Make");
  // No Make gives None, whereas a make that no rule covers gives Unsupported at the end.
  if (make.empty()) return {};
  // This model writes AF tags that do not describe where it focused.
  const std::string model = text_of(record, "Model");
  // Tested before the maker rules so that the answer is None and not the Unsupported of an unknown
  // make.
  if (model.size() >= 8 && text::ascii_lower(std::string_view(model).substr(0, 8)) == "leica q3") return {};
  const std::string maker = text::ascii_lower(make);
  // Only the start is compared, since makers write longer names such as "NIKON CORPORATION".
  if (maker.starts_with("canon")) return canon_rule(record);
  if (maker.starts_with("sony")) return sony_rule(record);
  if (maker.starts_with("nikon")) return nikon_rule(record);
  if (maker.starts_with("olympus") || maker.starts_with("om digital")) return olympus_rule(record);
  return {AfStatus::Unsupported, {}};
}

Result<std::unordered_map<std::string, AfResult>> read_af_points_batch(const std::string& exiftool,
                                                                       const std::vector<std::string>& paths) {
  // One cache for all calls, kept until the process ends.
  static PathResultCache<AfResult> cache;
  return cached_batch_read<AfResult>(
      cache, paths, AfResult{},
      [&](const std::vector<std::string>& batch) -> Result<std::unordered_map<std::string, AfResult>> {
        // The rules look tags up by plain name, so the same name can serve two makers, as
        // AFImageWidth does for Canon and Nikon. A tag that a rule reads has to be requested here
        // too. With -n the values come as numbers, which orientation_of needs.
        auto records = TRY(read_exif_records(exiftool,
                                             {"-j",
                                              "-n",
                                              "-charset",
                                              "filename=utf8",
                                              "-Make",
                                              "-Model",
                                              "-Orientation",
                                              "-Composite:ImageSize",
                                              "-Canon:ValidAFPoints",
                                              "-Canon:AFImageWidth",
                                              "-Canon:AFImageHeight",
                                              "-Canon:AFAreaWidths",
                                              "-Canon:AFAreaHeights",
                                              "-Canon:AFAreaWidth",
                                              "-Canon:AFAreaHeight",
                                              "-Canon:AFAreaXPositions",
                                              "-Canon:AFAreaYPositions",
                                              "-Canon:AFPointsInFocus",
                                              "-Canon:AFPointsSelected",
                                              "-Sony:FocusLocation",
                                              "-Sony:FocusFrameSize",
                                              "-Nikon:AFCoordinatesAvailable",
                                              "-Nikon:AFImageWidth",
                                              "-Nikon:AFImageHeight",
                                              "-Nikon:AFAreaXPosition",
                                              "-Nikon:AFAreaYPosition",
                                              "-Nikon:AFAreaWidth",
                                              "-Nikon:AFAreaHeight",
                                              "-Nikon:FocusResult",
                                              "-Olympus:AFFrameSize",
                                              "-Olympus:AFFocusArea",
                                              "-Olympus:AFSelectedArea",
                                              "-Olympus:AFPointSelected",
                                              "--"},
                                             batch, "the AF points"));
        std::unordered_map<std::string, AfResult> found;
        for (auto& [path, record] : records) {
          // An orientation set in the editor lives in a RAW file's sidecar.
          if (imaging::file_kind(path) == imaging::FileKind::Raw) {
            // This must happen before place_af_points, which takes the orientation from the
            // record; the sidecar's value replaces the one in the file.
            if (auto turned = imaging::sidecar_orientation(path)) record["Orientation"] = *turned;
          }
          found.emplace(path, place_af_points(record));
        }
        return found;
      });
}

}  // namespace tvl::processing::thumbnails
