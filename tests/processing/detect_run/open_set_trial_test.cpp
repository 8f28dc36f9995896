// Open-set trials with the real face models on real photos of eight people:
// for rosters of 2, 4 and 6 of them, the others with no reference at all,
// no face of the others is named automatically and the people on the roster
// are still found. Runs only where the fixtures beside the checkout are.
#include "processing/detect_run/open_set_trial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  const tvl::processing::detect::MatchContext thresholds;  // the default auto and review thresholds
  // With two references each, the unknown man of one group photo matches
  // one of raj's pictures at 0.44 (0.37 over both): a stranger the best
  // reference alone would name wherever raj is on the roster. His face is
  // small and soft; the size gate would keep him out, the default admission
  // lets him through to the decision.
  // Without the faces' quality that stranger is named: the trial holds
  // someone worth holding. (Enlarged, his face is softer still and no
  // longer that close to raj's.)
  std::size_t named_without_quality = 0;
  for (const auto& roster : rosters_of((*set)->people, 2)) {
    named_without_quality +=
        run_roster(**set, roster, thresholds, trial_admissions().front().settings, 2, false).strangers_auto;
  }
  if (enlarged_to == 0) {
    EXPECT_GT(named_without_quality, 0u);
  }

  for (const TrialAdmission& admission : trial_admissions()) {
    for (int references : {1, 2}) {
      for (std::size_t size : {2, 4, 6}) {
        TrialScore total;
        const std::string trial = std::string(set_name) + ", " + admission.label + ", " + std::to_string(references) +
                                  " reference(s) each, roster ";
        for (const auto& roster : rosters_of((*set)->people, size)) {
          const TrialScore s = run_roster(**set, roster, thresholds, admission.settings, references);
          std::string names;
          for (const auto& n : roster) names += n + " ";
          EXPECT_EQ(s.strangers_auto, 0u) << trial << names;
          EXPECT_EQ(s.auto_wrong, 0u) << trial << names;
          total.on_roster_faces += s.on_roster_faces;
          total.auto_right += s.auto_right;
          total.strangers += s.strangers;
        }
        // The faces missed are the ones closed-set matching misses too
        // (under the detector's floor or the size gate); with two
        // references each there are fewer headshots left to find, so they
        // weigh more.
        EXPECT_GE(total.recall(), references == 1 ? 0.90 : 0.88)
            << trial << "of " << size << ": " << total.auto_right << " of " << total.on_roster_faces;
        EXPECT_GE(total.strangers, 100u) << "the trial has strangers to hold";
      }
    }
  }
}

}  // namespace

TEST(OpenSetTrial, PaddedHeadshots) { trial("people_padded"); }
TEST(OpenSetTrial, TightHeadshots) { trial("people_tight"); }
TEST(OpenSetTrial, GroupPhotosAtCameraSize) { trial("people_tight", 6000); }
