// The roster record commands, team settings and the shared readers' order,
// through the real dispatcher on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "features/rosters/roster_fixture.h"
#include "features/rosters/roster_store.h"
#include "support/small_disk.h"

namespace tvl::commands::test {
namespace {

using ::testing::HasSubstr;

class Rosters : public RosterFixture {
 protected:
  Json get(std::int64_t id) { return ok("rosters_get", {{"id", id}}); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : ok("rosters_list")) out.push_back(r["name"]);
    return out;
  }
  // The values differ from the defaults a new roster gets, such as 4 columns against 2, "suffix"
  // against "prefix" and both coach flags swapped, so a column the update leaves out shows up.
  // There is no template_id, as an update does not take one.
  static Json full_update(std::int64_t id) {
    return {{"id", id},
            {"name", "Renamed"},
            {"league", "NHL"},
            {"teams_json", R"(["Hawks"])"},
            {"source_kind", "xlsx"},
            {"source_file", "/shoots/hawks.xlsx"},
            {"auto_update", true},
            {"column_count", 4},
            {"columns_config_json", "{\"col2\":{}}"},
            {"shortcode_structure", "suffix"},
            {"shortcode_codes_json", R"(["x","y","",""])"},
            {"coach_code", "c"},
            {"staff_code", "s"},
            {"mlb_coach_position_based", false},
            {"mlb_coach_number_based", true}};
  }
};

TEST_F(Rosters, CreateStoresDefaultsAndGetAnswersEveryKeyInOrder) {
  auto id = create_roster("Hawks");
  // Names need not be unique; the second roster of the same name gets its own id.
  auto other = create_roster("Hawks");
  EXPECT_NE(id, other);
  auto r = get(id);
  std::vector<std::string> keys;
  // The keys are collected in the order of the answer and compared as a vector, so a moved key
  // fails as well as a missing or an added one.
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "name",
                                            "template_id",
                                            "league",
                                            "teams_json",
                                            "source_kind",
                                            "source_file",
                                            "auto_update",
                                            "last_fetched_at",
                                            "column_count",
                                            "columns_config_json",
                                            "shortcode_structure",
                                            "shortcode_codes_json",
                                            "coach_code",
                                            "staff_code",
                                            "mlb_coach_position_based",
                                            "mlb_coach_number_based",
                                            "created_at",
                                            "updated_at",
                                            "row_count",
                                            "current_version_id",
                                            "archived_at"}));
  EXPECT_EQ(r["column_count"], 2);
  EXPECT_EQ(r["columns_config_json"], "{}");
  EXPECT_EQ(r["shortcode_structure"], "prefix");
  EXPECT_EQ(r["shortcode_codes_json"], R"(["h","a","",""])");
  EXPECT_EQ(r["coach_code"], "hc");
  EXPECT_EQ(r["staff_code"], "ac");
  EXPECT_EQ(r["mlb_coach_position_based"], true);
  EXPECT_EQ(r["mlb_coach_number_based"], false);
  EXPECT_EQ(r["row_count"], 0);
  // A roster has no version until its rows are first replaced.
  EXPECT_EQ(r["current_version_id"], nullptr);
  EXPECT_EQ(r["last_fetched_at"], nullptr);
  EXPECT_EQ(r["template_id"], nullptr);
  // A time is text of the form 2000-01-01 00:00:00, which is 19 characters.
  EXPECT_EQ(r["created_at"].get<std::string>().size(), 19u);
  // An unknown id is answered with null, not with an error.
  EXPECT_EQ(get(999), nullptr);
}

TEST_F(Rosters, BadInputsFailWithTheReaderOrDatabaseMessage) {
  struct Case {
    const char* label;
    Json input;
    const char* error;
  };
  // The smallest input that is accepted. The cases start from it and change one key, so the error
  // can come from that key alone.
  Json base = {{"name", "X"}, {"teams_json", "[]"}, {"source_kind", "snap"}, {"auto_update", false}};
  auto with = [&](const char* key, Json value) {
    Json j = base;
    j[key] = std::move(value);
    return j;
  };
  Json no_teams = base;
  no_teams.erase("teams_json");
  // The first two cases pass the argument reader and are refused by the database's own
  // constraints; the others fail while the arguments are read. A whole number written as 2.0 is
  // still refused as an integer.
  const Case cases[] = {
      {"source kind outside the check", with("source_kind", "csv"), "CHECK constraint failed"},
      {"template that does not exist", with("template_id", 77), "FOREIGN KEY constraint failed"},
      {"missing teams", no_teams, "invalid args `input` for command `rosters_create`: missing field `teams_json`"},
      {"number as boolean", with("auto_update", 1), "invalid type: integer `1`, expected a boolean"},
      {"fraction as integer", with("column_count", 2.0), "expected i64"},
      {"null for a defaulted text", with("coach_code", nullptr), "invalid type: null, expected a string"},
      // The team list is stored as text, but must be a list of names.
      {"teams that are no JSON", with("teams_json", "Hawks"),
       "invalid args `input` for command `rosters_create`: invalid value: the JSON text of `teams_json`: "},
      {"teams that are no list", with("teams_json", R"({"home":"Hawks"})"),
       "invalid args `input` for command `rosters_create`: invalid value: the JSON text of `teams_json`: invalid "
       "type: map, expected a sequence"},
      {"a team that is no name", with("teams_json", R"(["Hawks",7])"),
       "invalid args `input` for command `rosters_create`: invalid value: the JSON text of `teams_json`: invalid "
       "type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(fails("rosters_create", {{"input", c.input}}), HasSubstr(c.error));
  }
  // None of the refused inputs may leave a roster behind, including those the database itself
  // turned down.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters"), 0);
}

// The columns configuration is stored and answered as text, but the page must
// send a configuration: every key known, at every depth, of its type.
TEST_F(Rosters, ColumnsConfigurationsAreCheckedAtEveryDepthAndStoredAsSent) {
  const char* const accepted[] = {
      "{}",
      R"({"col2":{"type":"preset","value":"name"},"col3":{"type":"custom","value":"{first} #{jersey}",)"
      R"("coach":{"type":"preset","value":"posNameTitle"}},"style":{"long":"long4","coach":{"type":"custom",)"
      R"("value":"{name}"}}})",
      R"({"col2":{}})",  // a type and value left out read as a preset with none
      R"({"style":{"long":"long1"}})",
  };
  auto id = create_roster("Hawks");
  for (const char* config : accepted) {
    SCOPED_TRACE(config);
    // Both commands that take a configuration are tried with the same text, since create and
    // update read their inputs separately.
    Json update = full_update(id);
    update["columns_config_json"] = config;
    ok("rosters_update", {{"input", update}});
    // The text comes back character for character: {"col2":{}} is not filled up with the type and
    // value it is read as having.
    EXPECT_EQ(get(id)["columns_config_json"], config);
    const auto created = create_roster("Copy", {{"columns_config_json", config}});
    EXPECT_EQ(get(created)["columns_config_json"], config);
  }
  // The second text is the end of the expected message. It is empty for {col2}, which is no JSON,
  // so there just the part naming the command and the field is compared.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"col7":{"type":"preset","value":"name"}})",
       "unknown field `col7`, expected one of `col2`, `col3`, `col4`, `col5`, `col6`, `style`"},
      {R"({"col2":{"type":"preset","valeu":"name"}})",
       "unknown field `valeu`, expected one of `type`, `value`, `coach`"},
      {R"({"col3":{"type":"pattern","value":"{name}"}})",
       "unknown variant `pattern`, expected one of `preset`, `custom`"},
      {R"({"col2":{"value":12}})", "invalid type: integer `12`, expected a string"},
      {R"({"col2":{"coach":{"type":"custom","value":"x","when":"always"}}})",
       "unknown field `when`, expected one of `type`, `value`"},
      {R"({"style":{"long":"long5"}})", "unknown variant `long5`, expected one of `long1`, `long2`, `long3`, `long4`"},
      {R"({"style":{"lng":"long2"}})", "unknown field `lng`, expected one of `long`, `coach`"},
      {R"({"col2":"name"})", "invalid type: string \"name\", expected struct RosterColumn"},
      {"[1]", "invalid type: integer `1`, expected struct RosterColumn"},
      {"{col2}", ""},
  };
  // Holds the last accepted configuration, {"style":{"long":"long1"}}, which has to outlive all
  // the refused updates below.
  Json before = get(id);
  for (const auto& [config, error] : refused) {
    SCOPED_TRACE(config);
    Json update = full_update(id);
    update["columns_config_json"] = config;
    EXPECT_THAT(fails("rosters_update", {{"input", update}}),
                HasSubstr(std::string("invalid args `input` for command `rosters_update`: invalid value: the JSON "
                                      "text of `columns_config_json`: ") +
                          error));
    EXPECT_THAT(fails("rosters_create", {{"input",
                                          {{"name", "X"},
                                           {"teams_json", "[]"},
                                           {"source_kind", "snap"},
                                           {"auto_update", false},
                                           {"columns_config_json", config}}}}),
                HasSubstr(std::string("for command `rosters_create`: invalid value: the JSON text of "
                                      "`columns_config_json`: ") +
                          error));
  }
  EXPECT_EQ(get(id), before);
  // A text stored before the check (or by another party) is still answered as it is.
  exec("UPDATE rosters SET columns_config_json = '{\"col9\":1}' WHERE id = " + std::to_string(id));
  // Checking belongs to the writing commands. If the read checked too, a roster with an unknown
  // key such as col9 could no longer be opened.
  EXPECT_EQ(get(id)["columns_config_json"], "{\"col9\":1}");
}

TEST_F(Rosters, ListIsByNameIgnoringAsciiCaseWithArchivedRosters) {
  // The second name starts with a capital E with an acute accent, two UTF-8 bytes above the ASCII
  // range. Case folding leaves it alone and it sorts after the ASCII names.
  for (const char* name : {"beta", "\xC3\x89quipe", "Alpha", "alpha"}) create_roster(name);
  // Index 2 is beta, as the two spellings of alpha take the first two places.
  auto beta = ok("rosters_list")[2]["id"].get<std::int64_t>();
  ok("rosters_set_archived", {{"id", beta}, {"archived", true}});
  auto listed = names();
  ASSERT_EQ(listed.size(), 4u);
  // Alpha and alpha are equal when case is ignored, so their order is not fixed and the first two
  // names are compared as a set.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 2), (std::set<std::string>{"Alpha", "alpha"}));
  EXPECT_EQ(listed[2], "beta");
  EXPECT_EQ(listed[3], "\xC3\x89quipe");
  // Archiving neither removes a roster from this list nor moves it; the caller tells it apart by
  // archived_at.
  EXPECT_NE(ok("rosters_list")[2]["archived_at"], nullptr);
}

TEST_F(Rosters, UpdateArchiveAndMarksChangeOnlyTheirColumns) {
  auto id = create_roster("Hawks", {{"league", "AHL"}});
  // Times have whole seconds, so an update in the second of the creation could leave the same
  // text. An old date makes a change visible.
  exec("UPDATE rosters SET updated_at = '2000-01-01 00:00:00'");

  // Taking a roster that is not archived out of the archive is allowed and leaves it as it was.
  ok("rosters_set_archived", {{"id", id}, {"archived", false}});
  EXPECT_EQ(get(id)["archived_at"], nullptr);
  ok("rosters_set_archived", {{"id", id}, {"archived", true}});
  EXPECT_NE(get(id)["archived_at"], nullptr);
  // Archiving is not an edit: the old date must still stand after both calls.
  EXPECT_EQ(get(id)["updated_at"], "2000-01-01 00:00:00");

  Json update = full_update(id);
  update["template_id"] = 5;  // not part of an update: ignored
  ok("rosters_update", {{"input", update}});
  auto r = get(id);
  EXPECT_EQ(r["name"], "Renamed");
  EXPECT_EQ(r["source_kind"], "xlsx");
  EXPECT_EQ(r["column_count"], 4);
  EXPECT_EQ(r["mlb_coach_number_based"], true);
  EXPECT_EQ(r["template_id"], nullptr);
  EXPECT_NE(r["updated_at"], "2000-01-01 00:00:00");
  // The update leaves the archive mark set above in place; editing an archived roster does not
  // bring it back.
  EXPECT_NE(r["archived_at"], nullptr);

  // An update writes the whole record, so a left-out optional field is stored as null instead of
  // keeping its old value. A required one such as teams_json is an error instead.
  update.erase("league");
  ok("rosters_update", {{"input", update}});
  EXPECT_EQ(get(id)["league"], nullptr);
  update.erase("teams_json");
  EXPECT_EQ(fails("rosters_update", {{"input", update}}),
            "invalid args `input` for command `rosters_update`: missing field `teams_json`");

  // Both marks set the fetch time, but marking as fetched also turns the source kind into "snap",
  // while marking as imported keeps "xlsx".
  ok("rosters_mark_imported", {{"id", id}});
  EXPECT_EQ(get(id)["source_kind"], "xlsx");
  EXPECT_NE(get(id)["last_fetched_at"], nullptr);
  ok("rosters_mark_fetched", {{"id", id}});
  EXPECT_EQ(get(id)["source_kind"], "snap");

  // Changing or deleting an unknown id succeeds with null and does nothing, so a caller cannot
  // tell from the answer whether the roster existed.
  EXPECT_EQ(ok("rosters_set_archived", {{"id", 999}, {"archived", true}}), nullptr);
  for (const char* cmd : {"rosters_mark_imported", "rosters_mark_fetched", "rosters_delete"}) {
    EXPECT_EQ(ok(cmd, {{"id", 999}}), nullptr) << cmd;
  }
  EXPECT_EQ(ok("rosters_update", {{"input", full_update(999)}}), nullptr);
  EXPECT_THAT(fails("rosters_get", Json::object()), HasSubstr("command rosters_get missing required key id"));
}

TEST_F(Rosters, RowsComeBySortIndexThenTeamThenNameIgnoringCase) {
  auto id = create_roster("Order");
  // The rows are sent out of order. Ann leads by her index of -1 and Goal ends by 9; the four
  // between share an index. Cal has no team and comes first of these, then hawks, then the two
  // spellings of owls, where the name decides. Compared byte by byte, "Owls" would come before
  // "hawks".
  replace(id, Json::array({row("5", "zed", {{"team", "owls"}}), row("4", "Amy", {{"team", "Owls"}}),
                           row("3", "Bea", {{"team", "hawks"}}), row("2", "Cal"), row("1", "Ann", {{"sort_index", -1}}),
                           row("g", "Goal", {{"is_common_code", true}, {"sort_index", 9}})}));
  // A number other than 0 or 1 in the flag column must still be answered as a boolean, here as
  // true.
  exec("UPDATE roster_rows SET is_common_code = 2 WHERE shortcode = 'g'");
  std::vector<std::string> order;
  for (const auto& r : ok("roster_rows_list", {{"rosterId", id}})) order.push_back(r["full_name"]);
  EXPECT_EQ(order, (std::vector<std::string>{"Ann", "Cal", "Bea", "Amy", "zed", "Goal"}));
  EXPECT_EQ(ok("roster_rows_list", {{"rosterId", id}})[5]["is_common_code"], true);
  // Rows for common codes count too: six rows were sent, and Goal is one of them.
  EXPECT_EQ(get(id)["row_count"], 6);
  EXPECT_EQ(ok("roster_rows_list", {{"rosterId", 999}}), Json::array());

  // A value of the wrong kind fails the read as a whole.
  exec("UPDATE roster_rows SET full_name = x'00' WHERE shortcode = '2'");
  // One unreadable row makes the command fail instead of being left out, so a caller never takes a
  // partial list for the whole roster. The index in the message is that of the column, not of the
  // row.
  EXPECT_THAT(fails("roster_rows_list", {{"rosterId", id}}), HasSubstr("Invalid column type Blob at index: 5"));
}

TEST_F(Rosters, DeletePinsTagsArchivesTheCurrentVersionAndCascades) {
  auto id = create_roster("Hawks", {{"league", "NHL"}});
  auto keep = create_roster("Other");
  // Two replacements with different rows give two versions: v1 is history by the time of the
  // delete and v2 is the current one.
  auto v1 = replace(id, Json::array({row("h1", "Ann"), row("h2", "Bo")}))["version_id"].get<std::int64_t>();
  auto v2 = replace(id, Json::array({row("h1", "Ann"), row("h3", "Cy")}))["version_id"].get<std::int64_t>();
  ok("roster_team_settings_replace",
     {{"rosterId", id},
      {"settings", Json::array({{{"team_name", "Hawks"}, {"prefix", "h"}, {"suffix", ""}, {"sort_index", 0}}})}});
  ok("roster_binding_upsert", {{"input", {{"folder_path", "/shoots"}, {"roster_id", id}, {"cascade", true}}}});
  exec("INSERT INTO roster_code_sets (name) VALUES ('Actions')");
  exec("INSERT INTO roster_code_set_assignments (roster_id, set_id) VALUES (" + std::to_string(id) + ", 1)");
  // Three tags, one for each rule: a roster tag without a version, which the delete has to pin;
  // one already pinned to v1, which must stay there; and one of another kind, which must not be
  // pinned although it names the same roster.
  exec(
      "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, roster_version_id) VALUES "
      "('/a.jpg', 'csv_roster', " +
      std::to_string(id) +
      ", 'h1', NULL), "
      "('/b.jpg', 'csv_roster', " +
      std::to_string(id) + ", 'h2', " + std::to_string(v1) +
      "), "
      "('/c.jpg', 'code', " +
      std::to_string(id) + ", 'h3', NULL)");
  // Renamed after v2 was made, so the checks below can tell whether the version carries the
  // roster's state at the delete or at the time its rows were replaced.
  Json renamed = full_update(id);
  renamed["name"] = "Hawks 2024";
  ok("rosters_update", {{"input", renamed}});

  EXPECT_EQ(ok("rosters_delete", {{"id", id}}), nullptr);

  // The pin keeps the tag's code h1 tied to the rows it was chosen from once the roster itself is
  // gone.
  EXPECT_EQ(count("SELECT roster_version_id FROM photo_iptc_tags WHERE file_path = '/a.jpg'"), v2);
  EXPECT_EQ(count("SELECT roster_version_id FROM photo_iptc_tags WHERE file_path = '/b.jpg'"), v1);
  EXPECT_TRUE(scalar("SELECT roster_version_id FROM photo_iptc_tags WHERE file_path = '/c.jpg'").is_null());
  // The link to the roster is cleared on all three tags, including the one that got no version.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_tags WHERE roster_id IS NOT NULL"), 0);

  auto version = ok("roster_version_get", {{"versionId", v2}});
  // The version outlives its roster without an owner, and it is no longer current, as there is no
  // roster left for it to be current for.
  EXPECT_EQ(version["roster_id"], nullptr);
  EXPECT_EQ(version["is_current"], false);
  // The name, the code structure and the coach flag are those of the update made after v2, so the
  // delete brings the version up to date before the roster goes.
  EXPECT_EQ(version["roster_name"], "Hawks 2024");
  EXPECT_EQ(version["shortcode_structure"], "suffix");
  EXPECT_EQ(version["mlb_coach_position_based"], false);
  auto archived = ok("roster_version_rows_list", {{"versionId", v2}});
  // The rows of the current version, h1 and h3, are copied to the archive by the delete. An
  // archived row has no roster to name and answers 0.
  ASSERT_EQ(archived.size(), 2u);
  EXPECT_EQ(archived[0]["roster_id"], 0);
  EXPECT_EQ(ok("roster_versions_list", {{"rosterId", id}}), Json::array());

  // The other roster has nothing in these tables, so each must be empty as a whole.
  for (const char* table :
       {"roster_rows", "roster_team_settings", "folder_roster_bindings", "roster_code_set_assignments"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(get(id), nullptr);
  EXPECT_NE(get(keep), nullptr);
}

TEST_F(Rosters, AFailedDeleteLeavesRosterTagsAndVersionsExactlyAsBefore) {
  struct Case {
    const char* label;
    const char* trigger;
  };
  // The first trigger stops the delete while it archives the rows, the second when the roster
  // itself is to go. Whatever was written up to either point has to be rolled back.
  const Case cases[] = {
      {"archive copy fails", "BEFORE INSERT ON roster_version_rows"},
      {"roster delete fails", "BEFORE DELETE ON rosters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto id = create_roster(c.label);
    auto v = replace(id, Json::array({row("h1", "Ann")}))["version_id"].get<std::int64_t>();
    // A name unlike the roster's own, so that a version refreshed by the failed delete and not
    // rolled back would be noticed.
    exec("UPDATE roster_versions SET roster_name = 'as made' WHERE id = " + std::to_string(v));
    exec(
        "INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code) VALUES ('/x.jpg', "
        "'csv_roster', " +
        std::to_string(id) + ", 'h1')");
    exec(std::string("CREATE TRIGGER injected ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

    EXPECT_EQ(fails("rosters_delete", {{"id", id}}), "injected failure");

    // Dropped inside the loop, since the next case creates a trigger of the same name.
    exec("DROP TRIGGER injected");
    EXPECT_NE(get(id), nullptr);
    EXPECT_TRUE(scalar("SELECT roster_version_id FROM photo_iptc_tags").is_null());
    // The current version has no archived rows before a delete, so a single row here would be left
    // over from the failed one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM roster_version_rows"), 0);
    EXPECT_EQ(scalar("SELECT roster_name FROM roster_versions WHERE id = ?1", {v}), db::Value("as made"));
    EXPECT_EQ(ok("roster_rows_list", {{"rosterId", id}}).size(), 1u);
    // The next case inserts the same photo path and reads the tag's version without a filter, so
    // the table has to be empty again.
    exec("DELETE FROM photo_iptc_tags");
  }
}

// Without a current version there is nothing to pin a tag to, and the delete must not make one up
// just for the tags.
TEST_F(Rosters, DeletingARosterWithoutVersionsTouchesNoTags) {
  auto id = create_roster("Fresh");
  exec("INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code) VALUES ('/x.jpg', 'csv_roster', " +
       std::to_string(id) + ", 'h1')");
  ok("rosters_delete", {{"id", id}});
  EXPECT_EQ(get(id), nullptr);
  EXPECT_TRUE(scalar("SELECT roster_version_id FROM photo_iptc_tags").is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_versions"), 0);
}

TEST_F(Rosters, TeamSettingsAreReplacedWholeOrNotAtAll) {
  auto id = create_roster("Teams");
  auto setting = [](const char* name, std::int64_t sort, const char* prefix = "") {
    return Json{{"team_name", name}, {"prefix", prefix}, {"suffix", ""}, {"sort_index", sort}};
  };
  auto listed = [&] {
    std::vector<std::string> out;
    for (const auto& s : ok("roster_team_settings_list", {{"rosterId", id}})) out.push_back(s["team_name"]);
    return out;
  };
  ok("roster_team_settings_replace",
     {{"rosterId", id}, {"settings", Json::array({setting("Home", 0, "h"), setting("Away", 1, "a")})}});
  // Holds the full settings, not just the ids; the ids are compared after the next replacement.
  auto first_ids = ok("roster_team_settings_list", {{"rosterId", id}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"Home", "Away"}));
  EXPECT_EQ(first_ids[0]["prefix"], "h");

  // The same two names with their order swapped. This works without a clash of names because the
  // old rows are removed before the new ones go in.
  ok("roster_team_settings_replace",
     {{"rosterId", id}, {"settings", Json::array({setting("Away", 0), setting("Home", 1)})}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"Away", "Home"}));
  // The settings are new rows with new ids after each replacement, so an id must not be kept
  // across one.
  EXPECT_GT(ok("roster_team_settings_list", {{"rosterId", id}})[0]["id"], first_ids[1]["id"]);

  // The sort index decides first and the name, ignoring case, second: alpha and Beta share 0,
  // while ALPHA has 1 and comes last. For uniqueness case does count, so alpha and ALPHA may stand
  // side by side.
  ok("roster_team_settings_replace",
     {{"rosterId", id}, {"settings", Json::array({setting("Beta", 0), setting("alpha", 0), setting("ALPHA", 1)})}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "Beta", "ALPHA"}));

  // The clash comes with the third setting, after the old list was removed and two new ones were
  // written. The old list must be back in full afterwards.
  EXPECT_EQ(fails("roster_team_settings_replace",
                  {{"rosterId", id}, {"settings", Json::array({setting("A", 0), setting("B", 1), setting("A", 2)})}}),
            "UNIQUE constraint failed: roster_team_settings.roster_id, roster_team_settings.team_name");
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha", "Beta", "ALPHA"}));
  // An empty suffix is fine, a missing one is not.
  Json no_suffix = setting("C", 0);
  no_suffix.erase("suffix");
  EXPECT_EQ(fails("roster_team_settings_replace", {{"rosterId", id}, {"settings", Json::array({no_suffix})}}),
            "invalid args `settings` for command `roster_team_settings_replace`: missing field `suffix`");
  EXPECT_EQ(fails("roster_team_settings_replace", {{"rosterId", 999}, {"settings", Json::array({setting("A", 0)})}}),
            "FOREIGN KEY constraint failed");
  // An empty list inserts nothing, so no foreign key is checked and the unknown roster goes
  // unnoticed, unlike in the call above.
  EXPECT_EQ(ok("roster_team_settings_replace", {{"rosterId", 999}, {"settings", Json::array()}}), nullptr);

  ok("roster_team_settings_replace", {{"rosterId", id}, {"settings", Json::array()}});
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(ok("roster_team_settings_list", {{"rosterId", 999}}), Json::array());
}

}  // namespace
}  // namespace tvl::commands::test

namespace tvl::commands::test {
namespace {

// An import writes its roster in steps; until it is marked imported the
// roster is a draft that lists and bindings leave out, and the start
// removes drafts an earlier process left.
TEST_F(Rosters, ADraftImportIsHiddenUntilMarkedAndRemovedAtStart) {
  struct Case {
    const char* kind;
    bool marked;
    bool shown;
  };
  // A roster from a file, xlsx or tsv, is a draft until it is marked. The snap and blank kinds are
  // shown at once, without a mark.
  const std::vector<Case> cases = {
      {"xlsx", false, false}, {"tsv", false, false}, {"xlsx", true, true},
      {"tsv", true, true},    {"snap", false, true}, {"blank", false, true},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    const auto id = create_roster(std::string(c.kind) + (c.marked ? " marked" : ""),
                                  {{"source_kind", c.kind}, {"source_file", "/shoots/r.xlsx"}});
    replace(id, Json::array({row("h1", "Ann Lee")}));
    // Each roster gets a folder of its own, so the lookup for a folder can find no roster but the
    // one under test.
    ok("roster_binding_upsert",
       {{"input", {{"folder_path", "/shoots/" + std::to_string(id)}, {"roster_id", id}, {"cascade", true}}}});
    // The mark comes last, after the rows and the binding, as it is what makes the roster visible.
    if (c.marked) ok("rosters_mark_imported", {{"id", id}});
    ids.push_back(id);
  }
  std::set<std::int64_t> listed, bound;
  for (const auto& r : ok("rosters_list")) listed.insert(r["id"].get<std::int64_t>());
  for (const auto& b : ok("roster_binding_list")) bound.insert(b["roster_id"].get<std::int64_t>());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].kind) + (cases[i].marked ? " marked" : ""));
    EXPECT_EQ(listed.contains(ids[i]), cases[i].shown);
    EXPECT_EQ(bound.contains(ids[i]), cases[i].shown);
    const auto effective = ok("roster_effective_for_folder", {{"folderPath", "/shoots/" + std::to_string(ids[i])}});
    // The whole answer is searched as text for the roster's id, so a draft must not appear in any
    // part of it.
    EXPECT_EQ(effective.dump().find("\"roster_id\":" + std::to_string(ids[i])) != std::string::npos, cases[i].shown)
        << effective.dump();
    EXPECT_FALSE(ok("rosters_get", {{"id", ids[i]}}).is_null()) << "the dialog that writes a draft still reads it";
  }

  // Must run after the checks above, as it deletes the two unmarked file rosters they look at.
  auto removed = db::roster::remove_stale_drafts(*pool_);
  ASSERT_TRUE(removed.ok()) << removed.error().full();
  EXPECT_EQ(*removed, 2u);
  // Six rosters less two drafts leave four. Each had one row and one binding, so equal counts show
  // that those of the drafts went too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_rows"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_roster_bindings"), 4);
}

}  // namespace
}  // namespace tvl::commands::test

namespace tvl::commands::test {
namespace {

// The data disk fills up in the middle of an import: the roster the wizard
// created is never shown, and the next start leaves no trace of it.
TEST(RosterImportOnAFullDisk, LeavesNoRoster) {
  tvl::test::SmallDisk disk(8 * 1024 * 1024);
  // Where the small disk cannot be mounted the test is skipped, not failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const auto db_path = disk.path() / "tarnsvale-local.db";
  {
    // The pool and the harness live in this block, so they are gone before the database is opened
    // again below, as after the end of a process.
    auto pool = db::open_pool(db_path);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    tvl::test::CommandHarness h;
    h.state().manage(*pool);
    // Filled after the pool is open, so that the database file could still be set up on the empty
    // disk.
    disk.fill();
    Json rows = Json::array();
    // Over 20000 rows the padding alone comes to 8,000,000 bytes, close to the whole 8 MiB disk,
    // which is already full when the import starts.
    const std::string padding(400, 'x');
    for (int i = 0; i < 20000; ++i) {
      rows.push_back({{"shortcode", "p" + std::to_string(i)},
                      {"full_name", "Player " + std::to_string(i) + padding},
                      {"prefix", ""},
                      {"suffix", ""},
                      {"sort_index", i}});
    }
    // The wizard's steps, up to the first that fails.
    auto created = h.invoke("rosters_create", {{"input",
                                                {{"name", "League"},
                                                 {"teams_json", "[]"},
                                                 {"source_kind", "xlsx"},
                                                 {"source_file", "/shoots/league.xlsx"},
                                                 {"auto_update", false}}}});
    bool failed = !created.ok;
    if (!failed) {
      const auto id = created.value.get<std::int64_t>();
      // The || stops at the first failure: when the rows cannot be written the roster is not
      // marked, and so it stays a draft.
      failed = !h.invoke("roster_rows_replace", {{"rosterId", id}, {"rows", rows}, {"origin", "import"}}).ok ||
               !h.invoke("rosters_mark_imported", {{"id", id}}).ok;
    }
    // Without a failed step the checks below would prove nothing about a full disk.
    ASSERT_TRUE(failed) << "the disk did not fill up";
    auto listed = h.invoke("rosters_list");
    // On a full disk the list itself may fail, which is accepted; if it does answer, the
    // unfinished roster must not be in it.
    if (listed.ok) {
      EXPECT_EQ(listed.value, Json::array());
    }
  }
  // Space comes back before the database is opened again, since removing the drafts has to write.
  disk.free_space();
  auto pool = db::open_pool(db_path);
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  ASSERT_TRUE(db::roster::remove_stale_drafts(**pool).ok());
  // Zero holds whichever step failed: a failed create left no roster, and a later failure left a
  // draft that was removed just above.
  EXPECT_EQ((*pool)->write([](db::Connection& c) { return db::test::int_of(c, "SELECT COUNT(*) FROM rosters"); }), 0);
}

}  // namespace
}  // namespace tvl::commands::test
