/*
 * Finds jersey numbers in a photo with two models run in turn: a detector proposes boxes on a
 * padded 640 x 640 canvas, and a reader spells the digits in the crop of each box that passes the
 * filters. Boxes are handled in photo pixels until a read is accepted, then stored as fractions of
 * the photo with the origin at the top left. When the models give no read, an external program can
 * be asked instead, and its JSON answer is brought to the same form. Both routes pass through the
 * same removal of duplicates.
 */
#include "face/local/jersey_detector.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/json.h"
#include "base/logging.h"
#include "base/text.h"
#include "base/unicode.h"
#include "face/local/stopwatch.h"
#include "imaging/resize.h"
#include "platform/child_spawn.h"
#include "platform/os_error.h"

namespace tvl::face::local::jersey_detector {
namespace {

constexpr std::uint32_t kSide = 640;
constexpr std::uint8_t kFill = 114;
constexpr float kNmsThreshold = 0.5f;
constexpr float kMinBoxSide = 4.0f;
constexpr std::uint32_t kMinCropSide = 8;
constexpr std::uint32_t kReaderWidth = 128;
constexpr std::uint32_t kReaderHeight = 32;
constexpr std::size_t kDigitTokens = 10;  // tokens 1..10 are "0".."9"
// A fraction of the photo's side, added around a person's rectangle on all four sides.
constexpr double kPersonMargin = 0.05;
// Also a fraction of the photo's side, compared with the distance between two centres on each axis
// separately.
constexpr float kSameSpot = 0.1f;

// Intersection over union. Two 10 x 10 boxes shifted by 5 along x share 50 of 150, about 0.33, so
// neither suppresses the other at kNmsThreshold. The small addend keeps two boxes without area
// from dividing 0 by 0.
float iou(const JerseyBox& a, const JerseyBox& b) {
  const auto area = [](const JerseyBox& x) { return std::max(0.0f, x.x2 - x.x1) * std::max(0.0f, x.y2 - x.y1); };
  const float inter = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1)) *
                      std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
  return inter / (area(a) + area(b) - inter + 1e-9f);
}

// Planar R, G, B floats of an interleaved image through a byte table.
ort::Tensor planar(const std::uint8_t* px, std::uint32_t width, std::uint32_t height,
                   const std::array<float, 256>& lut) {
  const std::size_t plane = std::size_t{width} * height;
  ort::Tensor tensor{{1, 3, height, width}, std::vector<float>(plane * 3)};
  float* r = tensor.values.data();
  for (std::size_t i = 0; i < plane; ++i) {
    r[i] = lut[px[i * 3]];
    r[plane + i] = lut[px[i * 3 + 1]];
    r[2 * plane + i] = lut[px[i * 3 + 2]];
  }
  return tensor;
}

// Takes the run's result by value so that the one tensor wanted can be moved out. Both failures
// name the model, since the two models share this path.
Result<ort::OutputTensor> first_output(Result<std::vector<ort::OutputTensor>> run, std::string_view model) {
  auto outputs = TRY(std::move(run).context(fmt::format("{} session.run", model)));
  if (outputs.empty()) return Error(fmt::format("{} returned no outputs", model));
  return std::move(outputs.front());
}

// Reads the crop of one box; nothing when the box is not accepted.
Result<std::optional<JerseyRead>> read_box(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                           const JerseyBox& box, const CropRect& crop, const JerseyScanParams& params,
                                           std::chrono::steady_clock::duration& model_time) {
  const std::uint32_t cw = crop.right - crop.left;
  const std::uint32_t ch = crop.bottom - crop.top;
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{cw} * ch * 3);
  // The crop's rows are not contiguous in the photo, so they are copied one at a time. The copy
  // relies on the crop lying inside the photo, which crop_of ensures by limiting each side before
  // rounding.
  for (std::uint32_t y = 0; y < ch; ++y) {
    std::memcpy(px.data() + std::size_t{y} * cw * 3,
                rgb.u8().data() + (std::size_t{crop.top + y} * rgb.width + crop.left) * 3, std::size_t{cw} * 3);
  }
  // The crop is stretched to the reader's fixed size, without the padding and kept proportions
  // that the detector's input gets.
  const auto resized = imaging::resample_u8(imaging::DecodedImage::rgb8(cw, ch, std::move(px)), kReaderWidth,
                                            kReaderHeight, imaging::ResizeFilter::Bilinear);
  std::array<float, 256> lut{};
  // Maps bytes to -1..1 (0 gives -1, 255 gives 1), unlike the detector's table, which maps them to
  // 0..1.
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<float>(v) / 127.5f - 1.0f;
  const ort::Tensor tensor = planar(resized.u8().data(), kReaderWidth, kReaderHeight, lut);
  const Stopwatch clock;
  auto ran = engine.jersey_reader()->run(std::span(&tensor, 1));
  // Counted before the result is examined, so a failed run still adds its time.
  model_time += clock.elapsed();
  const auto output = TRY(first_output(std::move(ran), "PARSeq"));
  const Spelling spelled = TRY(greedy_decode(output));
  const std::size_t length = spelled.text.size();
  // One or two digits are accepted. The negated comparison also rejects a NaN confidence, which a
  // plain "less than" would let through.
  if (length < 1 || length > 2 || !(spelled.confidence >= params.min_read_confidence)) {
    return std::optional<JerseyRead>{};
  }
  const float w = static_cast<float>(rgb.width);
  const float h = static_cast<float>(rgb.height);
  // The stored position is that of the detected box, not of the enlarged crop the reader saw.
  return std::optional<JerseyRead>(JerseyRead{spelled.text, spelled.confidence, box.x1 / w, box.y1 / h,
                                              (box.x2 - box.x1) / w, (box.y2 - box.y1) / h});
}

// A private working folder for one sidecar run, removed afterwards.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tvl-vision-ocr-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern must be a writable string and holds
    // the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Error(platform::os_error_text(errno)).context("creating a working folder in " + base.string());
    }
    return PrivateFolder(pattern);
  }
  // A moved-from path has an unspecified value, so it is cleared by hand; otherwise the destructor
  // of the source could delete the folder its new owner still uses.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ec;
    // Errors go to ec and are dropped: a folder that cannot be removed does not turn a finished
    // run into a failure.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The braces evaluate their fields from left to right, so the first bad field in this order is the
// one reported.
Result<VisionTextObservation> read_observation(const Json& j) {
  RecordReader r(j, "VisionTextObservation", {"text", "confidence", "x", "y", "width", "height"});
  TRY(r.check());
  return VisionTextObservation{TRY(r.req<std::string>("text")), TRY(r.req<float>("confidence")),
                               TRY(r.req<double>("x")),         TRY(r.req<double>("y")),
                               TRY(r.req<double>("width")),     TRY(r.req<double>("height"))};
}

Result<VisionPersonRect> read_person(const Json& j) {
  RecordReader r(j, "VisionPersonRect", {"x", "y", "width", "height"});
  TRY(r.check());
  return VisionPersonRect{TRY(r.req<double>("x")), TRY(r.req<double>("y")), TRY(r.req<double>("width")),
                          TRY(r.req<double>("height"))};
}

// One bad item fails the whole list, while an empty array is a valid, empty list.
template <typename T, typename F>
Result<std::vector<T>> read_list(const Json& j, F read_one) {
  if (!j.is_array()) return invalid_type(j, "a sequence");
  std::vector<T> out;
  for (const auto& item : j) out.push_back(TRY(read_one(item)));
  return out;
}

// Turns a lower edge measured upwards from the bottom into an upper edge measured downwards from
// the top: y 0.2 with height 0.1 gives 0.7.
double top_origin(double y, double height) { return std::clamp(1.0 - y - height, 0.0, 1.0); }

// Accepts one to three ASCII digits, one more than read_box takes from the reader model. Digits of
// other scripts are several bytes in UTF-8 and fail.
bool digits_only(std::string_view text) {
  return !text.empty() && text.size() <= 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sort is stable, so reads of equal confidence keep their incoming order and results stay
// repeatable.
std::vector<JerseyRead> sorted_by_confidence(std::vector<JerseyRead> reads) {
  std::stable_sort(reads.begin(), reads.end(),
                   [](const JerseyRead& a, const JerseyRead& b) { return a.confidence > b.confidence; });
  return reads;
}

}  // namespace

// Fits the longer side to the canvas and centres the rest. A 1920 x 1080 photo has scale 1/3,
// becomes 640 x 360 and gets pads of 0 and 140. An odd remainder leaves its extra pixel at the
// right or bottom.
Letterbox letterbox_for(std::uint32_t width, std::uint32_t height) {
  Letterbox box;
  box.scale = static_cast<float>(kSide) / static_cast<float>(std::max(width, height));
  // The cap matters because the pads below are unsigned: a side rounded above kSide would wrap
  // around. Truncation can also reach 0: at 10000 x 10 the scale is 0.064 and the short side 0.64.
  const auto truncated = [](float v) { return v > 0.0f ? std::min(static_cast<std::uint32_t>(v), kSide) : 0u; };
  box.new_width = truncated(static_cast<float>(width) * box.scale);
  box.new_height = truncated(static_cast<float>(height) * box.scale);
  box.pad_x = (kSide - box.new_width) / 2;
  box.pad_y = (kSide - box.new_height) / 2;
  return box;
}

// Decodes the detector's output into photo-pixel boxes, best score first. The values lie in five
// runs of N, not in records of five: all centre x, then centre y, width, height and score.
// Suppression happens in canvas coordinates, before boxes are mapped back and filtered by size and
// edge.
Result<std::vector<JerseyBox>> boxes(const ort::OutputTensor& output, const Letterbox& box, std::uint32_t width,
                                     std::uint32_t height, const JerseyScanParams& params) {
  const auto& shape = output.shape;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != 5) {
    return Error(fmt::format("unexpected YOLO output shape {} (want (1, 5, N))", ort::shape_text(shape)));
  }
  const auto n = static_cast<std::size_t>(shape[2]);
  // The raw reads below reach index 5 * n - 1, so the length has to be checked against the shape
  // first.
  TRY(ort::expect_at_least(output, 5 * n));
  const float* v = output.values.data();
  std::vector<JerseyBox> candidates;
  float max_score = 0.0f;
  std::size_t above[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const float score = v[4 * n + i];
    if (score > max_score) max_score = score;
    // These three counts feed the log line alone; the filter uses params.min_det_score.
    above[0] += score >= 0.5f;
    above[1] += score >= 0.3f;
    above[2] += score >= 0.1f;
    // Written as a negation so that a NaN score is dropped too, which also keeps NaN out of the
    // sort.
    if (!(score >= params.min_det_score)) continue;
    const float cx = v[i];
    const float cy = v[n + i];
    const float w = v[2 * n + i];
    const float h = v[3 * n + i];
    candidates.push_back({cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, score});
  }
  if (logging::enabled(logging::Level::Info, kTarget)) {
    logging::info(kTarget,
                  "yolo diag: shape={} n={} max_score={:.4f} above_50={} above_30={} above_10={} candidates_kept={}",
                  ort::shape_text(shape), n, max_score, above[0], above[1], above[2], candidates.size());
  }

  // Indices are sorted rather than boxes, so that suppressed can be addressed by candidate number.
  // Equal scores keep the model's order.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].score > candidates[b].score; });
  std::vector<bool> suppressed(candidates.size(), false);
  std::vector<JerseyBox> kept;
  // Only a kept box suppresses others. If A (0.9) overlaps B (0.8), and B overlaps C (0.7) but A
  // does not, B goes while A and C stay.
  for (std::size_t a = 0; a < order.size(); ++a) {
    if (suppressed[order[a]]) continue;
    kept.push_back(candidates[order[a]]);
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      if (!suppressed[order[b]] && iou(candidates[order[a]], candidates[order[b]]) > kNmsThreshold) {
        suppressed[order[b]] = true;
      }
    }
  }

  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float px = static_cast<float>(box.pad_x);
  const float py = static_cast<float>(box.pad_y);
  const float m = params.edge_margin;
  std::vector<JerseyBox> out;
  for (const JerseyBox& k : kept) {
    // Undoes the letterbox: remove the pad first, then the scale. For the 1920 x 1080 photo,
    // canvas y 320 becomes (320 - 140) / (1/3) = 540. Clamping cuts off what reaches into the
    // padding.
    JerseyBox b{std::clamp((k.x1 - px) / box.scale, 0.0f, w), std::clamp((k.y1 - py) / box.scale, 0.0f, h),
                std::clamp((k.x2 - px) / box.scale, 0.0f, w), std::clamp((k.y2 - py) / box.scale, 0.0f, h), k.score};
    // Measured after clamping, so a box hanging over the edge counts only with its part inside the
    // photo.
    if (b.x2 - b.x1 < kMinBoxSide || b.y2 - b.y1 < kMinBoxSide) continue;
    // With a positive margin, a box clamped to the photo's border always fails; a margin of 0
    // turns the test off.
    if (m > 0.0f && !(b.x1 > m && b.y1 > m && b.x2 < w - m && b.y2 < h - m)) continue;
    out.push_back(b);
  }
  return out;
}

// Widens the box by 20 percent of its size on each side and rounds outwards: x from 100 to 150
// becomes 90 to 160. A box 4 pixels wide passes kMinBoxSide but yields at most 7 pixels here, so
// it gives no crop.
std::optional<CropRect> crop_of(const JerseyBox& box, std::uint32_t width, std::uint32_t height) {
  const float px = 0.2f * (box.x2 - box.x1);
  const float py = 0.2f * (box.y2 - box.y1);
  // Converting a negative or NaN float to an unsigned integer is undefined, so both become 0.
  const auto u32 = [](float v) { return v > 0.0f ? static_cast<std::uint32_t>(v) : 0u; };
  CropRect c{u32(std::floor(std::max(box.x1 - px, 0.0f))), u32(std::floor(std::max(box.y1 - py, 0.0f))),
             u32(std::ceil(std::min(box.x2 + px, static_cast<float>(width)))),
             u32(std::ceil(std::min(box.y2 + py, static_cast<float>(height))))};
  // Must precede the size test: the sides are unsigned, and a reversed pair would wrap to a huge
  // width there.
  if (c.right <= c.left || c.bottom <= c.top) return std::nullopt;
  if (c.right - c.left < kMinCropSide || c.bottom - c.top < kMinCropSide) return std::nullopt;
  return c;
}

// Takes the strongest token at each step until one is not a digit. The confidence is the mean
// probability of the digits taken; the token that ends the text does not count.
Result<Spelling> greedy_decode(const ort::OutputTensor& output) {
  const auto& shape = output.shape;
  if (shape.size() != 3 || shape[0] != 1) {
    return Error(fmt::format("unexpected PARSeq output shape {} (want (1, L, V))", ort::shape_text(shape)));
  }
  const auto steps = static_cast<std::size_t>(shape[1]);
  const auto vocab = static_cast<std::size_t>(shape[2]);
  TRY(ort::expect_at_least(output, steps * vocab));
  Spelling out;
  float sum = 0.0f;
  std::size_t count = 0;
  for (std::size_t t = 0; t < steps && vocab > 0; ++t) {
    const float* logits = output.values.data() + t * vocab;
    std::size_t best = 0;
    for (std::size_t k = 1; k < vocab; ++k) {
      // The strict comparison leaves ties with the lower token, and a NaN at token 0 is never
      // replaced, which ends the text.
      if (logits[k] > logits[best]) best = k;
    }
    // Ends the text rather than skipping a token: "1", a non-digit, "2" reads as "1", not "12".
    if (best == 0 || best > kDigitTokens) break;
    const float top = logits[best];
    float total = 0.0f;
    // Subtracting the top logit keeps each exponent at or below 0, so exp cannot overflow. Logits
    // 2, 0, 0 give a total of 1.27 and a probability of 0.79.
    for (std::size_t k = 0; k < vocab; ++k) total += std::exp(logits[k] - top);
    out.text += static_cast<char>('0' + (best - 1));
    sum += 1.0f / std::max(total, 1e-12f);  // exp(top - top) over the sum
    ++count;
  }
  // With no digit the text is empty and the confidence 0, which avoids dividing by zero; read_box
  // then rejects it by length.
  out.confidence = count > 0 ? sum / static_cast<float>(count) : 0.0f;
  return out;
}

// Runs the detector once on the whole photo, then the reader once per remaining box. A detector
// failure fails the call, whereas a reader failure costs only its own box. Reads come back in
// order of detection score, with duplicates still in.
Result<std::vector<JerseyRead>> read_jersey_numbers(loader::LocalEngine& engine, SharedResize& photo,
                                                    const JerseyScanParams& params,
                                                    std::chrono::steady_clock::duration* model_time) {
  const imaging::DecodedImage& rgb = photo.photo();
  std::chrono::steady_clock::duration models{};
  const std::uint32_t width = rgb.width;
  const std::uint32_t height = rgb.height;
  // No crop can exceed the photo, so a side below kMinCropSide could never yield one. This also
  // keeps zero sizes out of the scale's division.
  if (width <= 7 || height <= 7) return std::vector<JerseyRead>{};
  const Letterbox box = letterbox_for(width, height);
  // An image so elongated that a side scales to 0 pixels shows no number.
  if (box.empty()) return std::vector<JerseyRead>{};

  const auto& resized = photo.resized(box.new_width, box.new_height, imaging::ResizeFilter::Bilinear);
  std::vector<std::uint8_t> canvas(std::size_t{kSide} * kSide * 3, kFill);
  const std::size_t row = std::size_t{box.new_width} * 3;
  // Copies the scaled photo into the middle of the grey canvas; pixels outside it keep kFill.
  for (std::uint32_t y = 0; y < box.new_height; ++y) {
    std::memcpy(canvas.data() + (std::size_t{y + box.pad_y} * kSide + box.pad_x) * 3, resized.u8().data() + y * row,
                row);
  }
  std::array<float, 256> lut{};
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<float>(v) / 255.0f;
  const ort::Tensor tensor = planar(canvas.data(), kSide, kSide, lut);
  const Stopwatch clock;
  auto ran = engine.jersey_detector()->run(std::span(&tensor, 1));
  models += clock.elapsed();
  // Added before the errors below can return, and added rather than assigned, so a caller can
  // total several photos in one variable.
  if (model_time != nullptr) *model_time += models;
  const auto output = TRY(first_output(std::move(ran), "YOLO"));
  const auto found = TRY(boxes(output, box, width, height, params));

  std::vector<JerseyRead> reads;
  for (const JerseyBox& b : found) {
    if (params.centre_band_only) {
      const float centre = (b.x1 + b.x2) / 2;
      // Keeps the middle half, limits included: in a photo 1000 pixels wide, centres from 250 to
      // 750 pass.
      if (centre < 0.25f * static_cast<float>(width) || centre > 0.75f * static_cast<float>(width)) continue;
    }
    const auto crop = crop_of(b, width, height);
    if (!crop) continue;
    std::chrono::steady_clock::duration reader_time{};
    auto read = read_box(engine, rgb, b, *crop, params, reader_time);
    if (model_time != nullptr) *model_time += reader_time;
    if (!read) {
      logging::warn(kTarget, "parseq inference failed on jersey crop: {}", read.error().message());
      continue;
    }
    // Two layers: the outer result was checked above, and the inner optional is empty when the
    // reader ran but its text was not accepted.
    if (*read) reads.push_back(std::move(**read));
  }
  return reads;
}

Result<std::vector<JerseyRead>> read_jersey_numbers(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                                    const JerseyScanParams& params,
                                                    std::chrono::steady_clock::duration* model_time) {
  SharedResize photo(rgb);
  return read_jersey_numbers(engine, photo, params, model_time);
}

// Sorting first means the most confident read of a spot is kept and later ones are compared with
// it. Two "7" reads with centres 0.05 apart on both axes become one; a "7" and a "17" at the same
// spot both stay.
std::vector<JerseyRead> dedupe_jersey_reads(std::vector<JerseyRead> reads) {
  reads = sorted_by_confidence(std::move(reads));
  std::vector<JerseyRead> kept;
  for (auto& read : reads) {
    const float cx = read.x + read.w / 2;
    const float cy = read.y + read.h / 2;
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const JerseyRead& k) {
      return k.text == read.text && std::fabs(k.x + k.w / 2 - cx) < kSameSpot &&
             std::fabs(k.y + k.h / 2 - cy) < kSameSpot;
    });
    if (!duplicate) kept.push_back(std::move(read));
  }
  return kept;
}

Result<VisionResult> parse_vision_result(std::string_view text) {
  const Json j = TRY(parse_json(text));
  RecordReader r(j, "VisionResult", {"observations", "persons"});
  TRY(r.check());
  const Json observations = TRY(r.req<Json>("observations"));
  const Json persons = TRY(r.req<Json>("persons"));
  return VisionResult{TRY(read_list<VisionTextObservation>(observations, read_observation)),
                      TRY(read_list<VisionPersonRect>(persons, read_person))};
}

// Runs the sidecar with the photo as its sole argument and parses its standard output. A missing
// program, failed start, timeout, non-zero exit or malformed JSON each comes back as an error.
Result<VisionResult> call_vision_ocr(const std::filesystem::path& sidecar, const std::filesystem::path& photo,
                                     std::chrono::milliseconds time_limit) {
  std::error_code ec;
  if (!std::filesystem::exists(sidecar, ec)) {
    return Error(fmt::format("vision_ocr sidecar not found at {}", sidecar.string()));
  }
  // Whatever the program leaves behind lands in a folder of its own. A
  // relative photo path is made absolute for it there (which also keeps a
  // name beginning with "-" from reading as an option).
  const PrivateFolder folder = TRY(PrivateFolder::create());
  const auto argument = photo.is_absolute() ? photo : std::filesystem::absolute(photo, ec);
  platform::ChildCommand command{sidecar.string(), {(ec ? photo : argument).string()}, time_limit};
  // The folder object lives until this function returns, so it exists throughout the run and is
  // removed on the error paths too.
  command.working_dir = folder.path();
  const auto child = TRY(platform::run_child(command).context(fmt::format("spawning {}", sidecar.string())));
  // Tested before the exit code, so that a stopped program is reported as a timeout and not by its
  // exit status.
  if (child.timed_out) {
    return Error(fmt::format("vision_ocr gave no answer within {} ms and was stopped", time_limit.count()));
  }
  if (child.exit_code != 0) {
    const std::string code = child.exit_code < 0 ? "None" : fmt::format("Some({})", child.exit_code);
    return Error(
        fmt::format("vision_ocr exit {}: {}", code, unicode::trim_white_space(text::to_utf8_lossy(child.err))));
  }
  return parse_vision_result(child.out).context("parsing vision_ocr JSON");
}

// Brings persons and texts to a top-left origin before comparing them, then keeps short digit
// texts whose centre lies on a person. Confidence is passed on without a threshold.
std::vector<JerseyRead> vision_reads(const VisionResult& result) {
  std::vector<VisionPersonRect> persons;
  for (const auto& p : result.persons) persons.push_back({p.x, top_origin(p.y, p.height), p.width, p.height});
  std::vector<JerseyRead> out;
  for (const auto& o : result.observations) {
    const std::string text = unicode::trim_white_space(o.text);
    if (!digits_only(text)) continue;
    const double y = top_origin(o.y, o.height);
    const double cx = o.x + o.width / 2;
    const double cy = y + o.height / 2;
    // With no persons reported, every digit text counts. Otherwise a person at x 0.4 with width
    // 0.2 accepts centres from 0.35 to 0.65, and the vertical test must hold for the same person.
    const bool on_person =
        persons.empty() || std::any_of(persons.begin(), persons.end(), [&](const auto& p) {
          return std::max(p.x - kPersonMargin, 0.0) <= cx && cx <= std::min(p.x + p.width + kPersonMargin, 1.0) &&
                 std::max(p.y - kPersonMargin, 0.0) <= cy && cy <= std::min(p.y + p.height + kPersonMargin, 1.0);
        });
    if (!on_person) continue;
    out.push_back({text, o.confidence, static_cast<float>(o.x), static_cast<float>(y), static_cast<float>(o.width),
                   static_cast<float>(o.height)});
  }
  return out;
}

// Tries the models first and the sidecar only when they succeed without a read; a model error
// returns at once. model_time covers the model runs, not the sidecar.
Result<std::vector<JerseyRead>> read_photo_jerseys(loader::LocalEngine& engine, SharedResize& image,
                                                   const std::optional<std::filesystem::path>& photo,
                                                   std::chrono::milliseconds sidecar_limit,
                                                   std::chrono::steady_clock::duration* model_time) {
  auto reads = dedupe_jersey_reads(TRY(read_jersey_numbers(engine, image, PHOTO_JERSEY_PARAMS, model_time)));
  const auto& sidecar = engine.vision_ocr_path();
  // reads is also empty when boxes were found but none was read well enough, so the fallback
  // covers that case too.
  if (reads.empty() && photo && sidecar) {
    logging::info(kTarget, "yolo returned 0 candidates — trying vision_ocr fallback for {}", photo->string());
    auto answer = call_vision_ocr(*sidecar, *photo, sidecar_limit);
    if (answer) {
      auto found = vision_reads(*answer);
      logging::info(kTarget, "vision_ocr fallback: persons={} text_obs={} accepted={}", answer->persons.size(),
                    answer->observations.size(), found.size());
      reads = dedupe_jersey_reads(std::move(found));
    } else {
      // A failed fallback is only logged: the caller gets a successful, empty list.
      logging::warn(kTarget, "vision_ocr fallback failed for {}: {}", photo->string(), answer.error().message());
    }
  }
  if (reads.size() >= 2) reads = sorted_by_confidence(std::move(reads));
  return reads;
}

Result<std::vector<JerseyRead>> read_photo_jerseys(loader::LocalEngine& engine, const imaging::DecodedImage& rgb,
                                                   const std::optional<std::filesystem::path>& photo,
                                                   std::chrono::milliseconds sidecar_limit,
                                                   std::chrono::steady_clock::duration* model_time) {
  // This SharedResize lasts for one call; a caller with its own should use the overload above.
  SharedResize image(rgb);
  return read_photo_jerseys(engine, image, photo, sidecar_limit, model_time);
}

}  // namespace tvl::face::local::jersey_detector
