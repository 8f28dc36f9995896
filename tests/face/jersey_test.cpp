// The jersey scan (output check, suppression, edge margin, crops, greedy
// decoding, duplicates), the photo step with fake OCR sidecars written as
// small shell scripts, and the headshot number, on fixture models.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "engine_fixtures.h"
#include "face/local/detector.h"
#include "face/local/jersey_detector.h"
#include "face/local/shared_resize.h"
#include "face/ocr.h"
#include "imaging/resize.h"
#include "photo_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tvl::db::test::LogCapture;
using tvl::face::local::loader::LocalEngine;
using tvl::face::ort::OutputTensor;
using tvl::face::test::ModelsDir;
using tvl::face::test::Rect;
using tvl::face::test::square_photo;
using namespace tvl::face::local::jersey_detector;

// [1, 5, N] from candidates (cx, cy, w, h, score) in letterbox pixels.
OutputTensor yolo(const std::vector<std::array<float, 5>>& candidates) {
  const std::size_t n = candidates.size();
  OutputTensor out{"output0", {1, 5, static_cast<std::int64_t>(n)}, std::vector<float>(5 * n)};
  for (std::size_t i = 0; i < n; ++i) {
    // The tensor is stored row by row, one row per quantity, not candidate by candidate. With n =
    // 2 the score of candidate 1 lands at 4 * 2 + 1 = 9.
    for (std::size_t r = 0; r < 5; ++r) out.values[r * n + i] = candidates[i][r];
  }
  return out;
}

// Boxes come back strongest first whatever their order in the tensor. Overlap is intersection over
// union and must exceed 0.5 to drop the weaker box, and a box has to lie more than 18 px inside
// the border to pass with the photo settings.
TEST(JerseyScan, BoxesFollowTheScoreOverlapAndEdgeRules) {
  // A 640 x 640 image: letterbox pixels are image pixels.
  const Letterbox same = letterbox_for(640, 640);
  struct Case {
    const char* label;
    std::vector<std::array<float, 5>> candidates;
    JerseyScanParams params;
    std::vector<float> xs;  // x1 of the boxes kept, in order
  };
  // In the first case the boxes span 100..110 and 100..105 in y, so they share 50 of 100 px and
  // both stay. Raising the second to 5.001 px gives 50.01 of 100 and it goes. The far box at 300
  // survives with x1 = 300 - 5 = 295. For the margin, 28 - 10 = 18 is dropped on a photo but kept
  // on a headshot. NaN compares false with any threshold, so the score test has to be written to
  // keep, not to reject.
  const std::vector<Case> cases = {
      // A 10 x 10 box and the top half of it (and a bit more).
      {"overlap 0.5 keeps both",
       {{105, 105, 10, 10, 0.9f}, {105, 102.5f, 10, 5, 0.8f}},
       HEADSHOT_JERSEY_PARAMS,
       {100, 100}},
      {"overlap 0.5001 drops the weaker",
       {{105, 102.5005f, 10, 5.001f, 0.8f}, {105, 105, 10, 10, 0.9f}, {300, 300, 10, 10, 0.5f}},
       HEADSHOT_JERSEY_PARAMS,
       {100, 295}},
      {"left edge 18 px from the border, photo", {{28, 300, 20, 20, 0.9f}}, PHOTO_JERSEY_PARAMS, {}},
      {"left edge 18.5 px from the border, photo", {{28.5f, 300, 20, 20, 0.9f}}, PHOTO_JERSEY_PARAMS, {18.5f}},
      {"left edge 18 px from the border, headshot", {{28, 300, 20, 20, 0.9f}}, HEADSHOT_JERSEY_PARAMS, {18}},
      {"bottom edge near the border, photo", {{300, 615, 20, 20, 0.9f}}, PHOTO_JERSEY_PARAMS, {}},
      {"below the detector score", {{300, 300, 20, 20, 0.29f}}, PHOTO_JERSEY_PARAMS, {}},
      {"narrower than 4 px", {{300, 300, 3.9f, 20, 0.9f}}, PHOTO_JERSEY_PARAMS, {}},
      {"not a number never passes", {{300, 300, 20, 20, std::nanf("")}}, HEADSHOT_JERSEY_PARAMS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto found = boxes(yolo(c.candidates), same, 640, 640, c.params);
    ASSERT_TRUE(found.ok()) << found.error().full();
    std::vector<float> xs;
    for (const auto& b : *found) xs.push_back(b.x1);
    // The sizes must match before the loop indexes the expected list by the position of the
    // result.
    ASSERT_EQ(xs.size(), c.xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_FLOAT_EQ(xs[i], c.xs[i]);
  }

  // Six rows instead of five. The shape is refused as a whole, since reading it with the wrong row
  // count would mix up coordinates and scores.
  auto wrong =
      boxes(OutputTensor{"o", {1, 6, 8400}, std::vector<float>(6 * 8400)}, same, 640, 640, PHOTO_JERSEY_PARAMS);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "unexpected YOLO output shape [1, 6, 8400] (want (1, 5, N))");

  // A 1280 x 640 image: scale 0.5, 320 rows of padding above.
  const Letterbox wide = letterbox_for(1280, 640);
  // The picture takes 320 of the 640 rows; the 320 left over are split evenly, so 160 lie above
  // it.
  EXPECT_EQ(wide.pad_y, 160u);
  auto mapped = boxes(yolo({{320, 320, 20, 20, 0.9f}}), wide, 1280, 640, PHOTO_JERSEY_PARAMS);
  ASSERT_TRUE(mapped.ok());
  ASSERT_EQ(mapped->size(), 1u);
  // The way back is to subtract the padding, then divide by the scale. The box starts at 310 in
  // both directions: x is 310 / 0.5 = 620, y is (310 - 160) / 0.5 = 300.
  EXPECT_FLOAT_EQ(mapped->front().x1, 620.0f);
  EXPECT_FLOAT_EQ(mapped->front().y1, 300.0f);
  // The scale is 640 / 10000 = 0.064, and 8 * 0.064 = 0.512 counts as 0 rather than 1. An empty
  // letterbox tells the caller there is nothing to scan.
  EXPECT_TRUE(letterbox_for(10000, 8).empty()) << "a side that scales to 0 pixels";
}

// The padding is a fifth of the box's own width and height on each side, cut off at the image
// border.
TEST(JerseyScan, CropsPadTheBoxAndSkipSmallOnes) {
  struct Case {
    const char* label;
    JerseyBox box;
    std::optional<std::array<std::uint32_t, 4>> crop;
  };
  // The first box is 20 x 40, so it grows by 4 and 8 px per side to 96..124 and 92..148. The 5 x 5
  // one grows by 1 px per side to 7 x 7, which is too small to read and gives no crop. At the
  // corner 0 - 6 is held at 0, and at the right edge 200 + 4 is held at 200.
  const std::vector<Case> cases = {
      {"20 px wide", {100, 100, 120, 140}, std::array<std::uint32_t, 4>{96, 92, 124, 148}},
      {"5 x 5 pads to 7 x 7", {100, 100, 105, 105}, std::nullopt},
      {"at the image corner", {0, 0, 30, 30}, std::array<std::uint32_t, 4>{0, 0, 36, 36}},
      {"beyond the right edge", {180, 10, 200, 30}, std::array<std::uint32_t, 4>{176, 6, 200, 34}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto crop = crop_of(c.box, 200, 200);
    // Checked first, so the expected crop can be dereferenced below whenever the result has one.
    ASSERT_EQ(crop.has_value(), c.crop.has_value());
    if (crop) {
      EXPECT_EQ((std::array<std::uint32_t, 4>{crop->left, crop->top, crop->right, crop->bottom}), *c.crop);
    }
  }
}

// Reader logits [1, L, 12]: each step one winning token.
OutputTensor logits(const std::vector<std::pair<std::size_t, float>>& steps, std::size_t length = 4) {
  OutputTensor out{"logits", {1, static_cast<std::int64_t>(length), 12}, std::vector<float>(length * 12, 0.0f)};
  // Token 0 is the end and token d + 1 is the digit d, so index 8 spells "7". Steps not given stay
  // all zero, which is a tie. The list must not be longer than `length`, because the writes go by
  // index into a tensor of that size.
  for (std::size_t t = 0; t < steps.size(); ++t) out.values[t * 12 + steps[t].first] = steps[t].second;
  return out;
}

TEST(JerseyScan, GreedyDecodingStopsAtTheEndOrAnUnknownToken) {
  const float sure = 30.0f;  // probability 1 in single precision
  struct Case {
    const char* label;
    OutputTensor output;
    std::string text;
    float confidence;
  };
  // Decoding stops for good at the end token or at an index above 10, so the digit 2 after token
  // 11 is not picked up again. The stopping step adds nothing to the confidence, which is why "7"
  // keeps 1.0. With a length of 2 there is no end token and the tensor's own end stops the loop.
  const std::vector<Case> cases = {
      {"end token first", logits({{0, sure}, {3, sure}}), "", 0.0f},
      {"two digits then end", logits({{3, sure}, {4, sure}, {0, sure}}), "23", 1.0f},
      {"three digits", logits({{2, sure}, {3, sure}, {4, sure}, {0, sure}}), "123", 1.0f},
      {"a token above 10 after 7", logits({{8, sure}, {11, sure}, {3, sure}}), "7", 1.0f},
      {"all steps digits", logits({{1, sure}, {1, sure}}, 2), "00", 1.0f},
      // Ties go to the lower index: the end token.
      {"tie with the end token", logits({{0, 0.0f}}), "", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto spelled = greedy_decode(c.output);
    ASSERT_TRUE(spelled.ok()) << spelled.error().full();
    EXPECT_EQ(spelled->text, c.text);
    EXPECT_FLOAT_EQ(spelled->confidence, c.confidence);
  }
  // Two digits, the second won by a logit of 1 against eleven of 0: the
  // mean of the two probabilities.
  auto mixed = greedy_decode(logits({{8, sure}, {3, 1.0f}, {0, sure}}));
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->text, "72");
  const double e = std::exp(1.0);
  // The second probability is e / (e + 11) = 2.718 / 13.718, about 0.198, so the mean is about
  // 0.599. The end step is left out of the average; counting it would give a mean over three.
  EXPECT_NEAR(mixed->confidence, (1.0 + e / (e + 11.0)) / 2.0, 1e-6);

  // Two dimensions where three are needed, the leading batch dimension being absent.
  auto wrong = greedy_decode(OutputTensor{"l", {26, 12}, std::vector<float>(26 * 12)});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "unexpected PARSeq output shape [26, 12] (want (1, L, V))");
}

// Builds a reading from its centre, because distances in the cases below are meant between
// centres. The box is 0.04 wide and high, hence the 0.02 taken off for the top left corner.
JerseyRead read(std::string text, float confidence, float cx, float cy) {
  return {std::move(text), confidence, cx - 0.02f, cy - 0.02f, 0.04f, 0.04f};
}

// Two readings merge when their text is equal and their centres are close: 0.05 apart is one
// number, 0.11 apart is two. The result is sorted by falling confidence, and equal ones keep the
// order they came in.
TEST(JerseyScan, DuplicatesCollapseIntoTheMostConfident) {
  struct Case {
    const char* label;
    std::vector<JerseyRead> reads;
    std::vector<std::pair<std::string, float>> kept;
  };
  const std::vector<Case> cases = {
      {"same text 0.05 apart", {read("23", 0.8f, 0.5f, 0.5f), read("23", 0.9f, 0.55f, 0.5f)}, {{"23", 0.9f}}},
      {"same text 0.1 apart",
       {read("23", 0.8f, 0.5f, 0.5f), read("23", 0.9f, 0.5f, 0.61f)},
       {{"23", 0.9f}, {"23", 0.8f}}},
      {"other text at the same place",
       {read("23", 0.8f, 0.5f, 0.5f), read("28", 0.9f, 0.5f, 0.5f)},
       {{"28", 0.9f}, {"23", 0.8f}}},
      {"equal confidence keeps order",
       {read("4", 0.7f, 0.1f, 0.1f), read("5", 0.7f, 0.9f, 0.9f)},
       {{"4", 0.7f}, {"5", 0.7f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::pair<std::string, float>> kept;
    for (const auto& r : dedupe_jersey_reads(c.reads)) kept.emplace_back(r.text, r.confidence);
    EXPECT_EQ(kept, c.kept);
  }
}

// An engine with the bright jersey detector and a reader answering "7".
class JerseyEngine {
 public:
  // `reader` is the fixture installed as the jersey reading model, which lets a test pick how sure
  // the answer is. The sidecars replace the configured candidates, so by default there is none to
  // fall back on.
  explicit JerseyEngine(const std::string& reader, std::vector<fs::path> sidecars = {})
      : models_({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx", "bright_jersey_det.onnx=tvl_jersey_det_v1.onnx",
                 reader + "=tvl_jersey_read_v1.onnx"}) {
    auto config = models_.config();
    config.vision_ocr_candidates = std::move(sidecars);
    auto engine = LocalEngine::load(config);
    // A constructor cannot use the ASSERT macros, as they return from the function. After a failed
    // load the pointer stays null and the test must not dereference it.
    EXPECT_TRUE(engine.ok()) << engine.error().full();
    if (engine.ok()) engine_ = std::move(engine).value();
  }
  LocalEngine& operator*() { return *engine_; }
  std::shared_ptr<LocalEngine> shared() { return engine_; }

 private:
  // Declared before the engine, so the folder exists first and goes away last. The engine may read
  // model files again after loading, for instance when it builds the detector pool.
  ModelsDir models_;
  std::shared_ptr<LocalEngine> engine_;
};

TEST(JerseyScan, ReaderModelSpellsSeven) {
  JerseyEngine engine("jersey_read_7_sure.onnx");
  ASSERT_TRUE((*engine).has_jersey_models());
  // 1000 x 800: the number's box at 400..520 x 300..460.
  const auto photo = square_photo(1000, 800, {400, 300, 520, 460});
  auto reads = read_jersey_numbers(*engine, photo, PHOTO_JERSEY_PARAMS);
  ASSERT_TRUE(reads.ok()) << reads.error().full();
  ASSERT_EQ(reads->size(), 1u);
  const JerseyRead& r = reads->front();
  EXPECT_EQ(r.text, "7");
  EXPECT_GT(r.confidence, 0.99f);
  // Positions are fractions of the photo: 400 / 1000 = 0.4, 300 / 800 = 0.375, 120 / 1000 = 0.12
  // and 160 / 800 = 0.2. The tolerance allows for the photo being scanned at 0.64 of its size,
  // where one pixel is about 0.0016 of the width.
  EXPECT_NEAR(r.x, 0.4f, 0.002f);
  EXPECT_NEAR(r.y, 0.375f, 0.002f);
  EXPECT_NEAR(r.w, 0.12f, 0.003f);
  EXPECT_NEAR(r.h, 0.2f, 0.003f);

  // Too small to scan, or nothing bright: no readings.
  for (auto [w, h, rect] : {std::tuple{7u, 100u, Rect{0, 0, 7, 100}}, {100u, 100u, Rect{0, 0, 0, 0}}}) {
    // A photo 7 px wide is skipped even though it is bright all over; the second photo is large
    // enough but has no bright part. Both count as success with an empty list, not as errors.
    auto none = read_jersey_numbers(*engine, square_photo(w, h, rect), PHOTO_JERSEY_PARAMS);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
  }
}

TEST(JerseyScan, SharesTheScrfdLetterboxResize) {
  JerseyEngine engine("jersey_read_7_sure.onnx");
  ASSERT_TRUE((*engine).has_jersey_models());
  struct Case {
    const char* label;
    std::uint32_t w, h;
    Rect number;
  };
  // The sizes cover a scaled width and height that are each the longer side once, a width where
  // rounding costs a pixel, and a photo that has to grow. Both letterboxes must round alike in all
  // four, or the kept resize could not be used twice.
  const std::vector<Case> cases = {
      {"landscape", 1000, 800, {400, 300, 520, 460}},
      {"portrait", 800, 1000, {300, 400, 420, 560}},
      {"1064 wide loses a column", 1064, 700, {400, 200, 520, 360}},
      {"enlarged", 300, 200, {120, 60, 160, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto rgb = square_photo(c.w, c.h, c.number);
    tvl::face::local::SharedResize shared(rgb);
    // Runs first and so makes the resize that the jersey scan is then expected to reuse.
    const auto scrfd = tvl::face::local::detector::letterbox(shared);
    const auto scan = letterbox_for(c.w, c.h);
    EXPECT_EQ(scrfd.new_width, scan.new_width);
    EXPECT_EQ(scrfd.new_height, scan.new_height);
    auto shared_reads = read_jersey_numbers(*engine, shared, PHOTO_JERSEY_PARAMS);
    ASSERT_TRUE(shared_reads.ok()) << shared_reads.error().full();
    // One resize served both letterboxes, and it is the one each would make.
    EXPECT_EQ(shared.resample_count(), 1u);
    // Resampled straight from the photo as the reference, so sharing is shown to change no byte.
    const auto own =
        tvl::imaging::resample_u8(rgb, scan.new_width, scan.new_height, tvl::imaging::ResizeFilter::Bilinear);
    EXPECT_EQ(shared.resized(scan.new_width, scan.new_height, tvl::imaging::ResizeFilter::Bilinear).u8(), own.u8());
    // The overload that takes the picture itself and resizes on its own.
    auto alone = read_jersey_numbers(*engine, rgb, PHOTO_JERSEY_PARAMS);
    ASSERT_TRUE(alone.ok());
    ASSERT_EQ(shared_reads->size(), alone->size());
    for (std::size_t i = 0; i < alone->size(); ++i) {
      EXPECT_EQ((*shared_reads)[i].text, (*alone)[i].text);
      // Compared exactly, without a tolerance: equal input bytes to the same model should give
      // equal results.
      EXPECT_EQ((*shared_reads)[i].confidence, (*alone)[i].confidence);
      EXPECT_EQ((*shared_reads)[i].x, (*alone)[i].x);
    }
  }

  // Another size or filter is resampled afresh, not served the kept one.
  const auto rgb = square_photo(1000, 800, {400, 300, 520, 460});
  tvl::face::local::SharedResize shared(rgb);
  using tvl::imaging::ResizeFilter;
  // Neighbouring requests differ in one thing, first the height and then the filter. The kept
  // result has to match on both before it can be handed out again.
  for (auto [w, h, filter] : {std::tuple{640u, 512u, ResizeFilter::Bilinear},
                              {640u, 511u, ResizeFilter::Bilinear},
                              {640u, 511u, ResizeFilter::Lanczos3}}) {
    EXPECT_EQ(shared.resized(w, h, filter).u8(), tvl::imaging::resample_u8(rgb, w, h, filter).u8());
  }
  // Three requests and three resamples: none was answered from an earlier one.
  EXPECT_EQ(shared.resample_count(), 3u);
}

TEST(JerseyScan, SmallerSourceServesDownscalesOnly) {
  using tvl::imaging::resample_u8;
  using tvl::imaging::ResizeFilter;
  const auto photo = square_photo(1000, 800, {400, 300, 520, 460});
  const auto smaller = resample_u8(photo, 500, 400, ResizeFilter::Lanczos3);
  tvl::face::local::SharedResize shared(photo);
  // Set before the first request, so the choice of source applies to the sizes asked for below.
  shared.use_smaller_source(smaller);
  struct Case {
    const char* label;
    std::uint32_t w, h;
    bool from_smaller;
  };
  // The 500 x 400 copy may serve a request when neither side is larger than its own. 640 x 512
  // exceeds it in both, 501 x 400 and 500 x 401 in one, and these go back to the full photo so
  // that detail is not made up by enlarging.
  const std::vector<Case> cases = {
      {"the scan's letterbox size", 640, 512, false},
      {"below the smaller copy", 320, 256, true},
      {"its own size", 500, 400, true},
      {"one column wider", 501, 400, false},
      {"one row taller", 500, 401, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The result is compared with a direct resample of the source that should have been used, so
    // the choice is judged by its pixels and not by a counter.
    const auto& source = c.from_smaller ? smaller : photo;
    EXPECT_EQ(shared.resized(c.w, c.h, ResizeFilter::Bilinear).u8(),
              resample_u8(source, c.w, c.h, ResizeFilter::Bilinear).u8());
  }
}

// A fake sidecar: a shell script with `body`, executable.
fs::path sidecar(const fs::path& dir, const std::string& body) {
  const fs::path path = dir / "tvl-vision-ocr";
  // The temporary stream closes at the end of the statement. That matters because Linux refuses to
  // execute a file that is still open for writing. A second call with the same folder replaces the
  // earlier script.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

std::string texts_of(const std::vector<JerseyRead>& reads) {
  std::string out;
  for (const auto& r : reads) out += (out.empty() ? "" : ",") + r.text;
  return out;
}

TEST(PhotoJerseys, SidecarAnswersAndFailures) {
  tvl::test::TempDir dir;
  // Observations may be objects or plain arrays, and both forms occur here. Blanks around " 23 "
  // are trimmed, "1234" is too long for a jersey number and "A5" is not all digits, so three of
  // five are accepted. They come out by confidence: 0.95, 0.9, 0.8. The unknown key "extra" does
  // not disturb the parsing.
  const std::string all_digits =
      R"({"observations": [)"
      R"({"text": "7", "confidence": 0.9, "x": 0.1, "y": 0.1, "width": 0.05, "height": 0.05},)"
      R"({"text": " 23 ", "confidence": 0.95, "x": 0.3, "y": 0.1, "width": 0.05, "height": 0.05},)"
      R"({"text": "104", "confidence": 0.8, "x": 0.5, "y": 0.1, "width": 0.05, "height": 0.05},)"
      R"({"text": "1234", "confidence": 0.99, "x": 0.7, "y": 0.1, "width": 0.05, "height": 0.05},)"
      R"(["A5", 0.99, 0.9, 0.1, 0.05, 0.05]], "persons": [], "extra": 1})";
  struct Case {
    const char* label;
    std::string script;
    std::string texts;
    std::string logged;
  };
  // An entry with empty `texts` is a failure, and its `logged` starts with the colon that follows
  // the photo's path in the warning. The `persons` key is required even when there is nobody to
  // list. In the private folder script the tests are joined by &&, so one that fails suppresses
  // the JSON and gives a non-zero exit.
  const std::vector<Case> cases = {
      {"digit-only texts", "echo '" + all_digits + "'", "23,7,104",
       "vision_ocr fallback: persons=0 text_obs=5 accepted=3"},
      {"exit 1 with boom", "echo boom >&2\nexit 1", "", ": vision_ocr exit Some(1): boom"},
      {"no persons key", R"(echo '{"observations": []}')", "", ": parsing vision_ocr JSON"},
      {"not JSON", "echo nonsense", "", ": parsing vision_ocr JSON"},
      {"trailing text", R"(echo '{"observations": [], "persons": []} x')", "", ": parsing vision_ocr JSON"},
      {"hangs", "sleep 30", "", ": vision_ocr gave no answer within 300 ms and was stopped"},
      // The working folder is private and empty.
      {"runs in a private folder",
       R"sh(test "$(stat -c %a .)" = 700 && test -z "$(ls -A)" && test "$(pwd)" != ")sh" + fs::current_path().string() +
           R"sh(" && echo '{"observations": [["5", 0.9, 0.1, 0.1, 0.05, 0.05]], "persons": []}')sh",
       "5", "accepted=1"},
  };
  auto& log = LogCapture::get();
  const fs::path photo = dir.path() / "photo.jpg";
  // The contents do not matter: the scan works on the picture passed in memory, and the fake
  // scripts do not open the file.
  std::ofstream(photo) << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written before the engine is made, because the sidecar is looked up while loading.
    const fs::path program = sidecar(dir.path(), c.script);
    JerseyEngine engine("jersey_read_7_sure.onnx", {program});
    const auto mark = log.mark();
    // The picture has no bright part, so the scan finds no candidate and the sidecar gets its
    // turn. The limit of 300 ms keeps the script that sleeps for 30 s from holding up the test.
    auto reads =
        read_photo_jerseys(*engine, square_photo(200, 200, {0, 0, 0, 0}), photo, std::chrono::milliseconds(300));
    // Holds for the failing scripts too: trouble with the sidecar ends in a warning and no
    // readings, not in an error for the caller.
    ASSERT_TRUE(reads.ok()) << reads.error().full();
    EXPECT_EQ(texts_of(*reads), c.texts);
    const std::string logged = log.since(mark);
    EXPECT_NE(logged.find("yolo returned 0 candidates — trying vision_ocr fallback for " + photo.string()),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // For failures the path and the reason must appear together on one line, so the reason can be
    // traced to its photo.
    if (c.texts.empty()) {
      EXPECT_NE(logged.find("vision_ocr fallback failed for " + photo.string() + c.logged), std::string::npos)
          << logged;
    }
  }
}

TEST(PhotoJerseys, SidecarRunsOnlyWhenTheScanReadsNothing) {
  tvl::test::TempDir dir;
  // The script creates this file when it starts, which shows whether it ran regardless of what it
  // answered.
  const fs::path marker = dir.path() / "ran";
  const fs::path program =
      sidecar(dir.path(), "touch '" + marker.string() + "'\necho '{\"observations\": [], \"persons\": []}'");
  JerseyEngine engine("jersey_read_7_sure.onnx", {program});
  const fs::path photo = dir.path() / "photo.jpg";
  std::ofstream(photo) << "x";

  auto seen = read_photo_jerseys(*engine, square_photo(1000, 800, {400, 300, 520, 460}), photo);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(texts_of(*seen), "7");
  EXPECT_FALSE(fs::exists(marker)) << "the scan read a number";

  // The scan reads nothing here either, but the sidecar needs a file to open, and a picture held
  // in memory has none.
  auto bytes_only = read_photo_jerseys(*engine, square_photo(200, 200, {0, 0, 0, 0}), std::nullopt);
  ASSERT_TRUE(bytes_only.ok());
  EXPECT_FALSE(fs::exists(marker)) << "no path, no sidecar";

  // The same picture again, now with a path. This is the control: it shows that the marker does
  // appear when both conditions are met.
  auto fallback = read_photo_jerseys(*engine, square_photo(200, 200, {0, 0, 0, 0}), photo);
  ASSERT_TRUE(fallback.ok());
  EXPECT_TRUE(fs::exists(marker));

  // The one argument is the photo's path, made absolute for the sidecar's
  // own working folder.
  const fs::path echo = sidecar(dir.path(), "printf '%s' \"$#:$1\" >&2\nexit 3");
  // The script reports its argument count and first argument on stderr, and the error carries that
  // text back. "1:" shows a single argument. Made absolute, the name no longer begins with a dash,
  // so a program could not take it for an option.
  auto argument = call_vision_ocr(echo, "-photo.jpg", std::chrono::milliseconds(5000));
  ASSERT_FALSE(argument.ok());
  EXPECT_EQ(argument.error().message(), "vision_ocr exit Some(3): 1:" + (fs::current_path() / "-photo.jpg").string());

  // Removed after load: one warning, no readings.
  fs::remove(echo);
  auto& log = LogCapture::get();
  const auto mark = log.mark();
  auto gone = read_photo_jerseys(*engine, square_photo(200, 200, {0, 0, 0, 0}), photo);
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->empty());
  // The last script was written to the same path as the first, so removing it took away the
  // program the engine had noted at load.
  EXPECT_NE(log.since(mark).find("vision_ocr fallback failed for " + photo.string() +
                                 ": vision_ocr sidecar not found at " + program.string()),
            std::string::npos);
}

// Takes positions measured from the top, as the rest of the test does, and converts them. A text
// centred at 0.5 with size 0.04 ends at 0.52 from the top, so its stored y is 1 - 0.52 = 0.48.
VisionTextObservation observation(std::string text, double cx, double cy_top, double size = 0.04,
                                  float confidence = 0.9f) {
  // Given the centre with a top-left origin; stored bottom-left.
  return {std::move(text), confidence, cx - size / 2, 1.0 - (cy_top + size / 2), size, size};
}

TEST(PhotoJerseys, SidecarTextsOnAPersonAndTheOriginFlip) {
  // A person over x 0.4..0.6 and y 0.2..0.9 (top-left origin).
  const VisionPersonRect person{0.4, 1.0 - 0.9, 0.2, 0.7};
  struct Case {
    const char* label;
    double cx;
    bool kept;
  };
  // The person is widened by 0.05 on each side, to 0.35..0.65, and the centre of the text has to
  // fall inside. At 0.34 the text spans 0.32..0.36 and still touches that range, but its centre
  // does not, so it is dropped.
  for (const Case& c :
       {Case{"within 0.05 left of the person", 0.37, true}, Case{"0.06 left of the person", 0.34, false},
        Case{"on the person", 0.5, true}, Case{"0.05 right of the person", 0.65, true}}) {
    SCOPED_TRACE(c.label);
    const auto reads = vision_reads({{observation("8", c.cx, 0.5)}, {person}});
    EXPECT_EQ(reads.size(), c.kept ? 1u : 0u);
  }
  // Stored from the bottom, the box covers 0.2..0.3, so its top edge is 1 - 0.3 = 0.7 from the
  // top. The list of persons is empty, and then the text is kept without a place check.
  const auto flipped = vision_reads({{{"9", 0.9f, 0.1, 0.2, 0.1, 0.1}}, {}});
  ASSERT_EQ(flipped.size(), 1u);
  EXPECT_FLOAT_EQ(flipped[0].y, 0.7f);

  // Two 8s at almost the same place: the more confident stays.
  const auto twins = dedupe_jersey_reads(
      vision_reads({{observation("8", 0.5, 0.5, 0.04, 0.7f), observation("8", 0.51, 0.5, 0.04, 0.9f)}, {}}));
  // The centres are 0.01 apart, near enough to count as one number.
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_FLOAT_EQ(twins[0].confidence, 0.9f);
}

TEST(HeadshotNumber, FirstReadingAboveTheHeadshotThreshold) {
  auto& log = LogCapture::get();
  struct Case {
    const char* label;
    std::string reader;
    Rect number;
    std::optional<std::string> answer;
    std::string logged;
  };
  // The readers at 0.72 and 0.69 sit on either side of the headshot threshold. The number in the
  // left quarter, 40..200 of 1000, is turned down although its reader is sure, so position counts
  // as well as confidence. The log line is the same for both reasons.
  const std::vector<Case> cases = {
      {"7 at 0.72", "jersey_read_7_072.onnx", {420, 500, 580, 700}, "7", "ocr (headshot-full): parsed=\"7\""},
      {"7 at 0.69",
       "jersey_read_7_069.onnx",
       {420, 500, 580, 700},
       std::nullopt,
       "ocr (headshot-full): no jersey number above threshold"},
      {"in the left quarter",
       "jersey_read_7_sure.onnx",
       {40, 500, 200, 700},
       std::nullopt,
       "ocr (headshot-full): no jersey number above threshold"},
      {"smaller than 8 px", "jersey_read_7_sure.onnx", {0, 0, 0, 0}, std::nullopt, "no jersey number above threshold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    JerseyEngine engine(c.reader);
    tvl::StateRegistry state;
    // The number is read through the registry, so the engine has to be registered first. It is
    // shared with the helper, which keeps the models folder alive meanwhile.
    ASSERT_TRUE(LocalEngine::manage(state, engine.shared()));
    // A rectangle starting at 0 marks the case for a tiny photo, 7 x 7, below the size that is
    // scanned.
    const auto photo = c.number.x1 == 0 ? square_photo(7, 7, {}) : square_photo(1000, 1000, c.number);
    const auto mark = log.mark();
    auto number = tvl::face::ocr::read_headshot_jersey_number(state, photo);
    ASSERT_TRUE(number.ok()) << number.error().full();
    EXPECT_EQ(*number, c.answer);
    EXPECT_NE(log.since(mark).find(c.logged), std::string::npos) << log.since(mark);
  }

  tvl::StateRegistry empty;
  const auto mark = log.mark();
  // Before an engine is registered the answer is no number plus a log line, not an error, so a
  // caller need not treat start-up as a special case.
  auto loading = tvl::face::ocr::read_headshot_jersey_number(empty, square_photo(100, 100, {}));
  ASSERT_TRUE(loading.ok());
  EXPECT_FALSE(loading->has_value());
  EXPECT_NE(log.since(mark).find("ocr (headshot-full): LocalEngine not initialized — returning no number"),
            std::string::npos);
}

}  // namespace
