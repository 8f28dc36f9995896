// Row replacement with versioning, single-row edits and the version readers,
// through the real dispatcher on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/rosters/roster_fixture.h"

namespace tvl::commands::test {
namespace {

// Checks when replacing a roster's rows makes a new version and when it keeps the current one, and
// what single-row edits and deletes leave alone. The tests create a roster, store a starting list
// of rows, send a variation, and compare the answer with what the list commands and direct SQL
// then show. A replace that changes visible content moves the old rows into the archive table
// under the old version, while the current version's rows stay live. Refused input has to leave
// rows, versions and archive untouched, so those tests take a snapshot first. The constant is
// compared with the fingerprint stored for an empty list.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class RosterRows : public RosterFixture {
 protected:
  // Two people and one common code; Ann has no first name stored.
  static Json base_rows() {
    // Tests address these rows by position: 0 is Ann, 1 is Bo, 2 is the common code. The list is
    // built anew on each call, so a test can change its copy without affecting another. Keep
    // sort_index equal to the position, because the listed rows are indexed the same way.
    return Json::array({row("h1", "Ann Lee", {{"last_name", "Lee"}, {"team", "Hawks"}, {"sort_index", 0}}),
                        row("h2", "Bo Park", {{"first_name", "Bo"}, {"team", "Hawks"}, {"sort_index", 1}}),
                        row("goal", "Goal", {{"is_common_code", true}, {"sort_index", 2}})});
  }
  // Reads through the list command rather than SQL, so comparisons see the rows as a caller would,
  // with NULL columns as JSON null.
  Json rows_of(std::int64_t roster_id) { return ok("roster_rows_list", {{"rosterId", roster_id}}); }
  // Counts versions of all rosters together, so a test has to compare against a count taken just
  // before the step it checks, not against a fixed number.
  std::int64_t versions() { return count("SELECT COUNT(*) FROM roster_versions"); }
};

TEST_F(RosterRows, UnchangedContentMakesNoVersionButStoresOrderFeedAndHeldFields) {
  struct Case {
    const char* label;
    Json rows;
  };
  // The same three rows in reverse with new positions: h1 moves from 0 to 2, goal from 2 to 0, and
  // h2 stays at 1. Order alone must not count as a content change.
  Json reordered = Json::array({row("goal", "Goal", {{"is_common_code", true}, {"sort_index", 0}}),
                                row("h2", "Bo Park", {{"first_name", "Bo"}, {"team", "Hawks"}, {"sort_index", 1}}),
                                row("h1", "Ann Lee", {{"last_name", "Lee"}, {"team", "Hawks"}, {"sort_index", 2}})});
  // Row 0 has no first name and row 1 no conf, so sending an empty text or an explicit null there
  // must compare equal to the stored NULL.
  Json empty_for_null = base_rows();
  empty_for_null[0]["first_name"] = "";
  empty_for_null[1]["conf"] = nullptr;
  // Touches just the position, the feed baseline and the held fields of Ann's row. These belong to
  // the editor's state, not to the content that decides about a version.
  Json feed_only = base_rows();
  feed_only[0]["sort_index"] = 7;
  feed_only[0]["feed_json"] = R"({"first_name":"","last_name":"Lee"})";
  feed_only[0]["locked_fields"] = R"(["last_name"])";
  const Case cases[] = {
      {"reordered", reordered}, {"empty text for NULL", empty_for_null}, {"sort and feed", feed_only}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto roster = create_roster(c.label);
    auto first = replace(roster, base_rows(), {{"origin", "feed"}});
    ASSERT_EQ(first["changed"], true);
    // Taken after the first replace, which makes a version of its own; from here on the count must
    // stand still.
    auto before = versions();

    auto again = replace(roster, c.rows, {{"origin", "edit"}});
    // Comparing the dumped texts pins the whole answer, so an additional key would fail too. The
    // version id is the one from the first replace, since no new version was made.
    EXPECT_EQ(again.dump(), Json({{"changed", false}, {"version_id", first["version_id"]}, {"row_count", 3}}).dump());
    EXPECT_EQ(versions(), before);

    // The editor's order, feed baseline and held fields are kept by shortcode.
    for (const auto& sent : c.rows) {
      // Rows are looked up by shortcode, not by position, because the reordered case sends them in
      // a different order from the stored one.
      std::string code = sent["shortcode"];
      EXPECT_EQ(count("SELECT sort_index FROM roster_rows WHERE roster_id = ?1 AND shortcode = ?2", {roster, code}),
                sent["sort_index"].get<std::int64_t>())
          << code;
      auto feed = scalar("SELECT feed_json FROM roster_rows WHERE roster_id = ?1 AND shortcode = ?2", {roster, code});
      // A NULL column gives no text pointer and is read as JSON null. That matches a sent row
      // without feed_json, for which value() returns the null default; in these cases just Ann's
      // row in the last one carries a baseline.
      EXPECT_EQ(feed.as_text() ? Json(*feed.as_text()) : Json(nullptr), sent.value("feed_json", Json(nullptr)));
    }
    // Content stays as first stored: the NULL first name is not replaced by "".
    EXPECT_TRUE(
        scalar("SELECT first_name FROM roster_rows WHERE roster_id = ?1 AND shortcode = 'h1'", {roster}).is_null());
  }
}

TEST_F(RosterRows, VisibleChangesMakeANewVersion) {
  struct Case {
    const char* label;
    const char* shortcode;
    const char* key;
    Json value;
  };
  // Each case changes one key of one row, so a failure points at a single comparison rule: letter
  // case, outer spaces and the flag all count. The last value ends in a digit and a colon, which
  // must be taken as plain content and not as a length mark.
  const Case cases[] = {
      {"letter case", "h1", "full_name", "ann lee"},
      {"surrounding space", "h2", "first_name", " Bo"},
      {"common code flipped", "goal", "is_common_code", false},
      {"new shortcode", "h2", "shortcode", "H2"},
      {"length-like text", "h2", "first_name", "Bo2:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto roster = create_roster(c.label);
    auto first = replace(roster, base_rows());
    Json changed = base_rows();
    for (auto& r : changed) {
      // The shortcode is compared before the key is set, so the case that renames h2 to H2 still
      // finds its row and changes no other.
      if (r["shortcode"] == c.shortcode) r[c.key] = c.value;
    }
    auto second = replace(roster, changed, {{"origin", "edit"}});
    EXPECT_EQ(second["changed"], true);
    EXPECT_NE(second["version_id"], first["version_id"]);
    EXPECT_EQ(second["row_count"], 3);
    // The origin is stored with the version it created. The first replace was sent without one, so
    // reading "edit" here shows that the second call's value was used.
    EXPECT_EQ(scalar("SELECT origin FROM roster_versions WHERE id = ?1", {second["version_id"].get<std::int64_t>()}),
              db::Value("edit"));
  }
}

TEST_F(RosterRows, ValuesSplitDifferentlyAcrossFieldsAreDifferentContent) {
  auto roster = create_roster("split");
  // A hex escape takes in every hex digit that follows it. Q is not one, so the byte ends there; a
  // letter from A to F in its place would become part of the escape.
  replace(roster, Json::array({row("a", "X", {{"first_name", "P\x1fQ"}})}));
  // Joined with U+001F between values, both rows read "a P Q  X".
  auto second = replace(roster, Json::array({row("a", "X", {{"first_name", "P"}, {"last_name", "Q\x1f"}})}));
  EXPECT_EQ(second["changed"], true);
}

TEST_F(RosterRows, SupersededVersionsKeepTheirRowsInTheArchive) {
  auto roster = create_roster("History");
  auto v1 = replace(roster, base_rows(), {{"origin", "feed"}})["version_id"].get<std::int64_t>();
  // Gives the live rows a baseline and held fields before they are superseded. Without this, the
  // nulls expected from the archive below would also appear if those columns were copied.
  exec("UPDATE roster_rows SET feed_json = '{}', locked_fields = '[]'");
  Json second_rows = Json::array({row("h9", "Cy Moe", {{"team", "Owls"}})});
  // This replace supersedes v1, and that is the moment its three rows enter the archive.
  auto v2 = replace(roster, second_rows)["version_id"].get<std::int64_t>();

  auto archived = ok("roster_version_rows_list", {{"versionId", v1}});
  ASSERT_EQ(archived.size(), 3u);
  EXPECT_EQ(archived[0]["shortcode"], "h1");
  EXPECT_EQ(archived[0]["roster_id"], roster);
  // The archive keeps NULL as null instead of turning it into an empty text, so an old version
  // reads as its rows were stored.
  EXPECT_EQ(archived[0]["first_name"], nullptr);
  EXPECT_EQ(archived[0]["feed_json"], nullptr);
  EXPECT_EQ(archived[0]["locked_fields"], nullptr);
  EXPECT_EQ(archived[2]["is_common_code"], true);
  EXPECT_EQ(ok("roster_version_rows_list", {{"versionId", v2}}), Json::array());  // current: rows are live

  // An empty list is a content change too: v2's single row goes to the archive, v3 becomes current
  // with no rows, and v1's archived rows are not touched.
  auto v3 = replace(roster, Json::array())["version_id"].get<std::int64_t>();
  EXPECT_EQ(ok("roster_version_rows_list", {{"versionId", v1}}).size(), 3u);
  auto v2_rows = ok("roster_version_rows_list", {{"versionId", v2}});
  ASSERT_EQ(v2_rows.size(), 1u);
  EXPECT_EQ(v2_rows[0]["full_name"], "Cy Moe");
  EXPECT_EQ(rows_of(roster), Json::array());

  auto list = ok("roster_versions_list", {{"rosterId", roster}});
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::int64_t> ids;
  for (const auto& v : list) ids.push_back(v["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{v3, v2, v1}));  // same second: higher id first
  // Position 0 is v3, the current version, and position 2 is v1 with its three rows. The origin
  // "refresh" belongs to a replace sent without one. Each entry also carries the roster's name and
  // coach setting.
  EXPECT_EQ(list[0]["is_current"], true);
  EXPECT_EQ(list[1]["is_current"], false);
  EXPECT_EQ(list[2]["row_count"], 3);
  EXPECT_EQ(list[2]["origin"], "feed");
  EXPECT_EQ(list[0]["origin"], "refresh");
  EXPECT_EQ(list[0]["roster_name"], "History");
  EXPECT_EQ(list[0]["mlb_coach_position_based"], true);
  // An unknown version is no error: the single reader answers null and the row reader an empty
  // list, the same list that a current version gives.
  EXPECT_EQ(ok("roster_version_get", {{"versionId", 999}}), nullptr);
  EXPECT_EQ(ok("roster_version_rows_list", {{"versionId", 999}}), Json::array());
}

TEST_F(RosterRows, EmptyRowSetsHashToTheDigestOfNothing) {
  auto roster = create_roster("Empty");
  auto first = replace(roster, Json::array());
  // The roster starts with no rows and is sent none, yet the first replace must still make a
  // version. The second empty replace at the end finds that version and changes nothing.
  EXPECT_EQ(first["changed"], true);  // no current version yet
  EXPECT_EQ(first["row_count"], 0);
  auto fp = scalar("SELECT fingerprint FROM roster_versions WHERE id = ?1", {first["version_id"].get<std::int64_t>()});
  EXPECT_EQ(fp, db::Value(kEmptySha256));
  EXPECT_EQ(replace(roster, Json::array())["changed"], false);
}

TEST_F(RosterRows, ABackfilledVersionGetsItsFingerprintFromAnUnchangedReplace) {
  auto roster = create_roster("Old");
  auto v = replace(roster, base_rows())["version_id"].get<std::int64_t>();
  // Imitates a version that was stored without a fingerprint. The next replace must still
  // recognise equal content, so it cannot depend on the stored fingerprint alone, and it fills the
  // gap in that same version.
  exec("UPDATE roster_versions SET fingerprint = NULL, origin = 'backfill'");
  EXPECT_EQ(replace(roster, base_rows())["changed"], false);
  auto fp = scalar("SELECT fingerprint FROM roster_versions WHERE id = ?1", {v});
  // Stops the test when the column is still NULL, because the next line dereferences the pointer.
  // A SHA-256 digest has 32 bytes, hence 64 hex digits.
  ASSERT_NE(fp.as_text(), nullptr);
  EXPECT_EQ(fp.as_text()->size(), 64u);
}

TEST_F(RosterRows, FailedReplacesLeaveRowsAndVersionsAsTheyWere) {
  auto roster = create_roster("Kept");
  auto v1 = replace(roster, base_rows())["version_id"];
  auto rows_before = rows_of(roster);
  auto versions_before = versions();

  EXPECT_EQ(fails("roster_rows_replace", {{"rosterId", 999}, {"rows", base_rows()}}), "Query returned no rows");
  // Both rows are new to the roster and clash with each other. The database reports it while rows
  // are being written, so the replace must undo what it had already done; the comparison with
  // rows_before below checks that.
  Json duplicate = Json::array({row("x1", "One"), row("x1", "Two")});
  EXPECT_EQ(fails("roster_rows_replace", {{"rosterId", roster}, {"rows", duplicate}}),
            "UNIQUE constraint failed: roster_rows.roster_id, roster_rows.shortcode");
  EXPECT_EQ(fails("roster_rows_replace", {{"rosterId", roster}, {"rows", Json::array({{{"shortcode", "a"}}})}}),
            "invalid args `rows` for command `roster_rows_replace`: missing field `full_name`");
  // An explicit null is refused for the flag, although leaving the key out is accepted, as the
  // person rows of base_rows do.
  Json null_flag = Json::array({row("a", "A", {{"is_common_code", nullptr}})});
  EXPECT_EQ(fails("roster_rows_replace", {{"rosterId", roster}, {"rows", null_flag}}),
            "invalid args `rows` for command `roster_rows_replace`: invalid type: null, expected a boolean");
  // A row's feed baseline is stored as text, but must hold the tracked fields only, as texts.
  const std::pair<const char*, const char*> baselines[] = {
      {R"({"first_name":"Ann","jerssey":"7"})",
       "unknown field `jerssey`, expected one of `first_name`, `last_name`, `jersey`, `position`, `team`"},
      {R"({"jersey":7})", "invalid type: integer `7`, expected a string"},
      {"7", "invalid type: integer `7`, expected struct RosterFeedBaseline"},
      {"Ann", ""},
  };
  for (const auto& [baseline, error] : baselines) {
    Json rows = base_rows();
    // Just Bo's row is spoiled, so one bad row among good ones has to stop the whole list.
    rows[1]["feed_json"] = baseline;
    EXPECT_THAT(
        fails("roster_rows_replace", {{"rosterId", roster}, {"rows", rows}}),
        ::testing::StartsWith(std::string("invalid args `rows` for command `roster_rows_replace`: invalid value: "
                                          "the JSON text of `feed_json`: ") +
                              error))
        << baseline;
  }

  EXPECT_EQ(rows_of(roster), rows_before);
  EXPECT_EQ(versions(), versions_before);
  // The archive fills when a version is superseded. Here v1 is still current after all refusals,
  // so the table must be empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_version_rows"), 0);
  EXPECT_EQ(ok("rosters_get", {{"id", roster}})["current_version_id"], v1);
}

// A row's own cells are stored and answered as text, but a replace or an edit
// must send the cells document: its columns as texts and a team row's mark.
TEST_F(RosterRows, OwnCellsAreCheckedAtEveryDepthAndStoredAsSent) {
  auto roster = create_roster("Cells");
  const std::string team_row =
      R"({"cols":["Hawks","Players of the Hawks","","",""],"team_row":{"col_c":{"kind":"players_of","text":""}}})";
  const std::string cols = R"({"cols":["Ann Lee","#7","","",""]})";
  Json rows = base_rows();
  // Ann gets plain cells and the common code a team row, while Bo has none and must list as null.
  // The live values are compared as whole texts, so storing them re-formatted would fail.
  rows[0]["custom_json"] = cols;
  rows[2]["custom_json"] = team_row;
  replace(roster, rows);
  auto live = rows_of(roster);
  EXPECT_EQ(live[0]["custom_json"], cols);
  EXPECT_EQ(live[1]["custom_json"], nullptr);
  EXPECT_EQ(live[2]["custom_json"], team_row);
  const auto versions_before = versions();

  // The bad spots lie at different depths, from an unknown top-level key down to a missing text
  // inside col_c. The last entry is no JSON and leaves the reason open.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"cols":["a"],"colour":"red"})", "unknown field `colour`, expected one of `cols`, `team_row`"},
      {R"({"cols":["a",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"cols":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"team_row":{"col_c":{"kind":"everyone","text":""}}})",
       "unknown variant `everyone`, expected one of `blank`, `players_of`, `team_players`, `custom`"},
      {R"({"team_row":{"col_c":{"kind":"blank","text":""},"col_d":{}}})",
       "unknown field `col_d`, expected one of `col_c`"},
      {R"({"team_row":{"col_c":{"kind":"blank"}}})", "missing field `text`"},
      {R"({"team_row":{}})", "missing field `col_c`"},
      {"cols", ""},
  };
  const auto id = live[0]["id"].get<std::int64_t>();
  // Every refused text goes through both writing commands, which must give the same reason. Just
  // the named argument differs: `rows` for the replace and `input` for the edit.
  for (const auto& [cells, error] : refused) {
    SCOPED_TRACE(cells);
    Json replaced = base_rows();
    replaced[1]["custom_json"] = cells;
    EXPECT_THAT(fails("roster_rows_replace", {{"rosterId", roster}, {"rows", replaced}}),
                ::testing::StartsWith(std::string("invalid args `rows` for command `roster_rows_replace`: invalid "
                                                  "value: the JSON text of `custom_json`: ") +
                                      error));
    // The other values are ones the edit accepts for Ann's row, so the cells are the sole reason
    // for a refusal.
    Json edit = {{"id", id},     {"shortcode", "h1"}, {"full_name", "Ann Lee"}, {"prefix", ""},
                 {"suffix", ""}, {"sort_index", 0},   {"custom_json", cells}};
    EXPECT_THAT(fails("roster_rows_update", {{"input", edit}}),
                ::testing::StartsWith(std::string("invalid args `input` for command `roster_rows_update`: invalid "
                                                  "value: the JSON text of `custom_json`: ") +
                                      error));
  }
  EXPECT_EQ(rows_of(roster), live);
  EXPECT_EQ(versions(), versions_before);
}

TEST_F(RosterRows, RowEditsChangeOneLiveRowWithoutAVersion) {
  auto roster = create_roster("Edits");
  Json rows = base_rows();
  // Conf and league are set so that the edit below can show it leaves them alone. The baseline on
  // the goal row is there to be cleared later.
  rows[0]["conf"] = "East";
  rows[0]["league"] = "NHL";
  rows[2]["feed_json"] = "{}";
  replace(roster, rows);
  auto live = rows_of(roster);
  auto ann = live[0]["id"].get<std::int64_t>();
  auto goal = live[2]["id"].get<std::int64_t>();
  auto versions_before = versions();

  // Another row's shortcode collides; another letter case does not.
  Json clash = {{"id", ann},    {"shortcode", "h2"}, {"full_name", "Ann Lee"},
                {"prefix", ""}, {"suffix", ""},      {"sort_index", 0}};
  EXPECT_EQ(fails("roster_rows_update", {{"input", clash}}),
            "UNIQUE constraint failed: roster_rows.roster_id, roster_rows.shortcode");
  // Shortcodes are unique by exact letters, so H2 may stand beside h2. The edit also sends conf
  // and roster_id, which are accepted but not applied: conf stays "East" and the row stays in its
  // roster.
  clash["shortcode"] = "H2";
  clash["conf"] = "West";
  clash["roster_id"] = 42;
  EXPECT_EQ(ok("roster_rows_update", {{"input", clash}}), nullptr);
  auto edited = rows_of(roster)[0];
  EXPECT_EQ(edited["shortcode"], "H2");
  EXPECT_EQ(edited["conf"], "East");
  EXPECT_EQ(edited["league"], "NHL");
  EXPECT_EQ(edited["roster_id"], roster);
  EXPECT_EQ(edited["last_name"], nullptr);  // left out: cleared
  // A listed row answers its id and roster before its values.
  std::vector<std::string> keys;
  for (const auto& [k, v] : edited.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "roster_id", "shortcode", "first_name", "last_name", "full_name", "jersey",
                                      "position", "team", "conf", "league", "prefix", "suffix", "custom_json",
                                      "sort_index", "is_common_code", "feed_json", "locked_fields"}));

  // Leaving out the flag and the feed fields clears them.
  Json plain = {{"id", goal},   {"shortcode", "goal"}, {"full_name", "Goal"},
                {"prefix", ""}, {"suffix", ""},        {"sort_index", 2}};
  // The goal row had its flag set and a baseline of "{}". An edit writes the whole set of editable
  // values, so what it omits falls back to false or null.
  ok("roster_rows_update", {{"input", plain}});
  EXPECT_EQ(rows_of(roster)[2]["is_common_code"], false);
  EXPECT_EQ(rows_of(roster)[2]["feed_json"], nullptr);
  plain["is_common_code"] = nullptr;
  EXPECT_EQ(fails("roster_rows_update", {{"input", plain}}),
            "invalid args `input` for command `roster_rows_update`: invalid type: null, expected a boolean");
  // A misspelt row key is refused, not read as an absent one that clears its column.
  Json misspelt = plain;
  // The null flag would be refused by itself, so it is removed first; then the misspelt key is the
  // sole cause of the error.
  misspelt.erase("is_common_code");
  misspelt["feedJson"] = "{}";
  EXPECT_THAT(fails("roster_rows_update", {{"input", misspelt}}), ::testing::HasSubstr("unknown field `feedJson`"));

  // Unknown ids change nothing.
  plain["is_common_code"] = true;
  plain["id"] = 999;
  EXPECT_EQ(ok("roster_rows_update", {{"input", plain}}), nullptr);
  EXPECT_EQ(ok("roster_rows_delete", {{"id", 999}}), nullptr);

  // A delete removes the live row only; the version's row count stays.
  auto bo = rows_of(roster)[1]["id"].get<std::int64_t>();
  EXPECT_EQ(ok("roster_rows_delete", {{"id", bo}}), nullptr);
  EXPECT_EQ(rows_of(roster).size(), 2u);
  EXPECT_EQ(versions(), versions_before);
  // The list has two live rows now, but the version still says 3, because the count was stored
  // when the version was made.
  EXPECT_EQ(ok("roster_versions_list", {{"rosterId", roster}})[0]["row_count"], 3);

  // A replace with the rows as edited compares against the edited rows.
  Json as_edited = Json::array();
  for (auto r : rows_of(roster)) {
    // Ids and roster ids are dropped because a sent row carries its values only, as in base_rows.
    // The loop variable is a copy, so erasing keys is local to it.
    r.erase("id");
    r.erase("roster_id");
    as_edited.push_back(r);
  }
  // The live rows now differ from the stored version by a renamed code, a cleared flag and a
  // deleted row. Sending them back still counts as unchanged, so the comparison must use the live
  // rows, not the version's fingerprint.
  EXPECT_EQ(replace(roster, as_edited)["changed"], false);
  EXPECT_EQ(versions(), versions_before);
}

}  // namespace
}  // namespace tvl::commands::test
