// The two face detectors: letterboxes, output recognition and decoding,
// suppression and selection on hand-made outputs, and whole detections with
// the "bright square" fixture models.
#include "face/local/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine_fixtures.h"
#include "face/local/tvl_detector.h"
#include "photo_fixtures.h"

namespace {

using tvl::face::local::DetectedFace;
using tvl::face::local::loader::LocalEngine;
using tvl::face::ort::OutputTensor;
using tvl::face::test::ModelsDir;
using tvl::face::test::Rect;
using tvl::face::test::ScopedEnv;
using tvl::face::test::square_photo;
namespace detector = tvl::face::local::detector;
namespace own = tvl::face::local::tvl_detector;

// The value count is the product of the dimensions and is worked out before `shape` is moved away.
// Shape and values therefore agree until a test resizes one of them.
OutputTensor zeros(std::string name, std::vector<std::int64_t> shape) {
  std::size_t count = 1;
  for (auto d : shape) count *= static_cast<std::size_t>(d);
  return {std::move(name), std::move(shape), std::vector<float>(count, 0.0f)};
}

// The nine SCRFD heads of the 640 input, all zero.
std::vector<OutputTensor> scrfd_heads() {
  // The row counts are two anchors per grid cell: 640 / 8 = 80 cells a side gives 80 * 80 * 2 =
  // 12800, stride 16 gives 40 * 40 * 2 = 3200 and stride 32 gives 20 * 20 * 2 = 800. The score
  // heads come first, so index 0 is score_8.
  std::vector<OutputTensor> out;
  for (auto [kind, width] : {std::pair{"score", 1}, {"bbox", 4}, {"kps", 10}}) {
    for (auto [stride, rows] : {std::pair{8, 12800}, {16, 3200}, {32, 800}}) {
      out.push_back(zeros(std::string(kind) + "_" + std::to_string(stride), {rows, width}));
    }
  }
  return out;
}

// Returns a reference into `heads`, so callers edit the tensor in place. A name that is not there
// throws, so a mistyped name cannot pass unnoticed.
OutputTensor& head(std::vector<OutputTensor>& heads, const std::string& name) {
  for (auto& h : heads) {
    if (h.name == name) return h;
  }
  throw std::runtime_error("no head " + name);
}

// Sets anchor `row` of a stride's bucket: score and box distances (in
// strides), landmarks at the cell centre.
void set_anchor(std::vector<OutputTensor>& heads, int stride, std::size_t row, float score,
                std::array<float, 4> distances) {
  // The distances run left, top, right, bottom from the cell's corner point. {0, 0, 1, 1} at
  // stride 8 is thus an 8 x 8 box to the right of and below that point.
  const std::string s = std::to_string(stride);
  head(heads, "score_" + s).values[row] = score;
  for (std::size_t i = 0; i < 4; ++i) head(heads, "bbox_" + s).values[row * 4 + i] = distances[i];
}

// Each broken set starts from nine good heads and changes one thing, so that the exact message
// shows which check refused it.
TEST(ScrfdDecode, RefusesOutputsItCannotRead) {
  struct Case {
    const char* label;
    std::vector<OutputTensor> outputs;
    std::string error;
  };
  auto wrong_width = scrfd_heads();
  wrong_width[0] = zeros("odd", {1, 12800, 3});
  auto two_sizes = scrfd_heads();
  // Removes the score, box and landmark heads of stride 32 together, since the decoder tells
  // strides apart by row count and would otherwise still find a bucket of 800.
  std::erase_if(two_sizes, [](const OutputTensor& o) { return o.shape[0] == 800; });
  auto no_kps = scrfd_heads();
  // The score and box heads keep the 800 bucket alive, so the count of three sizes still holds and
  // the missing head itself is reported.
  std::erase_if(no_kps, [](const OutputTensor& o) { return o.name == "kps_32"; });
  auto no_score = scrfd_heads();
  std::erase_if(no_score, [](const OutputTensor& o) { return o.name == "score_16"; });
  // A model for a larger input: more anchors than the stride-8 grid holds.
  auto too_many = scrfd_heads();
  // The sizes become 800, 3200 and 20000, still three distinct ones. That gets past the bucket
  // count and reaches the check against the grid.
  for (auto& o : too_many) {
    if (o.shape[0] == 12800) o = zeros(o.name, {20000, o.shape[1]});
  }
  auto short_values = scrfd_heads();
  // The shape still promises 3200 rows of 4, so 12800 values are expected. That this equals the
  // row count of stride 8 is a coincidence.
  head(short_values, "bbox_16").values.resize(100);
  const std::vector<Case> cases = {
      {"last dimension 3", wrong_width, "output odd unexpected last-dim 3 (shape [1, 12800, 3])"},
      {"two row counts", two_sizes, "expected 3 distinct stride bucket sizes, got [3200, 12800]"},
      {"no outputs", {}, "expected 3 distinct stride bucket sizes, got []"},
      {"no landmark head", no_kps, "stride bucket 800: missing kps head"},
      {"no score head", no_score, "stride bucket 3200: missing score head"},
      {"more rows than the grid", too_many,
       "output score_8: stride bucket 20000 has more rows than the 12800 anchors of the 80x80 grid of stride 8"},
      {"values short of the shape", short_values, "output bbox_16 holds 100 values, expected at least 12800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto faces = detector::decode(c.outputs, 1.0f, 640, 640);
    ASSERT_FALSE(faces.ok());
    EXPECT_EQ(faces.error().message(), c.error);
  }
}

TEST(ScrfdDecode, DecodesAnchorsThinsAndMapsBack) {
  struct Case {
    const char* label;
    std::vector<std::tuple<int, std::size_t, float, std::array<float, 4>>> anchors;  // stride, row, score, box
    std::vector<float> scores;                                                       // of the faces, in order
  };
  // The score limit of 0.4 is inclusive, while an overlap must exceed 0.4 to drop a face. Rows 0
  // and 1 are the two anchors of one cell, so their boxes share a corner: 0.5125 * 8 = 4.1 makes
  // the smaller one 10 x 4.1, and 41 / 100 = 0.41 is just over the limit.
  const std::vector<Case> cases = {
      {"score 0.4 passes, 0.3999 does not", {{8, 0, 0.4f, {0, 0, 1, 1}}, {8, 5000, 0.3999f, {0, 0, 1, 1}}}, {0.4f}},
      // Same score: stride 8 before stride 16, lower row before higher row.
      {"equal scores keep collection order",
       {{16, 900, 0.7f, {0, 0, 1, 1}}, {8, 3000, 0.7f, {0, 0, 1, 1}}, {8, 10, 0.7f, {0, 0, 1, 1}}},
       {0.7f, 0.7f, 0.7f}},
      // Boxes at one cell: 10 x 10 and 10 x 4 overlap by exactly 0.4.
      {"overlap 0.4 keeps both", {{8, 0, 0.9f, {0, 0, 1.25f, 1.25f}}, {8, 1, 0.8f, {0, 0, 1.25f, 0.5f}}}, {0.9f, 0.8f}},
      {"overlap 0.41 drops one", {{8, 0, 0.9f, {0, 0, 1.25f, 1.25f}}, {8, 1, 0.8f, {0, 0, 1.25f, 0.5125f}}}, {0.9f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto heads = scrfd_heads();
    for (const auto& [stride, row, score, box] : c.anchors) set_anchor(heads, stride, row, score, box);
    auto faces = detector::decode(heads, 1.0f, 640, 640);
    ASSERT_TRUE(faces.ok()) << faces.error().full();
    std::vector<float> scores;
    for (const auto& f : *faces) scores.push_back(f.score);
    // An exact comparison is right here, as scores are expected to come through decoding
    // unchanged.
    EXPECT_EQ(scores, c.scores);
  }

  // Order among equal scores, by position: row 10 of stride 8 (cell 5),
  // row 3000 of stride 8 (cell 1500: column 60, row 18), stride 16 last.
  auto heads = scrfd_heads();
  set_anchor(heads, 16, 900, 0.7f, {0, 0, 1, 1});
  set_anchor(heads, 8, 3000, 0.7f, {0, 0, 1, 1});
  set_anchor(heads, 8, 10, 0.7f, {0, 0, 1, 1});
  auto faces = detector::decode(heads, 1.0f, 640, 640);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 3u);
  // Face boxes are fractions of the photo, here 640 wide, so multiplying gives back pixels: 5 * 8
  // = 40, 60 * 8 = 480 and, for the row, 18 * 8 = 144.
  EXPECT_FLOAT_EQ((*faces)[0].x * 640, 40.0f);
  EXPECT_FLOAT_EQ((*faces)[1].x * 640, 480.0f);
  EXPECT_FLOAT_EQ((*faces)[1].y * 640, 144.0f);
  EXPECT_FLOAT_EQ((*faces)[2].x * 640, 160.0f);  // cell 450 of stride 16: column 10

  // 30 separated faces: the 20 best. A face off the right edge keeps its
  // width; the scale maps landmarks back.
  heads = scrfd_heads();
  // Row i * 8 is cell i * 4, so neighbours lie 32 pixels apart with boxes of 4 x 4 and none
  // suppresses another. Scores rise with i, which leaves i = 10 to 29 after the cut to 20, best
  // first.
  for (std::size_t i = 0; i < 30; ++i) set_anchor(heads, 8, i * 8, 0.5f + 0.01f * i, {0, 0, 0.5f, 0.5f});
  faces = detector::decode(heads, 1.0f, 640, 640);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 20u);
  EXPECT_FLOAT_EQ(faces->front().score, 0.5f + 0.01f * 29);
  EXPECT_FLOAT_EQ(faces->back().score, 0.5f + 0.01f * 10);

  heads = scrfd_heads();
  // The box ends at 608 + 64 = 672, beyond the 640 input. At scale 2 the photo is 320 wide, so x
  // is 304 / 320 = 0.95 and the width 32 / 320 = 0.1, unclipped.
  set_anchor(heads, 32, 2 * 19, 0.9f, {0, 0, 2, 1});  // cell 19: x 608, 64 wide
  // This is the x of the first landmark of row 38. Half a stride is 16 pixels, giving 624 on the
  // input and 312 in the photo; unlike the box, landmarks are in photo pixels.
  head(heads, "kps_32").values[2 * 19 * 10] = 0.5f;
  faces = detector::decode(heads, 2.0f, 320, 320);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 1u);
  const DetectedFace& edge = faces->front();
  EXPECT_FLOAT_EQ(edge.x, 0.95f);
  EXPECT_FLOAT_EQ(edge.w, 0.1f);
  EXPECT_GT(edge.x + edge.w, 1.0f);
  EXPECT_FLOAT_EQ(edge.landmarks[0].x, (608.0f + 16.0f) / 2.0f);
}

TEST(ScrfdLetterbox, FitsTheLongSideAtTheTopLeft) {
  struct Case {
    const char* label;
    std::uint32_t w, h, new_w, new_h;
  };
  // Both sides are multiplied by 640 / long side and cut down to whole pixels: 200 * 640 / 300 =
  // 426.67 gives 426, and 15 * 0.064 = 0.96 gives 0. For 1064 the product lands just under 640 in
  // floating point, hence 639.
  const std::vector<Case> cases = {
      {"4000 x 3000", 4000, 3000, 640, 480},
      {"1064 wide loses a column", 1064, 700, 639, 421},
      {"300 x 200 is enlarged", 300, 200, 640, 426},
      {"short side scales to 0", 10000, 15, 640, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto photo = square_photo(c.w, c.h, {0, 0, c.w, c.h});
    const auto box = detector::letterbox(photo);
    EXPECT_EQ(box.new_width, c.new_w);
    EXPECT_EQ(box.new_height, c.new_h);
    // An empty letterbox carries no canvas, so there is no pixel to look at, and new_h - 1 would
    // wrap around.
    if (box.empty()) {
      EXPECT_TRUE(box.canvas.empty());
      continue;
    }
    // White photo: inside the resized area white, the rest black.
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return box.canvas[(std::size_t{y} * 640 + x) * 3]; };
    EXPECT_EQ(at(0, 0), 255);
    EXPECT_EQ(at(c.new_w - 1, c.new_h - 1), 255);
    if (c.new_h < 640) {
      EXPECT_EQ(at(0, c.new_h), 0);
    }
    // With a full width there is no black column: x = 640 would index the first pixel of the next
    // row, which is white.
    if (c.new_w < 640) {
      EXPECT_EQ(at(c.new_w, 0), 0);
    }
  }
}

TEST(OwnDetectorPrepare, PreShrinksAndCentresOnGrey) {
  struct Case {
    const char* label;
    std::uint32_t w, h;
    std::uint32_t work_w, work_h, pad_x, pad_y;
  };
  // The long side of the working image is limited to 2500, so 4000 * 2500 / 6000 = 1666.67 gives
  // 1666. That image is then fitted into 960 x 960 and the spare rows are halved: 1800 * 0.384 =
  // 691 rows leave 269, and 134 of them go on top.
  const std::vector<Case> cases = {
      {"6000 x 4000", 6000, 4000, 2500, 1666, 0, 160},
      {"2500 x 1800 is not pre-shrunk", 2500, 1800, 2500, 1800, 0, 134},
      {"1000 x 999", 1000, 999, 1000, 999, 0, 0},
      {"480 x 320 is enlarged", 480, 320, 480, 320, 0, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto photo = square_photo(c.w, c.h, {0, 0, c.w, c.h});
    auto p = own::prepare(photo.u8(), c.w, c.h);
    ASSERT_TRUE(p.ok()) << p.error().full();
    EXPECT_EQ(p->work.width, c.work_w);
    EXPECT_EQ(p->work.height, c.work_h);
    EXPECT_EQ(p->pad_x, c.pad_x);
    EXPECT_EQ(p->pad_y, c.pad_y);
    // Up to 2500 the working image must be the photo's own pixels, with no resampling even where
    // the canvas enlarges it.
    if (c.w <= 2500) {
      EXPECT_EQ(p->work.pixels, photo.u8());
    }
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return p->canvas[(std::size_t{y} * 960 + x) * 3]; };
    // Column 480 is the middle of the canvas. The first image row must be white and the row above
    // it grey, which fixes the padding to the exact row.
    EXPECT_EQ(at(480, c.pad_y), 255);
    if (c.pad_y > 0) {
      EXPECT_EQ(at(480, c.pad_y - 1), 114);
    }
  }
  // 1000 x 999: 959 rows, the grey one at the bottom.
  const auto photo = square_photo(1000, 999, {0, 0, 1000, 999});
  auto p = own::prepare(photo.u8(), 1000, 999);
  ASSERT_TRUE(p.ok());
  // The one spare row halves to 0 on top, so the image fills rows 0 to 958 and row 959 is padding.
  EXPECT_EQ(p->canvas[(std::size_t{958} * 960) * 3], 255);
  EXPECT_EQ(p->canvas[(std::size_t{959} * 960) * 3], 114);

  // A width of 0 would need 0 bytes, which an empty buffer does supply, yet prepare must return an
  // error for it.
  auto empty = own::prepare({}, 0, 10);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "source buffer 0 bytes is too small for 0×10 RGB");
}

// Candidates hold two corners, not a corner and a size, so the side is added here. The landmarks
// stay zero.
own::Candidate box_at(float x, float y, float side, float score) { return {x, y, x + side, y + side, {}, score}; }

TEST(OwnDetectorDecode, ChecksTheShapeAndSelectsTheLargest) {
  // The middle dimension must be 15: four box values, one score and five landmark points of two
  // values. The last one, A, is the number of candidates and may vary.
  auto wrong = own::decode_output(zeros("output0", {1, 16, 18900}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "tvl_face_det output0 has shape [1, 16, 18900], want [1, 15, A]");
  auto torn = zeros("output0", {1, 15, 10});
  // A shape of 15 * 10 needs 150 values; one short must be refused before the decoder reads past
  // the end.
  torn.values.resize(149);
  auto short_out = own::decode_output(torn);
  ASSERT_FALSE(short_out.ok());
  EXPECT_EQ(short_out.error().message(), "output output0 holds 149 values, expected at least 150");

  auto out = zeros("output0", {1, 15, 4});
  const float cols[4][5] = {
      {100, 100, 20, 10, 0.5f}, {300, 300, 40, 40, 0.4999f}, {0, 0, 0, 0, 0.9f}, {0, 0, 0, 0, 0.8f}};
  // The output is stored by quantity, not by candidate: value r of candidate i is at r * 4 + i,
  // where 4 is the number of candidates. The first four quantities are centre x, centre y, width
  // and height, so candidate 0 spans x 90 to 110 and y 95 to 105.
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t r = 0; r < 5; ++r) out.values[r * 4 + i] = cols[i][r];
  }
  out.values[5 * 4] = 7.0f;  // landmark x0 of candidate 0
  auto decoded = own::decode_output(out);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->size(), 3u) << "0.5 passes, 0.4999 does not";
  EXPECT_FLOAT_EQ((*decoded)[0].x1, 90.0f);
  EXPECT_FLOAT_EQ((*decoded)[0].y2, 105.0f);
  EXPECT_FLOAT_EQ((*decoded)[0].landmarks[0].x, 7.0f);
  // Two empty boxes at one point do not suppress each other.
  EXPECT_EQ(own::select(*decoded).size(), 3u);

  // 25 separated faces, the smallest with the best score: the 20 largest by
  // score; the small one is gone.
  std::vector<own::Candidate> many;
  // The faces stand on a 5 x 5 grid 100 apart with sides of 10 to 34, so none overlap and the
  // limit of 20 alone decides.
  for (int i = 0; i < 25; ++i) {
    const float side = 10.0f + static_cast<float>(i);
    many.push_back(box_at(static_cast<float>(i % 5) * 100, static_cast<float>(i / 5) * 100, side,
                          i == 0 ? 0.99f : 0.5f + 0.01f * static_cast<float>(i % 7)));
  }
  const auto chosen = own::select(many);
  ASSERT_EQ(chosen.size(), 20u);
  // Sides 10 to 14 are the five that drop out, including the one scored 0.99: size decides who
  // stays, score decides the order.
  for (const auto& c : chosen) EXPECT_GE(c.x2 - c.x1, 15.0f);
  for (std::size_t i = 1; i < chosen.size(); ++i) EXPECT_GE(chosen[i - 1].score, chosen[i].score);

  // Overlap above 0.4 suppresses; the better score stays.
  const auto overlapped = own::select({box_at(0, 0, 10, 0.6f), box_at(1, 1, 10, 0.9f), box_at(50, 50, 10, 0.7f)});
  // The first two boxes share 9 * 9 = 81 of a union of 119, an overlap of about 0.68. The third
  // touches neither and stays.
  ASSERT_EQ(overlapped.size(), 2u);
  EXPECT_FLOAT_EQ(overlapped[0].score, 0.9f);
  EXPECT_FLOAT_EQ(overlapped[1].score, 0.7f);
}

// `files` takes the "from=to" entries of ModelsDir, which give a fixture the file name the engine
// looks for. `square` is in photo pixels.
struct BrightCase {
  const char* label;
  std::vector<std::string> files;
  bool scrfd;
  std::uint32_t w, h;
  Rect square;
};

TEST(DetectFaces, BrightSquareModelsFindTheSquare) {
  const std::vector<BrightCase> cases = {
      {"scrfd", {"bright_scrfd.onnx=scrfd_10g_bnkps.onnx"}, true, 1280, 960, {200, 300, 520, 700}},
      {"scrfd, outputs shuffled and renamed",
       {"bright_scrfd_shuffled.onnx=scrfd_10g_bnkps.onnx"},
       true,
       1280,
       960,
       {200, 300, 520, 700}},
      {"own detector", {"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx"}, false, 1280, 960, {200, 300, 520, 700}},
      {"own detector, pre-shrunk",
       {"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx"},
       false,
       6000,
       4000,
       {1500, 1200, 2700, 2400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> files = c.files;
    files.push_back("tvl_face_rec_v0.onnx");
    ModelsDir models(files);
    // The variable must be set before the engine loads. For the own detector it is cleared, so a
    // value from the surrounding shell cannot select another one.
    ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar,
                  c.scrfd ? std::optional<std::string>("scrfd") : std::nullopt);
    auto engine = LocalEngine::load(models.config());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    // The arithmetic below depends on which detector is running, so the wrong one must stop the
    // test here.
    ASSERT_EQ((*engine)->detector_is_scrfd(), c.scrfd);
    const auto photo = square_photo(c.w, c.h, c.square);
    auto faces = detector::detect_faces(**engine, photo);
    ASSERT_TRUE(faces.ok()) << faces.error().full();
    ASSERT_EQ(faces->size(), 1u);
    const DetectedFace& f = faces->front();
    // The tolerance is one photo pixel. In the 6000 wide case one input pixel covers 6000 / 960 =
    // 6.25 photo pixels, so the box has to be mapped back to a fraction of an input pixel.
    const double px = 1.0;
    EXPECT_NEAR(f.x * c.w, c.square.x0, px);
    EXPECT_NEAR(f.y * c.h, c.square.y0, px);
    EXPECT_NEAR((f.x + f.w) * c.w, c.square.x1, px);
    EXPECT_NEAR((f.y + f.h) * c.h, c.square.y1, px);
    // The left eye sits at the template's fraction of the box; the own
    // detector's landmarks are pixel centres, half an input pixel off.
    const double input_per_photo = c.scrfd ? 0.5 : 960.0 / c.w;
    // At 1280 wide the own detector has 0.75 input pixels per photo pixel and the shift is 0.5 /
    // 0.75 - 0.5 = 0.17; at 6000 wide it is 0.5 / 0.16 - 0.5 = 2.6, more than the tolerance below.
    // The fixed 0.5 for SCRFD is 640 / 1280, so a SCRFD case of another width needs its own
    // factor.
    const double centre_shift = c.scrfd ? 0.0 : 0.5 / input_per_photo - 0.5;
    const double eye_x = c.square.x0 + (c.square.x1 - c.square.x0) * 38.2946 / 112.0 + centre_shift;
    EXPECT_NEAR(f.landmarks[0].x, eye_x, 1.5);
  }

  // Nothing bright: no faces. A photo whose short side scales to 0: no
  // faces and no model run.
  ModelsDir models({"bright_scrfd.onnx=scrfd_10g_bnkps.onnx", "tvl_face_rec_v0.onnx"});
  ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar, std::string("scrfd"));
  auto engine = LocalEngine::load(models.config());
  ASSERT_TRUE(engine.ok());
  // Finding nothing is a success with an empty list, not an error, on both paths.
  for (auto [w, h] : {std::pair{800u, 600u}, {10000u, 15u}}) {
    auto faces = detector::detect_faces(**engine, square_photo(w, h, {0, 0, 0, 0}));
    ASSERT_TRUE(faces.ok()) << faces.error().full();
    EXPECT_TRUE(faces->empty());
  }
}

// Faces come back in photo coordinates and work_landmarks in those of the working image, matched
// by index. A caller that crops from the smaller image can then use its own landmarks without
// converting them.
TEST(DetectFaces, OwnDetectorReturnsItsWorkingImage) {
  ModelsDir models({"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"});
  ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar, std::nullopt);
  auto engine = LocalEngine::load(models.config());
  ASSERT_TRUE(engine.ok());
  struct Case {
    const char* label;
    std::uint32_t w, h;
    Rect square;
    std::uint32_t work_w, work_h;
  };
  // The first photo is shrunk by 2.4 and the second kept, so the mapping is checked with a real
  // ratio and with a ratio of 1.
  for (const Case& c : {Case{"6000 x 4000", 6000, 4000, {1500, 1200, 2700, 2400}, 2500, 1666},
                        Case{"2500 x 1800", 2500, 1800, {500, 400, 1100, 1000}, 2500, 1800}}) {
    SCOPED_TRACE(c.label);
    auto found = own::detect_faces(**engine, square_photo(c.w, c.h, c.square));
    ASSERT_TRUE(found.ok()) << found.error().full();
    EXPECT_EQ(found->work_image.width, c.work_w);
    EXPECT_EQ(found->work_image.height, c.work_h);
    ASSERT_EQ(found->faces.size(), 1u);
    ASSERT_EQ(found->work_landmarks.size(), 1u);
    const double ratio = static_cast<double>(c.w) / c.work_w;
    for (std::size_t k = 0; k < 5; ++k) {
      // Pixel centres lie half a pixel in, so the half is added before scaling and taken off
      // after: at a ratio of 2.4, x = 0 in the working image is 0.7 in the photo. The ratio comes
      // from the widths and so suits x; the heights give 4000 / 1666, slightly more.
      EXPECT_NEAR((found->work_landmarks[0][k].x + 0.5) * ratio - 0.5, found->faces[0].landmarks[k].x, 1e-3);
    }
  }
}

}  // namespace
