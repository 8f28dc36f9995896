// The adjustment and crop rows through the real dispatcher and a real
// database: round trips, normalised curves, batches across chunks, and rows
// that cannot be read.
#include <gtest/gtest.h>

#include <limits>

#include "contract/features/edits/records.h"
#include "edits_fixture.h"
#include "features/edits/edit_store.h"

namespace tvl::features::edits::test {
namespace {

// Holds the ten sliders that adjust_set insists on. Clarity, texture and the curve are left out on
// purpose, because they may be absent. The exposure is a float, so 0.1f reaches the command
// widened to a double.
Json sliders(float exposure = 0) {
  return {{"temp", 0},    {"tint", 0},   {"exposure", exposure}, {"contrast", 0}, {"highlights", 0},
          {"shadows", 0}, {"whites", 0}, {"blacks", 0},          {"vibrance", 0}, {"saturation", 0}};
}

using EditRecords = EditCommands;

// The records as the page reads them: each float in its own shortest form,
// null when not finite, keys in table order.
TEST(EditRecordJson, WritesShortestFloatsInTableOrder) {
  processing::adjust::AdjustRecord a;
  a.file_path = "/p/a.jpg";
  a.sliders.temp = 0.1f;
  a.sliders.exposure = 25;
  // JSON has no way to write NaN, so this slider has to come out as null while its key stays in
  // place.
  a.sliders.texture = std::numeric_limits<float>::quiet_NaN();
  a.curve = {{0, 0.5f}, {1, 0.5f}};
  EXPECT_EQ(dump_json(to_json(a)),
            R"({"file_path":"/p/a.jpg","temp":0.1,"tint":0.0,"exposure":25.0,"contrast":0.0,"highlights":0.0,)"
            R"("shadows":0.0,"whites":0.0,"blacks":0.0,"vibrance":0.0,"saturation":0.0,"clarity":0.0,)"
            R"("texture":null,"curve":[[0.0,0.5],[1.0,0.5]]})");
  processing::adjust::CropRecord c{"/p/a.jpg", 0.1f, 0.2f, 0.3f, 0.4f, -1.5f};
  // The crop's values follow the same rule: 0.1f prints as 0.1 and not as the longer digits of its
  // widened double.
  EXPECT_EQ(dump_json(to_json(c)),
            R"({"file_path":"/p/a.jpg","crop_x":0.1,"crop_y":0.2,"crop_w":0.3,"crop_h":0.4,"rotation_deg":-1.5})");
}

TEST_F(EditRecords, AdjustmentsRoundTripWithANormalisedCurve) {
  // A photo without a row answers null, not a record full of zeros, so a caller can tell "never
  // edited" from "edited back to neutral".
  EXPECT_EQ(ok("adjust_get", {{"filePath", "/p/a.jpg"}}), nullptr);
  Json adjust = sliders(0.1f);
  // One point is not yet a curve from end to end. Normalising adds points at x 0 and x 1 that
  // repeat the nearest y, so (0.5, 0.7) becomes (0, 0.7), (0.5, 0.7), (1, 0.7).
  adjust["curve"] = {{0.5, 0.7}};
  EXPECT_EQ(ok("adjust_set", {{"filePath", "/p/a.jpg"}, {"adjust", adjust}}), nullptr);
  const Json got = ok("adjust_get", {{"filePath", "/p/a.jpg"}});
  EXPECT_EQ(got["file_path"], "/p/a.jpg");
  // The text is compared, not the number: 0.1f widened to a double would print as
  // 0.10000000149011612.
  EXPECT_EQ(dump_json(got["exposure"]), "0.1");
  EXPECT_EQ(got["clarity"], 0.0);
  EXPECT_EQ(got["curve"], Json::parse("[[0.0,0.7],[0.5,0.7],[1.0,0.7]]"));
  // Stored widened: 0.1f reads back as the same 32-bit value.
  auto stored = pool_->write([](db::Connection& c) {
    return c.query_row("SELECT exposure, curve_points FROM photo_adjustments WHERE file_path = '/p/a.jpg'");
  });
  // The outer result tells whether the query ran and the inner optional whether it found a row;
  // both must hold before the double dereference below.
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(*(**stored).real_at(0), static_cast<double>(0.1f));
  // The curve is kept as text with four decimals for each coordinate, already in its normalised
  // form.
  EXPECT_EQ(*(**stored).text_at(1), "[[0.0000,0.7000],[0.5000,0.7000],[1.0000,0.7000]]");

  // The straight line from (0,0) to (1,1) changes no pixel, so it is reduced to no points at all.
  adjust["curve"] = {{0, 0}, {1, 1}};
  ok("adjust_set", {{"filePath", "/p/a.jpg"}, {"adjust", adjust}});
  EXPECT_EQ(ok("adjust_get", {{"filePath", "/p/a.jpg"}})["curve"], Json::array()) << "an identity is stored as ''";

  EXPECT_EQ(ok("adjust_clear", {{"filePath", "/p/a.jpg"}}), nullptr);
  EXPECT_EQ(ok("adjust_get", {{"filePath", "/p/a.jpg"}}), nullptr);
  EXPECT_EQ(ok("adjust_clear", {{"filePath", "/p/a.jpg"}}), nullptr) << "no row is no error";
}

TEST_F(EditRecords, InputsAreCheckedBeforeAnyWrite) {
  Json no_temp = sliders();
  no_temp.erase("temp");
  EXPECT_EQ(fails("adjust_set", {{"filePath", "/p/a.jpg"}, {"adjust", no_temp}}),
            "invalid args `adjust` for command `adjust_set`: missing field `temp`");
  // A missing argument is reported by its key, while a missing member inside an argument, as
  // above, is reported by its field name.
  EXPECT_EQ(fails("adjust_set", {{"adjust", sliders()}}),
            "invalid args `filePath` for command `adjust_set`: command adjust_set missing required key filePath");
  EXPECT_EQ(fails("crops_set", {{"filePath", "/p/a.jpg"}, {"crop", {{"crop_x", 0}}}}),
            "invalid args `crop` for command `crops_set`: missing field `crop_y`");
  // None of the refused calls left a row. The batch getter answers an object keyed by path, and a
  // path without a record is simply absent from it.
  EXPECT_EQ(ok("adjust_get_batch", {{"filePaths", {"/p/a.jpg"}}}), Json::object());
}

// The page's adjustments and crop: the record without its path, every member
// it names checked, clarity, texture and the curve left out reading 0 and no
// points; a refused one stores nothing.
TEST_F(EditRecords, ThePageFormsAreReadByTheirMembers) {
  // The stored exposure is 0.5 while the refused inputs below carry 0.25, so a write that slipped
  // through would show in the final comparison.
  ok("adjust_set", {{"filePath", "/p/a.jpg"}, {"adjust", sliders(0.5f)}});
  const Json got = ok("adjust_get", {{"filePath", "/p/a.jpg"}});
  EXPECT_EQ(got["clarity"], 0.0);
  EXPECT_EQ(got["curve"], Json::array());
  const Json crop = {{"crop_x", 0.1}, {"crop_y", 0}, {"crop_w", 0.5}, {"crop_h", 1}, {"rotation_deg", 2}};
  ok("crops_set", {{"filePath", "/p/a.jpg"}, {"crop", crop}});
  struct Case {
    const char* label;
    const char* command;
    const char* key;
    Json patch;
    std::string error;
  };
  // Each patch is laid over an otherwise valid input, so the patched member is the only reason for
  // refusal. The text "drop" is a marker that removes the member instead of setting it. A null
  // slider counts as missing, not as a wrong type.
  const Case cases[] = {
      {"a text slider", "adjust_set", "adjust", {{"tint", "warm"}}, "invalid type: string \"warm\", expected f32"},
      {"a null slider", "adjust_set", "adjust", {{"whites", nullptr}}, "missing field `whites`"},
      {"a point of three",
       "adjust_set",
       "adjust",
       {{"curve", {{0, 0, 1}}}},
       "invalid length 3, expected struct CurvePoint with 2 elements"},
      {"a point as an object",
       "adjust_set",
       "adjust",
       {{"curve", {{{"x", 0}, {"y", 1}}}}},
       "invalid type: map, expected struct CurvePoint"},
      {"the path inside", "adjust_set", "adjust", {{"file_path", "/p/b.jpg"}}, "unknown field `file_path`"},
      {"a crop without its angle", "crops_set", "crop", {{"rotation_deg", "drop"}}, "missing field `rotation_deg`"},
      {"the path inside a crop", "crops_set", "crop", {{"file_path", "/p/b.jpg"}}, "unknown field `file_path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json j = std::string(c.key) == "crop" ? crop : sliders(0.25f);
    for (auto& [k, v] : c.patch.items()) {
      if (v == "drop") {
        j.erase(k);
      } else {
        j[k] = v;
      }
    }
    const std::string refusal = fails(c.command, {{"filePath", "/p/a.jpg"}, {c.key, j}});
    // Only the reason is searched for, because the text before it names the argument and the
    // command, which differ from case to case.
    EXPECT_NE(refusal.find(c.error), std::string::npos) << refusal;
  }
  EXPECT_EQ(ok("adjust_get", {{"filePath", "/p/a.jpg"}}), got) << "a refused input changes nothing";
  EXPECT_EQ(ok("crops_get", {{"filePath", "/p/a.jpg"}})["crop_w"], 0.5);
}

TEST_F(EditRecords, BatchesWorkAcrossChunksOfFiveHundred) {
  std::vector<std::string> paths;
  // 1200 paths make chunks of 500, 500 and 200. The rows at 3, 700 and 1100 fall one into each, so
  // a result lost between chunks would lower the count of three.
  for (int i = 0; i < 1200; ++i) paths.push_back("/p/" + std::to_string(i) + ".jpg");
  for (const char* p : {"/p/3.jpg", "/p/700.jpg", "/p/1100.jpg"})
    ok("adjust_set", {{"filePath", p}, {"adjust", sliders(1)}});
  const Json got = ok("adjust_get_batch", {{"filePaths", paths}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got.contains("/p/700.jpg") && got.contains("/p/1100.jpg") && got.contains("/p/3.jpg"));

  // The answer counts the paths given, not the rows: /q/a is named twice and counts twice,
  // although only two rows exist afterwards.
  EXPECT_EQ(ok("adjust_set_batch", {{"filePaths", {"/q/a", "/q/b", "/q/a"}}, {"adjust", sliders(2)}}), 3);
  EXPECT_EQ(ok("adjust_get_batch", {{"filePaths", {"/q/a", "/q/b"}}}).size(), 2u);
  // Three of these paths already have a row from above; writing over them counts like writing new
  // ones.
  EXPECT_EQ(ok("adjust_set_batch", {{"filePaths", paths}, {"adjust", sliders(2)}}), 1200);
  EXPECT_EQ(ok("adjust_clear_batch", {{"filePaths", Json::array()}}), 0);
  // Six paths with a row and four without. Clearing counts the rows it removed, so the answer is
  // 6, and clearing all the paths afterwards finds the other 1200 - 6 = 1194.
  std::vector<std::string> ten(paths.begin(), paths.begin() + 6);
  ten.insert(ten.end(), {"/none/1", "/none/2", "/none/3", "/none/4"});
  EXPECT_EQ(ok("adjust_clear_batch", {{"filePaths", ten}}), 6);
  EXPECT_EQ(ok("adjust_clear_batch", {{"filePaths", paths}}), 1194);
}

TEST_F(EditRecords, CropsAreStoredUnchanged) {
  // The negative y, the width of 2 and the angle of 60 lie outside a sensible crop. They must come
  // back as given, so storing neither clamps nor refuses by range.
  const Json crop = {{"crop_x", 0.1}, {"crop_y", -0.2}, {"crop_w", 2}, {"crop_h", 0.5}, {"rotation_deg", 60}};
  ok("crops_set", {{"filePath", "/p/C.JPG"}, {"crop", crop}});
  EXPECT_EQ(
      ok("crops_get", {{"filePath", "/p/C.JPG"}}),
      Json::parse(
          R"({"file_path":"/p/C.JPG","crop_x":0.1,"crop_y":-0.2,"crop_w":2.0,"crop_h":0.5,"rotation_deg":60.0})"));
  EXPECT_EQ(ok("crops_get", {{"filePath", "/p/c.jpg"}}), nullptr) << "paths match exactly";
  EXPECT_EQ(ok("crops_get_batch", {{"filePaths", {"/p/C.JPG", "/p/x"}}}).size(), 1u);
  ok("crops_clear", {{"filePath", "/p/C.JPG"}});
  EXPECT_EQ(ok("crops_get", {{"filePath", "/p/C.JPG"}}), nullptr);
}

TEST_F(EditRecords, UnreadableRowsRejectGettersButLoadAsNoRecord) {
  // The rows are written with SQL because adjust_set refuses both a text slider and a point of
  // three numbers.
  ASSERT_TRUE(pool_
                  ->write([](db::Connection& c) {
                    return c.execute(
                        "INSERT INTO photo_adjustments (file_path, temp, tint, exposure, contrast, "
                        "highlights, shadows, whites, blacks, vibrance, saturation, curve_points) "
                        "VALUES ('/p/bad.jpg', 'warm', 0, 0, 0, 0, 0, 0, 0, 0, 0, ''),"
                        " ('/p/odd.jpg', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, '[[0,0,1]]')");
                  })
                  .ok());
  // The getters have to fail here: a null would look like a photo that was never edited, and a
  // batch without the path would hide the row in the same way.
  EXPECT_FALSE(call("adjust_get", {{"filePath", "/p/bad.jpg"}}).ok);
  EXPECT_FALSE(call("adjust_get_batch", {{"filePaths", {"/p/bad.jpg"}}}).ok);
  // The loader folds the same failure into an empty optional, so its caller sees an unreadable row
  // exactly as it sees no row.
  EXPECT_FALSE(load_adjustments(*pool_, "/p/bad.jpg").has_value());
  // An unparseable curve reads as the identity; the row still loads.
  const Json odd = ok("adjust_get", {{"filePath", "/p/odd.jpg"}});
  EXPECT_EQ(odd["temp"], 1.0);
  EXPECT_EQ(odd["curve"], Json::array());
  ASSERT_TRUE(load_adjustments(*pool_, "/p/odd.jpg").has_value());
  // A photo without a crop row gives an empty optional too, so callers need no separate check for
  // one.
  EXPECT_FALSE(load_crop(*pool_, "/p/none.jpg").has_value());
}

}  // namespace
}  // namespace tvl::features::edits::test
