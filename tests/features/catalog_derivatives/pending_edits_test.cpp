// Saving edits of catalog assets: the mirror value each kind stores, the
// queue row a save leaves, a call that fails changing nothing, and the
// review commands' counts, list, discards and conflict decisions.
#include <gtest/gtest.h>

#include "features/catalog/catalog_store.h"
#include "features/catalog_derivatives/derivatives_fixture.h"

namespace tvl::features::catalog_derivatives::test {
namespace {

// Builds one edit in the shape `catalog_save_edits` takes, with all five keys present and the
// label a copy of the field id. Cases that need a malformed edit start from this one and erase or
// add a key.
Json edit(const std::string& field, const std::string& tag, Json value, bool is_list = false) {
  return Json{{"field_id", field}, {"label", field}, {"tag", tag}, {"value", std::move(value)}, {"is_list", is_list}};
}

// The cases run in order against one asset, so a later case overwrites what an earlier one left.
// "persons empty" must turn a filled `people` column back to NULL, and "rating 0 clears" must
// replace the 7 stored just before it.
TEST_F(DerivativesTest, EachKindStoresItsMirrorValueAndQueuesTheValueAsSent) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const auto id = add_asset("a.jpg");
  struct Case {
    const char* label;
    Json edit;
    // An SQL expression pasted into the SELECT, not just a column name. The rating cases cast to
    // TEXT so that COALESCE yields text and the result can be compared as a string, such as "7".
    const char* column;
    const char* mirror;  // "<null>" for NULL
  };
  const Case cases[] = {
      {"persons as one string", edit("persons", "XMP-iptcExt:PersonInImage", "Ann Lee, , Bo Diaz", true), "people",
       R"(["Ann Lee","Bo Diaz"])"},
      {"persons empty", edit("persons", "XMP-iptcExt:PersonInImage", Json::array(), true), "people", "<null>"},
      {"creator names joined", edit("creator", "XMP-dc:Creator", Json::array({"Kim", "  Ola  "}), true), "creator",
       "Kim, Ola"},
      {"caption trimmed", edit("description", "XMP-dc:Description", "  Final whistle \n"), "caption", "Final whistle"},
      {"a number for a text field", edit("headline", "XMP-photoshop:Headline", 12), "headline", "<null>"},
      {"rating 7 kept", edit("rating", "", 7), "CAST(rating AS TEXT)", "7"},
      // The column may not be NULL: no rating is 0.
      {"rating 0 clears", edit("rating", "", 0), "CAST(rating AS TEXT)", "0"},
      {"rating fractional", edit("rating", "", 2.5), "CAST(rating AS TEXT)", "0"},
      {"rating as text", edit("rating", "", "4"), "CAST(rating AS TEXT)", "0"},
      {"label empty", edit("color_label", "", ""), "color_label", "<null>"},
      {"label null", edit("color_label", "", nullptr), "color_label", "<null>"},
      {"label kept untrimmed", edit("color_label", "", " red"), "color_label", " red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ok("catalog_save_edits", {{"assetId", id}, {"edits", Json::array({c.edit})}});
    // COALESCE turns NULL into a visible marker, so a cleared column and a column holding an empty
    // string give different results.
    EXPECT_EQ(text(fmt::format("SELECT COALESCE({}, '<null>') FROM cat_assets WHERE id = {}", c.column, id)), c.mirror);
    // The queue keeps the JSON text of what was sent, not the cleaned mirror. For the caption the
    // mirror is "Final whistle", while the queued value still has its leading blanks and its
    // newline. Filtering by asset and field gives one row, because saving a field again reuses its
    // row.
    EXPECT_EQ(text(fmt::format("SELECT value FROM cat_pending_edits WHERE asset_id = {} AND field_id = '{}'", id,
                               c.edit["field_id"].get<std::string>())),
              c.edit["value"].dump());
  }
}

// Saves the same field twice and spoils the queue row in between, so that each column the second
// save has to reset differs from its expected value beforehand.
TEST_F(DerivativesTest, SavingAFieldAgainKeepsItsRowAndPutsItBackToWaiting) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const auto id = add_asset("a.jpg");
  EXPECT_EQ(ok("catalog_save_edits", {{"assetId", id}, {"edits", {edit("city", "XMP-photoshop:City", "Oslo")}}}), 1);
  const auto row = scalar("SELECT id FROM cat_pending_edits");
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    TRY(c.execute("UPDATE cat_pending_edits SET status = 'conflict', error = 'old'"));
                    // The second save must copy this number into `base_mtime`. An unusual value
                    // such as 42 shows that it was read again from the asset and not left over
                    // from the first save.
                    TRY(c.execute("UPDATE cat_assets SET meta_mtime = 42"));
                    return {};
                  })
                  .ok());
  EXPECT_EQ(ok("catalog_save_edits", {{"assetId", id}, {"edits", {edit("city", "XMP-photoshop:City", "Bergen")}}}), 1);
  // The same id means the row was updated in place. A delete followed by an insert could pass the
  // status check below but would break a caller that still holds the id.
  EXPECT_EQ(scalar("SELECT id FROM cat_pending_edits"), row);
  // In SQL, joining NULL to a string gives NULL, so the cleared error goes through COALESCE first.
  // The value appears as "Bergen" with its quotes because the column holds JSON text.
  EXPECT_EQ(text("SELECT status || '|' || COALESCE(error, 'null') || '|' || value || '|' || base_mtime FROM "
                 "cat_pending_edits"),
            "waiting|null|\"Bergen\"|42");
}

// The cases share one asset and nothing is cleaned up between them, so a row or mirror value that
// leaked from one case would also fail the cases after it.
TEST_F(DerivativesTest, ACallThatFailsChangesNothing) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const auto id = add_asset("a.jpg");
  Json without_value = edit("headline", "XMP-photoshop:Headline", "x");
  without_value.erase("value");
  Json misspelt = edit("event", "XMP-iptcExt:Event", "Cup");
  misspelt.erase("is_list");
  misspelt["isList"] = false;
  struct Case {
    const char* label;
    Json edits;
    // Compared as a prefix. The two tag cases give just the field name and a colon, which leaves
    // the rest of the wording free to change, while the others spell out the message.
    std::string error;
  };
  // Where a list mixes good and bad edits, a good one comes first. "Oslo" for the city would be
  // stored if edits were applied one by one without undoing them when a later edit is refused.
  const Case cases[] = {
      {"an unknown field in the middle",
       Json::array({edit("city", "XMP-photoshop:City", "Oslo"), edit("shoe_size", "XMP-x:y", "9"),
                    edit("event", "XMP-iptcExt:Event", "Cup")}),
       "unknown editable field: shoe_size"},
      // Handed to ExifTool, these tags would rename or move the photo.
      {"a tag that renames the file", Json::array({edit("headline", "FileName", "../../x.jpg")}), "headline: "},
      {"a tag that is an option", Json::array({edit("keywords", "-tagsFromFile", "/etc/passwd", true)}), "keywords: "},
      // Null is a value (no label), so a left-out value must not read as one.
      {"an edit without its value", Json::array({edit("city", "XMP-photoshop:City", "Oslo"), without_value}),
       "invalid args `edits` for command `catalog_save_edits`: missing field `value`"},
      {"a misspelt key", Json::array({misspelt}),
       "invalid args `edits` for command `catalog_save_edits`: unknown field `isList`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto error = fails("catalog_save_edits", {{"assetId", id}, {"edits", c.edits}});
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_pending_edits"), 0);
    // Looks at the mirror columns as well as the queue, because a save writes both and a
    // half-undone call could leave one of them changed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_assets WHERE city IS NOT NULL OR headline IS NOT NULL OR keywords IS "
                     "NOT NULL"),
              0);
  }
  // The asset is looked up even when there are no edits: id 9999 fails with an empty list, while
  // the same empty list for a known asset succeeds and reports 0 saved.
  EXPECT_EQ(fails("catalog_save_edits", {{"assetId", 9999}, {"edits", Json::array()}}), "Query returned no rows");
  EXPECT_EQ(ok("catalog_save_edits", {{"assetId", id}, {"edits", Json::array()}}), 0);
}

TEST_F(DerivativesTest, ReviewCommandsCountListDiscardAndResolve) {
  EXPECT_EQ(ok("catalog_pending_count"), (Json{{"waiting", 0}, {"conflicts", 0}, {"failed", 0}}));
  // Both files hold JPEG data. The `.CR2` name and the "raw" role given below are what the file
  // name in the list depends on.
  write_jpeg(card_ / "a.CR2", 8, 8, 1);
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const auto a = add_asset("a.jpg", "jpeg");
  add_instance(a, "a.CR2", "raw");
  // An asset with no file instance at all, which the list must still show, with an empty file
  // name, instead of dropping its edit.
  std::int64_t orphan = 0;
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    orphan = TRY(db::catalog::insert_asset(c, std::string(64, 'e'), std::nullopt));
                    return {};
                  })
                  .ok());
  ok("catalog_save_edits", {{"assetId", a},
                            {"edits",
                             {edit("city", "XMP-photoshop:City", "Oslo"), edit("rating", "", 3),
                              edit("event", "XMP-iptcExt:Event", "Cup")}}});
  ok("catalog_save_edits", {{"assetId", orphan}, {"edits", {edit("state", "XMP-photoshop:State", "Viken")}}});
  ASSERT_TRUE(
      pool_
          ->write([&](db::Connection& c) -> Status {
            // One shared time stamp leaves the id as the tie-breaker, so the order of the list
            // does not depend on how fast the test runs.
            TRY(c.execute("UPDATE cat_pending_edits SET created_at = '2026-01-01 10:00:00'"));
            TRY(c.execute("UPDATE cat_pending_edits SET status = 'conflict' WHERE field_id = 'city'"));
            TRY(c.execute("UPDATE cat_pending_edits SET status = 'approved' WHERE field_id = 'rating'"));
            TRY(c.execute(
                "UPDATE cat_pending_edits SET status = 'failed', error = 'disk full' WHERE field_id = 'state'"));
            return {};
          })
          .ok());
  // An approved edit counts as waiting: the event (waiting) and the rating (approved) make 2, the
  // city is the conflict and the state is the failure.
  EXPECT_EQ(ok("catalog_pending_count"), (Json{{"waiting", 2}, {"conflicts", 1}, {"failed", 1}}));

  const Json list = ok("catalog_pending_list");
  ASSERT_EQ(list.size(), 4u);
  // Saved in the same second: the higher id first; the RAW names the asset.
  EXPECT_EQ(list[0]["field_id"], "state");
  EXPECT_EQ(list[0]["filename"], "");
  EXPECT_EQ(list[0]["error"], "disk full");
  EXPECT_EQ(list[1]["field_id"], "event");
  EXPECT_EQ(list[1]["filename"], "a.CR2");
  EXPECT_EQ(list[1]["error"], nullptr);
  EXPECT_EQ(list[1]["value"], "\"Cup\"");
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their names, so adding, dropping or
  // moving a key in the list's rows fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "asset_id", "filename", "field_id", "label", "value", "status",
                                            "error", "source", "created_at"}));

  EXPECT_EQ(ok("catalog_discard_edits", {{"ids", Json::array()}}), 0);
  // The unknown id 987654 is passed over without an error, and the result counts the rows really
  // deleted, here the state edit alone.
  EXPECT_EQ(ok("catalog_discard_edits", {{"ids", {list[0]["id"], 987654}}}), 1);
  // Apply changes only the conflicted row of the asset.
  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {a}}, {"apply", true}}), 1);
  // The inner SELECT sorts the rows so that the joined text has a fixed order. The state row is
  // absent because it was discarded above.
  EXPECT_EQ(text("SELECT group_concat(field_id || ':' || status, ',') FROM (SELECT * FROM cat_pending_edits ORDER "
                 "BY field_id)"),
            "city:approved,event:waiting,rating:approved");
  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", Json::array()}, {"apply", false}}), 0);
}

// The save overwrites the mirror with "Oslo", so finding "Trondheim" at the end proves that the
// value came out of the file again and not from what the catalog held.
TEST_F(DerivativesTest, KeepingTheFilesVersionDropsTheConflictAndRereadsTheFile) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  exiftool_set(card_ / "a.jpg", {"-XMP-photoshop:City=Trondheim"});
  const auto id = add_asset("a.jpg");
  ok("catalog_save_edits", {{"assetId", id}, {"edits", {edit("city", "XMP-photoshop:City", "Oslo")}}});
  ASSERT_TRUE(
      pool_->write([&](db::Connection& c) { return c.execute("UPDATE cat_pending_edits SET status = 'conflict'"); })
          .ok());
  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {id}}, {"apply", false}}), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cat_pending_edits"), 0);
  EXPECT_EQ(text(fmt::format("SELECT city FROM cat_assets WHERE id = {}", id)), "Trondheim");
}

}  // namespace
}  // namespace tvl::features::catalog_derivatives::test
