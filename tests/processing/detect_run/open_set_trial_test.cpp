// Open-set trials with the real face models on real photos of eight people:
// for rosters of 2, 4 and 6 of them, the others with no reference at all,
// no face of the others is named automatically and the people on the roster
// are still found. Runs only where the fixtures beside the checkout are.
#include "processing/detect_run/open_set_trial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tvl::test::open_set;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void trial(const char* set_name, std::uint32_t enlarged_to = 0) {
  const auto fixtures = real_fixtures();
  if (!fixtures) GTEST_SKIP() << "no real face fixtures beside the checkout (shared/fixtures/faces)";
  static auto engine = load_real_engine(*fixtures);
  ASSERT_TRUE(engine) << engine.error().full();
  auto set = analysed_set(**engine, *fixtures / set_name, enlarged_to);
  ASSERT_TRUE(set) << set.error().full();
  ASSERT_EQ((*set)->people.size(), 8u);
  if (enlarged_to > 0) {
    // Group photos the size of a camera's are searched at a reduced DCT
    // scale, and the same people are found in them as at their own size.
    auto own_size = analysed_set(**engine, *fixtures / set_name);
    ASSERT_TRUE(own_size) << own_size.error().full();
    std::map<std::string, std::vector<std::string>> found;
    for (const TrialPhoto& photo : (*own_size)->photos) {
      if (!photo.headshot) found[fs::path(photo.path).filename().string()] = sorted(photo.people);
    }
    for (const TrialPhoto& photo : (*set)->photos) {
      if (photo.headshot) continue;
      SCOPED_TRACE(photo.path);
      EXPECT_EQ(std::max(photo.size.first, photo.size.second), enlarged_to);
      EXPECT_LT(std::max(photo.detected_at.first, photo.detected_at.second), enlarged_to / 2);
      EXPECT_EQ(sorted(photo.people), found[fs::path(photo.path).filename().string()]);
    }
  }
  if (enlarged_to == 0) {
    // The recogniser's shipped bars are where its impostor tail lies on
    // these faces: measured again, they sit at or just above it (rounded
    // up), and above every pair of two people in two photos.
    namespace d = tvl::processing::detect;
    const std::vector<double> pairs = impostor_pairs(**set);
    ASSERT_GE(pairs.size(), 1000u);
    const auto [mean, spread] = d::fit_normal(pairs);
    const auto* shipped = d::impostor_floor_for((*set)->model_id);
    ASSERT_NE(shipped, nullptr) << (*set)->model_id;
    const double floor = d::normal_tail(mean, spread, d::kImpostorFloorRate);
    const double sure = d::normal_tail(mean, spread, d::kImpostorSureRate);
    EXPECT_GE(shipped->floor, floor);
    EXPECT_LT(shipped->floor, floor + 0.01);
    EXPECT_GE(shipped->sure, sure);
    EXPECT_LT(shipped->sure, sure + 0.01);
    EXPECT_LT(*std::max_element(pairs.begin(), pairs.end()), shipped->floor);
  }

  const tvl::processing::detect::MatchContext thresholds;  // the default auto and review thresholds
  // With two references each, the unknown man of one group photo matches
  // one of raj's pictures at 0.44 (0.37 over both): a stranger the best
  // reference alone would name wherever raj is on the roster. His face is
  // small and soft; the size gate would keep him out, the default admission
  // lets him through to the decision.
  // Without the faces' quality and the recogniser's bars that stranger is
  // named: the trial holds someone worth holding, and either holds him.
  // (Enlarged, his face is softer still and no longer that close to raj's.)
  std::size_t named_without_either = 0;
  std::size_t named_without_quality = 0;
  for (const auto& roster : rosters_of((*set)->people, 2)) {
    const auto admission = trial_admissions().front().settings;
    named_without_either += run_roster(**set, roster, thresholds, admission, 2, false, false).strangers_auto;
    named_without_quality += run_roster(**set, roster, thresholds, admission, 2, false).strangers_auto;
  }
  if (enlarged_to == 0) {
    EXPECT_GT(named_without_either, 0u);
  }
  EXPECT_EQ(named_without_quality, 0u) << "the recogniser's bars hold him on their own";

  // Look-alikes as close as those met on other people's photos (a stranger
  // at 0.36 to 0.42 against a member's one reference) wait in Review.
  for (float closer_to : {0.36f, 0.42f}) {
    std::size_t strangers = 0;
    for (const auto& roster : every_roster_of((*set)->people, 2)) {
      const LookAlikeScore l =
          run_lookalikes(**set, roster, thresholds, trial_admissions().front().settings, 1, true, closer_to);
      for (const std::string& named : l.named) ADD_FAILURE() << "at " << closer_to << ": named " << named;
      strangers += l.strangers;
    }
    EXPECT_GE(strangers, 100u);
  }

  for (const TrialAdmission& admission : trial_admissions()) {
    for (int references : {1, 2}) {
      std::set<double> recalls;
      for (std::size_t size : {2, 4, 6}) {
        TrialScore total;
        std::size_t look_alikes = 0;
        const std::string trial = std::string(set_name) + ", " + admission.label + ", " + std::to_string(references) +
                                  " reference(s) each, roster ";
        // Every roster of the size, and each person off it decided against
        // the member nearest to them alone, as a look-alike would be.
        for (const auto& roster : every_roster_of((*set)->people, size)) {
          const TrialScore s = run_roster(**set, roster, thresholds, admission.settings, references);
          std::string names;
          for (const auto& n : roster) names += n + " ";
          EXPECT_EQ(s.strangers_auto, 0u) << trial << names;
          EXPECT_EQ(s.auto_wrong, 0u) << trial << names;
          total.add(s);
          const LookAlikeScore l = run_lookalikes(**set, roster, thresholds, admission.settings, references);
          for (const std::string& named : l.named) ADD_FAILURE() << trial << names << ": named " << named;
          look_alikes += l.strangers;
        }
        // The faces missed are under the detector's floor or the size gate,
        // or in disguise, soft or small enough to wait in Review.
        EXPECT_GE(total.recall(), 0.85) << trial << "of " << size << ": " << total.auto_right << " of "
                                        << total.on_roster_faces;
        EXPECT_GE(total.strangers, 100u) << "the trial has strangers to hold";
        EXPECT_GE(look_alikes, 100u) << "the trial has look-alikes to hold";
        recalls.insert(total.recall());
      }
      // One decision whatever the roster's size: each person on a roster
      // is found as often in a roster of 2 as of 6.
      EXPECT_EQ(recalls.size(), 1u) << set_name << ", " << admission.label << ", " << references;
    }
  }
}

}  // namespace

TEST(OpenSetTrial, PaddedHeadshots) { trial("people_padded"); }
TEST(OpenSetTrial, TightHeadshots) { trial("people_tight"); }
TEST(OpenSetTrial, GroupPhotosAtCameraSize) { trial("people_tight", 6000); }
