// Jersey wearer resolution: which readings belong to a player, the wearers
// of each number and the reason lines; the wearer query on a real database.
#include "processing/detect/jersey_wearers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/detect/db_fixture.h"

using tvl::db::JerseyWearerRow;
using tvl::db::MatchSource;
using tvl::processing::detect::Box;
using tvl::processing::detect::group_jersey_wearers;
using tvl::processing::detect::JerseyReading;
using tvl::processing::detect::JerseyResolution;
using tvl::processing::detect::MatchDecision;
using tvl::processing::detect::resolve_jersey_wearers;
using tvl::processing::detect::WearersByNumber;

namespace {

using Ids = std::vector<std::int64_t>;

// A reading centred on (cx, cy) with the given area, as a square.
JerseyReading reading(std::string text, double cx, double cy, double area, double confidence = 1.0) {
  // Boxes hold the top left corner and the size as fractions of the frame. An area of 0.001 gives
  // a side of about 0.032, and the centre lies half a side from the corner.
  const double side = std::sqrt(area);
  return {std::move(text), confidence, {cx - side / 2, cy - side / 2, side, side}};
}

// Binary fractions, so the edges of the body are exact: x 0.28125 to
// 0.59375, y 0.25 to 0.875.
const Box kFace = {0.375, 0.125, 0.125, 0.125};
// The body ends this many face heights below the top of the face: 0.125 + 6 x 0.125 = 0.875. It
// starts at the face's bottom edge, 0.25, and is 2.5 face widths wide around the face's centre,
// 0.4375.
constexpr double kBody = 6.0;

WearersByNumber wearers(std::vector<JerseyWearerRow> rows) { return group_jersey_wearers(rows); }

// The fixed `false` says that no face match owns the photo; the case where one does calls
// resolve_jersey_wearers directly.
JerseyResolution resolve(const std::vector<JerseyReading>& readings, const std::vector<Box>& faces,
                         const WearersByNumber& by_number, const std::unordered_set<std::int64_t>& rejected = {},
                         bool pick_one = true) {
  return resolve_jersey_wearers(readings, faces, false, kBody, by_number, rejected, pick_one);
}

}  // namespace

TEST(JerseyWearers, GroupingTrimsAndKeepsEachSubjectOnce) {
  // Subject 12 comes twice, and the first row wins: its "9" is dropped, which leaves "7" as the
  // only key. The row with a blank number makes no key either.
  const auto by_number = wearers({{12, " 7 ", 1, 1}, {40, "7", 1, 1}, {12, "9", 1, 1}, {50, "  ", {}, {}}});
  ASSERT_EQ(by_number.size(), 1u);
  ASSERT_EQ(by_number.at("7").size(), 2u);
  EXPECT_EQ(by_number.at("7")[0].subject_id, 12);
  EXPECT_EQ(by_number.at("7")[1].subject_id, 40);
}

TEST(JerseyWearers, NumbersResolveToWearersWithReasons) {
  // The rows name 40 before 12, while the cases expect [12, 40], so candidates must come out in
  // ascending id order. The third field tells teams apart: it is 5 for both wearers here, but 5
  // and 6 in `two_teams`.
  const auto one_team = wearers({{40, "7", 5, 1}, {12, "7", 5, 1}, {3, "3", {}, 2}});
  const auto four = wearers({{1, "7", 5, 1}, {2, "7", 5, 1}, {3, "7", 5, 1}, {4, "7", 5, 1}});
  const auto two_teams = wearers({{1, "7", 5, 1}, {2, "7", 6, 1}});
  // At 0.1% of the frame this reading is far under the 1% that counts anywhere, so it is accepted
  // only because its centre lies on the body.
  const auto on_body = reading("7", 0.45, 0.4, 0.001);
  struct Case {
    const char* label;
    std::vector<JerseyReading> readings;
    WearersByNumber by_number;
    std::unordered_set<std::int64_t> rejected;
    bool pick_one;
    std::vector<std::string> reasons;
    std::vector<Ids> hits;
  };
  // Rejected wearers are taken out before the rest are counted, so rejecting 12 turns a pick-one
  // into a sure hit for 40. A padded number is looked up trimmed but shown as it was read. In the
  // last case the reading's centre is at y = 0.234375 + 0.015625 = 0.25, exactly where the body
  // starts, which shows that the edge belongs to it.
  const std::vector<Case> cases = {
      {"pick one", {on_body}, one_team, {}, true, {"#7 → pick one of [12, 40]"}, {{12, 40}}},
      {"one rejected leaves one", {on_body}, one_team, {12}, true, {"#7 → subject 40"}, {{40}}},
      {"all rejected", {on_body}, one_team, {12, 40}, true, {"#7: each wearer was rejected on this photo"}, {}},
      {"four on one team", {on_body}, four, {}, true, {"#7: 4 wearers on one team (pick-one stops at 3)"}, {}},
      {"two teams", {on_body}, two_teams, {}, true, {"#7: 2 wearers across 2 teams"}, {}},
      {"no pick-one",
       {on_body},
       one_team,
       {},
       false,
       {"#7: 2 wearers in the whole library, the number isn't unique"},
       {}},
      {"single wearer", {reading("3", 0.45, 0.4, 0.001)}, one_team, {}, true, {"#3 → subject 3"}, {{3}}},
      {"single wearer rejected",
       {reading("3", 0.45, 0.4, 0.001)},
       one_team,
       {3},
       true,
       {"#3: the only wearer was rejected on this photo"},
       {}},
      {"nobody wears it", {reading("99", 0.45, 0.4, 0.001)}, one_team, {}, true, {"#99: no wearer in scope"}, {}},
      {"padded text as read", {reading(" 3 ", 0.45, 0.4, 0.001)}, one_team, {}, true, {"# 3  → subject 3"}, {{3}}},
      {"second reading of the same subject adds nothing",
       {reading("3", 0.45, 0.4, 0.001), reading("3", 0.45, 0.5, 0.001)},
       one_team,
       {},
       true,
       {"#3 → subject 3"},
       {{3}}},
      {"off the body and small",
       {reading("3", 0.45, 0.4, 0.001), reading("7", 0.45, 0.05, 0.004)},
       one_team,
       {},
       true,
       {"1 of 2 number(s) off every player's body and under 1% of the frame", "#3 → subject 3"},
       {{3}}},
      {"large reading anywhere", {reading("3", 0.9, 0.05, 0.012)}, one_team, {}, true, {"#3 → subject 3"}, {{3}}},
      {"centre on the face's bottom edge",
       {{"3", 1.0, {0.4375, 0.234375, 0.03125, 0.03125}}},
       one_team,
       {},
       true,
       {"#3 → subject 3"},
       {{3}}},
  };
  for (const Case& c : cases) {
    const auto out = resolve(c.readings, {kFace}, c.by_number, c.rejected, c.pick_one);
    EXPECT_EQ(out.reasons, c.reasons) << c.label;
    // Must stop the test on a mismatch, because the loop below indexes both lists.
    ASSERT_EQ(out.hits.size(), c.hits.size()) << c.label;
    for (std::size_t i = 0; i < c.hits.size(); ++i) {
      EXPECT_EQ(out.hits[i].candidates, c.hits[i]) << c.label;
      // Hit i is compared with reading i, so a case must list the readings that give hits first.
      // That is why the dropped "7" comes second in the off-the-body case.
      EXPECT_EQ(out.hits[i].number, c.readings[i].text) << c.label;
    }
  }
}

TEST(JerseyWearers, WithoutFacesOnlyTheClearlyMainReadingCounts) {
  const auto by_number = wearers({{1, "7", {}, {}}, {2, "8", {}, {}}});
  struct Case {
    const char* label;
    std::vector<JerseyReading> readings;
    std::vector<std::string> reasons;
  };
  // The main reading needs about twice the weight of the next: 0.004 to 0.0019 is enough, 0.004 to
  // 0.0025 is not. A small runner-up relaxes this. That case and the edge case both weigh 0.002
  // against 0.0012, but the runner-up's area is 0.0012 in one and 0.004 in the other. A lone
  // reading must also reach a minimum size, which 0.001 misses.
  const std::vector<Case> cases = {
      {"twice the runner-up", {reading("8", 0.5, 0.5, 0.0019), reading("7", 0.5, 0.5, 0.004)}, {"#7 → subject 1"}},
      {"not clearly ahead",
       {reading("7", 0.5, 0.5, 0.004), reading("8", 0.5, 0.5, 0.0025)},
       {"no face; none of 2 number(s) is clearly the main one"}},
      {"runner-up is small", {reading("7", 0.5, 0.5, 0.002), reading("8", 0.5, 0.5, 0.0012)}, {"#7 → subject 1"}},
      // Off the middle band the weight drops to 0.3: 0.0012 against 0.002.
      {"edge reading loses",
       {reading("7", 0.05, 0.5, 0.004), reading("8", 0.5, 0.5, 0.002)},
       {"no face; none of 2 number(s) is clearly the main one"}},
      {"one small reading", {reading("7", 0.5, 0.5, 0.001)}, {"no face; none of 1 number(s) is clearly the main one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.readings, {}, by_number).reasons, c.reasons) << c.label;
}

TEST(JerseyWearers, SmallLargestFaceMakesEveryFaceAReference) {
  const auto by_number = wearers({{1, "7", {}, {}}});
  // A big face and a far smaller one: with the big one over 0.08 the small
  // face is no reference, so a reading on its body is dropped.
  const Box big = {0.0, 0.0, 0.3, 0.3};
  // This face's body spans x 0.6625 to 0.7875 and y 0.15 to 0.4, so the reading at (0.725, 0.2)
  // lies on it and on neither of the larger faces' bodies. The big face covers 0.3 x 0.3 = 0.09 of
  // the frame, just above the limit.
  const Box small = {0.7, 0.1, 0.05, 0.05};
  const auto on_small = reading("7", 0.725, 0.2, 0.001);
  EXPECT_TRUE(resolve({on_small}, {big, small}, by_number).hits.empty());
  const Box medium = {0.0, 0.0, 0.2, 0.2};  // 0.04: not above 0.08
  EXPECT_EQ(resolve({on_small}, {medium, small}, by_number).hits.size(), 1u);
}

// The floor applies to Auto matches: 0.31 passes 0.30 and 0.29 doesn't. AutoApproved owns the
// photo even at 0.29, while Rejected doesn't at 0.9.
TEST(JerseyWearers, AFaceMatchAboveTheNoiseFloorOwnsThePhoto) {
  MatchDecision d;
  d.subject_id = 5;
  d.source = MatchSource::Auto;
  d.score = 0.31f;
  EXPECT_TRUE(tvl::processing::detect::face_match_owns_photo(std::span(&d, 1), 0.30f));
  d.score = 0.29f;
  EXPECT_FALSE(tvl::processing::detect::face_match_owns_photo(std::span(&d, 1), 0.30f));
  d.source = MatchSource::AutoApproved;
  EXPECT_TRUE(tvl::processing::detect::face_match_owns_photo(std::span(&d, 1), 0.30f));
  d.source = MatchSource::Rejected;
  d.score = 0.9f;
  EXPECT_FALSE(tvl::processing::detect::face_match_owns_photo(std::span(&d, 1), 0.30f));

  const auto by_number = wearers({{1, "7", {}, {}}});
  // Number 7 has a wearer and lies on the body, and 8 has no wearer. With the photo owned, neither
  // gets a line of its own or a hit, only the shared count.
  const std::vector<JerseyReading> two = {reading("7", 0.45, 0.4, 0.001), reading("8", 0.45, 0.4, 0.001)};
  const std::vector<Box> faces = {kFace};
  const auto owned = resolve_jersey_wearers(two, faces, true, kBody, by_number, {}, true);
  EXPECT_EQ(owned.reasons, std::vector<std::string>{"2 number(s) read, a face match owns the photo"});
  EXPECT_TRUE(owned.hits.empty());
  // The comparison is exact, and 6.3 has no exact binary form: the float widened to double differs
  // from the double 6.3. The cast on the expected side keeps the two equal; 6.0 needs none.
  EXPECT_EQ(tvl::processing::detect::body_height_factor(false), static_cast<double>(6.3f));
  EXPECT_EQ(tvl::processing::detect::body_height_factor(true), 6.0);
}

TEST(JerseyWearers, QueryReadsPlayersWithNumbersOnly) {
  tvl::detect_test::MatchDb db;
  // Jersey values are SQL literals and carry their own quotes. Subjects 1 and 5 alone qualify: 2
  // is staff, 3 has a blank number and 4 has NULL.
  db.subject(1, "10", "' 7 '", "5");
  db.subject(2, "10", "'7'", "5", 1);  // staff
  db.subject(3, "10", "'  '");
  db.subject(4, "10");
  db.subject(5, "11", "'9'");
  db.exec("INSERT INTO jobs (id, external_id, organization_id, name) VALUES (1, 'J1', 1, 'Job')");
  // Subjects 1, 2 and 3 are assigned to the job, so the job query must drop the staff member and
  // the blank number itself to end up with one row.
  db.exec("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a'), (1, 2, 'b'), (1, 3, 'c')");

  auto library = tvl::db::load_library_jersey_wearers(db.conn());
  ASSERT_TRUE(library.ok()) << library.error().full();
  const auto by_number = group_jersey_wearers(*library);
  ASSERT_EQ(by_number.size(), 2u);
  EXPECT_EQ(by_number.at("7").front().subject_id, 1);
  EXPECT_EQ(by_number.at("7").front().subcategory_id, 5);

  auto job = tvl::db::load_job_jersey_wearers(db.conn(), 1);
  ASSERT_TRUE(job.ok()) << job.error().full();
  ASSERT_EQ(job->size(), 1u);
  // Stored as " 7 ", so the query already returns the number trimmed, before any grouping.
  EXPECT_EQ(job->front().number, "7");

  // The ids 1 to 40,000 cover all five subjects, yet the same two as in the library must come
  // back: naming a subject directly doesn't lift the rules on staff and numbers.
  std::vector<std::int64_t> ids(40'000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i) + 1;
  auto given = tvl::db::load_subjects_jersey_wearers(db.conn(), ids);
  ASSERT_TRUE(given.ok()) << given.error().full();
  EXPECT_EQ(given->size(), 2u);
  EXPECT_TRUE(tvl::db::load_subjects_jersey_wearers(db.conn(), std::vector<std::int64_t>{})->empty());
}
