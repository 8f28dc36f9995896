// The documents of the delivery log read back by their rules (defaults,
// required members, extras skipped, types),
// a recipe stored by earlier sends, the writers' number form, the
// first line of an error, the present stamp of a file, and a send row
// written, its outcomes landed, settled and loaded on a real database file.
#include "features/delivery/records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "contract/features/delivery/records.h"
#include "db/pool.h"
#include "features/delivery/delivery_state.h"
#include "features/delivery/job_commands.h"
#include "features/delivery/send_recorder.h"
#include "support/harness.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;

// One row of the table below. The version, file count and watermark flag are compared just for a
// text that reads; a null refusal means the wording of the error is not checked.
struct RecipeCase {
  const char* label;
  const char* text;
  bool reads;
  std::uint32_t version = 0;
  std::size_t files = 0;
  bool watermark = false;
  // What a refusal must say.
  const char* refusal = nullptr;
};

TEST(SendRecipeReading, FollowsTheMemberRules) {
  // This is a bare member without braces around it, so that it can be joined into a file's object
  // next to other members such as remote_name.
  const char* crop = R"("crop":{"file_path":"/a.jpg","crop_x":0,"crop_y":0,"crop_w":1,"crop_h":1,"rotation_deg":0})";
  // Clarity, texture and curve are left out on purpose: they may be absent and then read as
  // defaults, while leaving out saturation, as the next text does, makes the whole recipe
  // unreadable.
  const std::string full_adjust =
      R"("adjust":{"file_path":"/a.jpg","temp":0,"tint":0,"exposure":0.5,"contrast":0,"highlights":0,)"
      R"("shadows":0,"whites":0,"blacks":0,"vibrance":0,"saturation":0})";
  const std::string no_saturation =
      R"("adjust":{"file_path":"/a.jpg","temp":0,"tint":0,"exposure":0.5,"contrast":0,"highlights":0,)"
      R"("shadows":0,"whites":0,"blacks":0,"vibrance":0})";
  const std::string with_adjust = R"({"version":2,"files":{"/a.jpg":{)" + full_adjust + "}}}";
  const std::string without_saturation = R"({"version":2,"files":{"/a.jpg":{)" + no_saturation + "}}}";
  const std::string with_crop =
      std::string(R"({"version":1,"files":{"/a.jpg":{)") + crop + R"(,"remote_name":"x.jpg"}}})";
  // The table holds plain pointers into with_crop, with_adjust and without_saturation, so those
  // strings have to stay alive and unchanged for as long as the cases are used.
  const RecipeCase cases[] = {
      {"empty object is no recipe", "{}", true, 0, 0},
      {"empty files", R"({"version":2,"files":{}})", true, 2, 0},
      {"null watermark", R"({"version":2,"watermark":null,"files":{"/a":{}}})", true, 2, 1, false},
      {"whole watermark",
       R"({"version":2,"watermark":{"image_path":"/w.png","position":"center","opacity_pct":50,"scale_pct":20},"files":{"/a":{}}})",
       true, 2, 1, true},
      {"watermark without scale_pct",
       R"({"version":2,"watermark":{"image_path":"/w.png","position":"center","opacity_pct":50}})", false},
      // A later version may add members: the row still reads.
      {"extra member of any value", R"({"version":2,"extra":[1,{"x":2}],"files":{"/a":{}}})", true, 2, 1},
      {"version 3 still reads", R"({"version":3,"files":{"/a":{}}})", true, 3, 1},
      {"crop record", with_crop.c_str(), true, 1, 1},
      {"adjust without clarity, texture and curve", with_adjust.c_str(), true, 2, 1},
      {"adjust without saturation", without_saturation.c_str(), false},
      {"repeated member", R"({"version":2,"version":2})", false},
      {"fractional version", R"({"version":2.5})", false},
      {"text after the value", R"({} x)", false},
      {"not an object", R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_send_recipe(c.text);
    ASSERT_EQ(r.ok(), c.reads) << (r.ok() ? "" : r.error().full());
    if (!r.ok()) {
      if (c.refusal) {
        EXPECT_NE(r.error().message().find(c.refusal), std::string::npos) << r.error().message();
      }
      continue;
    }
    EXPECT_EQ(r->version, c.version);
    EXPECT_EQ(r->files.size(), c.files);
    EXPECT_EQ(r->watermark.has_value(), c.watermark);
    // Reading and being present are separate questions: an empty object and a recipe with an empty
    // files member both parse, yet neither counts as a present recipe. It takes a version other
    // than 0 and at least one file.
    EXPECT_EQ(r->present(), c.version != 0 && c.files != 0);
  }
  // The table checks just that this text reads. Here the values are looked at: the three absent
  // members come out as 0, 0 and an empty curve, and the exposure that was given is kept.
  auto adjust = parse_send_recipe(with_adjust);
  ASSERT_TRUE(adjust.ok());
  const auto& a = *adjust->files.at("/a.jpg").adjust;
  EXPECT_EQ(a.sliders.clarity, 0);
  EXPECT_EQ(a.sliders.texture, 0);
  EXPECT_TRUE(a.curve.empty());
  EXPECT_EQ(a.sliders.exposure, 0.5f);
  EXPECT_NE(parse_send_recipe(without_saturation).error().message().find("saturation"), std::string::npos);
}

// A member a later version added is passed over at every depth, while a
// required member missing or a curve point of another shape is refused
// naming it: read as absent, it would re-render the file with a default in
// its place.
TEST(SendRecipeReading, SkipsAddedMembersAndRefusesAMissingOneOrAnotherShape) {
  // The crop and adjust texts stop before their closing brace, so that a case can append further
  // members and then close the object itself.
  const std::string crop = R"({"file_path":"/a.jpg","crop_x":0,"crop_y":0,"crop_w":1,"crop_h":1,"rotation_deg":0)";
  const std::string adjust =
      R"({"file_path":"/a.jpg","temp":0,"tint":0,"exposure":0.5,"contrast":0,"highlights":0,"shadows":0,"whites":0,)"
      R"("blacks":0,"vibrance":0,"saturation":0)";
  // Wraps one file's object in a whole version 2 recipe under the path /a.jpg. The with_curve
  // helper builds on it: it appends a curve to the open adjust text and then closes both the
  // adjustment and the file.
  const auto with_file = [](const std::string& file) { return R"({"version":2,"files":{"/a.jpg":)" + file + "}}"; };
  const auto with_curve = [&](const char* curve) {
    return with_file(R"({"adjust":)" + adjust + R"(,"curve":)" + curve + "}}");
  };
  const struct {
    const char* label;
    std::string text;
    const char* refusal;
  } cases[] = {
      {"a crop member missing",
       with_file(R"({"crop":{"file_path":"/a.jpg","crop_x":0,"crop_y":0,"crop_w":1,"rotation_deg":0}})"),
       "missing field `crop_h`"},
      {"a watermark member misspelt",
       R"({"version":2,"watermark":{"image_path":"/w.png","position":"center","opacity":50,"scale_pct":20}})",
       "missing field `opacity_pct`"},
      {"a short pair in the curve", with_curve("[[0,0],[0.5]]"),
       "invalid length 1, expected struct CurvePoint with 2 elements"},
      {"a long pair in the curve", with_curve("[[0,0,1]]"),
       "invalid length 3, expected struct CurvePoint with 2 elements"},
      {"a curve point with keys", with_curve(R"([{"x":0,"y":0}])"), "invalid type: map, expected struct CurvePoint"},
      {"a crop as an array", with_file(R"({"crop":["/a.jpg",0,0,1,1,0]})"),
       "invalid type: sequence, expected struct CropRecord"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_send_recipe(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // The message is searched for the member or type at fault, not compared whole, so text put
    // around that part may change without breaking the case.
    EXPECT_NE(r.error().message().find(c.refusal), std::string::npos) << r.error().message();
  }
  // Members added in a crop, an adjustment and a file read as if they were not there.
  auto added = parse_send_recipe(with_file(R"({"crop":)" + crop + R"(,"feather":0.5},"adjust":)" + adjust +
                                           R"(,"dehaze":50},"remote_name":"x.jpg","rating":5})"));
  // Three unknown members sit at two depths here: feather in the crop, dehaze in the adjustment
  // and rating beside them in the file. The known values around them must come through unharmed.
  ASSERT_TRUE(added.ok()) << added.error().full();
  const auto& entry = added->files.at("/a.jpg");
  ASSERT_TRUE(entry.crop && entry.adjust);
  EXPECT_EQ(entry.crop->crop_w, 1.0f);
  EXPECT_EQ(entry.adjust->sliders.exposure, 0.5f);
  EXPECT_EQ(entry.remote_name, "x.jpg");
  // A later slider written as null (it was not finite) reads as 0, as recipes always have.
  auto nulls =
      parse_send_recipe(with_file(R"({"adjust":)" + adjust + R"(,"clarity":null,"texture":null,"curve":null}})"));
  // Null is accepted for these three members because they may also be absent. A required member
  // such as crop_w gets no such leniency: null there refuses the recipe, as the writing test below
  // shows.
  ASSERT_TRUE(nulls.ok()) << nulls.error().full();
  EXPECT_EQ(nulls->files.at("/a.jpg").adjust->sliders.clarity, 0.0f);
  EXPECT_TRUE(nulls->files.at("/a.jpg").adjust->curve.empty());
  // The same curve with pairs reads, each pair as its point.
  auto good = parse_send_recipe(with_curve("[[0,0],[0.5,0.625]]"));
  ASSERT_TRUE(good.ok()) << good.error().full();
  // Both 0.5 and 0.625 are exact in binary, so the points can be compared for equality with no
  // rounding between the text and the float.
  EXPECT_EQ(good->files.at("/a.jpg").adjust->curve, (processing::adjust::Curve{{0, 0}, {0.5f, 0.625f}}));
}

// A recipe as sends have stored it: it reads, its edits are the edit records
// the render takes, and it is written again byte for byte.
TEST(SendRecipeReading, AStoredRecipeReadsAndIsWrittenAgainByteForByte) {
  // The text mixes the forms the writer has to reproduce: whole floats with a trailing .0,
  // integers without one, nulls for a missing crop and adjustment, a path with a space, and one
  // file with edits beside one without.
  const std::string stored =
      R"({"version":2,"max_long_edge":2048,"dont_enlarge":true,"jpeg_quality":85,"max_file_size_kb":900,)"
      R"("sharpen":"low","watermark":{"image_path":"/marks/w.png","position":"bottom-right","opacity_pct":80,)"
      R"("scale_pct":20},"embed_metadata":true,"files":{"/p/A b.jpg":{"crop":{"file_path":"/p/A b.jpg",)"
      R"("crop_x":0.1,"crop_y":0.05,"crop_w":0.8,"crop_h":0.9,"rotation_deg":-1.5},"adjust":{"file_path":)"
      R"("/p/A b.jpg","temp":-12.0,"tint":3.0,"exposure":0.35,"contrast":10.0,"highlights":-40.0,"shadows":25.0,)"
      R"("whites":0.0,"blacks":0.0,"vibrance":5.0,"saturation":-5.0,"clarity":15.0,"texture":0.0,"curve":)"
      R"([[0.0,0.0],[0.5,0.6],[1.0,1.0]]},"remote_name":"Lions_0001.jpg"},"/p/c.cr3":{"crop":null,"adjust":null,)"
      R"("remote_name":""}},"stale_temporaries_removed":3})";
  auto r = parse_send_recipe(stored);
  ASSERT_TRUE(r.ok()) << r.error().full();
  // Comparing the bytes also fixes the order of the members and the number form. Moving a member
  // in to_json or writing -12 for -12.0 would fail here, though the recipe would still mean the
  // same.
  EXPECT_EQ(dump_json(to_json(*r)), stored);
  EXPECT_TRUE(r->present());
  EXPECT_EQ(r->max_file_size_kb, 900);
  EXPECT_EQ(r->stale_temporaries_removed, 3u);
  ASSERT_TRUE(r->watermark);
  // The watermark is compared through its JSON, which checks its four members at once against a
  // placement built by hand.
  EXPECT_EQ(dump_json(to_json(*r->watermark)),
            dump_json(to_json(WatermarkPlacement{"/marks/w.png", "bottom-right", 80, 20})));
  const RecipeFile& f = r->files.at("/p/A b.jpg");
  EXPECT_EQ(f.remote_name, "Lions_0001.jpg");
  const auto& crop = *f.crop;
  EXPECT_EQ(crop.file_path, "/p/A b.jpg");
  EXPECT_EQ(crop.crop_w, 0.8f);
  EXPECT_EQ(crop.rotation_deg, -1.5f);
  const auto& adjust = *f.adjust;
  EXPECT_EQ(adjust.sliders.exposure, 0.35f);
  EXPECT_EQ(adjust.sliders.clarity, 15.0f);
  EXPECT_EQ(adjust.sliders.saturation, -5.0f);
  ASSERT_EQ(adjust.curve.size(), 3u);
  EXPECT_EQ(adjust.curve[1], (processing::adjust::CurvePoint{0.5f, 0.6f}));
  EXPECT_EQ(r->files.at("/p/c.cr3"), RecipeFile{});
}

// A JPEG sent with edits that change nothing went as its own bytes; any one
// slider, the crop or the curve away from neutral made new ones. Each slider
// on its own also proves the edits' test sees it.
TEST(SendRecipeReading, TheSourceBytesWentOnlyWhereNoEditChangedThem) {
  const std::string path = "/p/a.jpg";
  // A record with nothing but its path set has all sliders at 0 and an empty curve, which is what
  // the edits' test has to take as no change.
  const auto neutral = [&] {
    processing::adjust::AdjustRecord a;
    a.file_path = path;
    return a;
  };
  // Builds a recipe of one file with the given edits and asks whether its source bytes were sent.
  // The file does not exist on disk, so the answer has to come from the recipe alone.
  const auto kept = [&](std::optional<processing::adjust::CropRecord> crop,
                        std::optional<processing::adjust::AdjustRecord> adjust) {
    SendRecipe r;
    r.version = 1;  // version 1 reads no orientation from the (absent) file
    r.files[path] = RecipeFile{std::move(crop), std::move(adjust), "a.jpg"};
    return recipe_keeps_source_bytes(r, path);
  };
  // The numbers are x, y, width, height and rotation: a crop over the full frame without a turn.
  // Such a record is present but changes nothing, so its mere presence must not count as an edit.
  const processing::adjust::CropRecord whole{path, 0, 0, 1, 1, 0};
  EXPECT_TRUE(kept(std::nullopt, std::nullopt));
  EXPECT_TRUE(kept(whole, neutral()));
  // Rotation has a threshold of its own: 0.005 degrees still keeps the source bytes, 0.5 does not.
  // The crop rectangle stays whole in both, so the answer depends on the angle alone.
  processing::adjust::CropRecord tilted = whole;
  tilted.rotation_deg = 0.005f;
  EXPECT_TRUE(kept(tilted, std::nullopt)) << "below the straightening the edits count";
  tilted.rotation_deg = 0.5f;
  EXPECT_FALSE(kept(tilted, std::nullopt));
  processing::adjust::CropRecord narrower = whole;
  narrower.crop_w = 0.9f;
  EXPECT_FALSE(kept(narrower, std::nullopt));
  using S = processing::adjust::AdjustSliders;
  // Pointers to members let one loop set each slider by itself. The list is kept by hand: a slider
  // added to AdjustSliders is covered here once it is added to this array too.
  float S::*const sliders[] = {&S::temp,   &S::tint,   &S::exposure, &S::contrast,   &S::highlights, &S::shadows,
                               &S::whites, &S::blacks, &S::vibrance, &S::saturation, &S::clarity,    &S::texture};
  for (std::size_t i = 0; i < std::size(sliders); ++i) {
    SCOPED_TRACE(i);
    // The record is made afresh on each turn, so the slider set by the turn before is back at 0
    // and cannot decide the answer for this one.
    auto a = neutral();
    a.sliders.*sliders[i] = 0.0004f;
    EXPECT_TRUE(kept(std::nullopt, a)) << "within the sliders' neutral band";
    // NaN compares false with every number, so the way the neutral test is phrased matters: asking
    // whether the value lies outside the band says no for NaN, while asking whether it lies inside
    // and negating that would say edited.
    a.sliders.*sliders[i] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(kept(std::nullopt, a)) << "not a number counts as neutral";
    a.sliders.*sliders[i] = 0.5f;
    EXPECT_FALSE(kept(std::nullopt, a));
  }
  // The end points lie on the diagonal, and the middle one maps 0.5 to 0.6. That single point off
  // the diagonal is what makes this curve an edit.
  auto curved = neutral();
  curved.curve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  EXPECT_FALSE(kept(std::nullopt, curved));
}

// Writes a recipe, checks the text itself and then reads it back. The values include fractions
// that a float cannot hold exactly, since those show whether the writer picks the shortest text
// that reads back to the same float.
TEST(SendRecipeWriting, RoundTripsWithShortestFloatsAndNullsNonFinite) {
  SendRecipe recipe;
  recipe.version = 2;
  recipe.sharpen = "low";
  recipe.watermark = WatermarkPlacement{"/w.png", "top-left", 80, 15};
  processing::adjust::CropRecord crop{"/a.jpg", 0.35f, 0.1f, 0.5f, 0.5f, -2.25f};
  processing::adjust::AdjustRecord adjust;
  adjust.file_path = "/a.jpg";
  adjust.sliders.exposure = 0.35f;
  adjust.curve = {{0.f, 0.f}, {0.5f, 0.6f}};
  recipe.files["/a.jpg"] = RecipeFile{crop, adjust, "IMG_1.jpg"};
  const std::string text = dump_json(to_json(recipe));
  // As a double, 0.35f is about 0.349999994. Writing it through a plain widening would store those
  // digits, so the text must be the short 0.35.
  EXPECT_NE(text.find(R"("crop_x":0.35,)"), std::string::npos) << text;
  // No string in this recipe contains a space, so any space found would be padding put in by the
  // writer.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"version":2,"max_long_edge":0,"dont_enlarge":false,"jpeg_quality":0,)"));
  auto back = parse_send_recipe(text);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(back->files.at("/a.jpg"), recipe.files.at("/a.jpg"));
  ASSERT_TRUE(back->watermark);
  EXPECT_EQ(dump_json(to_json(*back->watermark)), dump_json(to_json(*recipe.watermark)));

  // JSON has no NaN, so the writer puts null in its place. As crop_w is required, the stored
  // recipe is then refused when read, instead of the file being rendered with some default width.
  processing::adjust::CropRecord broken = crop;
  broken.crop_w = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(to_json(broken)["crop_w"], Json(nullptr));
  SendRecipe bad = recipe;
  bad.files["/a.jpg"].crop = broken;
  EXPECT_FALSE(parse_send_recipe(dump_json(to_json(bad))).ok());
}

// An outcome needs its path and its ok flag; bytes may be missing and then read as 0. The expected
// rows are given as path, ok, bytes, error, remote name and remote folder.
TEST(OutcomeReading, RequiresPathAndOkAndIgnoresLocalMembers) {
  struct Case {
    const char* label;
    const char* text;
    bool reads;
    std::vector<OutcomeRow> rows;
  };
  const Case cases[] = {
      {"without bytes",
       R"([{"source_path":"/a","ok":true,"error":null}])",
       true,
       {{"/a", true, 0, std::nullopt, std::nullopt, std::nullopt}}},
      {"local members ignored",
       R"([{"source_path":"/a","bytes":5,"ok":false,"error":"boom","local_path":"/c/a","local_error":"x"}])",
       true,
       {{"/a", false, 5, "boom", std::nullopt, std::nullopt}}},
      {"where it went",
       R"([{"source_path":"/a","bytes":5,"ok":true,"error":null,"remote_name":"Lions_0001.jpg","remote_dir":"/d"}])",
       true,
       {{"/a", true, 5, std::nullopt, "Lions_0001.jpg", "/d"}}},
      // Keys the log's writer adds and the reader has no use for: stored rows must still read.
      {"with a saved copy",
       R"([{"source_path":"/a","bytes":5,"ok":false,"error":"e","local_path":"/c/a","local_error":"full"}])",
       true,
       {{"/a", false, 5, "e", std::nullopt, std::nullopt}}},
      {"without ok", R"([{"source_path":"/a","bytes":5}])", false, {}},
      {"negative bytes", R"([{"source_path":"/a","ok":true,"bytes":-1}])", false, {}},
      {"not an array", R"({})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_outcome_rows(c.text);
    // The parsed rows are compared just when the text reads; for a refused text the empty list in
    // the table is a filler and not an expectation.
    ASSERT_EQ(r.ok(), c.reads);
    if (r.ok()) {
      EXPECT_EQ(*r, c.rows);
    }
  }
  // FileOutcome orders its members differently from OutcomeRow: the error comes second, the bytes
  // fifth and ok sixth. When written, a missing error still appears as null, while the other
  // missing members leave no key at all.
  FileOutcome written{"/a", std::nullopt, "/copy/a", std::nullopt, 7, true, std::nullopt, std::nullopt};
  EXPECT_EQ(dump_json(to_json(written)),
            R"({"source_path":"/a","bytes":7,"ok":true,"error":null,"local_path":"/copy/a"})");
}

// A stamp holds the size, the modification time, the taken time and its milliseconds, in that
// order. The size is required and may not be negative. A path given twice refuses the whole text,
// since nothing would tell which of the two stamps is right.
TEST(SourceStampReading, ChecksSizeAndReadsNullTimesAsNone) {
  auto good = parse_source_stamps(R"({"/a":{"size":3,"mtime_ms":null,"taken":12,"subsec_ms":null}})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->at("/a"), (SourceStamp{3, std::nullopt, 12, std::nullopt}));
  EXPECT_FALSE(parse_source_stamps(R"({"/a":{"size":-1}})").ok());
  EXPECT_FALSE(parse_source_stamps(R"({"/a":{"mtime_ms":1}})").ok());
  EXPECT_FALSE(parse_source_stamps(R"({"/a":{"size":1},"/a":{"size":2}})").ok());
  std::map<std::string, SourceStamp> stamps{{"/a", {3, 1000, std::nullopt, 5}}};
  EXPECT_EQ(dump_json(stamps_json(stamps)), R"({"/a":{"size":3,"mtime_ms":1000,"taken":null,"subsec_ms":5}})");
}

// Just the first line is looked at. When it is blank the answer is none, even if a later line has
// text: the input of three spaces and then "second" gives nothing, not "second".
TEST(FirstErrorLine, TakesTheTrimmedFirstLine) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},       {"\r\nmore", std::nullopt},    {"  boom\r\nnext\nlast", "boom"},
      {"one line", "one line"}, {"   \nsecond", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(first_error_line(text), expected);
  }
}

TEST(CurrentSourceStamp, RegularFilesOnly) {
  test::TempDir dir;
  const fs::path file = dir.path() / "a.jpg";
  // The stream is a temporary that closes at the end of this statement, so the five bytes are in
  // the file before its size is taken.
  std::ofstream(file) << "12345";
  auto stamp = current_source_stamp(file);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 5u);
  EXPECT_TRUE(stamp->mtime_ms.has_value());
  EXPECT_FALSE(stamp->taken.has_value());

  // A folder and a missing path both give no stamp, not a stamp of size 0, so a caller can tell an
  // absent file from an empty one.
  EXPECT_FALSE(current_source_stamp(dir.path()).has_value());
  EXPECT_FALSE(current_source_stamp(dir.path() / "missing.jpg").has_value());

  const fs::path old = dir.path() / "old.jpg";
  std::ofstream(old) << "x";
  // The pair is access time and modification time, each one day (86400 seconds) before the epoch.
  // The file still gets a stamp, but one without a modification time instead of a negative number.
  const timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  auto before_1970 = current_source_stamp(old);
  ASSERT_TRUE(before_1970.has_value());
  EXPECT_FALSE(before_1970->mtime_ms.has_value());
}

// Follows one send through its life: inserted as running, closed with its outcomes and recipe,
// then given the folder of its local copies. It is loaded before and after, so that both states
// are seen through load_send.
TEST(SendRows, InsertCloseAndLoad) {
  test::TempDir dir;
  auto pool = db::open_pool(dir.path() / "tvl.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  auto& p = **pool;
  auto id = p.write([](db::Connection& c) {
    return insert_send(c, std::nullopt, "Wire", "ftp.example", {"/a", "/b"});
  });
  ASSERT_TRUE(id.ok());
  auto running = p.write([&](db::Connection& c) { return load_send(c, *id); });
  ASSERT_TRUE(running.ok() && running->has_value());
  EXPECT_EQ((*running)->status, "running");
  EXPECT_EQ((*running)->file_count, 2);
  EXPECT_EQ((*running)->file_paths_json, R"(["/a","/b"])");
  EXPECT_FALSE((*running)->finished_at.has_value());

  SendClose close;
  close.status = "partial";
  close.success_count = 1;
  close.failure_count = 1;
  close.total_bytes = 9;
  close.error = "1 of 2 failed";
  // The outcomes agree with the counts above: one delivered file of 9 bytes and one refused file
  // of 0. An empty pair of braces stands for a missing optional member.
  close.outcomes = {{"/a", std::nullopt, std::nullopt, std::nullopt, 9, true, std::nullopt, std::nullopt},
                    {"/b", "refused", {}, {}, 0, false, {}, {}}};
  close.recipe.version = 2;
  ASSERT_TRUE(p.write([&](db::Connection& c) { return close_send(c, *id, close); }).ok());
  // The local copy is recorded after the send was closed, in a step of its own, and must leave the
  // status and outcomes written by close_send as they are.
  ASSERT_TRUE(p.write([&](db::Connection& c) { return set_send_local_copy(c, *id, "/copies", std::nullopt); }).ok());
  auto closed = p.write([&](db::Connection& c) { return load_send(c, *id); });
  ASSERT_TRUE(closed.ok() && closed->has_value());
  const auto& s = **closed;
  EXPECT_EQ(s.status, "partial");
  EXPECT_TRUE(s.finished_at.has_value());
  EXPECT_EQ(s.local_copy_dir, "/copies");
  auto rows = parse_outcome_rows(s.outcomes_json);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->at(1), (OutcomeRow{"/b", false, 0, "refused", std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_send_recipe(s.recipe_json)->version, 2u);
  // An unknown id is not an error: the call succeeds and holds no send, so callers have to check
  // the optional as well as the result.
  EXPECT_FALSE(p.write([](db::Connection& c) { return load_send(c, 999); })->has_value());
}

// A file's recorded rename goes with its outcome, unless the outcome says
// the server never told whether the rename was done: then the next send
// asks about it.
TEST(SendRows, AnOutcomeSettlesItsFilesRecordedRenameUnlessTheRenameWentUnanswered) {
  test::TempDir dir;
  auto pool = db::open_pool(dir.path() / "tvl.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  auto& p = **pool;
  // The flag is passed on to record_outcome, and left is the number of rename records that /a
  // should still have afterwards: 0 when its outcome settled the rename, 1 when the rename is
  // still open.
  struct Case {
    const char* label;
    FileOutcome outcome;
    bool rename_unanswered;
    std::int64_t left;
  };
  const Case cases[] = {
      {"delivered", {"/a", std::nullopt, {}, {}, 9, true, "a.jpg", "/in"}, false, 0},
      {"refused", {"/a", "refused", {}, {}, 0, false, {}, {}}, false, 0},
      {"cancelled, rename unanswered", {"/a", "cancelled", {}, {}, 0, false, {}, {}}, true, 1},
  };
  // The cases share one database, but each inserts a send of its own and counts by its id, so the
  // record left by the unanswered case cannot disturb another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto id = p.write([](db::Connection& conn) {
      return insert_send(conn, std::nullopt, "Wire", "ftp.example", {"/a", "/b"});
    });
    ASSERT_TRUE(id.ok()) << id.error().full();
    // Both files get a pending rename though just /a gets an outcome. Deleting by send id alone
    // would take the record of /b along, and the last check would see it.
    for (const char* source : {"/a", "/b"}) {
      ASSERT_TRUE(p.write([&](db::Connection& conn) {
                     return insert_pending_rename(conn, *id, RenameScope{"h", 21, "u", "/in"}, source, "/in",
                                                  ".x.0123456789abcdef.part", "x", 9);
                   }).ok());
    }
    ASSERT_TRUE(p.write([&](db::Connection& conn) {
                   return record_outcome(conn, *id, c.outcome, std::nullopt, c.rename_unanswered);
                 }).ok());
    // A failed query or a missing row becomes -1, which equals none of the expected counts, so an
    // error cannot pass for zero records.
    auto count = [&](const char* source) {
      return p.write([&](db::Connection& conn) -> Result<std::int64_t> {
        auto row = TRY(conn.query_row("SELECT COUNT(*) FROM ftp_send_renames WHERE send_id = ?1 AND source_path = ?2",
                                      {*id, std::string(source)}));
        return row ? row->int_at(0).value_or(-1) : -1;
      });
    };
    EXPECT_EQ(count("/a").value_or(-1), c.left);
    EXPECT_EQ(count("/b").value_or(-1), 1) << "another file's rename stays";
  }
}

}  // namespace
}  // namespace tvl::features::delivery

namespace tvl::features::delivery {
namespace {

// Reads the tables as they are stored. load_send fills in a running send from its outcome rows, so
// it could not show that the send's own row was left alone.
Result<std::vector<db::Row>> raw_rows(db::DbPool& p, const std::string& sql) {
  return p.write([&](db::Connection& c) { return c.query(sql); });
}

// A database file of the test's own.
class SettledSends : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use pool_ without
  // checking it. The pool is declared after the folder and therefore released first, before the
  // folder that holds its database goes.
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tvl.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
  }
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
};

// Outcomes land one row each and leave the send's own columns alone while
// it runs; its end writes outcomes (in the order of its files, from the
// rows) and stamps once, and the rows go.
TEST_F(SettledSends, OutcomesLandInRowsOfTheirOwnAndTheSendIsWrittenFromThemAtItsEnd) {
  // The outcomes land as /c and then /a, against the order of the files, so that landing order and
  // file order can be told apart below.
  auto& p = *pool_;
  auto id = p.write([](db::Connection& c) {
    return insert_send(c, std::nullopt, "Wire", "ftp.example", {"/a", "/b", "/c"});
  });
  ASSERT_TRUE(id.ok());
  const FileOutcome c_ok{"/c", std::nullopt, {}, {}, 7, true, "W_2.jpg", "/in"};
  const FileOutcome a_failed{"/a", "550 refused", {}, {}, 0, false, {}, {}};
  const SourceStamp c_stamp{7, 1000, std::nullopt, std::nullopt};
  ASSERT_TRUE(p.write([&](db::Connection& c) { return record_outcome(c, *id, c_ok, c_stamp); }).ok());
  ASSERT_TRUE(p.write([&](db::Connection& c) { return record_outcome(c, *id, a_failed, std::nullopt); }).ok());

  auto untouched = raw_rows(p, "SELECT outcomes_json, source_stamps_json, success_count FROM ftp_sends");
  ASSERT_TRUE(untouched.ok()) << untouched.error().full();
  EXPECT_EQ((*untouched)[0].text_at(0).value_or(""), "[]") << "a landing never rewrites the send's row";
  EXPECT_EQ((*untouched)[0].text_at(1).value_or(""), "{}");
  EXPECT_EQ(raw_rows(p, "SELECT id FROM ftp_send_outcomes")->size(), 2U);

  // A reader sees the running send as it landed.
  auto running = p.write([&](db::Connection& c) { return load_send(c, *id); });
  // While the send runs, its counts and bytes are put together from the rows: one success of 7
  // bytes and one failure. The outcomes come in the order they landed, /c before /a.
  ASSERT_TRUE(running.ok() && running->has_value());
  EXPECT_EQ((*running)->success_count, 1);
  EXPECT_EQ((*running)->failure_count, 1);
  EXPECT_EQ((*running)->total_bytes, 7);
  EXPECT_EQ((*running)->outcomes_json, dump_json(json_array_of(std::vector<FileOutcome>{c_ok, a_failed})));

  // The end: /b's outcome never landed in a row (its write failed) and comes from the report.
  const FileOutcome b_ok{"/b", std::nullopt, {}, {}, 5, true, "W_1.jpg", "/in"};
  SendClose close;
  close.status = "partial";
  close.success_count = 2;
  close.failure_count = 1;
  close.total_bytes = 12;
  // The report names all three files in file order. Two of them also have rows, and the written
  // list must hold each file once, not the rows and the report one after the other.
  close.outcomes = {a_failed, b_ok, c_ok};
  ASSERT_TRUE(p.write([&](db::Connection& c) { return close_send(c, *id, close); }).ok());
  auto closed = raw_rows(p, "SELECT outcomes_json, source_stamps_json, status FROM ftp_sends");
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ((*closed)[0].text_at(0).value_or(""),
            dump_json(json_array_of(std::vector<FileOutcome>{a_failed, b_ok, c_ok})));
  auto stamps = parse_source_stamps((*closed)[0].text_at(1).value_or(""));
  ASSERT_TRUE(stamps.ok());
  // Stamps come from the landed rows, so just /c has one: /a landed without a stamp, and /b
  // reached the send through the report, which carries none.
  EXPECT_EQ(*stamps, (std::map<std::string, SourceStamp>{{"/c", c_stamp}}));
  EXPECT_EQ((*closed)[0].text_at(2).value_or(""), "partial");
  EXPECT_TRUE(raw_rows(p, "SELECT id FROM ftp_send_outcomes")->empty());
}

// The next start settles a send an earlier process left running from its
// rows alone: outcomes as they landed, stamps, counts and status agree with
// the rows, and a second settle changes nothing.
TEST_F(SettledSends, AKilledSendIsSettledAtTheNextStartFromItsRows) {
  auto& p = *pool_;
  // A landed outcome is the outcome itself, its optional source stamp and whether its rename went
  // unanswered. The last three numbers are the successes, failures and bytes expected on the
  // settled send.
  struct Case {
    const char* label;
    std::vector<LandedOutcome> landed;
    const char* status;
    std::int64_t success, failure, bytes;
  };
  const SourceStamp stamp{9, 2000, std::nullopt, std::nullopt};
  // Files without a landed outcome count as failed. With four files, two delivered and one
  // refused, /c never landed, so failures are 4 - 2 = 2 and the bytes are 9 + 4 = 13. The status
  // is partial when something was delivered and failed when nothing was.
  const Case cases[] = {
      {"nothing landed", {}, "failed", 0, 4, 0},
      {"two delivered, one refused",
       {{{"/d", std::nullopt, {}, {}, 9, true, "W_1.jpg", "/in"}, stamp, false},
        {{"/a", "550 no", {}, {}, 0, false, {}, {}}, std::nullopt, false},
        {{"/b", std::nullopt, {}, {}, 4, true, "W_2.jpg", "/in"}, stamp, false}},
       "partial",
       2,
       2,
       13},
      {"only refusals", {{{"/c", "550 no", {}, {}, 0, false, {}, {}}, std::nullopt, false}}, "failed", 0, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto id = p.write([](db::Connection& conn) {
      return insert_send(conn, std::nullopt, "Wire", "ftp.example", {"/a", "/b", "/c", "/d"});
    });
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(p.write([&](db::Connection& conn) -> Status {
                   // The case's outcomes are appended in one transaction and become visible
                   // together at the commit. An append that fails returns before the commit and
                   // fails the assertion around it.
                   auto tx = TRY(conn.begin(db::TxMode::Immediate));
                   for (const auto& l : c.landed) TRY(append_outcome(conn, *id, l));
                   return tx.commit();
                 }).ok());
    // The stored list is expected to hold the landed outcomes alone, in landing order. A file that
    // never landed shows up in the failure count but gets no invented entry here.
    std::vector<FileOutcome> expected;
    std::map<std::string, SourceStamp> expected_stamps;
    for (const auto& l : c.landed) {
      expected.push_back(l.outcome);
      if (l.stamp) expected_stamps[l.outcome.source_path] = *l.stamp;
    }
    // The second round finds a send that is no longer running and whose rows are gone. Settling it
    // again from no rows would wipe its counts and outcomes, so the same checks run after both
    // rounds.
    for (int settle = 0; settle < 2; ++settle) {
      ASSERT_TRUE(p.write([&](db::Connection& conn) { return fail_interrupted_sends(conn); }).ok());
      auto row = p.write([&](db::Connection& conn) {
        return conn.query_row(
            "SELECT status, success_count, failure_count, total_bytes, outcomes_json, source_stamps_json, error, "
            "finished_at FROM ftp_sends WHERE id = ?1",
            {*id});
      });
      ASSERT_TRUE(row.ok() && row->has_value());
      const auto& r = **row;
      EXPECT_EQ(r.text_at(0).value_or(""), c.status);
      EXPECT_EQ(r.int_at(1).value_or(-1), c.success);
      EXPECT_EQ(r.int_at(2).value_or(-1), c.failure);
      EXPECT_EQ(r.int_at(3).value_or(-1), c.bytes);
      EXPECT_EQ(r.text_at(4).value_or(""), dump_json(json_array_of(expected)));
      EXPECT_EQ(parse_source_stamps(r.text_at(5).value_or("")).value_or({}), expected_stamps);
      EXPECT_EQ(r.text_at(6).value_or(""), "the program stopped before this send finished");
      EXPECT_TRUE(r.text_at(7).has_value());
    }
    EXPECT_TRUE(raw_rows(p, "SELECT id FROM ftp_send_outcomes")->empty());
  }
}

// Many workers hand over outcomes and renames at once: every record is
// written, a rename's record is stored when record_rename answers, and a
// file's outcome takes its rename record along unless it went unanswered.
TEST_F(SettledSends, TheRecorderWritesEveryRecordOfManyWorkersAndEachRenameBeforeItsAnswer) {
  auto& p = *pool_;
  constexpr int kWorkers = 6, kEach = 40;
  std::vector<std::string> files;
  for (int i = 0; i < kWorkers * kEach; ++i) files.push_back("/p/" + std::to_string(i) + ".jpg");
  auto id = p.write([&](db::Connection& c) { return insert_send(c, std::nullopt, "Wire", "h", files); });
  ASSERT_TRUE(id.ok());
  // Counts the renames that were not found in the table right after record_rename returned. It is
  // atomic because all workers add to it.
  std::atomic<int> unstored{0};
  {
    SendRecorder recorder(p, *id, RenameScope{});
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      // The worker's number is captured by value, as the loop changes w while earlier threads are
      // still running; everything else is shared by reference.
      workers.emplace_back([&, w] {
        for (int k = 0; k < kEach; ++k) {
          // Worker w owns the files from w * 40 to w * 40 + 39, so no two workers touch the same
          // source and the query by path alone finds this worker's record.
          const std::string& source = files[static_cast<std::size_t>(w * kEach + k)];
          ASSERT_TRUE(
              recorder.record_rename(PendingRename{0, 0, source, "/in", ".t.0123456789abcdef.part", "x", 3}).ok());
          // The lookup runs at once, with no flush before it. A record that was merely queued
          // would be missing here, and a crash after the server did the rename would then leave no
          // trace of it.
          auto stored = p.read([&](db::Connection& c) {
            return c.query_row("SELECT 1 FROM ftp_send_renames WHERE source_path = ?1", {source});
          });
          if (!stored.ok() || !stored->has_value()) ++unstored;
          // Every tenth file is cancelled before its rename answered: its record stays.
          const bool unanswered = k % 10 == 0;
          recorder.record_outcome(
              LandedOutcome{FileOutcome{source,
                                        unanswered ? std::optional<std::string>("cancelled") : std::nullopt,
                                        {},
                                        {},
                                        3,
                                        !unanswered,
                                        "x",
                                        "/in"},
                            SourceStamp{3, 1000, std::nullopt, std::nullopt}, unanswered});
        }
      });
    }
    // The workers are joined before the flush, so that nothing is handed over after it and the
    // count of rows right behind it can be exact.
    for (auto& t : workers) t.join();
    recorder.flush();
    EXPECT_EQ(raw_rows(p, "SELECT id FROM ftp_send_outcomes")->size(), files.size());
  }
  EXPECT_EQ(unstored.load(), 0) << "a rename's record is stored before record_rename answers";
  // Each worker leaves the renames of k = 0, 10, 20 and 30 unanswered. That is 4 of 40, or 24 of
  // all 240, and the other 216 records went with their outcomes.
  EXPECT_EQ(raw_rows(p, "SELECT id FROM ftp_send_renames")->size(), static_cast<std::size_t>(kWorkers * kEach / 10));
  // The send was never closed, so this settles it as the next start would. Its success count is
  // then 240 * 9 / 10 = 216, the cancelled files being the rest.
  ASSERT_TRUE(p.write([&](db::Connection& c) { return fail_interrupted_sends(c); }).ok());
  auto send = p.write([&](db::Connection& c) { return load_send(c, *id); });
  ASSERT_TRUE(send.ok() && send->has_value());
  EXPECT_EQ((*send)->success_count, kWorkers * kEach * 9 / 10);
  auto outcomes = parse_outcome_rows((*send)->outcomes_json);
  ASSERT_TRUE(outcomes.ok());
  // The order in which outcomes of several threads land is not fixed, so the paths are compared as
  // a set with the files of the send.
  std::set<std::string> seen;
  for (const auto& o : *outcomes) seen.insert(o.source_path);
  EXPECT_EQ(seen, std::set<std::string>(files.begin(), files.end()));
}

// The transactions in the database's write-ahead log: its commit frames
// (a frame whose header names the database's size after it), counted while
// the frames carry the log's own salt.
std::size_t wal_commits(const fs::path& wal) {
  std::ifstream in(wal, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 32) return 0;
  // The numbers in the log's headers are stored with the highest byte first, whatever the machine,
  // so they are put together byte by byte.
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  const std::size_t page = u32(8);
  std::size_t commits = 0;
  // The bound asks for a whole frame, header and page, so a frame cut off at the end of the file
  // is not read.
  for (std::size_t at = 32; at + 24 + page <= bytes.size(); at += 24 + page) {
    // When the log starts over it is overwritten from its beginning under a new salt, and older
    // frames can remain behind the new ones. The first frame with another salt therefore ends the
    // count.
    if (u32(at + 8) != u32(16) || u32(at + 12) != u32(20)) break;
    // A transaction that changed three pages wrote three frames, but just its last one has a size
    // other than 0 here, so it counts once.
    if (u32(at + 4) != 0) ++commits;
  }
  return commits;
}

// One worker's files, each recording its rename and then its outcome: a
// file costs one transaction, not two, as each outcome rides in the next
// rename's. An outcome with no rename after it is still written within a
// moment, without a flush.
TEST_F(SettledSends, AFilesOutcomeRidesInTheNextRenamesTransaction) {
  auto& p = *pool_;
  constexpr int kFiles = 30;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) files.push_back("/p/" + std::to_string(i) + ".jpg");
  auto id = p.write([&](db::Connection& c) { return insert_send(c, std::nullopt, "Wire", "h", files); });
  ASSERT_TRUE(id.ok());
  const fs::path wal = dir_.path() / "tvl.db-wal";
  // Taken after the send was inserted, so the commits of opening the database and inserting are
  // not charged to the recorder. The difference below holds as long as the log does not start over
  // between the two counts.
  const std::size_t before = wal_commits(wal);
  SendRecorder recorder(p, *id, RenameScope{});
  for (const auto& source : files) {
    ASSERT_TRUE(recorder.record_rename(PendingRename{0, 0, source, "/in", ".t.0123456789abcdef.part", "x", 3}).ok());
    recorder.record_outcome(
        LandedOutcome{FileOutcome{source, std::nullopt, {}, {}, 3, true, "x", "/in"}, std::nullopt, false});
    // The worker goes on to its next file meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Waits for the last outcome, which has no rename after it to ride with. The loop stops as soon
  // as all rows are there; ten seconds is just the limit for giving up. Its queries change no data
  // and so add no commits to the log.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t stored = 0;
  while (std::chrono::steady_clock::now() < until) {
    stored = raw_rows(p, "SELECT id FROM ftp_send_outcomes")->size();
    if (stored == files.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stored, files.size()) << "the last outcome is written without a flush";
  const std::size_t commits = wal_commits(wal) - before;
  // The first rename goes alone, the next 29 each carry the outcome before them, and the last
  // outcome goes alone: 1 + 29 + 1 = 31. Writing every record by itself would take 60.
  EXPECT_LE(commits, static_cast<std::size_t>(kFiles) + 1) << "one transaction per file";
  // Each file was delivered with its rename answered, so the outcomes have taken all the rename
  // records along.
  EXPECT_TRUE(raw_rows(p, "SELECT id FROM ftp_send_renames")->empty());
}

}  // namespace
}  // namespace tvl::features::delivery
