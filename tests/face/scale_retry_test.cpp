// The detectors' scale retry with the "anchor limit" bright-square models,
// which, like a real detector, miss a square larger than their largest
// anchors: a square filling a tight headshot is found only on the larger
// canvas and mapped back to the headshot, a face of the first pass is left
// exactly as it was, and large photos are retried only as headshots.
#include "face/local/scale_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine_fixtures.h"
#include "face/local/detector.h"
#include "face/local/tvl_detector.h"
#include "photo_fixtures.h"

namespace {

using tvl::face::local::DetectedFace;
using tvl::face::local::ScaleRetry;
using tvl::face::local::loader::LocalEngine;
using tvl::face::test::ModelsDir;
using tvl::face::test::Rect;
using tvl::face::test::ScopedEnv;
using tvl::face::test::square_photo;
namespace detector = tvl::face::local::detector;

// Runs face detection on synthetic photos that hold one bright square, with a table of two
// detectors, and checks the retry canvas by itself. The detection tests build a models folder,
// load an engine from it through engine_for and stop if that gives null, so the engine can be
// dereferenced afterwards. Where a retry mode is passed, it is what varies: the same photo gives
// one face or none depending on it.
struct Detector {
  const char* label;
  const char* model;
  // Chooses the value engine_for gives the detector variable: "scrfd" when true, no value when
  // false.
  bool scrfd;
};

// The order matters: OwnDetectorKeepsThePhotosWorkingImage takes entry 1 by index and calls
// tvl_detector directly.
const Detector kDetectors[] = {
    {"scrfd", "bright_scrfd_anchor_limit.onnx=scrfd_10g_bnkps.onnx", true},
    {"own detector", "bright_tvl_face_det_v1_anchor_limit.onnx=tvl_face_det_v1.onnx", false},
};

std::shared_ptr<LocalEngine> engine_for(const Detector& d, const ModelsDir& models) {
  // A local object, so the setting covers the load below and ends when this function returns.
  ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar,
                d.scrfd ? std::optional<std::string>("scrfd") : std::nullopt);
  auto engine = LocalEngine::load(models.config());
  EXPECT_TRUE(engine.ok()) << engine.error().full();
  // Fatal assertions need a function that returns void, so a failed load is reported above and
  // passed on as null, which the callers assert against.
  return engine.ok() ? *engine : nullptr;
}

void expect_box(const DetectedFace& f, std::uint32_t w, std::uint32_t h, const Rect& square) {
  // The box is held as fractions of the photo and scaled to pixels here: x = 0.2 in a photo 300
  // wide is pixel 60. Landmarks are in pixels already and are compared unscaled.
  const double px = 1.5;
  EXPECT_NEAR(f.x * w, square.x0, px);
  EXPECT_NEAR(f.y * h, square.y0, px);
  EXPECT_NEAR((f.x + f.w) * w, square.x1, px);
  EXPECT_NEAR((f.y + f.h) * h, square.y1, px);
  // The left eye at the template's fraction of the box, in photo pixels.
  EXPECT_NEAR(f.landmarks[0].x, square.x0 + (square.x1 - square.x0) * 38.2946 / 112.0, 2.0);
}

TEST(ScaleRetry, AFaceTooLargeForTheFirstPassIsFoundOnALargerCanvas) {
  struct Case {
    const char* label;
    std::uint32_t w, h;
    Rect square;
    ScaleRetry retry;
    bool found;
  };
  // The first two rows differ only in the retry mode, and so do the last two, so the change from
  // one face to none can come only from the retry.
  const std::vector<Case> cases = {
      {"square filling a 150 x 150 headshot", 150, 150, {0, 0, 150, 150}, ScaleRetry::SmallPhotos, true},
      {"the same without the retry", 150, 150, {0, 0, 150, 150}, ScaleRetry::Off, false},
      {"wide small photo", 300, 200, {60, 0, 260, 200}, ScaleRetry::SmallPhotos, true},
      {"large photo: no retry for photos", 1280, 960, {0, 0, 1280, 960}, ScaleRetry::SmallPhotos, false},
      {"large headshot is retried", 1280, 960, {0, 0, 1280, 960}, ScaleRetry::Always, true},
  };
  for (const Detector& d : kDetectors) {
    ModelsDir models({d.model, "tvl_face_rec_v0.onnx"});
    auto engine = engine_for(d, models);
    ASSERT_NE(engine, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(d.label) + ": " + c.label);
      auto faces = detector::detect_faces(*engine, square_photo(c.w, c.h, c.square), nullptr, c.retry);
      ASSERT_TRUE(faces.ok()) << faces.error().full();
      // The exact count also catches one face reported twice, once from each pass, and it must
      // hold before front() is called.
      ASSERT_EQ(faces->size(), c.found ? 1u : 0u);
      if (c.found) expect_box(faces->front(), c.w, c.h, c.square);
    }
  }
}

TEST(ScaleRetry, AFaceOfTheFirstPassIsLeftAsItWas) {
  for (const Detector& d : kDetectors) {
    SCOPED_TRACE(d.label);
    ModelsDir models({d.model, "tvl_face_rec_v0.onnx"});
    auto engine = engine_for(d, models);
    ASSERT_NE(engine, nullptr);
    // This 50 x 50 square is small enough to be found with the retry off, which the size check on
    // plain confirms.
    const auto photo = square_photo(150, 150, {50, 40, 100, 90});
    auto plain = detector::detect_faces(*engine, photo, nullptr, ScaleRetry::Off);
    auto retried = detector::detect_faces(*engine, photo, nullptr, ScaleRetry::Always);
    ASSERT_TRUE(plain.ok() && retried.ok());
    ASSERT_EQ(plain->size(), 1u);
    ASSERT_EQ(retried->size(), 1u);
    const DetectedFace& a = plain->front();
    const DetectedFace& b = retried->front();
    // Compared without tolerance: a box mapped back from a larger canvas could differ in the last
    // bits, and that must show up here.
    EXPECT_EQ(std::tie(a.x, a.y, a.w, a.h, a.score), std::tie(b.x, b.y, b.w, b.h, b.score));
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(a.landmarks[k].x, b.landmarks[k].x);
      EXPECT_EQ(a.landmarks[k].y, b.landmarks[k].y);
    }
  }
}

TEST(ScaleRetry, OwnDetectorKeepsThePhotosWorkingImage) {
  ModelsDir models({kDetectors[1].model, "tvl_face_rec_v0.onnx"});
  auto engine = engine_for(kDetectors[1], models);
  ASSERT_NE(engine, nullptr);
  // The first test finds no face in this photo with the retry off, so the face here comes from a
  // retry. The working image must still have the photo's size, not the canvas's.
  auto found = tvl::face::local::tvl_detector::detect_faces(*engine, square_photo(150, 150, {0, 0, 150, 150}));
  ASSERT_TRUE(found.ok()) << found.error().full();
  ASSERT_EQ(found->faces.size(), 1u);
  ASSERT_EQ(found->work_landmarks.size(), 1u);
  EXPECT_EQ(found->work_image.width, 150u);
  EXPECT_EQ(found->work_image.height, 150u);
  for (std::size_t k = 0; k < 5; ++k) {
    // Working image and photo are the same size here, so both sets of landmarks share one scale.
    EXPECT_NEAR(found->work_landmarks[0][k].x, found->faces[0].landmarks[k].x, 1e-3);
  }
}

TEST(ScaleRetry, CanvasCentresThePictureAndShrinksLargeOnes) {
  struct Case {
    const char* label;
    std::uint32_t w, h, factor, side, offset_x, offset_y;
    double ratio;
  };
  // The side is the factor times the longer edge, and each offset is half the space left over. For
  // 150 x 100 at 2x the side is 300 and the offsets are (300 - 150) / 2 = 75 and (300 - 100) / 2 =
  // 100. 1280 x 960 becomes 640 x 480 first, so the side is 1920, the offsets are 640 and 720, and
  // one canvas pixel spans 2 picture pixels.
  const std::vector<Case> cases = {
      {"150 x 100 at 2x", 150, 100, 2, 300, 75, 100, 1.0},
      {"150 x 150 at 3x", 150, 150, 3, 450, 150, 150, 1.0},
      {"1280 x 960 is shrunk to 640 first", 1280, 960, 3, 1920, 640, 720, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto canvas = tvl::face::local::retry_canvas(square_photo(c.w, c.h, {0, 0, c.w, c.h}), c.factor, 640, 114);
    EXPECT_EQ(canvas.image.width, c.side);
    EXPECT_EQ(canvas.image.height, c.side);
    EXPECT_EQ(canvas.offset_x, c.offset_x);
    EXPECT_EQ(canvas.offset_y, c.offset_y);
    EXPECT_DOUBLE_EQ(canvas.picture_per_canvas_x, c.ratio);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return canvas.image.u8()[(std::size_t{y} * c.side + x) * 3];
    };
    // The picture is bright all over and the border is 114, so this pixel and its left neighbour
    // pin the picture's left edge to the exact column.
    EXPECT_EQ(at(c.offset_x, c.offset_y), 255);
    EXPECT_EQ(at(c.offset_x - 1, c.offset_y), 114);
    EXPECT_EQ(at(c.side - 1, c.side - 1), 114);
  }
}

}  // namespace
