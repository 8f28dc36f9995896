// Embedded previews and render opening, with the real ExifTool on
// byte-written TIFF-based RAW files, and with a scripted stand-in where the
// exact sequence of runs matters.
#include "exif/embedded_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/sidecar_orientation.h"

namespace tvl::imaging {

using exif::decode_embedded_preview;
using exif::open_for_render;
using exif::raw_orientation;
namespace {

using test::TempDir;
using test::tiff_with_preview;

// Each call rewrites pv.ppm and pv.jpg in `dir`, which is harmless because the bytes are read back
// before it returns. The check is EXPECT since gtest's ASSERT macros need a void function.
std::vector<std::uint8_t> jpeg_of(TempDir& dir, std::uint32_t w, std::uint32_t h, int quality) {
  test::write_bytes(dir / "pv.ppm", test::encode_ppm(test::pattern_rgb(w, h)));
  EXPECT_EQ(test::run_tool(
                {"convert", (dir / "pv.ppm").string(), "-quality", std::to_string(quality), (dir / "pv.jpg").string()})
                .status,
            0);
  return test::read_bytes(dir / "pv.jpg");
}

// Does not skip by itself: an empty string means the tool is absent. GTEST_SKIP returns only from
// the function it stands in, so each test has to check the result and issue the skip.
std::string exiftool_or_skip() { return test::have_tool("exiftool") ? "/usr/bin/exiftool" : ""; }

TEST(EmbeddedPreview, RawPreviewsThroughExifTool) {
  const std::string exiftool = exiftool_or_skip();
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  const auto big = jpeg_of(dir, 200, 150, 90);
  // The two size checks keep the previews on either side of 1024 bytes, so a change in
  // ImageMagick's output cannot quietly turn the small case into a big one.
  ASSERT_GT(big.size(), 1024u);
  const auto small = jpeg_of(dir, 8, 8, 10);
  ASSERT_LE(small.size(), 1024u);
  std::vector<std::uint8_t> garbage(4000, 0x42);

  test::write_bytes(dir / "big.nef", tiff_with_preview(big, 6));
  auto found = decode_embedded_preview(dir / "big.nef", exiftool);
  ASSERT_TRUE(found.ok()) << found.error().message();
  // Width and height are those of the stored JPEG. Orientation 6 is reported beside the pixels and
  // is not applied to them, or the picture would be 150 by 200.
  EXPECT_EQ(found->image.width, 200u);
  EXPECT_EQ(found->image.height, 150u);
  EXPECT_EQ(found->orientation, 6u);

  const std::string reason = " that ExifTool can extract and decode, and no system renderer to fall back on";
  // Two different ways to have no usable preview: one is a real JPEG that is too small, the other
  // is long enough at 4000 bytes but no picture. Both must give the same message.
  for (const auto& [name, preview] : {std::pair{"small.nef", small}, std::pair{"junk.nef", garbage}}) {
    SCOPED_TRACE(name);
    test::write_bytes(dir / name, tiff_with_preview(preview, std::nullopt));
    auto none = decode_embedded_preview(dir / name, exiftool);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "no embedded preview in " + (dir / name).string() + reason);
  }
  // A path that looks like an option still names the file.
  std::filesystem::copy_file(dir / "big.nef", dir / "-x.nef");
  // The name only starts with a dash when it is relative, so the working directory moves to the
  // temporary one for this single call. It is process-wide state and is put back before the result
  // is checked.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto dashed = decode_embedded_preview("-x.nef", exiftool);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(dashed.ok()) << dashed.error().message();
}

TEST(EmbeddedPreview, RawOrientationPrefersTheSidecar) {
  const std::string exiftool = exiftool_or_skip();
  if (exiftool.empty()) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  const auto big = jpeg_of(dir, 200, 150, 90);
  test::write_bytes(dir / "a.nef", tiff_with_preview(big, 1));
  test::write_bytes(dir / "b.nef", tiff_with_preview(big, 6));
  test::write_bytes(dir / "c.nef", tiff_with_preview(big, std::nullopt));
  // Binds the prefix `t` instead of `tiff`, so the value 8 is found only if the lookup goes by
  // namespace.
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Orientation='8'/></rdf:RDF></x:xmpmeta>";
  test::write_bytes(dir / "a.xmp", std::vector<std::uint8_t>(xmp.begin(), xmp.end()));
  // The sidecar's 8 beats the 1 inside a.nef; b.nef has no sidecar and gives its own 6; c.nef has
  // neither and falls back to 1. A tool that cannot run also gives 1, although b.nef holds 6.
  EXPECT_EQ(raw_orientation(exiftool, dir / "a.nef"), 8u);
  EXPECT_EQ(raw_orientation(exiftool, dir / "b.nef"), 6u);
  EXPECT_EQ(raw_orientation(exiftool, dir / "c.nef"), 1u);
  EXPECT_EQ(raw_orientation(dir / "no-such-tool", dir / "b.nef"), 1u);
  auto render = open_for_render(dir / "a.nef", exiftool, 4000);
  ASSERT_TRUE(render.ok()) << render.error().message();
  // `upright` false tells the caller that the pixels are still as stored, 200 wide, and that
  // orientation 8 has yet to be applied.
  EXPECT_FALSE(render->upright);
  EXPECT_EQ(render->image.orientation, 8u);
  EXPECT_EQ(render->image.image.width, 200u);
}

TEST(EmbeddedPreview, SidecarOrientationForms) {
  struct Case {
    const char* label;
    std::string xmp;
    std::optional<std::uint32_t> expected;
  };
  const std::string ns = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";
  // The rejected forms matter as much as the accepted ones: 9 lies outside the range 1 to 8, and
  // `xtiff:Orientation` ends in the wanted name, so a plain substring search would wrongly take
  // it.
  const Case cases[] = {
      {"attribute", "<d " + ns + " tiff:Orientation=\"6\"/>", 6u},
      {"element", "<d " + ns + "><tiff:Orientation>3</tiff:Orientation></d>", 3u},
      {"own prefix", "<d xmlns:T='http://ns.adobe.com/tiff/1.0/' T:Orientation='5'/>", 5u},
      {"default prefix without binding", "<d tiff:Orientation='2'/>", 2u},
      {"out of range", "<d " + ns + " tiff:Orientation=\"9\"/>", std::nullopt},
      {"not a number", "<d " + ns + " tiff:Orientation=\"six\"/>", std::nullopt},
      {"other schema's tag", "<d " + ns + " exif:Orientation=\"6\"/>", std::nullopt},
      {"longer name", "<d " + ns + " xtiff:Orientation=\"6\"/>", std::nullopt},
      {"no value", "<d/>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(xmp_orientation(c.xmp), c.expected);
  }
  TempDir dir;
  const std::string six = "<d " + ns + " tiff:Orientation=\"6\"/>";
  const std::string three = "<d " + ns + " tiff:Orientation=\"3\"/>";
  // The order of the writes is the test: r.cr2.xmp alone gives 6, then r.xmp is added beside it
  // and wins with 3.
  test::write_bytes(dir / "r.cr2.xmp", std::vector<std::uint8_t>(six.begin(), six.end()));
  EXPECT_EQ(sidecar_orientation(dir / "r.cr2"), 6u);
  test::write_bytes(dir / "r.xmp", std::vector<std::uint8_t>(three.begin(), three.end()));
  EXPECT_EQ(sidecar_orientation(dir / "r.cr2"), 3u);
  // The same lookup as every other sidecar reader: lower-case ".xmp" only.
  test::write_bytes(dir / "u.XMP", std::vector<std::uint8_t>(six.begin(), six.end()));
  // u.XMP holds a valid 6, so the empty result comes from its name alone. This needs a file system
  // that tells upper from lower case.
  EXPECT_FALSE(sidecar_orientation(dir / "u.cr2").has_value());
  EXPECT_FALSE(sidecar_orientation(dir / "none.cr2").has_value());
}

// A stand-in for ExifTool that records its arguments and answers from files.
class FakeTool {
 public:
  explicit FakeTool(TempDir& dir) : dir_(dir) {
    path_ = dir / "fake-exiftool";
    std::ofstream script(path_);
    // Each run appends its arguments as one log line, then strips the dashes from the second
    // argument and prints the file of that name. For "-b -JpgFromRaw -- x" that is out.JpgFromRaw.
    // The exit status is 0 even without such a file, so an unanswered tag looks like a successful
    // run with empty output.
    script << "#!/bin/sh\n"
           << "echo \"$*\" >> '" << (dir / "runs.log").string() << "'\n"
           << "tag=$(echo \"$2\" | tr -d -- -)\n"
           << "[ -f '" << dir.path().string() << "/out.'\"$tag\" ] && cat '" << dir.path().string()
           << "/out.'\"$tag\"\n"
           << "exit 0\n";
    // Closing flushes the script and must come before the first run, as Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    ::chmod(path_.c_str(), 0755);
  }
  // `tag` is the run's second argument without dashes. The script looks for the file on each run,
  // so answers may be added between calls.
  void answer(const std::string& tag, const std::vector<std::uint8_t>& bytes) {
    test::write_bytes(dir_ / ("out." + tag), bytes);
  }
  // Before the first run there is no log, the stream fails to open and the list is empty. The log
  // is never cleared, so counts add up over a test.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "runs.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path() const { return path_.string(); }

 private:
  // Held by reference: the TempDir must be declared before the FakeTool and outlive it.
  TempDir& dir_;
  std::filesystem::path path_;
};

TEST(EmbeddedPreview, TagOrderAndTheFirstPassingOutputDecides) {
  TempDir dir;
  FakeTool tool(dir);
  const auto preview = jpeg_of(dir, 120, 90, 90);
  // 800 bytes are too few to pass, so the search moves on to the next tag. The same filler at 5000
  // bytes ends the search in the next test.
  tool.answer("JpgFromRaw", std::vector<std::uint8_t>(800, 0x11));
  tool.answer("PreviewImage", preview);
  tool.answer("s3", {'6', '\n'});  // the run "-n -s3 -Orientation"
  const auto raw = dir / "shot.cr3";
  test::write_bytes(raw, {1, 2, 3});
  auto found = decode_embedded_preview(raw, tool.path());
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->image.width, 120u);
  EXPECT_EQ(found->orientation, 6u);
  // Comparing the whole log proves the order, and also that no further tag is asked for once
  // PreviewImage passes and that orientation is read last.
  EXPECT_EQ(tool.runs(),
            (std::vector<std::string>{"-b -JpgFromRaw -- " + raw.string(), "-b -PreviewImage -- " + raw.string(),
                                      "-n -s3 -Orientation -- " + raw.string()}));
}

TEST(EmbeddedPreview, UndecodableFirstPreviewEndsTheSearch) {
  TempDir dir;
  FakeTool tool(dir);
  tool.answer("JpgFromRaw", std::vector<std::uint8_t>(5000, 0x11));
  // A good preview lies ready under the second tag, so the failure and the single run show that it
  // was never asked for.
  tool.answer("PreviewImage", jpeg_of(dir, 120, 90, 90));
  const auto raw = dir / "shot.arw";
  test::write_bytes(raw, {1});
  auto out = decode_embedded_preview(raw, tool.path());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "no embedded preview in " + raw.string() +
                                       " that ExifTool can extract and decode, and no system renderer to fall back on");
  EXPECT_EQ(tool.runs().size(), 1u);
}

TEST(EmbeddedPreview, PreviewOnlyFiles) {
  TempDir dir;
  FakeTool tool(dir);
  const auto preview = jpeg_of(dir, 64, 64, 90);
  // These file kinds have their own wording, distinct from the RAW message checked in the tests
  // above.
  const auto text = [&](const std::filesystem::path& p) {
    return "no preview for " + p.string() + ": no embedded one and no system renderer";
  };
  // A .pdf has no tag list: ExifTool is never run.
  test::write_bytes(dir / "doc.pdf", {'%'});
  auto pdf = decode_embedded_preview(dir / "doc.pdf", tool.path());
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().message(), text(dir / "doc.pdf"));
  EXPECT_TRUE(tool.runs().empty());
  // An .eps without previews tries its six tags.
  test::write_bytes(dir / "art.EPS", {'%'});
  auto eps = decode_embedded_preview(dir / "art.EPS", tool.path());
  ASSERT_FALSE(eps.ok());
  EXPECT_EQ(eps.error().message(), text(dir / "art.EPS"));
  // Six runs also show that the upper-case extension is recognised, since an unknown one would
  // have no tags to try.
  EXPECT_EQ(tool.runs().size(), 6u);
  EXPECT_EQ(tool.runs().back(), "-b -ThumbnailPNG -- " + (dir / "art.EPS").string());
  // An .indd page image comes with orientation 1 and no orientation run.
  tool.answer("PageImage", preview);
  test::write_bytes(dir / "layout.indd", {'%'});
  auto indd = decode_embedded_preview(dir / "layout.indd", tool.path());
  ASSERT_TRUE(indd.ok()) << indd.error().message();
  EXPECT_EQ(indd->orientation, 1u);
  // The log still holds the six .eps runs, so 7 means exactly one more: PageImage answered at once
  // and no orientation run followed.
  EXPECT_EQ(tool.runs().size(), 7u);
  // A tool that cannot start fails at once.
  auto missing = decode_embedded_preview(dir / "art.EPS", (dir / "nothing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), text(dir / "art.EPS"));
  // x.nef is never written, yet the error is the usual RAW one about a missing preview.
  auto raw_missing = decode_embedded_preview(dir / "x.nef", (dir / "nothing").string());
  ASSERT_FALSE(raw_missing.ok());
  EXPECT_NE(raw_missing.error().message().find("no system renderer to fall back on"), std::string::npos);
}

TEST(OpenForRender, ByFileKind) {
  TempDir dir;
  const auto jpeg = jpeg_of(dir, 40, 30, 90);
  test::write_bytes(dir / "o6.jpg", test::with_exif(jpeg, {false, 6, test::TagType::Short, 1, {}, {}}));
  // No ExifTool path is given: a JPEG's orientation comes from its own EXIF block.
  auto jpg = open_for_render(dir / "o6.jpg", std::nullopt, 0);
  ASSERT_TRUE(jpg.ok()) << jpg.error().message();
  EXPECT_FALSE(jpg->upright);
  EXPECT_EQ(jpg->image.orientation, 6u);
  EXPECT_EQ(jpg->image.image.width, 40u);

  auto direct = decode_embedded_preview(dir / "o6.jpg", std::nullopt);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->orientation, 6u);

  test::write_bytes(dir / "bad.png", {1, 2, 3});
  auto bad = open_for_render(dir / "bad.png", std::nullopt, 0);
  ASSERT_FALSE(bad.ok());
  // `rfind(prefix, 0) == 0` is a starts-with test; the decoder's own text after the prefix is left
  // open. The prefix differs by entry point: "decoding" here, "decode" for the preview call below.
  EXPECT_EQ(bad.error().message().rfind("decoding " + (dir / "bad.png").string() + ": ", 0), 0u);
  auto bad_preview = decode_embedded_preview(dir / "bad.png", std::nullopt);
  ASSERT_FALSE(bad_preview.ok());
  EXPECT_EQ(bad_preview.error().message().rfind("decode " + (dir / "bad.png").string() + ": ", 0), 0u);

  test::write_bytes(dir / "r.DNG", {1});
  // The upper-case .DNG counts as RAW, and without a tool path it is refused with a message that
  // names the cause.
  auto raw = open_for_render(dir / "r.DNG", std::nullopt, 0);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(
      raw.error().message(),
      (dir / "r.DNG").string() + " is RAW \u2014 rendering it needs the bundled exiftool, which could not be resolved");
}

}  // namespace
}  // namespace tvl::imaging
