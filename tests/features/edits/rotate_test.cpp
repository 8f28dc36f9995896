// Turning photos through the real dispatcher, the real ExifTool and the
// writer thread: orientation tags, RAW sidecars, the crop turned with the
// photo, the classification of asked paths with their twins, and the
// turning arithmetic.
#include "features/edits/rotate.h"

#include <gtest/gtest.h>

#include "edits_fixture.h"
#include "exif/exiftool.h"
#include "exif_writer.h"
#include "features/metadata/ratings.h"
#include "fixtures.h"
#include "imaging/sidecar_orientation.h"
#include "platform/child_spawn.h"

namespace tvl::features::edits::test {
namespace {

namespace fs = std::filesystem;

// Reads results back from the files and from the events sent, so the tests check what was written
// and not only what the command answered.
class Rotate : public EditCommands {
 protected:
  std::string tag(const std::string& file, const std::string& name) {
    auto tool = exif::exiftool::resolve_exiftool_path();
    // -s3 prints the bare value without a tag name, and -n keeps it as a number, so an orientation
    // reads "6" and not a phrase.
    auto run = platform::run_child({*tool, {"-s3", "-n", "-" + name, "--", file}});
    // A failed run gives "?", which matches no expected value. A missing tag prints nothing and so
    // gives an empty string, which keeps the two apart.
    std::string out = run.ok() ? run->out : "?";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::vector<Json> rotated() {
    // The command only queues the turns and the writer thread does them later. Without draining
    // the queue first, the events, tags and sidecars might be looked at too early. Some tests call
    // this method for the wait alone.
    commands::ratings::drain_xmp_queue();
    std::vector<Json> out;
    for (const auto& [event, payload] : harness_.app().events())
      if (event == contract::events::kPhotosRotated) out.push_back(payload);
    return out;
  }
  // One byte is enough where files are judged by their names; no test decodes these.
  std::string touch(const std::string& name) {
    const auto p = dir_.path() / name;
    imaging::test::write_bytes(p, {'x'});
    return p.string();
  }
};

TEST_F(Rotate, AJpegTurnsWithItsCrop) {
  const std::string p = photo("a.jpg", 40, 30, 120, 120, 120);
  ok("crops_set",
     {{"filePath", p},
      {"crop", {{"crop_x", 0.1}, {"crop_y", 0.2}, {"crop_w", 0.3}, {"crop_h", 0.4}, {"rotation_deg", 2}}}});
  // The same path is given twice but queued once. A second turn would leave the photo at 3 instead
  // of 6.
  const Json answer = ok("photos_rotate", {{"filePaths", {p, p}}, {"turn", "right"}});
  EXPECT_EQ(answer, (Json{{"queued", {p}}, {"skipped", Json::array()}}));
  const auto events = rotated();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"turn", "right"}, {"paths", {p}}, {"failed", Json::array()}}));
  EXPECT_EQ(tag(p, "IFD0:Orientation"), "6");
  EXPECT_EQ(tag(p, "XMP-tiff:Orientation"), "6");
  const Json crop = ok("crops_get", {{"filePath", p}});
  // For a right turn the new x is 1 - 0.2 - 0.4 = 0.4, the new y is the old x of 0.1, and width
  // and height change places.
  EXPECT_NEAR(crop["crop_x"].get<double>(), 0.4, 1e-6);
  EXPECT_NEAR(crop["crop_y"].get<double>(), 0.1, 1e-6);
  EXPECT_NEAR(crop["crop_w"].get<double>(), 0.4, 1e-6);
  EXPECT_NEAR(crop["crop_h"].get<double>(), 0.3, 1e-6);
  EXPECT_EQ(crop["rotation_deg"], 2.0) << "the straightening angle stays";

  // The left turn undoes the right one: the orientation goes from 6 back to 1, and the crop's x
  // returns to 0.1.
  ok("photos_rotate", {{"filePaths", {p}}, {"turn", "left"}});
  rotated();
  EXPECT_EQ(tag(p, "IFD0:Orientation"), "1");
  EXPECT_NEAR(ok("crops_get", {{"filePath", p}})["crop_x"].get<double>(), 0.1, 1e-6);
}

TEST_F(Rotate, ARawFileTurnsThroughANewSidecar) {
  imaging::PixelBuffer<std::uint8_t> px(8 * 8 * 3, 90);
  auto preview = imaging::encode_jpeg(imaging::DecodedImage::rgb8(8, 8, std::move(px)), 90);
  ASSERT_TRUE(preview.ok());
  const auto raw = dir_.path() / "frame.nef";
  const auto bytes = imaging::test::tiff_with_preview(*preview, 1);
  imaging::test::write_bytes(raw, bytes);
  ok("photos_rotate", {{"filePaths", {raw.string()}}, {"turn", "half"}});
  const auto events = rotated();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["paths"], Json::array({raw.string()})) << events[0].dump();
  EXPECT_EQ(imaging::sidecar_orientation(raw), 3u);
  EXPECT_EQ(imaging::test::read_bytes(raw), bytes) << "the RAW file itself is never written";
  // The second turn has to start from the 3 in the sidecar and not from the 1 inside the RAW file,
  // which would give 6 instead of 8.
  ok("photos_rotate", {{"filePaths", {raw.string()}}, {"turn", "right"}});
  rotated();
  EXPECT_EQ(imaging::sidecar_orientation(raw), 8u) << "3 turned right";
}

TEST_F(Rotate, PathsAreSortedByKindAndTwinsComeAlong) {
  const std::string jpg = touch("IMG_1.JPG");
  // The twin differs from IMG_1.JPG in the case of its name as well as in its extension, so
  // pairing must ignore case.
  const std::string cr2 = touch("img_1.cr2");
  const std::string heic_only = touch("solo.heic");
  const std::string jpeg_with_heic = touch("solo.jpg");
  const std::string png = touch("p.png");
  const std::string bare = touch("noext");
  const std::string movie = touch("clip.mp4");
  const std::string memo = touch("memo.wav");
  // The RAW file is not among the asked paths and comes in only as a twin. The first JPEG is asked
  // for twice.
  const Classified c = classify_paths({jpg, png, bare, heic_only, movie, memo, jpeg_with_heic, jpg});
  std::vector<std::string> queued;
  for (const auto& q : c.queued) queued.push_back(q.file_path);
  // The asked paths in order (each once), then the RAW twin of IMG_1.JPG;
  // a JPEG whose only twin is a HEIC turns alone.
  EXPECT_EQ(queued, (std::vector<std::string>{jpg, jpeg_with_heic, cr2}));
  EXPECT_FALSE(c.queued[0].raw);
  EXPECT_TRUE(c.queued[2].raw);
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : c.skipped) skipped.emplace_back(s.file_path, s.kind);
  // The kind is the extension in capitals for pictures that cannot be turned, and a plain word for
  // film and sound. A name without an extension gets a phrase instead of an empty text.
  EXPECT_EQ(skipped,
            (std::vector<std::pair<std::string, std::string>>{
                {png, "PNG"}, {bare, "this kind of"}, {heic_only, "HEIC"}, {movie, "video"}, {memo, "audio"}}));
}

TEST_F(Rotate, NothingToTurnAnswersAtOnceWithoutAnEvent) {
  const std::string png = touch("p.png");
  EXPECT_EQ(ok("photos_rotate", {{"filePaths", {png}}, {"turn", "left"}}),
            (Json{{"queued", Json::array()}, {"skipped", {{{"file_path", png}, {"kind", "PNG"}}}}}));
  EXPECT_EQ(ok("photos_rotate", {{"filePaths", Json::array()}, {"turn", "left"}})["queued"], Json::array());
  // With nothing queued no event follows, so a caller must take the result from the answer and not
  // wait for one.
  EXPECT_TRUE(rotated().empty());
  EXPECT_EQ(fails("photos_rotate", {{"filePaths", {png}}, {"turn", "sideways"}}),
            "invalid args `turn` for command `photos_rotate`: unknown variant `sideways`, expected one of `left`, "
            "`right`, `half`");
}

TEST(RotateRules, OrientationTable) {
  struct Case {
    int current;
    Turn turn;
    int want;
  };
  // Codes outside 1 to 8, such as 0 and 9, are taken as 1, so a right turn gives 6. The mirrored
  // codes stay mirrored: 2 turned left gives 5, and 5 turned by half gives 7.
  const Case cases[] = {{1, Turn::Right, 6}, {1, Turn::Left, 8}, {1, Turn::Half, 3},  {6, Turn::Right, 3},
                        {2, Turn::Left, 5},  {5, Turn::Half, 7}, {0, Turn::Right, 6}, {9, Turn::Right, 6}};
  for (const auto& c : cases) EXPECT_EQ(turned_orientation(c.current, c.turn), c.want) << c.current;
  // Every code comes back after a left and a right turn, and after two halves.
  for (int o = 1; o <= 8; ++o) {
    EXPECT_EQ(turned_orientation(turned_orientation(o, Turn::Left), Turn::Right), o);
    EXPECT_EQ(turned_orientation(turned_orientation(o, Turn::Half), Turn::Half), o);
  }
}

TEST(RotateRules, RectanglesTurnWithThePhoto) {
  // The expected x is written as the subtraction itself, since the comparison is exact and the
  // literal 0.4 could differ in the last bit.
  EXPECT_EQ(turn_rect({0.1, 0.2, 0.3, 0.4}, Turn::Right), (Rect{1 - 0.2 - 0.4, 0.1, 0.4, 0.3}));
  // A left turn puts the old right edge on top. In doubles 1 - 0.7 - 0.3, taken from left to
  // right, leaves about 5.6e-17 and not zero, so the exact comparison asks for more than the plain
  // sum gives.
  const Rect edge = turn_rect({0.7, 0.2, 0.3, 0.5}, Turn::Left);
  EXPECT_EQ(edge.y, 0.0) << "a crop touching the right edge lands exactly on the top";
  // Both turns subtract from 1, so the way back is exact only up to rounding, hence the tiny
  // tolerance.
  const Rect back = turn_rect(turn_rect({0.15, 0.25, 0.35, 0.45}, Turn::Left), Turn::Right);
  EXPECT_NEAR(back.x, 0.15, 1e-12);
  EXPECT_NEAR(back.y, 0.25, 1e-12);
  EXPECT_NEAR(back.w, 0.35, 1e-12);
}

TEST(RotateRules, TheMinimalSidecarCarriesTheOrientation) {
  const std::string text = minimal_orientation_sidecar(6);
  // The text goes through the XMP orientation reader, so the writing and the reading side are held
  // to the same form.
  EXPECT_EQ(imaging::xmp_orientation(text), 6u);
  // The three escaped bytes are the UTF-8 byte order mark, which an XMP packet header carries in
  // its begin attribute.
  EXPECT_EQ(text.rfind("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n", 0), 0u);
  // The closing marker is 19 characters long and must be the very end, with no newline after it.
  // Its 'w' marks the packet as writable.
  EXPECT_EQ(text.substr(text.size() - 19), "<?xpacket end='w'?>");
}

}  // namespace
}  // namespace tvl::features::edits::test
