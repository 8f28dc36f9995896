// Folder roster bindings and the effective binding walk (POSIX paths),
// through the real dispatcher on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/rosters/roster_fixture.h"

namespace tvl::commands::test {
namespace {

using ::testing::HasSubstr;

// Starts with two rosters, of which only seven_ gets a version here. That makes pin_ a valid pin
// for seven_ and a foreign one for nine_, which the refusal cases depend on.
class RosterBindings : public RosterFixture {
 protected:
  void SetUp() override {
    RosterFixture::SetUp();
    seven_ = create_roster("Seven");
    nine_ = create_roster("Nine");
    // Replacing the rows yields a version, and its id is what a binding can be pinned to.
    pin_ = replace(seven_, Json::array({row("h1", "Ann")}))["version_id"].get<std::int64_t>();
  }
  Json upsert(Json input) { return ok("roster_binding_upsert", {{"input", std::move(input)}}); }
  Json effective(const std::string& path) { return ok("roster_effective_for_folder", {{"folderPath", path}}); }
  Json ensure(const std::string& path, std::int64_t roster, bool cascade) {
    return ok("roster_binding_ensure", {{"folderPath", path}, {"rosterId", roster}, {"cascade", cascade}});
  }
  // Builds the expected answer of the effective lookup. The tests compare dumped text, so the
  // order of the keys here has to match the command's answer, and a value left out is expected as
  // null, not as absent.
  static Json answer(Json roster, Json version, Json from, Json league = nullptr, Json home = nullptr,
                     Json templ = nullptr) {
    return {{"roster_id", roster}, {"version_id", version}, {"inherited_from", from},
            {"league", league},    {"home_team", home},     {"template_id", templ}};
  }

  std::int64_t seven_ = 0;
  std::int64_t nine_ = 0;
  std::int64_t pin_ = 0;
};

TEST_F(RosterBindings, TheNearestBindingDecidesForEveryFolderBelow) {
  // Every optional value is set on the upper folder, so the cases can tell which of them are
  // passed down and which are not.
  upsert({{"folder_path", "/shoots"},
          {"roster_id", seven_},
          {"cascade", true},
          {"version_id", pin_},
          {"league", "NHL"},
          {"home_team", "Hawks"},
          {"template_id", 3}});
  // The lower folder binds another roster without cascade, so it holds for itself but must also
  // stop the walk for the folders under it.
  upsert({{"folder_path", "/shoots/2024"}, {"roster_id", nine_}, {"cascade", false}});

  struct Case {
    const char* folder;
    Json expected;
  };
  const Json nothing = answer(nullptr, nullptr, nullptr);
  // A folder's own binding answers with its pin and a null inherited_from. An inherited one names
  // the folder it came from and drops the pin. If the nearest binding above does not cascade, the
  // walk ends there: "/shoots/2024/game 1" gets no roster, only the name of the folder that
  // stopped it, and "/shoots" is not consulted. Spelling counts: "/shoots/2024/" does not match
  // the row for "/shoots/2024" and is answered from "/shoots".
  const Case cases[] = {
      {"/shoots/2024", answer(nine_, nullptr, nullptr)},
      {"/shoots/2024/game 1", answer(nullptr, nullptr, "/shoots/2024")},               // inheritance stopped
      {"/shoots/2023/game 2", answer(seven_, nullptr, "/shoots", "NHL", "Hawks", 3)},  // no pin inherited
      {"/shoots", answer(seven_, pin_, nullptr, "NHL", "Hawks", 3)},
      {"/other", nothing},
      {"/Shoots/2023", nothing},                                                 // letter case counts
      {"/shoots/2024/", answer(seven_, nullptr, "/shoots", "NHL", "Hawks", 3)},  // trailing separator
      {"/shoots/./2023", answer(seven_, nullptr, "/shoots", "NHL", "Hawks", 3)},
      {"shoots/2024", nothing},  // relative: never the absolute rows
      {"/", nothing},
      {"", nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective(c.folder).dump(), c.expected.dump()) << c.folder;
  }

  // The folder's own binding only; an inheriting folder has none.
  EXPECT_EQ(ok("roster_binding_get", {{"folderPath", "/shoots/2023"}}), nullptr);
  auto own = ok("roster_binding_get", {{"folderPath", "/shoots"}});
  EXPECT_EQ(own["version_id"], pin_);
  EXPECT_EQ(own["cascade"], true);

  // Deleting a roster removes its bindings: the folders below fall through.
  ok("rosters_delete", {{"id", nine_}});
  EXPECT_EQ(effective("/shoots/2024/game 1").dump(), answer(seven_, nullptr, "/shoots", "NHL", "Hawks", 3).dump());
  ok("roster_binding_delete", {{"folderPath", "/shoots"}});
  // Deleting a binding that is already gone is not an error; the answer is null.
  EXPECT_EQ(ok("roster_binding_delete", {{"folderPath", "/shoots"}}), nullptr);
  EXPECT_EQ(effective("/shoots/2024/game 1").dump(), nothing.dump());
}

TEST_F(RosterBindings, UpsertReplacesEveryValueAndRefusesForeignPins) {
  upsert({{"folder_path", "/a"}, {"roster_id", seven_}, {"cascade", true}, {"version_id", pin_}, {"league", "L"}});
  // Backdates both times. Without this, the two upserts could fall within the same second and a
  // refreshed updated_at would look unchanged.
  exec("UPDATE folder_roster_bindings SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  // The same folder is written again with fewer values. The upsert replaces the whole binding, so
  // the pin and the league from the first call must not linger.
  upsert({{"folder_path", "/a"}, {"roster_id", seven_}, {"cascade", false}});
  auto b = ok("roster_binding_get", {{"folderPath", "/a"}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder_path", "roster_id", "cascade", "version_id", "league", "home_team",
                                            "template_id", "created_at", "updated_at"}));
  EXPECT_EQ(b["version_id"], nullptr);  // left out: the pin is cleared
  EXPECT_EQ(b["league"], nullptr);
  EXPECT_EQ(b["cascade"], false);
  // The row is updated rather than deleted and inserted anew: the creation time stays and only
  // updated_at moves.
  EXPECT_EQ(b["created_at"], "2000-01-01 00:00:00");
  EXPECT_NE(b["updated_at"], "2000-01-01 00:00:00");

  // Taken before the refusals and compared in full afterwards, times included, so even a write
  // that stored the same values would show.
  auto before = ok("roster_binding_list");
  struct Case {
    const char* label;
    Json input;
    const char* error;
  };
  // All but the last case aim at the existing "/a", where a half-applied change would be visible.
  // The unknown version fails on the foreign key, but pin_ does exist, so pairing it with nine_
  // takes a separate ownership check with its own text.
  const Case cases[] = {
      {"roster that does not exist",
       {{"folder_path", "/a"}, {"roster_id", 999}, {"cascade", true}},
       "FOREIGN KEY constraint failed"},
      {"version that does not exist",
       {{"folder_path", "/a"}, {"roster_id", seven_}, {"cascade", true}, {"version_id", 999}},
       "FOREIGN KEY constraint failed"},
      {"version of another roster",
       {{"folder_path", "/a"}, {"roster_id", nine_}, {"cascade", true}, {"version_id", pin_}},
       "does not belong to roster"},
      {"cascade as a number",
       {{"folder_path", "/a"}, {"roster_id", seven_}, {"cascade", 1}},
       "invalid args `input` for command `roster_binding_upsert`: invalid type: integer `1`, expected a boolean"},
      {"no folder", {{"roster_id", seven_}, {"cascade", true}}, "missing field `folder_path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A substring match, because some of the expected texts are only the telling part of a longer
    // message.
    EXPECT_THAT(fails("roster_binding_upsert", {{"input", c.input}}), HasSubstr(c.error));
  }
  EXPECT_EQ(ok("roster_binding_list"), before);
}

TEST_F(RosterBindings, EnsureCreatesKeepsOrReplacesTheFoldersOwnBinding) {
  EXPECT_EQ(ensure("/card", seven_, true), "created");
  // The same roster with a different cascade flag still counts as unchanged, and the flag stored
  // first stays true. Ensure compares the roster alone.
  EXPECT_EQ(ensure("/card", seven_, false), "unchanged");
  EXPECT_EQ(ok("roster_binding_get", {{"folderPath", "/card"}})["cascade"], true);

  upsert({{"folder_path", "/card"},
          {"roster_id", seven_},
          {"cascade", true},
          {"version_id", pin_},
          {"league", "NHL"},
          {"home_team", "Hawks"},
          {"template_id", 4}});
  // An unchanged answer also leaves the optional values alone; the pin stands for them here.
  EXPECT_EQ(ensure("/card", seven_, true), "unchanged");
  EXPECT_EQ(ok("roster_binding_get", {{"folderPath", "/card"}})["version_id"], pin_);
  // A different roster replaces the binding as a whole. The pin belonged to the old roster, and
  // the league, home team and template are cleared with it.
  EXPECT_EQ(ensure("/card", nine_, false), "replaced");
  auto b = ok("roster_binding_get", {{"folderPath", "/card"}});
  EXPECT_EQ(b["roster_id"], nine_);
  EXPECT_EQ(b["cascade"], false);
  for (const char* key : {"version_id", "league", "home_team", "template_id"}) EXPECT_EQ(b[key], nullptr) << key;

  // Inheriting the same roster is not a binding of its own.
  upsert({{"folder_path", "/up"}, {"roster_id", seven_}, {"cascade", true}});
  // "/up/day 1" would already get this roster from "/up", yet it receives a row of its own, so the
  // answer is "created" and not "unchanged".
  EXPECT_EQ(ensure("/up/day 1", seven_, true), "created");
  EXPECT_EQ(fails("roster_binding_ensure", {{"folderPath", "/new"}, {"rosterId", 999}, {"cascade", true}}),
            "FOREIGN KEY constraint failed");
  // The failed ensure leaves no binding behind.
  EXPECT_EQ(ok("roster_binding_get", {{"folderPath", "/new"}}), nullptr);
}

TEST_F(RosterBindings, TheListComesInByteOrderOfThePaths) {
  // Inserted out of order and with both letter cases. "/A" and "/a" are separate folders and both
  // must be kept.
  for (const char* path : {"/a", "/B", "/A", "/b/c"}) {
    upsert({{"folder_path", path}, {"roster_id", seven_}, {"cascade", true}});
  }
  std::vector<std::string> paths;
  for (const auto& b : ok("roster_binding_list")) paths.push_back(b["folder_path"]);
  // Capitals come first because A and B are bytes 65 and 66, a and b 97 and 98. An order that
  // ignores case would put "/a" next to "/A".
  EXPECT_EQ(paths, (std::vector<std::string>{"/A", "/B", "/a", "/b/c"}));
}

}  // namespace
}  // namespace tvl::commands::test
