/*
 * Checks how metadata records become autofocus boxes, first on JSON given directly to
 * place_af_points and then through read_af_points_batch with an ExifTool script. The placement
 * tests are tables of records run through expect_result, which compares status, boxes and focus
 * flags. The batch tests use real files in a temporary folder. Their script appends a line to a
 * log on every run, so the tests can tell an answer from the cache from a new call.
 */
#include "processing/thumbnails/af_points.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "contract/processing/thumbnails/records.h"
#include "fixtures.h"
#include "imaging/jpeg_encode.h"

namespace tvl::processing::thumbnails {
namespace {

namespace fs = std::filesystem;
using imaging::test::TempDir;

// An expected box as fractions of the upright image, with x and y at the top left corner. Doubles
// allow the tables to state values as divisions such as 2950.0 / 6000.
struct Box {
  double x, y, w, h;
  bool in_focus;
};

// The record is only a pointer, so a generated text has to stay in a named string for as long as
// the table is used.
struct Case {
  const char* label;
  const char* record;
  AfStatus status;
  std::vector<Box> boxes;
};

// Statuses are compared by name so that a failure prints a word. The sizes are asserted before the
// loop indexes both lists, and a failed ASSERT ends only this call, so the remaining cases still
// run.
void expect_result(const Case& c) {
  SCOPED_TRACE(c.label);
  auto record = parse_json(c.record);
  ASSERT_TRUE(record.ok()) << record.error().message();
  const AfResult result = place_af_points(*record);
  EXPECT_EQ(af_status_name(result.status), af_status_name(c.status));
  ASSERT_EQ(result.points.size(), c.boxes.size());
  for (std::size_t i = 0; i < c.boxes.size(); ++i) {
    const AfPoint& p = result.points[i];
    EXPECT_NEAR(p.x, c.boxes[i].x, 1e-5) << "point " << i;
    EXPECT_NEAR(p.y, c.boxes[i].y, 1e-5) << "point " << i;
    EXPECT_NEAR(p.w, c.boxes[i].w, 1e-5) << "point " << i;
    EXPECT_NEAR(p.h, c.boxes[i].h, 1e-5) << "point " << i;
    EXPECT_EQ(p.in_focus, c.boxes[i].in_focus) << "point " << i;
    // The fractions are 32-bit values: the box ends inside the image in that precision.
    const auto f = [](double v) { return static_cast<float>(v); };
    // Rounding x and w to 32 bits separately can push their sum just above 1 even when the exact
    // values end on the edge, so the sum is tested in that precision.
    EXPECT_TRUE(p.w > 0 && p.h > 0 && f(p.x) + f(p.w) <= 1.0f && f(p.y) + f(p.h) <= 1.0f) << "point " << i;
  }
}

// A Canon record of one 100 × 100 area at frame offset (0, `y`).
std::string canon(const char* make, const char* model, int y, const char* extra = "") {
  // Doubled braces are literal ones for fmt. The extra text goes in front of the closing brace and
  // therefore has to start with its own comma. Offsets count from the frame's centre: at offset 0
  // the box starts at 3000 - 50 = 2950 of 6000 and 2000 - 50 = 1950 of 4000, which is 0.4875.
  return fmt::format(R"({{"Make":"{}","Model":"{}","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":1,)"
                     R"("AFAreaXPositions":"0","AFAreaYPositions":"{}","AFAreaWidths":"100","AFAreaHeights":"100",)"
                     R"("AFPointsInFocus":"1","Orientation":1{}}})",
                     make, model, y, extra);
}

TEST(AfPlacement, MakerDispatch) {
  const std::string canon_padded = canon("  Canon  ", "PowerShot", 0);
  const std::string leica_q = canon("Canon", "LEICA Q", 0);
  // The make is trimmed before the rule is chosen. The model can overrule it: the Q3 43 record
  // holds a usable Sony location and still gives nothing, even with the model in lower case. The
  // plain LEICA Q does not match that exception and follows its make.
  const Case cases[] = {
      {"no make", R"({"Model":"X"})", AfStatus::None, {}},
      {"blank make", R"({"Make":"   "})", AfStatus::None, {}},
      {"make is not text", R"({"Make":5})", AfStatus::None, {}},
      {"padded Canon uses the Canon rule",
       canon_padded.c_str(),
       AfStatus::Ok,
       {{2950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, true}}},
      {"FUJIFILM", R"({"Make":"FUJIFILM"})", AfStatus::Unsupported, {}},
      {"Panasonic", R"({"Make":"Panasonic"})", AfStatus::Unsupported, {}},
      {"PENTAX", R"({"Make":"PENTAX"})", AfStatus::Unsupported, {}},
      {"LEICA CAMERA AG", R"({"Make":"LEICA CAMERA AG"})", AfStatus::Unsupported, {}},
      {"LEICA Q3 43 whatever the make",
       R"({"Make":"SONY","Model":"leica q3 43","FocusLocation":"6000 4000 10 10"})",
       AfStatus::None,
       {}},
      {"LEICA Q is not a Q3", leica_q.c_str(), AfStatus::Ok, {{2950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, true}}},
  };
  for (const auto& c : cases) expect_result(c);
}

TEST(AfPlacement, CanonRule) {
  const std::string centre = canon("Canon", "Canon PowerShot G7 X", 0);
  // With Y counted upwards, 500 lies above the centre: 2000 - 500 - 50 = 1450. Other models count
  // downwards: 2000 + 500 - 50 = 2450.
  const std::string eos_up = canon("Canon", "Canon EOS R5", 500);
  const std::string other_down = canon("Canon", "Canon PowerShot G7 X", 500);
  // The frame is 6000 × 4000, so an upright 4000 × 6000 image does not match it and the boxes
  // cannot be placed. An image of 3000 × 2000 has the same ratio of 1.5 and changes nothing, as
  // the results are fractions.
  const std::string turned_image = canon("Canon", "X", 0, R"(,"ImageSize":"4000x6000")");
  const std::string same_shape = canon("Canon", "X", 0, R"(,"ImageSize":"3000 2000")");
  const std::string no_count = R"({"Make":"Canon","AFImageWidth":6000,"AFImageHeight":4000})";
  const std::string zero_count =
      R"({"Make":"Canon","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":0,"AFAreaXPositions":"0","AFAreaYPositions":"0"})";
  // Areas 0, 1 and 17: 0 in focus, 1 in neither list, 17 (bit 1 of the
  // second word) selected only; heights from the common value.
  const std::string bits =
      R"({"Make":"Canon","Model":"X","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":18,)"
      R"("AFAreaXPositions":"0 -1000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1000","AFAreaYPositions":"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",)"
      R"("AFAreaWidth":100,"AFAreaHeight":100,"AFPointsInFocus":"1 0","AFPointsSelected":"0 2"})";
  // The width has a common value but the height has none, so the area is dropped. The status
  // remains ok with an empty list, unlike a record without a valid count, which gives none.
  const std::string without_height =
      R"({"Make":"Canon","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":1,"AFAreaXPositions":0,)"
      R"("AFAreaYPositions":0,"AFAreaWidth":100,"AFPointsInFocus":1})";
  // The focus value 3 marks areas 0 and 1, but the valid count of 1 ends both lists after the
  // first, so the second bit has no area to mark.
  const std::string count_cuts =
      R"({"Make":"Canon","AFImageWidth":6000,"AFImageHeight":4000,"ValidAFPoints":1,"AFAreaXPositions":[0,1000],)"
      R"("AFAreaYPositions":[0,0],"AFAreaWidth":100,"AFAreaHeight":100,"AFPointsInFocus":3})";
  const Case cases[] = {
      {"one centred area", centre.c_str(), AfStatus::Ok, {{2950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, true}}},
      {"EOS counts Y upwards",
       eos_up.c_str(),
       AfStatus::Ok,
       {{2950.0 / 6000, 1450.0 / 4000, 100.0 / 6000, 0.025, true}}},
      {"other models count Y downwards",
       other_down.c_str(),
       AfStatus::Ok,
       {{2950.0 / 6000, 2450.0 / 4000, 100.0 / 6000, 0.025, true}}},
      {"turned image is unplaceable", turned_image.c_str(), AfStatus::Unplaceable, {}},
      {"same shape at another size",
       same_shape.c_str(),
       AfStatus::Ok,
       {{2950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, true}}},
      {"no valid count", no_count.c_str(), AfStatus::None, {}},
      {"zero valid count", zero_count.c_str(), AfStatus::None, {}},
      {"focus and selected bits",
       bits.c_str(),
       AfStatus::Ok,
       {{2950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, true}, {3950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, false}}},
      {"no height anywhere skips the area", without_height.c_str(), AfStatus::Ok, {}},
      {"the valid count cuts the lists",
       count_cuts.c_str(),
       AfStatus::Ok,
       {{2950.0 / 6000, 0.4875, 100.0 / 6000, 0.025, true}}},
  };
  for (const auto& c : cases) expect_result(c);
}

// Makers record positions differently. Sony and Nikon give the centre of the box: Nikon's 3000
// with a width of 300 starts at 2850 of 6000, or 0.475. Olympus areas give the top left corner and
// a size, while its point fractions give two opposite corners, so 0.4 to 0.6 is a width of 0.2.
TEST(AfPlacement, SonyNikonOlympusRules) {
  // Without a frame size, Sony's box is 4% of the short side: 4000 × 0.04 = 160, starting at 1000
  // - 80 = 920. A location exactly at the centre without a size gives no box. In the turned case,
  // 600 × 400 around (0, 0) is first clipped to 300 × 200, which is 0.05 each way, and orientation
  // 6 then moves it to x = 1 - 0.05 = 0.95.
  const Case cases[] = {
      {"Sony centre without a frame size",
       R"({"Make":"SONY","FocusLocation":"6000 4000 3000 2000"})",
       AfStatus::Ok,
       {}},
      {"Sony point gets a square of 4% of the short side",
       R"({"Make":"SONY","FocusLocation":"6000 4000 1000 1000"})",
       AfStatus::Ok,
       {{920.0 / 6000, 920.0 / 4000, 160.0 / 6000, 160.0 / 4000, true}}},
      {"Sony frame size",
       R"({"Make":"SONY","FocusLocation":"6000 4000 1000 1000","FocusFrameSize":"200 100 1"})",
       AfStatus::Ok,
       {{900.0 / 6000, 950.0 / 4000, 200.0 / 6000, 100.0 / 4000, true}}},
      {"Sony upright frame on a turned image is not turned again",
       R"({"Make":"SONY","FocusLocation":"4000 6000 1000 1000","ImageSize":"6000x4000","Orientation":6})",
       AfStatus::Ok,
       {{920.0 / 4000, 920.0 / 6000, 160.0 / 4000, 160.0 / 6000, true}}},
      {"Sony orientation 6 turns a top-left box to the top right",
       R"({"Make":"SONY","FocusLocation":"6000 4000 0 0","FocusFrameSize":"600 400 1","ImageSize":"6000x4000","Orientation":6})",
       AfStatus::Ok,
       {{0.95, 0, 0.05, 0.05, true}}},
      {"Sony cropped image",
       R"({"Make":"SONY","FocusLocation":"6000 4000 10 10","ImageSize":"5000x5000"})",
       AfStatus::Unplaceable,
       {}},
      {"Sony too few values", R"({"Make":"SONY","FocusLocation":"6000 4000 10"})", AfStatus::None, {}},
      {"Nikon no coordinates recorded",
       R"({"Make":"NIKON CORPORATION","AFCoordinatesAvailable":0})",
       AfStatus::Unsupported,
       {}},
      {"Nikon coordinates said to exist",
       R"({"Make":"NIKON CORPORATION","AFCoordinatesAvailable":1})",
       AfStatus::None,
       {}},
      {"Nikon nothing said", R"({"Make":"NIKON CORPORATION"})", AfStatus::None, {}},
      {"Nikon area",
       R"({"Make":"NIKON","AFImageWidth":6000,"AFImageHeight":4000,"AFAreaWidth":300,"AFAreaHeight":200,)"
       R"("AFAreaXPosition":3000,"AFAreaYPosition":"2000"})",
       AfStatus::Ok,
       {{0.475, 0.475, 0.05, 0.05, true}}},
      {"Nikon FocusResult 0 is not in focus",
       R"({"Make":"NIKON","AFImageWidth":6000,"AFImageHeight":4000,"AFAreaWidth":300,"AFAreaHeight":200,)"
       R"("AFAreaXPosition":3000,"AFAreaYPosition":2000,"FocusResult":0})",
       AfStatus::Ok,
       {{0.475, 0.475, 0.05, 0.05, false}}},
      {"Nikon area without a size",
       R"({"Make":"NIKON","AFImageWidth":6000,"AFImageHeight":4000,"AFAreaXPosition":1,"AFAreaYPosition":1})",
       AfStatus::None,
       {}},
      {"Olympus selected equal to focus area gives one box",
       R"({"Make":"OLYMPUS CORPORATION","AFFrameSize":"320 240","AFFocusArea":"100 100 32 24","AFSelectedArea":"100 100 32 24"})",
       AfStatus::Ok,
       {{100.0 / 320, 100.0 / 240, 0.1, 0.1, true}}},
      {"OM Digital selected area drawn first",
       R"({"Make":"OM Digital Solutions","AFFrameSize":"320 240","AFFocusArea":"100 100 32 24","AFSelectedArea":"0 0 64 48"})",
       AfStatus::Ok,
       {{0, 0, 0.2, 0.2, false}, {100.0 / 320, 100.0 / 240, 0.1, 0.1, true}}},
      {"Olympus point fractions",
       R"({"Make":"OLYMPUS","AFPointSelected":"0.4 0.4 0.6 0.6","ImageSize":"6000x4000"})",
       AfStatus::Ok,
       {{0.4, 0.4, 0.2, 0.2, true}}},
      {"Olympus fraction out of range",
       R"({"Make":"OLYMPUS","AFPointSelected":"0.4 0.4 1.2 0.6"})",
       AfStatus::None,
       {}},
      {"box partly outside is clipped",
       R"({"Make":"SONY","FocusLocation":"6000 4000 5990 3990","FocusFrameSize":"200 200 1"})",
       AfStatus::Ok,
       {{5890.0 / 6000, 3890.0 / 4000, 110.0 / 6000, 110.0 / 4000, true}}},
      {"box wholly outside leaves ok without points",
       R"({"Make":"SONY","FocusLocation":"6000 4000 9000 9000","FocusFrameSize":"200 200 1"})",
       AfStatus::Ok,
       {}},
  };
  // Clipping keeps the visible part: a 200 wide box around 5990 runs from 5890 to 6090 and is cut
  // at 6000, leaving 110. If nothing is left, the point disappears but the status stays ok,
  // because the record itself was readable.
  for (const auto& c : cases) expect_result(c);
}

TEST(AfPlacement, ValueReaders) {
  struct ListCase {
    const char* label;
    const char* value;
    std::vector<std::int64_t> expect;
  };
  // Fractions are cut towards zero, words that are not numbers are skipped, and nested arrays are
  // flattened in order. In the text case the exponent form 2.5e1 counts as 25. A number too large
  // for 64 bits becomes the largest value instead of overflowing.
  const ListCase cases[] = {
      {"number", "7.9", {7}},
      {"negative truncates toward zero", "-7.9", {-7}},
      {"text with runs of spaces and junk", R"("  1   x 2.5e1\t3 ")", {1, 25, 3}},
      {"array of numbers and text", R"([1, "2 3", [4]])", {1, 2, 3, 4}},
      {"saturates", "1e30", {INT64_MAX}},
      {"other types", "true", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(json_integer_list(*parse_json(c.value)), c.expect);
  }
  struct SizeCase {
    const char* label;
    const char* record;
    std::optional<std::pair<double, double>> expect;
  };
  // Both separators are accepted, with spaces around the text. A zero side is refused, and a bare
  // number is not a size because it carries only one side.
  const SizeCase sizes[] = {
      {"x", R"({"ImageSize":"6000x4000"})", std::make_pair(6000.0, 4000.0)},
      {"space", R"({"ImageSize":" 6000 4000 "})", std::make_pair(6000.0, 4000.0)},
      {"zero side", R"({"ImageSize":"0x4000"})", std::nullopt},
      {"a number", R"({"ImageSize":6000})", std::nullopt},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(composite_image_size(*parse_json(c.record)), c.expect);
  }
  // The orientation table on the corner box (0.1, 0.2)–(0.3, 0.6).
  const std::pair<std::uint32_t, std::array<double, 4>> turns[] = {
      {1, {0.1, 0.2, 0.2, 0.4}}, {2, {0.7, 0.2, 0.2, 0.4}}, {3, {0.7, 0.4, 0.2, 0.4}},
      {4, {0.1, 0.4, 0.2, 0.4}}, {5, {0.2, 0.1, 0.4, 0.2}}, {6, {0.4, 0.1, 0.4, 0.2}},
      {7, {0.4, 0.7, 0.4, 0.2}}, {8, {0.2, 0.7, 0.4, 0.2}}, {9, {0.1, 0.2, 0.2, 0.4}},
  };
  for (const auto& [o, e] : turns) {
    SCOPED_TRACE(fmt::format("orientation {}", o));
    // The arguments are the frame's size, the box's centre and the box's size. Centre (2, 4) with
    // size 2 × 4 in a 10 × 10 frame spans 1 to 3 and 2 to 6. Orientation 6 gives x = 1 - 0.2 - 0.4
    // = 0.4 and y = 0.1, with the sides swapped. The unknown code 9 acts like 1.
    auto box = normalized_af_box(10, 10, 2, 4, 2, 4, o, true);
    ASSERT_TRUE(box.has_value());
    EXPECT_NEAR(box->x, e[0], 1e-6);
    EXPECT_NEAR(box->y, e[1], 1e-6);
    EXPECT_NEAR(box->w, e[2], 1e-6);
    EXPECT_NEAR(box->h, e[3], 1e-6);
  }
}

// A placed box prints each fraction as its 32-bit float's shortest decimal.
TEST(AfPlacement, WireRecord) {
  // 2950 / 6000 has endless decimals; printed as a double it would show far more digits than the
  // eight expected here.
  const auto box = normalized_af_box(6000, 4000, 3000, 2000, 100, 100, 1, true);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(
      dump_json(to_json(AfPointsResult{.file_path = "/p/a.jpg", .status = "ok", .points = {*box}})),
      R"({"file_path":"/p/a.jpg","status":"ok","points":[{"x":0.49166667,"y":0.4875,"w":0.016666668,"h":0.025,"in_focus":true}]})");
  EXPECT_EQ(dump_json(to_json(AfPointsResult{.file_path = "/p/b.jpg", .status = "none", .points = {}})),
            R"({"file_path":"/p/b.jpg","status":"none","points":[]})");
}

// An ExifTool stand-in that logs each run and answers `answer` with every
// "@" replaced by the first path after "--"; "RUN" runs the real one.
std::string scripted_exiftool(const fs::path& dir, const fs::path& log, const std::string& answer) {
  // The name is fixed, so a second call in the same folder replaces the script, while the log
  // keeps growing across both.
  const fs::path script = dir / "exiftool-scripted";
  std::ofstream out(script);
  out << "#!/bin/sh\necho run >> '" << log.string() << "'\n";
  if (answer == "RUN") {
    // exec hands over all arguments unchanged and lets the real tool's exit status through.
    out << "exec exiftool \"$@\"\n";
  } else {
    // The quoted JSON marker stops the shell from expanding anything in the answer. sed uses a bar
    // as its separator because paths contain slashes; a path with a bar or an ampersand would
    // break the replacement.
    out << "while [ \"$1\" != -- ]; do shift; done; shift\n"
        << "cat <<'JSON' | sed \"s|@|$1|g\"\n"
        << answer << "\nJSON\n";
  }
  // The script has to be closed before it is run: buffered text would be missing, and Linux
  // refuses to execute a file that is still open for writing.
  out.close();
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

// One line stands for one run. A log that does not exist yet gives 0, as the first read fails at
// once.
std::size_t runs(const fs::path& log) {
  std::ifstream in(log);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The contents are always JPEG, whatever extension the path has; a later test relies on this for a
// raw file name.
void write_jpeg(const fs::path& path) {
  imaging::test::write_bytes(path, *imaging::encode_jpeg(imaging::test::pattern_rgb(30, 20), 80));
}

TEST(AfPointsBatch, RealExifToolOnGeneratedJpegs) {
  TempDir dir;
  const fs::path canon_file = dir / "canon.jpg", fuji = dir / "fuji.jpg", bare = dir / "bare.jpg";
  for (const auto& p : {canon_file, fuji, bare}) write_jpeg(p);
  // ExifTool writes the EXIF make but cannot create maker-note AF tags.
  ASSERT_EQ(std::system(fmt::format("exiftool -q -overwrite_original -Make=Canon -Model='Canon EOS R5' '{}'",
                                    canon_file.string())
                            .c_str()),
            0);
  ASSERT_EQ(std::system(fmt::format("exiftool -q -overwrite_original -Make=FUJIFILM '{}'", fuji.string()).c_str()), 0);
  const fs::path log = dir / "runs.log";
  const std::string exiftool = scripted_exiftool(dir.path(), log, "RUN");
  // The order matters, since the checks below look up results by index. The last path is never
  // created.
  const std::vector<std::string> paths = {canon_file.string(), fuji.string(), bare.string(),
                                          (dir / "missing.jpg").string()};
  auto results = read_af_points_batch(exiftool, paths);
  ASSERT_TRUE(results.ok()) << results.error().message();
  // The make alone selects the rule: Canon without focus tags gives none, while FUJIFILM is
  // unsupported without looking further. The missing file also has status none and does not fail
  // the batch.
  EXPECT_EQ(af_status_name((*results)[paths[0]].status), "none");
  EXPECT_EQ(af_status_name((*results)[paths[1]].status), "unsupported");
  EXPECT_EQ(af_status_name((*results)[paths[2]].status), "none");
  EXPECT_EQ(af_status_name((*results)[paths[3]].status), "none");
  // Four paths share one process, so the batch does not start the tool once per file.
  EXPECT_EQ(runs(log), 1u);
  // Unchanged files are answered from the cache; a rewritten one is read again.
  ASSERT_TRUE(read_af_points_batch(exiftool, paths).ok());
  // The count stays at 1 although the list still contains the missing file, so that path does not
  // cause a new run either.
  EXPECT_EQ(runs(log), 1u);
  // Changing the make rewrites the file on disk, which must invalidate its cached answer. The new
  // Sony record has no focus location, so the status is none again.
  ASSERT_EQ(std::system(fmt::format("exiftool -q -overwrite_original -Make=SONY '{}'", bare.string()).c_str()), 0);
  auto again = read_af_points_batch(exiftool, {bare.string(), fuji.string()});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(runs(log), 2u);
  EXPECT_EQ(af_status_name((*again)[bare.string()].status), "none");
}

TEST(AfPointsBatch, RecordedMakerOutputAndRawSidecarOrientation) {
  TempDir dir;
  // Recorded output of a Sony body: a box in the frame's top-left corner.
  const std::string recorded =
      R"([{"SourceFile":"@","Make":"SONY","Model":"ILCE-7M4","Orientation":1,"ImageSize":"6000x4000",)"
      R"("FocusLocation":"6000 4000 300 200","FocusFrameSize":"600 400 1"}])";
  // Orientation 6 here contradicts the 1 in the recorded output, so the position of the box shows
  // which of the two was used.
  const std::string sidecar =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6"/></rdf:RDF></x:xmpmeta>)";
  const fs::path raw = dir / "a.arw", jpeg = dir / "b.jpg";
  // Both files hold the same kind of bytes and have equal sidecars; only the extension makes the
  // first one raw.
  write_jpeg(raw);
  write_jpeg(jpeg);
  std::ofstream(dir / "a.xmp") << sidecar;
  std::ofstream(dir / "b.xmp") << sidecar;
  const fs::path log = dir / "runs.log";
  const std::string exiftool = scripted_exiftool(dir.path(), log, recorded);
  // Each call passes one path, because the scripted answer names only the first path it is given.
  auto raw_result = read_af_points_batch(exiftool, {raw.string()});
  auto jpeg_result = read_af_points_batch(exiftool, {jpeg.string()});
  ASSERT_TRUE(raw_result.ok() && jpeg_result.ok());
  // The box around (300, 200) covers 0 to 600 of 6000 and 0 to 400 of 4000, a tenth each way. For
  // the raw file the sidecar's turn moves it to x = 1 - 0.1 = 0.9; the JPEG ignores its sidecar
  // and keeps x = 0.
  const AfPoint turned{0.9f, 0, 0.1f, 0.1f, true}, upright{0, 0, 0.1f, 0.1f, true};
  ASSERT_EQ((*raw_result)[raw.string()].points.size(), 1u);
  ASSERT_EQ((*jpeg_result)[jpeg.string()].points.size(), 1u);
  const AfPoint r = (*raw_result)[raw.string()].points[0], j = (*jpeg_result)[jpeg.string()].points[0];
  EXPECT_NEAR(r.x, turned.x, 1e-6);
  EXPECT_NEAR(r.w, turned.w, 1e-6);
  EXPECT_NEAR(j.x, upright.x, 1e-6);
  EXPECT_NEAR(j.w, upright.w, 1e-6);
}

TEST(AfPointsBatch, UnusableOutputIsReportedNotCached) {
  TempDir dir;
  const fs::path photo = dir / "a.jpg";
  write_jpeg(photo);
  const fs::path log = dir / "runs.log";
  // Case is reused here with another meaning: record holds what the script prints, and neither the
  // status nor the boxes are looked at.
  const Case unusable[] = {
      {"not JSON", "Can't locate Image/ExifTool.pm", AfStatus::None, {}},
      {"JSON but not an array", R"({"SourceFile":"@"})", AfStatus::None, {}},
  };
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.label);
    auto failed = read_af_points_batch(scripted_exiftool(dir.path(), log, c.record), {photo.string()});
    ASSERT_FALSE(failed.ok());
    // Only a part of the message is compared, so the text around it may vary.
    EXPECT_NE(failed.error().message().find("no usable answer for the AF points"), std::string::npos)
        << failed.error().message();
  }
  // Nothing was cached: a working ExifTool is asked again.
  const std::size_t before = runs(log);
  // The photo has not changed since the failures, so a cached failure would be returned here
  // without starting the script.
  const std::string sony = R"([{"SourceFile":"@","Make":"SONY","FocusLocation":"6000 4000 1000 1000"}])";
  auto results = read_af_points_batch(scripted_exiftool(dir.path(), log, sony), {photo.string()});
  ASSERT_TRUE(results.ok());
  // Counted from the value taken after the failures, so the check does not depend on how often the
  // failing scripts were started.
  EXPECT_EQ(runs(log), before + 1);
  EXPECT_EQ((*results)[photo.string()].points.size(), 1u);
}

}  // namespace
}  // namespace tvl::processing::thumbnails
