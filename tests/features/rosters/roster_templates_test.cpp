// Roster templates, folder template defaults and scope code sets, through
// the real dispatcher on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/rosters/roster_fixture.h"

namespace tvl::commands::test {
namespace {

using ::testing::HasSubstr;

// Checks the stored presets for rosters, the default preset of a folder, and the ordered code sets
// bound to a category or subcategory. Templates are made through the create command from one valid
// input, which a test varies by the keys it cares about. Folder defaults and code set bindings
// refer to rows in other tables, so the tests also look at what a delete or an unknown id does to
// them. Refused writes are followed by a read that must show the old state. The constant is the
// team row setting a template gets when none is sent.
constexpr const char* kDefaultTeamRows = R"({"enabled":true,"col_c":{"kind":"blank","text":""}})";

class RosterTemplates : public RosterFixture {
 protected:
  // Returns an input the create command accepts. Keys in extra replace those of the same name and
  // others are added, so {"team_count", 0} overrides the 2 while "description" is appended. An
  // update needs an "id" as well, which callers add.
  static Json input(const std::string& name, Json extra = Json::object()) {
    Json j = {{"name", name},
              {"team_count", 2},
              {"column_count", 3},
              {"columns_config_json", "{}"},
              {"shortcode_structure", "prefix"},
              {"shortcode_codes_json", R"(["h","a","",""])"},
              {"coach_code", "hc"},
              {"staff_code", "ac"},
              {"mlb_coach_position_based", true},
              {"mlb_coach_number_based", false},
              {"default_teams_json", "[]"}};
    j.update(extra);
    return j;
  }
  // Expects success and returns the new template's id; cases that may be refused use call or fails
  // directly.
  std::int64_t create(const std::string& name, Json extra = Json::object()) {
    return ok("roster_templates_create", {{"input", input(name, std::move(extra))}}).get<std::int64_t>();
  }
  Json get(std::int64_t id) { return ok("roster_templates_get", {{"id", id}}); }
  std::int64_t templates() { return count("SELECT COUNT(*) FROM roster_templates"); }
};

TEST_F(RosterTemplates, CreateTrimsTheNameAndFillsTheTeamRowDefault) {
  // The name is wrapped in a tab, an ideographic space (U+3000) and a no-break space (U+00A0),
  // written as UTF-8 bytes. Trimming must therefore know Unicode spaces, and must leave the space
  // inside "Game day".
  auto id = create(" \t\xE3\x80\x80Game day\xC2\xA0 ", {{"description", ""}});
  auto t = get(id);
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "description", "league", "team_count", "column_count",
                                      "columns_config_json", "shortcode_structure", "shortcode_codes_json",
                                      "coach_code", "staff_code", "mlb_coach_position_based", "mlb_coach_number_based",
                                      "default_teams_json", "team_rows_json", "created_at", "updated_at"}));
  EXPECT_EQ(t["name"], "Game day");
  // A description that was sent empty stays empty, while the league that was not sent reads as
  // null.
  EXPECT_EQ(t["description"], "");
  EXPECT_EQ(t["league"], nullptr);
  EXPECT_EQ(t["team_rows_json"], kDefaultTeamRows);
  // A name of spaces alone is accepted and stored empty. An explicit null for the team rows gets
  // the same default as leaving the key out.
  EXPECT_EQ(get(create("   "))["name"], "");
  EXPECT_EQ(get(create("x", {{"team_rows_json", nullptr}}))["team_rows_json"], kDefaultTeamRows);
  EXPECT_EQ(get(999), nullptr);

  // An update without the team-row setting keeps it; with one replaces it.
  Json update = input("Renamed", {{"id", id}, {"team_rows_json", R"({"enabled":false})"}});
  ok("roster_templates_update", {{"input", update}});
  update.erase("team_rows_json");
  // The changed code proves that this second update was written, so the kept team row setting is
  // not merely the result of an update that did nothing.
  update["coach_code"] = "c";
  ok("roster_templates_update", {{"input", update}});
  EXPECT_EQ(get(id)["team_rows_json"], R"({"enabled":false})");
  EXPECT_EQ(get(id)["coach_code"], "c");
  update["id"] = 999;
  // Updating or deleting an unknown id answers null like a successful call, so a caller cannot
  // tell the two apart by the answer.
  EXPECT_EQ(ok("roster_templates_update", {{"input", update}}), nullptr);
  EXPECT_EQ(ok("roster_templates_delete", {{"id", 999}}), nullptr);
}

TEST_F(RosterTemplates, TheTableChecksRefuseOutOfRangePresets) {
  struct Case {
    const char* label;
    Json extra;
    bool accepted;
  };
  // The cases stand on both sides of each limit: 1 to 4 teams and 2 to 6 columns are accepted. The
  // structure must match exactly, so "Prefix" is refused although the default input's "prefix"
  // passes.
  const Case cases[] = {
      {"one team", {{"team_count", 1}}, true},
      {"four teams", {{"team_count", 4}}, true},
      {"no team", {{"team_count", 0}}, false},
      {"five teams", {{"team_count", 5}}, false},
      {"two columns", {{"column_count", 2}}, true},
      {"six columns", {{"column_count", 6}}, true},
      {"one column", {{"column_count", 1}}, false},
      {"seven columns", {{"column_count", 7}}, false},
      {"structure none", {{"shortcode_structure", "none"}}, true},
      {"structure suffix", {{"shortcode_structure", "suffix"}}, true},
      {"structure other", {{"shortcode_structure", "Prefix"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto before = templates();
    // Uses call, because the outcome differs by case and both the success flag and the error text
    // are needed.
    auto a = call("roster_templates_create", {{"input", input(c.label, c.extra)}});
    EXPECT_EQ(a.ok, c.accepted) << a.value.dump();
    if (!c.accepted) {
      EXPECT_THAT(a.error(), HasSubstr("CHECK constraint failed"));
    }
    EXPECT_EQ(templates(), before + (c.accepted ? 1 : 0));
  }
  auto id = create("kept");
  // The limits hold for updates too, and the refused 9 leaves the stored 2 in place.
  EXPECT_THAT(fails("roster_templates_update", {{"input", input("kept", {{"id", id}, {"team_count", 9}})}}),
              HasSubstr("CHECK constraint failed"));
  EXPECT_EQ(get(id)["team_count"], 2);
  // A number does not pass for a boolean. The argument check refuses it, so this error names the
  // command and not a table constraint.
  EXPECT_EQ(fails("roster_templates_create", {{"input", input("x", {{"mlb_coach_position_based", 1}})}}),
            "invalid args `input` for command `roster_templates_create`: invalid type: integer `1`, expected a "
            "boolean");
  // The default teams are stored as text, but must be a list of names; a
  // refused update leaves the stored list as it was.
  const auto teams = get(id)["default_teams_json"];
  EXPECT_EQ(fails("roster_templates_update", {{"input", input("kept", {{"id", id}, {"default_teams_json", "[1]"}})}}),
            "invalid args `input` for command `roster_templates_update`: invalid value: the JSON text of "
            "`default_teams_json`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(get(id)["default_teams_json"], teams);
  // So are the slot codes, the columns and the team rows setting, at every depth of their documents.
  const auto rows = get(id)["team_rows_json"];
  // Each pair is one bad setting and the end of its error, beginning with the field's name. For
  // the unfinished "{" just the field is pinned, not the parser's wording.
  const std::pair<Json, std::string> refused[] = {
      {{{"shortcode_codes_json", "{}"}}, "`shortcode_codes_json`: invalid type: map, expected a sequence"},
      {{{"team_rows_json", R"({"enabled":true,"col_c":{"kind":"custom","txt":"x"}})"}},
       "`team_rows_json`: unknown field `txt`, expected one of `kind`, `text`"},
      {{{"team_rows_json", R"({"enabled":true,"col_c":{"kind":"everyone","text":""}})"}},
       "`team_rows_json`: unknown variant `everyone`, expected one of `blank`, `players_of`, `team_players`, "
       "`custom`"},
      {{{"team_rows_json", R"({"enabled":"yes","col_c":{"kind":"blank","text":""}})"}},
       "`team_rows_json`: invalid type: string \"yes\", expected a boolean"},
      {{{"team_rows_json", "{"}}, "`team_rows_json`: "},
      {{{"columns_config_json", R"({"col2":{"type":"preset","vaule":"name"}})"}},
       "`columns_config_json`: unknown field `vaule`, expected one of `type`, `value`, `coach`"},
      {{{"columns_config_json", R"({"style":{"long":"long0"}})"}},
       "`columns_config_json`: unknown variant `long0`, expected one of `long1`, `long2`, `long3`, `long4`"},
  };
  for (const auto& [extra, error] : refused) {
    // Starts from valid input each time, so the one setting from the pair is the sole reason for
    // the refusal.
    Json in = input("kept", extra);
    in["id"] = id;
    EXPECT_THAT(fails("roster_templates_update", {{"input", in}}),
                HasSubstr("for command `roster_templates_update`: invalid value: the JSON text of " + error))
        << extra.dump();
  }
  EXPECT_EQ(get(id)["team_rows_json"], rows);
  // A well-formed custom text is accepted and stored as sent; the {team} mark is kept literally
  // and not filled in here.
  Json custom =
      input("kept", {{"team_rows_json", R"({"enabled":false,"col_c":{"kind":"custom","text":"All of {team}"}})"}});
  custom["id"] = id;
  ok("roster_templates_update", {{"input", custom}});
  EXPECT_EQ(get(id)["team_rows_json"], R"({"enabled":false,"col_c":{"kind":"custom","text":"All of {team}"}})");
}

TEST_F(RosterTemplates, ListIgnoresAsciiCaseAndDeleteClearsReferences) {
  EXPECT_EQ(ok("roster_templates_list"), Json::array());
  // The first "beta" is the one deleted later. Another template with the same name is created
  // below, which shows that names need not be unique and that references go by id.
  auto beta = create("beta");
  create("alpha 2");
  create("Alpha");
  create("beta");
  std::vector<std::string> names;
  for (const auto& t : ok("roster_templates_list")) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha 2", "beta", "beta"}));

  // Ties the template to a roster, a folder binding, a folder default and a code set, so that one
  // delete can be checked against all four.
  auto roster = create_roster("Built", {{"template_id", beta}});
  ok("roster_binding_upsert",
     {{"input", {{"folder_path", "/s"}, {"roster_id", roster}, {"cascade", true}, {"template_id", beta}}}});
  ok("folder_template_default_upsert", {{"folderPath", "/s"}, {"templateId", beta}});
  exec("INSERT INTO roster_code_sets (name) VALUES ('Actions')");
  // The set id 1 relies on the insert above being the first row of its table.
  exec("INSERT INTO template_code_set_assignments (template_id, set_id) VALUES (" + std::to_string(beta) + ", 1)");

  ok("roster_templates_delete", {{"id", beta}});
  // The four references end differently: the roster stays and loses its template id, the folder
  // default and the code set assignment are removed, and the folder binding keeps the old id.
  EXPECT_EQ(ok("rosters_get", {{"id", roster}})["template_id"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_template_defaults"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM template_code_set_assignments"), 0);
  EXPECT_EQ(ok("roster_binding_get", {{"folderPath", "/s"}})["template_id"], beta);
}

TEST_F(RosterTemplates, FolderDefaultsAreInheritedFromTheNearestFolder) {
  auto three = create("three");
  auto five = create("five");
  ok("folder_template_default_upsert", {{"folderPath", "/shoots"}, {"templateId", three}});
  ok("folder_template_default_upsert", {{"folderPath", "/shoots/2024"}, {"templateId", five}});
  struct Case {
    const char* folder;
    Json expected;
  };
  // The nearest folder wins: "/shoots/2024/game 1" takes five from "/shoots/2024", and
  // "/shoots/2023" falls back to three from "/shoots". Paths are compared as written, so another
  // letter case or no leading slash finds nothing, and a trailing slash misses the "/shoots/2024"
  // entry and ends at "/shoots".
  const Case cases[] = {
      {"/shoots/2024/game 1", five}, {"/shoots/2023", three},  {"/shoots", three},       {"/other", nullptr},
      {"/Shoots/2024", nullptr},     {"/shoots/2024/", three}, {"shoots/2024", nullptr}, {"/", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", c.folder}}), c.expected) << c.folder;
  }
  // The plain reader looks at the folder itself and does not inherit, unlike the effective one.
  EXPECT_EQ(ok("folder_template_default_get", {{"folderPath", "/shoots/2023"}}), nullptr);

  // Sets both times far back. The stamps have whole seconds, so without this an update within the
  // same second would look unchanged. Afterwards the upsert must keep created_at and renew
  // updated_at.
  exec("UPDATE folder_template_defaults SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  ok("folder_template_default_upsert", {{"folderPath", "/shoots"}, {"templateId", five}});
  auto d = ok("folder_template_default_get", {{"folderPath", "/shoots"}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder_path", "template_id", "created_at", "updated_at"}));
  EXPECT_EQ(d["template_id"], five);
  EXPECT_EQ(d["created_at"], "2000-01-01 00:00:00");
  EXPECT_NE(d["updated_at"], "2000-01-01 00:00:00");

  auto before = ok("folder_template_default_list");
  // An unknown template is refused by the foreign key. Comparing the whole list also covers the
  // times, so the failed upsert may not even touch updated_at.
  EXPECT_EQ(fails("folder_template_default_upsert", {{"folderPath", "/shoots"}, {"templateId", 999}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(ok("folder_template_default_list"), before);

  // By now both "/shoots" and "/shoots/2024" point to five. Deleting it removes both defaults, so
  // the folder below has nothing left to inherit and gets null, not three.
  ok("roster_templates_delete", {{"id", five}});
  EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", "/shoots/2024/game 1"}}), nullptr);
  ok("folder_template_default_upsert", {{"folderPath", "/b"}, {"templateId", three}});
  ok("folder_template_default_upsert", {{"folderPath", "/a"}, {"templateId", three}});
  ok("folder_template_default_upsert", {{"folderPath", "/B"}, {"templateId", three}});
  std::vector<std::string> paths;
  for (const auto& row : ok("folder_template_default_list")) paths.push_back(row["folder_path"]);
  // Paths sort by their bytes, so the capital B comes before both small letters, whatever the
  // order in which they were added.
  EXPECT_EQ(paths, (std::vector<std::string>{"/B", "/a", "/b"}));
  ok("folder_template_default_delete", {{"folderPath", "/a"}});
  // The second delete finds no row and still answers null.
  EXPECT_EQ(ok("folder_template_default_delete", {{"folderPath", "/a"}}), nullptr);
  EXPECT_EQ(ok("folder_template_default_list").size(), 2u);
}

TEST_F(RosterTemplates, ScopeCodeSetsKeepTheirOrderAndFallBackToTheCategory) {
  // The ids are given explicitly and with gaps, so a set id cannot be mistaken for its position in
  // a list.
  exec("INSERT INTO roster_code_sets (id, name) VALUES (2, 'two'), (3, 'three'), (5, 'five'), (7, 'seven')");
  // Hands back the raw result so that a test can check success or the error. A braced list with
  // one number, such as {7}, becomes a one-element array here, not the number itself.
  auto set = [&](const char* kind, std::int64_t id, Json ids) {
    return call("vorlink_code_sets_replace_for_scope", {{"scopeKind", kind}, {"scopeId", id}, {"setIds", ids}});
  };
  auto read = [&](Json args) { return ok("vorlink_code_sets_for_scope", std::move(args)); };

  ASSERT_TRUE(set("subcategory", 12, {5, 3}).ok);
  // The sets come back in the order they were sent, 5 before 3, not sorted by id.
  EXPECT_EQ(read({{"subcategoryId", 12}}), Json({5, 3}));
  EXPECT_EQ(set("subcategory", 12, {5, 5}).error(),
            "UNIQUE constraint failed: vorlink_code_set_bindings.scope_kind, vorlink_code_set_bindings.scope_id, "
            "vorlink_code_set_bindings.set_id");
  EXPECT_EQ(set("subcategory", 12, {5, 99}).error(), "FOREIGN KEY constraint failed");
  // Both refused lists began with a valid 5, yet the old list is still complete. A replace must
  // therefore remove and insert as one unit.
  EXPECT_EQ(read({{"subcategoryId", 12}}), Json({5, 3}));
  EXPECT_THAT(set("subcategory", 12, {5.5}).error(), HasSubstr("invalid args `setIds`"));

  // Deleting a set leaves the others at their positions.
  exec("DELETE FROM roster_code_sets WHERE id = 5");
  EXPECT_EQ(read({{"subcategoryId", 12}}), Json({3}));
  // Set 5 was at position 0 and set 3 at position 1. Set 3 keeps its 1 after the delete, so
  // positions may have gaps and give an order, not an index.
  EXPECT_EQ(count("SELECT sort_index FROM vorlink_code_set_bindings WHERE set_id = 3"), 1);

  ASSERT_TRUE(set("subcategory", 12, {7}).ok);
  ASSERT_TRUE(set("category", 4, {2}).ok);
  struct Case {
    const char* label;
    Json args;
    Json expected;
  };
  // Subcategory 12 has its own list, so category 4 is not consulted. Subcategory 13 has none and
  // takes the category's set 2, or nothing when no category is given. The kind is part of the key,
  // so subcategory 4 does not find the list of category 4. Null ids behave like absent ones.
  const Case cases[] = {
      {"own list", {{"subcategoryId", 12}, {"categoryId", 4}}, {7}},
      {"category fallback", {{"subcategoryId", 13}, {"categoryId", 4}}, {2}},
      {"team without category", {{"subcategoryId", 13}}, Json::array()},
      {"category alone", {{"categoryId", 4}}, {2}},
      {"subcategory 4 is not category 4", {{"subcategoryId", 4}}, Json::array()},
      {"nothing", Json::object(), Json::array()},
      {"nulls", {{"subcategoryId", nullptr}, {"categoryId", nullptr}}, Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.args), c.expected) << c.label;

  // An empty list is a valid replacement and clears the scope; read without a category, it then
  // has no sets.
  ASSERT_TRUE(set("subcategory", 12, Json::array()).ok);
  EXPECT_EQ(read({{"subcategoryId", 12}}), Json::array());
}

}  // namespace
}  // namespace tvl::commands::test
