// The analysis of one photo: decoding by path (upright) or by bytes (as
// stored), detection, alignment, sharpness, the recogniser's tensor and its
// normalised output, the jersey step and the tie of a number to a face.
#include "face/local/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "engine_fixtures.h"
#include "photo_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tvl::db::test::LogCapture;
using tvl::face::local::jersey_detector::JerseyRead;
using tvl::face::local::loader::LocalEngine;
using tvl::face::test::ModelsDir;
using tvl::face::test::ScopedEnv;
using tvl::face::test::square_photo;
using namespace tvl::face::local::pipeline;

// A black 112 x 112 RGB crop (112 x 112 x 3 = 37632 bytes) with one grey pixel. Equal channels
// make its luminance the value itself.
std::vector<std::uint8_t> crop_with(std::size_t x, std::size_t y, std::uint8_t value) {
  std::vector<std::uint8_t> crop(37632, 0);
  for (int c = 0; c < 3; ++c) crop[(y * 112 + x) * 3 + c] = value;
  return crop;
}

TEST(FaceSharpness, VarianceOfTheLaplacian) {
  // A flat crop has a zero Laplacian everywhere, so its variance is exactly zero.
  EXPECT_EQ(face_sharpness(std::vector<std::uint8_t>(37632, 90)), 0.0f);
  // One white pixel: Laplacian -4L at it and L at its four neighbours.
  const float one = face_sharpness(crop_with(56, 56, 255));
  // The Laplacian is taken at the 110 x 110 = 12100 inner pixels. Its values -4L and four times L
  // sum to zero, so the variance is the mean square: (16 + 4) x 255 x 255 / 12100, about 107.5.
  EXPECT_NEAR(one, 20.0 * 255.0 * 255.0 / 12100.0, 0.01);
  // On the border the pixel is only a neighbour of inner pixels.
  EXPECT_GT(face_sharpness(crop_with(0, 56, 255)), 0.0f);
  // The pixel at x = 0 is never a centre and adds L at one inner neighbour only, giving about 255
  // x 255 / 12100 = 5.4, a twentieth of the value above.
  EXPECT_LT(face_sharpness(crop_with(0, 56, 255)), one);
}

TEST(Recognizer, TensorAndNormalisation) {
  std::vector<std::uint8_t> crop(37632, 0);
  crop[0] = 255;  // R of pixel 0
  crop[4] = 255;  // G of pixel 1
  // The interleaved bytes become three planes, one per channel, with 0 mapped to -1 and 255 to 1.
  auto tensor = recognizer_tensor(crop);
  ASSERT_TRUE(tensor.ok());
  EXPECT_EQ(tensor->shape, (std::vector<std::int64_t>{1, 3, 112, 112}));
  EXPECT_FLOAT_EQ(tensor->values[0], 1.0f);
  EXPECT_FLOAT_EQ(tensor->values[1], -1.0f);
  // A plane holds 112 x 112 = 12544 values, so this is pixel 1 of the G plane, set through byte 1
  // x 3 + 1 = 4 of the crop.
  EXPECT_FLOAT_EQ(tensor->values[12544 + 1], 1.0f);
  // A buffer of the wrong size must give an error, not a read past its end.
  auto wrong = recognizer_tensor(std::vector<std::uint8_t>(100));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "aligned face buffer is 100 bytes, expected 37632");

  std::vector<float> v = {3.0f, 4.0f};
  // The length of (3, 4) is 5, hence 0.6 and 0.8.
  normalize(v);
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
  std::vector<float> zeros(512, 0.0f);
  // A zero vector has no direction; dividing by its length would fill it with NaN, so it must come
  // back unchanged.
  normalize(zeros);
  EXPECT_EQ(zeros, std::vector<float>(512, 0.0f));
}

JerseyRead centred(std::string text, float cx, float cy) {
  return {std::move(text), 0.9f, cx - 0.0625f, cy - 0.0625f, 0.125f, 0.125f};
}

// The face spans x 0.5 to 0.625 and y 0.25 to 0.3125. The region starts at its bottom edge and
// reaches 0.75 face widths to each side: 0.5 - 0.09375 = 0.40625 and 0.625 + 0.09375 = 0.71875,
// bounds included.
TEST(JerseyTie, TheRegionBelowTheFace) {
  LocalFace face;
  face.x = 0.5;
  face.y = 0.25;
  face.w = 0.125;
  face.h = 0.0625;
  struct Case {
    const char* label;
    float cx, cy;
    bool scrfd, own;
  };
  // Depth is counted from the top of the face: (0.6375 - 0.25) / 0.0625 = 6.2 heights, which the
  // own detector's depth admits and the SCRFD depth does not. A centre at 0.65 is 6.4 heights down
  // and too deep for both.
  const std::vector<Case> cases = {
      {"on the bottom edge", 0.55f, 0.3125f, true, true},     {"level with the face", 0.55f, 0.3f, false, false},
      {"on the left bound", 0.40625f, 0.4f, true, true},      {"left of the left bound", 0.4f, 0.4f, false, false},
      {"on the right bound", 0.71875f, 0.4f, true, true},     {"at 6.2 face heights", 0.55f, 0.6375f, false, true},
      {"below 6.3 face heights", 0.55f, 0.65f, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<JerseyRead> reads = {centred("12", c.cx, c.cy)};
    EXPECT_EQ(jersey_below(face, reads, kScrfdDepth).has_value(), c.scrfd);
    EXPECT_EQ(jersey_below(face, reads, kOwnDepth).has_value(), c.own);
  }
  // The first reading in the region wins.
  const std::vector<JerseyRead> two = {centred("3", 0.1f, 0.1f), centred("4", 0.55f, 0.4f), centred("5", 0.55f, 0.4f)};
  // "3" lies outside the region and is passed over. "4" and "5" share one centre, so only their
  // order decides.
  EXPECT_EQ(jersey_below(face, two, kScrfdDepth), "4");
}

// Owns a folder of fixture models and the engine loaded from it. The load is checked with EXPECT,
// as gtest's fatal checks cannot be used in a constructor; after a failed load the pointer stays
// null, so operator* needs a load that succeeded.
class PipelineEngine {
 public:
  PipelineEngine(bool scrfd, const std::string& recognizer, bool jersey) : models_(files(scrfd, recognizer, jersey)) {
    // Lives only as long as the constructor. That is enough because the detector is chosen during
    // the load, and it lets a test hold an SCRFD engine and an own-detector engine side by side.
    ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar,
                  scrfd ? std::optional<std::string>("scrfd") : std::nullopt);
    auto engine = LocalEngine::load(models_.config());
    EXPECT_TRUE(engine.ok()) << engine.error().full();
    if (engine.ok()) engine_ = std::move(engine).value();
  }
  LocalEngine& operator*() { return *engine_; }

 private:
  static std::vector<std::string> files(bool scrfd, const std::string& recognizer, bool jersey) {
    // The "bright" fixtures take the names the loader looks for, so the face they find is the
    // bright rectangle of the photo.
    std::vector<std::string> out = {
        scrfd ? "bright_scrfd.onnx=scrfd_10g_bnkps.onnx" : "bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx",
        recognizer + "=tvl_face_rec_v0.onnx"};
    // Both models or neither, because the loader does not run one without the other. This reader
    // answers "7".
    if (jersey) {
      out.push_back("bright_jersey_det.onnx=tvl_jersey_det_v1.onnx");
      out.push_back("jersey_read_7_sure.onnx=tvl_jersey_read_v1.onnx");
    }
    return out;
  }
  // Declared before the engine, so the folder is made first and removed only after the engine is
  // gone.
  ModelsDir models_;
  std::shared_ptr<LocalEngine> engine_;
};

TEST(AnalyzeImage, PathIsDecodedUprightAndBytesAsStored) {
  tvl::test::TempDir dir;
  const fs::path path = dir.path() / "turned.jpg";
  // Stored 640 x 480 with the square at x 64..192, y 96..224; orientation 6
  // turns it a quarter clockwise: upright 480 x 640, square at x 256..384,
  // y 64..192.
  tvl::face::test::write_jpeg(path, square_photo(640, 480, {64, 96, 192, 224}), 6);
  const std::string bytes = tvl::test::read_file(path);
  // Only a view: bytes must stay alive and unchanged while data is in use.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (bool scrfd : {true, false}) {
    SCOPED_TRACE(scrfd ? "scrfd" : "own detector");
    PipelineEngine engine(scrfd, "tvl_face_rec_v0.onnx", false);
    auto upright = analyze_file(*engine, path, false);
    ASSERT_TRUE(upright.ok()) << upright.error().full();
    // The same file, EXIF block included, so the way it is handed over is the only difference
    // between the two analyses.
    auto stored = analyze_image(*engine, data, false, std::nullopt);
    ASSERT_TRUE(stored.ok()) << stored.error().full();
    ASSERT_EQ(upright->face_count, 1u);
    ASSERT_EQ(stored->face_count, 1u);
    const LocalFace& u = upright->faces[0];
    const LocalFace& s = stored->faces[0];
    // Boxes are fractions of the picture that was analysed, so each is scaled by its own size: 480
    // x 640 upright, 640 x 480 as stored. The turn sends a stored point (x, y) to (480 - y, x), so
    // the left edge is 480 - 224 = 256.
    EXPECT_NEAR(u.x * 480, 256, 1.5);
    EXPECT_NEAR(u.y * 640, 64, 1.5);
    EXPECT_NEAR(s.x * 640, 64, 1.5);
    EXPECT_NEAR(s.y * 480, 96, 1.5);
    EXPECT_EQ(u.score, 1.0);
    ASSERT_EQ(u.embedding.size(), 512u);
    // The embedding must come out with unit length, so that a dot product of two is their cosine.
    double squares = 0;
    for (float v : u.embedding) squares += double{v} * v;
    EXPECT_NEAR(squares, 1.0, 1e-5);
    ASSERT_TRUE(u.quality.has_value());
    EXPECT_GE(*u.quality, 0.0);
    EXPECT_FALSE(u.jersey_number.has_value());
  }
}

// The own detector's jersey step resamples its pre-shrunk photo instead of
// the whole photo; the readings must stay those of the whole photo's scan,
// which the SCRFD analysis makes: the same text and confidence, and the same
// box where the number's edges fall clearly inside the detector's pixels.
// An edge halfway through a detector pixel may land one pixel either side.
TEST(AnalyzeImage, OwnDetectorReadsTheNumbersOfTheWholePhoto) {
  tvl::test::TempDir dir;
  struct Case {
    const char* label;
    std::uint32_t w, h;
    tvl::face::test::Rect number;
    // How many numbers both analyses must find; 0 where the number is expected to be dropped.
    std::size_t reads;
    bool same_box;
  };
  // In the third case a detector pixel covers 3217 / 640 = 5.03 photo pixels, and the left edge
  // 1601 falls at 318.5. In the sixth the number starts 24 photo pixels from the edge and must be
  // kept, though in a copy shrunk to 2500 wide that is only 24 x 2500 / 4000 = 15: the margin has
  // to be measured in photo pixels.
  const std::vector<Case> cases = {
      {"landscape above the pre-shrink", 3000, 2000, {1200, 900, 1500, 1350}, 1, true},
      {"portrait above the pre-shrink", 2000, 3000, {700, 1300, 1000, 1800}, 1, true},
      {"an edge halfway through a detector pixel", 3217, 1999, {1601, 777, 1863, 1201}, 1, false},
      {"near the left edge, outside the margin", 2600, 1700, {60, 500, 300, 900}, 1, true},
      {"within the edge margin of the photo", 2600, 1700, {12, 500, 300, 900}, 0, true},
      {"inside the margin only in pre-shrunk pixels", 4000, 1000, {24, 300, 400, 700}, 1, true},
      {"at the pre-shrink limit", 2500, 1800, {1000, 700, 1300, 1100}, 1, true},
  };
  // Loaded once for all cases; only the photo changes, written over the same path each time.
  PipelineEngine own(false, "tvl_face_rec_v0.onnx", true);
  PipelineEngine scrfd(true, "tvl_face_rec_v0.onnx", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = dir.path() / "number.jpg";
    tvl::face::test::write_jpeg(path, square_photo(c.w, c.h, c.number));
    auto mine = analyze_file(*own, path, false);
    ASSERT_TRUE(mine.ok()) << mine.error().full();
    auto whole = analyze_file(*scrfd, path, false);
    ASSERT_TRUE(whole.ok()) << whole.error().full();
    ASSERT_EQ(whole->jersey_reads.size(), c.reads);
    ASSERT_EQ(mine->jersey_reads.size(), c.reads);
    // Nothing to compare, and reads[0] would not exist.
    if (c.reads == 0) continue;
    const LocalJerseyRead& m = mine->jersey_reads[0];
    const LocalJerseyRead& w = whole->jersey_reads[0];
    EXPECT_EQ(m.text, "7");
    EXPECT_EQ(m.text, w.text);
    EXPECT_EQ(m.confidence, w.confidence);
    // One pixel of the detector's 640 input, in photo pixels.
    const double pixel = std::max(c.w, c.h) / 640.0;
    // A slack of zero makes the checks below exact.
    const double slack = c.same_box ? 0.0 : pixel + 1e-3;
    EXPECT_NEAR(m.x * c.w, w.x * c.w, slack);
    EXPECT_NEAR(m.y * c.h, w.y * c.h, slack);
    // Right and bottom edges are compared instead of widths, since a width could carry the error
    // of two edges.
    EXPECT_NEAR((m.x + m.w) * c.w, (w.x + w.w) * c.w, slack);
    EXPECT_NEAR((m.y + m.h) * c.h, (w.y + w.h) * c.h, slack);
    // And it is the number's box, to a detector pixel.
    EXPECT_NEAR(m.x * c.w, c.number.x0, pixel);
    EXPECT_NEAR((m.x + m.w) * c.w, c.number.x1, pixel);
    EXPECT_NEAR(m.y * c.h, c.number.y0, pixel);
    EXPECT_NEAR((m.y + m.h) * c.h, c.number.y1, pixel);
  }
}

// A large photo read by path is searched at the DCT scale the detector's
// input needs, and its faces aligned on a decode fine enough for the
// smallest; what comes back is told in the photo's own pixels and matches
// the analysis of the whole decode (the same file given as bytes) to a
// pixel of the detector's input. Photos the jersey step or the retry at
// larger scales reads are decoded whole.
TEST(AnalyzeImage, ALargePhotoIsDecodedAtTheScaleItsDetectionAndFacesNeed) {
  tvl::test::TempDir dir;
  struct Case {
    const char* label;
    bool scrfd;
    bool jersey;
    std::uint32_t w, h;
    tvl::face::test::Rect face;
    // Width and height of the decode that detection ran on; the next field is the one the faces
    // were cut from.
    std::pair<std::uint32_t, std::uint32_t> detected_at;
    std::pair<std::uint32_t, std::uint32_t> aligned_at;
  };
  // A quarter of 4000 x 3000 is 1000 x 750, still above the 640 input, while an eighth, 500 x 375,
  // is not. For alignment a 1000 pixel face keeps 250 at a quarter, and a 500 pixel face needs the
  // half scale to keep as many. A 200 pixel face has only 100 left at half, so it takes the whole
  // photo. Half of 1200 x 900 is 600 wide, already below 640.
  const std::vector<Case> cases = {
      {"scrfd, a large face", true, false, 4000, 3000, {1000, 800, 2000, 1800}, {1000, 750}, {1000, 750}},
      {"own detector, a large face", false, false, 4000, 3000, {1000, 800, 2000, 1800}, {1000, 750}, {1000, 750}},
      {"scrfd, a small face", true, false, 4000, 3000, {1800, 1200, 2000, 1400}, {1000, 750}, {4000, 3000}},
      {"scrfd, a face needing half the photo",
       true,
       false,
       4000,
       3000,
       {1000, 800, 1500, 1300},
       {1000, 750},
       {2000, 1500}},
      {"scrfd, the jersey step reads the whole photo",
       true,
       true,
       4000,
       3000,
       {1000, 800, 2000, 1800},
       {4000, 3000},
       {4000, 3000}},
      {"scrfd, no DCT scale keeps the detector's input",
       true,
       false,
       1200,
       900,
       {300, 200, 700, 600},
       {1200, 900},
       {1200, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PipelineEngine engine(c.scrfd, "tvl_face_rec_v0.onnx", c.jersey);
    const fs::path path = dir.path() / "large.jpg";
    tvl::face::test::write_jpeg(path, square_photo(c.w, c.h, c.face));
    const std::string bytes = tvl::test::read_file(path);
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    StageTimes times;
    // The jersey step is skipped unless the case is about it, because it forces a whole decode and
    // would hide the reduced scale.
    auto read = analyze_file(*engine, path, !c.jersey, &times);
    ASSERT_TRUE(read.ok()) << read.error().full();
    // The reference: given as bytes, the photo is decoded whole.
    auto whole = analyze_image(*engine, data, !c.jersey, std::nullopt);
    ASSERT_TRUE(whole.ok()) << whole.error().full();
    EXPECT_EQ(times.detected_at, c.detected_at);
    EXPECT_EQ(times.aligned_at, c.aligned_at);
    ASSERT_EQ(read->face_count, 1u);
    ASSERT_EQ(whole->face_count, 1u);
    const LocalFace& r = read->faces[0];
    const LocalFace& w = whole->faces[0];
    // Must be the photo's own size even when the face was found on a quarter decode.
    EXPECT_EQ(r.image_width, c.w);
    EXPECT_EQ(r.image_height, c.h);
    // One pixel of the detector's input, in photo pixels.
    const double pixel = std::max(c.w, c.h) / 640.0 + 1e-3;
    EXPECT_NEAR(r.x * c.w, w.x * c.w, pixel);
    EXPECT_NEAR(r.y * c.h, w.y * c.h, pixel);
    EXPECT_NEAR(r.w * c.w, w.w * c.w, pixel);
    EXPECT_NEAR(r.h * c.h, w.h * c.h, pixel);
    for (std::size_t k = 0; k < r.landmarks.size(); ++k) {
      // Landmarks are already in photo pixels, unlike the box, so they are not scaled here.
      EXPECT_NEAR(r.landmarks[k].x, w.landmarks[k].x, pixel) << k;
      EXPECT_NEAR(r.landmarks[k].y, w.landmarks[k].y, pixel) << k;
    }
    double dot = 0;
    // Both embeddings have unit length, so this is their cosine. A crop from a smaller decode may
    // change single values but not the direction.
    for (std::size_t k = 0; k < r.embedding.size(); ++k) dot += double{r.embedding[k]} * w.embedding[k];
    EXPECT_GT(dot, 0.99);
  }
}

TEST(AnalyzeImage, FacesJerseysAndFailures) {
  auto& log = LogCapture::get();
  const auto photo_bytes = [](const fs::path& path, const tvl::imaging::DecodedImage& rgb) {
    tvl::face::test::write_jpeg(path, rgb);
    return tvl::test::read_file(path);
  };
  tvl::test::TempDir dir;
  const fs::path dark = dir.path() / "dark.jpg";
  const fs::path square = dir.path() / "square.jpg";
  // The rectangle is empty, so the photo stays black and no face is found.
  photo_bytes(dark, square_photo(320, 240, {0, 0, 0, 0}));
  photo_bytes(square, square_photo(640, 480, {200, 100, 360, 300}));

  struct Case {
    const char* label;
    std::string recognizer;
    bool jersey;
    bool skip_jersey;
    fs::path photo;
    std::size_t faces;
    std::vector<std::string> reads;
    std::string logged;
  };
  // Detector and jersey model both find the same rectangle, so the centre of the number lies
  // inside the face, above its bottom edge, and is not tied to it. The last case has the jersey
  // models loaded and still expects no reading, so the empty result comes from the skip.
  const std::vector<Case> cases = {
      {"no faces, no jersey models",
       "tvl_face_rec_v0.onnx",
       false,
       false,
       dark,
       0,
       {},
       "local-detect: 320x240 0 faces — decode="},
      {"a face and its reading level with it",
       "tvl_face_rec_v0.onnx",
       true,
       false,
       square,
       1,
       {"7"},
       "local-detect: 640x480 1 faces — decode="},
      {"jersey step skipped", "tvl_face_rec_v0.onnx", true, true, square, 1, {}, "ocr-reads=0 focus=["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PipelineEngine engine(true, c.recognizer, c.jersey);
    // Taken after the engine is loaded, so only lines logged by the analysis are searched.
    const auto mark = log.mark();
    auto analysis = analyze_file(*engine, c.photo, c.skip_jersey);
    ASSERT_TRUE(analysis.ok()) << analysis.error().full();
    EXPECT_EQ(analysis->faces.size(), c.faces);
    EXPECT_EQ(analysis->face_count, c.faces);
    std::vector<std::string> reads;
    for (const auto& r : analysis->jersey_reads) reads.push_back(r.text);
    EXPECT_EQ(reads, c.reads);
    for (const auto& f : analysis->faces) EXPECT_FALSE(f.jersey_number.has_value()) << "the number is not below it";
    const std::string logged = log.since(mark);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }

  // A recogniser of 511 values never reaches a photo: the load refuses it.
  ModelsDir short_recogniser({"bright_scrfd.onnx=scrfd_10g_bnkps.onnx", "recognizer_511.onnx=tvl_face_rec_v0.onnx"});
  {
    // Must cover the load, or the SCRFD file in this folder would not be the detector looked for.
    ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar, std::string("scrfd"));
    auto refused = LocalEngine::load(short_recogniser.config());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find(": output embedding has shape [1, 511]; expected a first output of shape "
                                             "[1, 512]"),
              std::string::npos)
        << refused.error().message();
  }

  PipelineEngine engine(true, "tvl_face_rec_v0.onnx", false);
  auto missing = analyze_file(*engine, dir.path() / "missing.jpg", false);
  ASSERT_FALSE(missing.ok());
  // message() holds only the outer step; the system's reason is found in full().
  EXPECT_EQ(missing.error().message(), "reading " + (dir.path() / "missing.jpg").string());
  EXPECT_NE(missing.error().full().find("No such file or directory"), std::string::npos);
  // Four bytes that form no image: the failure must come back as an error from the decode step.
  const std::uint8_t junk[] = {1, 2, 3, 4};
  auto undecodable = analyze_image(*engine, junk, false, std::nullopt);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().message(), "decoding image");
}

}  // namespace
