// The pure rules of a team check: character references, the cleaning of
// online people, the skip map's reading, the plan (duplicates, people
// without a picture, pictures already found faceless, local edits measured
// against what the last check wrote, and held leaves at 0 and 2000 people),
// and the item keys of the team library.
#include <gtest/gtest.h>

#include "features/cloud_teams/roster_clean.h"
#include "features/cloud_teams/roster_plan.h"
#include "features/cloud_teams/team_library.h"
#include "features/cloud_teams/team_links.h"

namespace tvl::features::cloud_teams {
namespace {

TEST(CloudTeamsRules, HtmlEntitiesDecodeOnceAndLeaveTheRest) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // The decoder does not look again at what it has written, so "&amp;lt;" ends as "&lt;" and not
  // as "<". References it cannot turn into a character stay as they were: D800 is a surrogate and
  // 110000 is one past the last code point, 10FFFF. The expected text for "Ren&#233;e" is split in
  // two literals because an "e" right after \xA9 would be taken as another digit of the escape.
  const std::vector<Case> cases = {
      {"no ampersand", "Plain", "Plain"},
      {"named", "A &amp; B &lt;C&gt; &quot;q&quot; &apos;s", "A & B <C> \"q\" 's"},
      {"nbsp is a plain space", "a&nbsp;b", "a b"},
      {"decimal", "Ren&#233;e",
       "Ren\xC3\xA9"
       "e"},
      {"decimal with plus", "&#+65;", "A"},
      {"hex either case", "&#x41;&#X+42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"single pass", "&amp;lt;", "&lt;"},
      {"unknown name", "&copy; x", "&copy; x"},
      {"semicolon too far", "&abcdefghij;", "&abcdefghij;"},
      {"surrogate stays", "&#xD800;", "&#xD800;"},
      {"beyond unicode", "&#x110000;", "&#x110000;"},
      {"no digits", "&#; &#x;", "&#; &#x;"},
      {"lone ampersand", "Smith & Sons", "Smith & Sons"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.label;
}

// A person as the roster reader reads the service's JSON.
std::optional<CleanPerson> cleaned(const Json& person) {
  auto read = from_json<features::cloud::Person>(person);
  // EXPECT is used because ASSERT cannot return from a function that has a result. The empty
  // optional below looks like a refused person, but by then the test has already failed here.
  EXPECT_TRUE(read.ok()) << person.dump();
  if (!read) return std::nullopt;
  return clean_cloud_person(*read);
}

TEST(CloudTeamsRules, OnlinePeopleAreCleanedOrLeftOut) {
  // References are decoded before the ends are trimmed: "&#32;" first becomes a space and is then
  // trimmed to nothing, which gives no position at all instead of an empty one.
  const Json good = {{"person_id", " p-1 "},
                     {"name", "  Ann &amp; Lee "},
                     {"jersey_number", " 7 "},
                     {"position", "&#32;"},
                     {"headshot_url", " https://h/x.jpg "}};
  const auto p = cleaned(good);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->person_id, "p-1");
  EXPECT_EQ(p->name, "Ann & Lee");
  EXPECT_EQ(p->jersey, "7");
  EXPECT_EQ(p->position, std::nullopt) << "a reference to a space leaves nothing";
  EXPECT_EQ(p->headshot_url, "https://h/x.jpg");
  // A picture address that is no web address costs the person only the picture; the person stays.
  EXPECT_EQ(cleaned({{"person_id", "p"}, {"name", "X"}, {"headshot_url", "pending"}})->headshot_url, std::nullopt);

  struct Refused {
    const char* label;
    Json person;
  };
  // Either an unusable id or an unusable name drops the whole person. The hyphen in "p-1" above is
  // allowed, while a dot, an underscore or an inner space is not.
  const std::vector<Refused> refused = {
      {"65 characters", {{"person_id", std::string(65, 'a')}, {"name", "X"}}},
      {"space", {{"person_id", "a b"}, {"name", "X"}}},
      {"dot", {{"person_id", "a.b"}, {"name", "X"}}},
      {"underscore", {{"person_id", "a_b"}, {"name", "X"}}},
      {"empty id", {{"person_id", "  "}, {"name", "X"}}},
      {"blank name", {{"person_id", "a"}, {"name", " \t "}}},
      {"no name", {{"person_id", "a"}, {"name", nullptr}}},
  };
  for (const auto& r : refused) EXPECT_FALSE(cleaned(r.person)) << r.label;
  // The longest id still accepted, one character below the 65 refused above.
  EXPECT_TRUE(cleaned({{"person_id", std::string(64, 'a')}, {"name", "X"}}));
}

TEST(CloudTeamsRules, SkipMapReadsOnlyAnObjectOfTexts) {
  EXPECT_EQ(parse_skip_map(R"({"a":"u1","b":"u2"})"), (SkipMap{{"a", "u1"}, {"b", "u2"}}));
  EXPECT_EQ(parse_skip_map("{\"a\":\"u\"}  \n"), (SkipMap{{"a", "u"}}));
  // Bad input gives an empty map and no error, and one value that is no text discards the whole
  // map. Blanks after the object are fine, as the check above shows, but other text there is not.
  for (const char* bad : {"[]", R"({"a":1})", R"({"a":"u"} x)", "", "nonsense"}) {
    EXPECT_TRUE(parse_skip_map(bad).empty()) << bad;
  }
  EXPECT_EQ(write_skip_map({{"a", "u\"1"}}), R"({"a":"u\"1"})");
  EXPECT_EQ(write_skip_map({}), "{}");
}

// The position is always left empty here, so plans built from these people never differ by it.
CleanPerson person(const std::string& id, const std::string& name, std::optional<std::string> url,
                   std::optional<std::string> jersey = std::nullopt) {
  return {id, name, std::move(jersey), std::nullopt, std::move(url)};
}

// A linked person without a team has no category either. No jersey or position is set, so any
// jersey found online counts as a change.
LinkedPerson linked(std::int64_t subject, const std::string& id, std::optional<std::int64_t> team,
                    const std::string& name, std::optional<std::string> url) {
  LinkedPerson p;
  p.subject_id = subject;
  p.cloud_person_id = id;
  p.subcategory_id = team;
  p.category_id = team ? std::optional<std::int64_t>(1) : std::nullopt;
  p.cloud_name = name;
  p.cloud_headshot_url = std::move(url);
  return p;
}

TEST(CloudTeamsRules, ThePlanComparesWithWhatTheLastCheckWrote) {
  TeamLinkState link;
  link.subcategory_id = 5;
  // An entry counts only for the exact address it holds. n3 is still online with that address and
  // is passed over as faceless; e2's entry holds the new online address, not the stored one.
  link.skip = {{"n3", "https://h/n3.jpg"}, {"e2", "https://h/e2-new.jpg"}};
  // The link above is for team 5, so e1 and gone belong to it, while e2 sits in team 7 and moved
  // in team 9.
  const std::map<std::string, LinkedPerson> stored = {
      {"e1", linked(11, "e1", 5, "Eve", "https://h/e1.jpg")},
      {"e2", linked(12, "e2", 7, "Old Name", "https://h/e2.jpg")},
      {"gone", linked(13, "gone", 5, "Gone", "https://h/g.jpg")},
      {"moved", linked(14, "moved", 9, "Moved", "https://h/m.jpg")},
  };
  const std::vector<CleanPerson> online = {
      person("n1", "New", "https://h/n1.jpg"),      person("n1", "New Twice", "https://h/n1b.jpg"),
      person("n2", "No Picture", std::nullopt),     person("n3", "Faceless", "https://h/n3.jpg"),
      person("e1", "Eve", "https://h/e1.jpg", "9"), person("e2", "New Name", "https://h/e2-new.jpg"),
  };
  const auto plan = plan_team(online, online.size(), stored, link);
  // Six people come in; the second n1, n2 without a picture and n3 without a face drop out, which
  // leaves three in the order they came.
  ASSERT_EQ(plan.people.size(), 3u) << "n1 once, e1, e2";
  EXPECT_EQ(plan.people[0].person.name, "New") << "the first of a repeated id";
  EXPECT_EQ(plan.people[0].action, PlanAction::New);
  EXPECT_EQ(plan.no_picture, 1u);
  EXPECT_EQ(plan.no_face, 1u);
  // Name, picture and team match the stored person, so the jersey is the only difference: none
  // stored, "9" online.
  const auto& e1 = plan.people[1];
  EXPECT_FALSE(e1.new_name);
  EXPECT_TRUE(e1.jersey.changed);
  EXPECT_EQ(e1.jersey.value, "9");
  EXPECT_FALSE(e1.picture_changed);
  EXPECT_FALSE(e1.move_into_team);
  const auto& e2 = plan.people[2];
  EXPECT_TRUE(e2.new_name);
  EXPECT_TRUE(e2.move_into_team);
  EXPECT_FALSE(e2.picture_changed) << "the skip map holds exactly this address";
  // The list holds local subject ids, not online ids: 13 is the person stored as gone.
  EXPECT_EQ(plan.leaving, (std::vector<std::int64_t>{13})) << "moved is on another team";
  // n2 and n3 have no entry in the plan but still count as present online.
  EXPECT_EQ(plan.present, (std::set<std::string>{"n1", "n2", "n3", "e1", "e2"}));
  EXPECT_TRUE(plan.prune_skip_map);
  EXPECT_FALSE(plan.leaves_held);
}

TEST(CloudTeamsRules, LeavesAreHeldWhenTheReplyIsEmptyOrMayBeCut) {
  TeamLinkState link;
  link.subcategory_id = 5;
  const std::map<std::string, LinkedPerson> stored = {{"a", linked(21, "a", 5, "A", "https://h/a.jpg")}};
  struct Case {
    std::size_t returned;
    bool held;
    std::size_t leaving;
    bool prune;
  };
  // The one stored person is never among those returned, so he leaves whenever leaves are allowed.
  // 1 and 1999 allow it; 0 and 2000 hold it, and then the skip map is not pruned either.
  for (const Case c :
       {Case{0, true, 0, false}, Case{1, false, 1, true}, Case{1999, false, 1, true}, Case{2000, true, 0, false}}) {
    std::vector<CleanPerson> online;
    // These people have no picture and match nobody stored, so they serve only to make up the
    // count.
    for (std::size_t i = 0; i < c.returned; ++i) online.push_back(person("x" + std::to_string(i), "X", std::nullopt));
    const auto plan = plan_team(online, c.returned, stored, link);
    EXPECT_EQ(plan.leaves_held, c.held) << c.returned;
    EXPECT_EQ(plan.leaving.size(), c.leaving) << c.returned;
    EXPECT_EQ(plan.prune_skip_map, c.prune) << c.returned;
  }
  EXPECT_FALSE(plan_team({}, 0, {}, link).leaves_held) << "nobody would have left";
}

TEST(CloudTeamsRules, TeamNamesAndItemKeys) {
  // A blank name counts as missing and the second name is used, trimmed; with neither, the team is
  // called "Team".
  EXPECT_EQ(local_team_name(std::string("  "), std::string(" U12 ")), "U12");
  EXPECT_EQ(local_team_name(std::nullopt, std::nullopt), "Team");
  EXPECT_TRUE(is_item_key("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(is_item_key("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // The digits must come in groups of 8-4-4-4-12. The near misses are one digit short, without
  // hyphens, one digit too long, and of the right length but with a "g" in it.
  for (const char* bad :
       {"__proto__", "constructor", "", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb469fa16570867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950e0", "gf8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_FALSE(is_item_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace tvl::features::cloud_teams
