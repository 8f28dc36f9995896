// The match decision on generated embeddings whose similarities are known:
// candidate scoring, both boosts, classification, the reference guardrail
// and the rejected override.
#include "processing/detect/match_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "processing/detect/embeddings.h"

using tvl::db::CascadeBand;
using tvl::db::MatchSource;
using tvl::detect_test::at_cosine;
using tvl::detect_test::face_vector;
using tvl::processing::detect::decide_match;
using tvl::processing::detect::MatchContext;
using tvl::processing::detect::ReferenceEmbedding;
using tvl::processing::detect::score_candidates;
using tvl::processing::detect::SubjectCandidate;

namespace {

ReferenceEmbedding ref(std::int64_t id, std::int64_t subject, float cosine, std::size_t axis) {
  return {id, subject, at_cosine(cosine, axis)};
}

MatchContext context(std::vector<ReferenceEmbedding> all, std::vector<ReferenceEmbedding> headshots = {}) {
  MatchContext c;
  c.all_references = std::move(all);
  c.headshot_references = std::move(headshots);
  c.auto_threshold = 0.50f;
  c.review_threshold = 0.25f;
  c.reference_guardrail = false;
  return c;
}

}  // namespace

TEST(ScoreCandidates, BestReferencePerSubjectSortedHighestFirst) {
  const std::vector<ReferenceEmbedding> refs = {ref(1, 10, 0.30f, 1),
                                                ref(2, 20, 0.60f, 2),
                                                ref(3, 10, 0.70f, 3),
                                                // Equal to reference 3: the earlier reference represents subject 10.
                                                ref(4, 10, 0.70f, 4),
                                                // Another length: scores 0.0 but still makes subject 30 a candidate.
                                                {5, 30, std::vector<float>(100, 1.0f)}};
  const auto out = score_candidates(face_vector(), refs);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].subject_id, 10);
  EXPECT_EQ(out[0].embedding_id, 3);
  EXPECT_NEAR(out[0].score, 0.70f, 1e-6);
  EXPECT_EQ(out[1].subject_id, 20);
  EXPECT_EQ(out[2].subject_id, 30);
  EXPECT_EQ(out[2].score, 0.0f);
  EXPECT_TRUE(score_candidates(face_vector(), {}).empty());
  EXPECT_EQ(score_candidates({}, refs).front().score, 0.0f);
}

TEST(MatchDecision, ClassifiesAndBoostsByTable) {
  struct Case {
    const char* label;
    float top;         // the subject's similarity
    std::string worn;  // subject 1's jersey number
    std::string read;  // the number read under the face
    float auto_threshold;
    MatchSource source;
    CascadeBand band;
    float score;
  };
  const std::vector<Case> cases = {
      {"review band", 0.40f, "", "", 0.50f, MatchSource::Auto, CascadeBand::Borderline, 0.40f},
      {"at the auto threshold", 0.50f, "", "", 0.50f, MatchSource::AutoApproved, CascadeBand::AdafaceDirect, 0.50f},
      {"below review", 0.20f, "", "", 0.50f, MatchSource::Unmatched, CascadeBand::BelowFloor, 0.20f},
      {"jersey boost stops under auto", 0.40f, "7", "7", 0.45f, MatchSource::Auto, CascadeBand::Borderline,
       0.45f - 0.001f},
      {"jersey boost adds 0.15", 0.20f, "7", "7", 0.50f, MatchSource::Auto, CascadeBand::Borderline, 0.35f},
      {"padded number is another number", 0.40f, " 7", "7", 0.45f, MatchSource::Auto, CascadeBand::Borderline, 0.40f},
      {"empty read is no read", 0.40f, "7", "", 0.45f, MatchSource::Auto, CascadeBand::Borderline, 0.40f},
      {"already auto: no boost", 0.52f, "7", "7", 0.50f, MatchSource::AutoApproved, CascadeBand::AdafaceDirect, 0.52f},
  };
  for (const Case& c : cases) {
    MatchContext ctx = context({ref(1, 1, c.top, 1)});
    ctx.auto_threshold = c.auto_threshold;
    if (!c.worn.empty()) ctx.jersey_numbers[1] = c.worn;
    const auto d = decide_match(face_vector(), c.read, std::nullopt, {}, ctx);
    EXPECT_EQ(d.source, c.source) << c.label;
    EXPECT_EQ(d.band, c.band) << c.label;
    ASSERT_TRUE(d.score) << c.label;
    EXPECT_NEAR(*d.score, c.score, 1e-6) << c.label;
    EXPECT_EQ(d.match_confidence, static_cast<double>(*d.score)) << c.label;
    EXPECT_EQ(d.subject_id, 1) << c.label;
  }
}

TEST(MatchDecision, JerseyBoostLiftsTheWearerOverTheLeader) {
  MatchContext ctx = context({ref(1, 1, 0.40f, 1), ref(2, 2, 0.30f, 2)});
  ctx.auto_threshold = 0.45f;
  ctx.jersey_numbers = {{2, "7"}};
  const auto d = decide_match(face_vector(), "7", std::nullopt, {}, ctx);
  EXPECT_EQ(d.subject_id, 2);
  EXPECT_NEAR(*d.score, 0.449f, 1e-6);
  EXPECT_EQ(d.source, MatchSource::Auto);

  // A disabled jersey boost leaves the scores alone.
  ctx.jersey_boost = false;
  const auto off = decide_match(face_vector(), "7", std::nullopt, {}, ctx);
  EXPECT_EQ(off.subject_id, 1);
  EXPECT_NEAR(*off.score, 0.40f, 1e-6);
}

TEST(MatchDecision, KitColourVetoesTheJerseyBoostAndFeedsTheColourBoost) {
  // Subject 1's team wears red (a full cluster), subject 2's team has no
  // cluster; the face's kit is black, far from red.
  MatchContext ctx = context({ref(1, 1, 0.30f, 1), ref(2, 2, 0.28f, 2)});
  ctx.jersey_numbers = {{1, "7"}, {2, "7"}};
  ctx.categories = {{1, 100}, {2, 200}};
  ctx.clusters = {{100, {{0xFF0000, 20}}}};
  auto d = decide_match(face_vector(), "7", 0x000000u, {}, ctx);
  EXPECT_EQ(d.subject_id, 2) << "the contradicted candidate gets no jersey boost";
  EXPECT_NEAR(*d.score, 0.43f, 1e-6);

  // The colour boost: cost 0 gives +0.04, cost 100 +0.02, 200 or more nothing.
  struct Case {
    const char* label;
    std::int64_t cluster_count;
    std::uint32_t kit;
    float gain;
  };
  const std::vector<Case> cases = {
      {"exact colour, full cluster", 20, 0xFF0000, 0.04f},
      {"exact colour, 0 distance + 100 penalty", 0, 0xFF0000, 0.02f},
      {"white against red", 20, 0xFFFFFF, 0.0f},
  };
  for (const Case& c : cases) {
    MatchContext colour = context({ref(1, 1, 0.30f, 1)});
    colour.team_color_boost = true;
    colour.jersey_boost = false;
    colour.categories = {{1, 100}};
    colour.clusters = {{100, {{0xFF0000, c.cluster_count}}}};
    d = decide_match(face_vector(), std::nullopt, c.kit, {}, colour);
    EXPECT_NEAR(*d.score, 0.30f + c.gain, 1e-6) << c.label;
  }
}

TEST(MatchDecision, RejectedTopSubjectKeepsItsScore) {
  const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {5}, context({ref(1, 5, 0.9f, 1)}));
  EXPECT_EQ(d.source, MatchSource::Rejected);
  EXPECT_EQ(d.band, CascadeBand::BelowFloor);
  EXPECT_EQ(d.subject_id, 5);
  EXPECT_NEAR(*d.score, 0.9f, 1e-6);
}

TEST(MatchDecision, NoReferencesIsUnmatchedWithZeroConfidence) {
  MatchContext ctx = context({});
  ctx.reference_guardrail = true;
  const auto d = decide_match(face_vector(), "7", std::nullopt, {}, ctx);
  EXPECT_FALSE(d.subject_id);
  EXPECT_FALSE(d.score);
  EXPECT_EQ(d.source, MatchSource::Unmatched);
  EXPECT_EQ(d.band, CascadeBand::BelowFloor);
  EXPECT_EQ(d.match_confidence, 0.0);
  EXPECT_TRUE(d.shadow_computed);
  EXPECT_EQ(d.old_source, MatchSource::Unmatched);
  EXPECT_EQ(d.new_source, MatchSource::Unmatched);
}

TEST(MatchDecision, GuardrailHoldsApprovalsTheHeadshotsDoNotReach) {
  auto& log = tvl::db::test::LogCapture::get();
  struct Case {
    const char* label;
    std::vector<ReferenceEmbedding> headshots;
    float held;
    std::string logged;  // empty: the approval stands
  };
  const std::vector<Case> cases = {
      {"headshots say review",
       {ref(10, 7, 0.31f, 10)},
       0.31f,
       "ref-guardrail: held reference-driven auto (subject 7) in Review — headshots alone scored auto (conf 0.310)"},
      {"headshots below review",
       {ref(10, 7, 0.20f, 10)},
       0.25f,
       "ref-guardrail: held reference-driven auto (subject 7) in Review — headshots alone scored unmatched (conf "
       "0.250)"},
      {"another subject leads the headshots",
       {ref(10, 7, 0.40f, 10), ref(11, 8, 0.55f, 11)},
       0.40f,
       "headshots alone scored auto_approved (conf 0.400)"},
      {"another leads, ours under review",
       {ref(10, 7, 0.10f, 10), ref(11, 8, 0.55f, 11)},
       0.25f,
       "headshots alone scored auto_approved (conf 0.250)"},
      {"headshots agree", {ref(10, 7, 0.51f, 10)}, 0.52f, ""},
  };
  for (const Case& c : cases) {
    // All references: an alternate of subject 7 at 0.52.
    MatchContext ctx = context({ref(1, 7, 0.52f, 1)}, c.headshots);
    ctx.reference_guardrail = true;
    const auto mark = log.mark();
    const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
    const std::string written = log.since(mark);
    EXPECT_EQ(d.subject_id, 7) << c.label;
    EXPECT_NEAR(*d.score, c.held, 1e-6) << c.label;
    EXPECT_NEAR(*d.new_score, 0.52f, 1e-6) << c.label;
    EXPECT_EQ(d.new_source, MatchSource::AutoApproved) << c.label;
    EXPECT_EQ(d.old_embedding_id, c.headshots.back().embedding_id == 11 ? 11 : 10) << c.label;
    if (c.logged.empty()) {
      EXPECT_EQ(d.source, MatchSource::AutoApproved) << c.label;
      EXPECT_EQ(written.find("ref-guardrail"), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(d.source, MatchSource::Auto) << c.label;
      EXPECT_EQ(d.band, CascadeBand::Borderline) << c.label;
      EXPECT_NE(written.find(c.logged), std::string::npos) << c.label << ": " << written;
      EXPECT_EQ(written.find("ref-guardrail", written.find("ref-guardrail") + 1), std::string::npos) << c.label;
    }
  }
}

TEST(MatchDecision, GuardrailOffNeverScoresTheHeadshots) {
  MatchContext ctx = context({ref(1, 7, 0.52f, 1)}, {ref(10, 7, 0.10f, 10)});
  const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
  EXPECT_EQ(d.source, MatchSource::AutoApproved);
  EXPECT_FALSE(d.shadow_computed);
  EXPECT_FALSE(d.old_subject_id);
}
