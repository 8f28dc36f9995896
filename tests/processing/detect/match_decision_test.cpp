// The match decision on generated embeddings whose similarities are known:
// candidate scoring, both boosts, classification, the reference guardrail
// and the rejected override.
#include "processing/detect/match_decision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>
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

// The axis picks the direction in which the reference departs from the face. References on
// different axes depart independently, so two of them at cosines a and b to the face lie at a * b
// to each other; the calibration test relies on this. Giving two references one axis would bring
// them closer together than that.
ReferenceEmbedding ref(std::int64_t id, std::int64_t subject, float cosine, std::size_t axis) {
  return {id, subject, at_cosine(cosine, axis)};
}

// Thresholds shared by the tests: 0.50 to approve, 0.25 to reach review. The guardrail is switched
// off here so that a test opts in to it, while the jersey boost keeps its default, which is on.
// Tests with another auto threshold must overwrite it before calling calibrate_context, which
// reads it.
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
  // Subject 10 has three references and must come out once, with 0.70. References 3 and 4 tie, so
  // the result also pins the tie rule: a later reference replaces the best one only by scoring
  // strictly higher.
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
  // Compared exactly, because a length mismatch yields a plain zero instead of a computed
  // similarity.
  EXPECT_EQ(out[2].score, 0.0f);
  EXPECT_TRUE(score_candidates(face_vector(), {}).empty());
  // An empty face vector gets the same treatment as a mismatched reference: the subjects remain
  // candidates, each at 0.0, and nothing is thrown.
  EXPECT_EQ(score_candidates({}, refs).front().score, 0.0f);
}

// With one subject, the outcome depends on the thresholds and the jersey boost alone. Both
// thresholds are inclusive at the auto end: a score of exactly 0.50 is approved.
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
  // The boosted score is the smaller of score + 0.15 and auto threshold - 0.001. From 0.40 with
  // threshold 0.45, 0.55 is cut to 0.449; from 0.20 with threshold 0.50, 0.35 stands and lifts the
  // face from unmatched into review. A score already at or over the threshold is left alone, since
  // the cap would otherwise pull 0.52 down to 0.499 and undo the approval.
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
    // A subject without a number gets no map entry at all.
    if (!c.worn.empty()) ctx.jersey_numbers[1] = c.worn;
    const auto d = decide_match(face_vector(), c.read, std::nullopt, {}, ctx);
    EXPECT_EQ(d.source, c.source) << c.label;
    EXPECT_EQ(d.band, c.band) << c.label;
    // Asserted, not expected, because the next lines dereference the optional.
    ASSERT_TRUE(d.score) << c.label;
    EXPECT_NEAR(*d.score, c.score, 1e-6) << c.label;
    // Exact equality holds because the confidence is the float score widened to double, with no
    // rounding or rescaling in between.
    EXPECT_EQ(d.match_confidence, static_cast<double>(*d.score)) << c.label;
    EXPECT_EQ(d.subject_id, 1) << c.label;
  }
}

// The boost has to be applied before the leader is chosen. Subject 2 goes from 0.30 to 0.45, is
// capped at 0.449 and still passes subject 1 at 0.40. The cap keeps the result in review, so a
// number read can change who is proposed but the boost cannot push a face over the auto threshold.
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
  // Both subjects wear the number that was read, so only the kit colour can tell them apart.
  ctx.jersey_numbers = {{1, "7"}, {2, "7"}};
  // Colours are looked up in two steps, subject to category and category to clusters. Category 200
  // has no clusters, so nothing contradicts subject 2 and it keeps its boost: 0.28 + 0.15 = 0.43,
  // ahead of subject 1, who stays at 0.30. The veto works here without team_color_boost being set.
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
    // With the jersey boost off and no number read, the whole gain comes from colour. The largest
    // result, 0.30 + 0.04 = 0.34, stays well under the 0.50 threshold, so no cap can hide part of
    // it.
    colour.jersey_boost = false;
    colour.categories = {{1, 100}};
    colour.clusters = {{100, {{0xFF0000, c.cluster_count}}}};
    d = decide_match(face_vector(), std::nullopt, c.kit, {}, colour);
    EXPECT_NEAR(*d.score, 0.30f + c.gain, 1e-6) << c.label;
  }
}

// A score of 0.9 would be approved by a wide margin; the rejection list overrides the
// classification but leaves subject and score in place, so the caller can still see which
// candidate was turned down.
TEST(MatchDecision, RejectedTopSubjectKeepsItsScore) {
  const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {5}, context({ref(1, 5, 0.9f, 1)}));
  EXPECT_EQ(d.source, MatchSource::Rejected);
  EXPECT_EQ(d.band, CascadeBand::BelowFloor);
  EXPECT_EQ(d.subject_id, 5);
  EXPECT_NEAR(*d.score, 0.9f, 1e-6);
}

// With no candidate, subject and score are absent, not zero, and only match_confidence falls back
// to 0.0. The guardrail is on to show that the shadow comparison is still recorded when both
// reference sets are empty.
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

// The decision is made twice: from all references (the new_ fields) and from the headshots alone
// (the old_ fields). An approval from all references stands only if the headshots also approve the
// same subject. Otherwise it drops to review with the subject's own headshot score, raised to the
// review threshold if lower: 0.31 stays 0.31, while 0.20 becomes 0.25.
TEST(MatchDecision, GuardrailHoldsApprovalsTheHeadshotsDoNotReach) {
  auto& log = tvl::db::test::LogCapture::get();
  struct Case {
    const char* label;
    std::vector<ReferenceEmbedding> headshots;
    float held;
    std::string logged;  // empty: the approval stands
  };
  // In the two cases led by subject 8, the headshots do approve someone at 0.55, but not subject
  // 7. The log therefore says auto_approved for the headshots while the confidence is subject 7's
  // own: 0.40, or 0.10 raised to 0.25.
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
    // The log capture is shared, so the mark limits the search to what this one call writes;
    // without it, lines from earlier cases would match.
    const auto mark = log.mark();
    const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
    const std::string written = log.since(mark);
    EXPECT_EQ(d.subject_id, 7) << c.label;
    EXPECT_NEAR(*d.score, c.held, 1e-6) << c.label;
    // The shadow fields keep the undisturbed result of all references, even when the guardrail has
    // lowered the final score.
    EXPECT_NEAR(*d.new_score, 0.52f, 1e-6) << c.label;
    EXPECT_EQ(d.new_source, MatchSource::AutoApproved) << c.label;
    // The headshot pass reports its own leader: reference 11 of subject 8 where that one is
    // present, otherwise reference 10 of subject 7.
    EXPECT_EQ(d.old_embedding_id, c.headshots.back().embedding_id == 11 ? 11 : 10) << c.label;
    if (c.logged.empty()) {
      EXPECT_EQ(d.source, MatchSource::AutoApproved) << c.label;
      EXPECT_EQ(written.find("ref-guardrail"), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(d.source, MatchSource::Auto) << c.label;
      EXPECT_EQ(d.band, CascadeBand::Borderline) << c.label;
      EXPECT_NE(written.find(c.logged), std::string::npos) << c.label << ": " << written;
      // Searching again from just past the first hit makes sure the hold is logged once per
      // decision. This check alone would also pass with no line written, which is why the one
      // before it is needed.
      EXPECT_EQ(written.find("ref-guardrail", written.find("ref-guardrail") + 1), std::string::npos) << c.label;
    }
  }
}

// A headshot score of 0.10 would have held this approval with the guardrail on. Off, the old_
// fields stay unset, so readers should look at shadow_computed before using them.
TEST(MatchDecision, GuardrailOffNeverScoresTheHeadshots) {
  MatchContext ctx = context({ref(1, 7, 0.52f, 1)}, {ref(10, 7, 0.10f, 10)});
  const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
  EXPECT_EQ(d.source, MatchSource::AutoApproved);
  EXPECT_FALSE(d.shadow_computed);
  EXPECT_FALSE(d.old_subject_id);
}

// Outsiders compete with the roster but cannot be returned as the subject. One that leads by more
// than the margin and reaches the auto threshold makes the face unmatched; any rival, outsider or
// not, within the margin turns an approval into review.
TEST(MatchDecision, OpenSetKeepsLookAlikesAndCloseCallsFromAutoApproval) {
  struct Case {
    const char* label;
    std::vector<ReferenceEmbedding> roster;
    std::vector<ReferenceEmbedding> outsiders;
    MatchSource source;
    std::int64_t subject;
  };
  // Auto threshold 0.35, review 0.25, margin 0.05.
  const std::vector<Case> cases = {
      {"look-alike: off the roster 0.75, on the roster 0.40",
       {ref(1, 1, 0.40f, 1)},
       {ref(2, 2, 0.75f, 2)},
       MatchSource::Unmatched,
       1},
      {"the same face without the outsider indexed", {ref(1, 1, 0.40f, 1)}, {}, MatchSource::AutoApproved, 1},
      {"outsider just ahead: a close call", {ref(1, 1, 0.60f, 1)}, {ref(2, 2, 0.62f, 2)}, MatchSource::Auto, 1},
      {"outsider just behind: a close call", {ref(1, 1, 0.60f, 1)}, {ref(2, 2, 0.57f, 2)}, MatchSource::Auto, 1},
      {"outsider well behind", {ref(1, 1, 0.60f, 1)}, {ref(2, 2, 0.40f, 2)}, MatchSource::AutoApproved, 1},
      {"two on the roster within the margin", {ref(1, 1, 0.60f, 1), ref(2, 2, 0.58f, 3)}, {}, MatchSource::Auto, 1},
      {"two on the roster, a clear lead", {ref(1, 1, 0.60f, 1), ref(2, 2, 0.50f, 3)}, {}, MatchSource::AutoApproved, 1},
      {"review band, recognised as an outsider",
       {ref(1, 1, 0.30f, 1)},
       {ref(2, 2, 0.70f, 2)},
       MatchSource::Unmatched,
       1},
      {"review band, an outsider below the auto threshold stays in review",
       {ref(1, 1, 0.26f, 1)},
       {ref(2, 2, 0.33f, 2)},
       MatchSource::Auto,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MatchContext ctx = context(c.roster);
    ctx.auto_threshold = 0.35f;
    ctx.outsider_references = c.outsiders;
    const auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
    EXPECT_EQ(d.source, c.source);
    EXPECT_EQ(d.subject_id, c.subject) << "an outsider is never the matched subject";
    EXPECT_EQ(d.band, c.source == MatchSource::AutoApproved ? CascadeBand::AdafaceDirect
                      : c.source == MatchSource::Auto       ? CascadeBand::Borderline
                                                            : CascadeBand::BelowFloor);
  }
}

// Pins the order of the steps. The outsider at 0.75 beats 0.40 and makes the final source
// Unmatched after the guardrail has agreed, without touching new_source. Rejecting subject 1 then
// gives Rejected on the same context, so the outsider check must not overwrite a rejection.
TEST(MatchDecision, OpenSetAppliesAfterTheGuardrailAndTheRejectedOverride) {
  // Guardrail on and the headshots agree: only the outsider holds it back.
  MatchContext ctx = context({ref(1, 1, 0.40f, 1)}, {ref(1, 1, 0.40f, 1)});
  ctx.auto_threshold = 0.35f;
  ctx.reference_guardrail = true;
  ctx.outsider_references = {ref(2, 2, 0.75f, 2)};
  auto d = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
  EXPECT_EQ(d.source, MatchSource::Unmatched);
  EXPECT_EQ(d.new_source, MatchSource::AutoApproved) << "the shadow fields stay the scope's own";
  d = decide_match(face_vector(), std::nullopt, std::nullopt, {1}, ctx);
  EXPECT_EQ(d.source, MatchSource::Rejected);
}

// Thirteen people in a generated embedding space, seven of them on the
// roster, each off-roster person a look-alike of one on it: every face is
// matched with the whole organization indexed.
TEST(MatchDecision, ThirteenPeopleSevenOnTheRoster) {
  constexpr int kPeople = 13;
  constexpr int kOnRoster = 7;
  constexpr int kFacesEach = 40;
  // A fixed seed makes the generated people, references and faces repeat from run to run, so a
  // failure can be reproduced.
  std::mt19937 rng(20261227);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const auto unit = [](std::vector<float> v) {
    double n = 0;
    for (float x : v) n += static_cast<double>(x) * x;
    for (float& x : v) x = static_cast<float>(x / std::sqrt(n));
    return v;
  };
  const auto noise = [&] {
    std::vector<float> v(512);
    for (float& x : v) x = normal(rng);
    return unit(v);
  };
  // For unit vectors at right angles, the weights wa and sqrt(1 - wa * wa) give a unit vector at
  // cosine wa to a. Random directions in 512 dimensions are only nearly at right angles, so the
  // cosines are approximate and the result is normalised again.
  const auto mix = [&](const std::vector<float>& a, float wa, const std::vector<float>& b) {
    std::vector<float> v(512);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = wa * a[i] + std::sqrt(1 - wa * wa) * b[i];
    return unit(v);
  };
  std::vector<std::vector<float>> centres;
  // The roster centres must come first, since each look-alike is built from a centre already in
  // the list: person 7 from person 0, up to person 12 from person 5. Person 6 has no double.
  for (int p = 0; p < kPeople; ++p) {
    // People 7..12 look like people 0..5: centres at cosine 0.55.
    centres.push_back(p < kOnRoster ? noise() : mix(centres[p - kOnRoster], 0.55f, noise()));
  }
  MatchContext ctx = context({});
  ctx.auto_threshold = 0.35f;
  for (int p = 0; p < kPeople; ++p) {
    // Two references per person, each at about 0.85 to the centre. With r below 2, p * 10 + r
    // gives every reference its own id.
    for (int r = 0; r < 2; ++r) {
      ReferenceEmbedding ref{p * 10 + r, p, mix(centres[p], 0.85f, noise())};
      (p < kOnRoster ? ctx.all_references : ctx.outsider_references).push_back(std::move(ref));
    }
  }
  // Copied after the references are filled in, so both contexts share the same roster and differ
  // only in the outsiders.
  MatchContext roster_only = ctx;
  roster_only.outsider_references.clear();
  int strangers_approved = 0;
  int strangers_approved_roster_only = 0;
  int approved_right = 0;
  int approved_wrong = 0;
  for (int p = 0; p < kPeople; ++p) {
    for (int i = 0; i < kFacesEach; ++i) {
      // A face at 0.70 to 0.85 from its centre scores about 0.60 to 0.72 against its own
      // references. Against the references of its double the 0.55 between centres comes in as
      // well, giving about 0.33 to 0.40. That range straddles the 0.35 threshold, so a roster-only
      // match approves some strangers, while with outsiders indexed their own references lead
      // clearly.
      std::uniform_real_distribution<float> likeness(0.70f, 0.85f);
      const auto face = mix(centres[p], likeness(rng), noise());
      const auto d = decide_match(face, std::nullopt, std::nullopt, {}, ctx);
      const bool approved = d.source == MatchSource::AutoApproved;
      if (p >= kOnRoster) {
        strangers_approved += approved;
        strangers_approved_roster_only +=
            decide_match(face, std::nullopt, std::nullopt, {}, roster_only).source == MatchSource::AutoApproved;
      } else if (approved) {
        (d.subject_id == p ? approved_right : approved_wrong)++;
      }
    }
  }
  // Keeps the next check meaningful: if no stranger were ever approved without the outsiders, zero
  // approvals with them would prove nothing.
  EXPECT_GT(strangers_approved_roster_only, 0) << "the generated look-alikes fool a roster-only match";
  EXPECT_EQ(strangers_approved, 0);
  EXPECT_EQ(approved_wrong, 0);
  // The integer arithmetic gives 7 * 40 * 95 / 100 = 266 of 280 faces. Multiplying before dividing
  // matters, as 95 / 100 on its own is 0.
  EXPECT_GE(approved_right, kOnRoster * kFacesEach * 95 / 100) << "recall of the people on the roster";
}

namespace {

using tvl::processing::detect::FaceEvidence;

// A baseline that passes the quality checks. Tests copy it and spoil one field, so a held face can
// be put down to that field.
FaceEvidence good_face() {
  FaceEvidence e;
  // Without this flag the remaining values are not judged and no quality bar applies, as the case
  // with a default FaceEvidence shows.
  e.measured = true;
  e.detector_score = 0.9f;
  e.sharpness = 400.0f;
  e.side_px = 120.0f;
  e.yaw = 0.05f;
  return e;
}

// A face against wearer_of_7's subject 1 and what becomes of it.
struct EvidenceCase {
  const char* label;
  // The highest score comes first in every list, because the tests take scores[0] as the expected
  // match score.
  std::vector<float> scores;  // the face against each reference of subject 1
  FaceEvidence evidence;
  std::optional<std::string_view> read;  // subject 1 wears 7
  MatchSource source;
};

// Subject 1, who wears 7, with one reference at each of `scores` to the
// face, beside subject 2 far off; auto threshold 0.35.
MatchContext wearer_of_7(const std::vector<float>& scores) {
  std::vector<ReferenceEmbedding> refs;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // Ids and axes both start at 1 and advance together, so a subject's references vary
    // independently around the face instead of repeating one another.
    refs.push_back(ref(static_cast<std::int64_t>(i + 1), 1, scores[i], i + 1));
  }
  // A second candidate below the review threshold and far outside the margin. It takes part in
  // scoring without causing a close call; its id and axis of 100 stay clear of those in the loop.
  refs.push_back(ref(100, 2, 0.05f, 100));
  MatchContext ctx = context(refs);
  ctx.auto_threshold = 0.35f;
  ctx.jersey_numbers[1] = "7";
  return ctx;
}

}  // namespace

// The evidence a name needs: a person's references together, the face's
// quality and the other cues; what fails goes to review with its candidate.
TEST(MatchDecision, ApprovesOnlyWhatTheEvidenceCarries) {
  FaceEvidence small = good_face();
  small.side_px = 30.0f;
  FaceEvidence blurred = good_face();
  blurred.sharpness = 20.0f;
  FaceEvidence turned = good_face();
  // The negative value checks that a turn counts by its size: compared with its sign, -0.5 would
  // pass any upper limit that 0.05 passes.
  turned.yaw = -0.5f;
  FaceEvidence unsure = good_face();
  unsure.detector_score = 0.55f;
  using Case = EvidenceCase;
  // A poor face faces a higher bar, not a ban: small is held at 0.45 but approved at 0.60. A
  // single strong reference among weak ones is held although 0.41 is over the 0.35 threshold,
  // until the worn number confirms it. The number cannot do that for 0.30, which is boosted only
  // to the cap below the threshold.
  const std::vector<Case> cases = {
      {"one reference at 0.41, the others at 0.20",
       {0.41f, 0.20f, 0.20f},
       good_face(),
       std::nullopt,
       MatchSource::Auto},
      {"all references at 0.5", {0.5f, 0.5f, 0.5f}, good_face(), std::nullopt, MatchSource::AutoApproved},
      {"a single reference at 0.45", {0.45f}, good_face(), std::nullopt, MatchSource::AutoApproved},
      {"a small face at 0.45", {0.45f}, small, std::nullopt, MatchSource::Auto},
      {"a blurred face at 0.45", {0.45f}, blurred, std::nullopt, MatchSource::Auto},
      {"a turned face at 0.45", {0.45f}, turned, std::nullopt, MatchSource::Auto},
      {"an unsure detection at 0.45", {0.45f}, unsure, std::nullopt, MatchSource::Auto},
      {"a small face well above the poor bar", {0.6f}, small, std::nullopt, MatchSource::AutoApproved},
      {"the worn number confirms a lone strong reference",
       {0.41f, 0.20f, 0.20f},
       good_face(),
       "7",
       MatchSource::AutoApproved},
      {"another number confirms nothing", {0.41f, 0.20f, 0.20f}, good_face(), "8", MatchSource::Auto},
      {"the number cannot lift a face under the auto threshold", {0.30f}, good_face(), "7", MatchSource::Auto},
      {"nothing measured: no quality bar", {0.45f}, FaceEvidence{}, std::nullopt, MatchSource::AutoApproved},
  };
  for (const Case& c : cases) {
    MatchContext ctx = wearer_of_7(c.scores);
    const auto d = decide_match(face_vector(), c.read, std::nullopt, {}, ctx, c.evidence);
    EXPECT_EQ(d.source, c.source) << c.label;
    // Held or not, the best candidate is shown with its own score.
    EXPECT_EQ(d.subject_id, 1) << c.label;
    // Only the 0.30 case takes the boosted branch: 0.45 is cut to 0.349. At 0.41 the number
    // confirms the name without changing the score. An empty optional compares unequal to "7", so
    // cases without a read use the plain score.
    EXPECT_NEAR(*d.score, c.read == "7" && c.scores[0] < 0.35f ? std::min(c.scores[0] + 0.15f, 0.349f) : c.scores[0],
                1e-5)
        << c.label;
    // Two bands are enough because no case here ends as unmatched or rejected.
    EXPECT_EQ(d.band, d.source == MatchSource::AutoApproved ? CascadeBand::AdafaceDirect : CascadeBand::Borderline)
        << c.label;
  }
}

TEST(MatchDecision, OnePersonIsApprovedAtMostOncePerPhoto) {
  MatchContext ctx = context({ref(1, 1, 0.7f, 1), ref(2, 2, 0.7f, 2)});
  std::vector<tvl::processing::detect::MatchDecision> photo;
  // Both subjects score 0.7, a lead of zero, so neither can be approved and the photo has to be
  // built from a context with one subject.
  const auto twin = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
  ASSERT_EQ(twin.source, MatchSource::Auto) << "two subjects equally close are a close call";
  ctx = context({ref(1, 1, 0.7f, 1)});
  const auto one = decide_match(face_vector(), std::nullopt, std::nullopt, {}, ctx);
  ASSERT_EQ(one.source, MatchSource::AutoApproved);
  // Copying the decision and changing only the subject leaves the repeated subject as the one
  // reason for a different outcome.
  auto other = one;
  other.subject_id = 2;
  photo = {one, one, other};
  // Works on the decisions in place. The two equal claims on subject 1 are both sent to review, as
  // nothing says which face is right, and the single claim on subject 2 is untouched.
  tvl::processing::detect::settle_photo(photo);
  EXPECT_EQ(photo[0].source, MatchSource::Auto);
  EXPECT_EQ(photo[1].source, MatchSource::Auto);
  EXPECT_EQ(photo[0].band, CascadeBand::Borderline);
  EXPECT_EQ(photo[0].subject_id, 1) << "held with its candidate";
  EXPECT_EQ(photo[2].source, MatchSource::AutoApproved);
}

// The organization's references set the bar: never under the auto
// threshold, and higher where its people look alike.
TEST(MatchDecision, CalibrationOnlyRaisesTheBar) {
  using tvl::processing::detect::bar_in_use;
  using tvl::processing::detect::calibrate;
  using tvl::processing::detect::calibrate_context;
  // Every pair of references at cosine a * b: people who look alike.
  std::vector<ReferenceEmbedding> alike;
  const float likeness[] = {0.60f, 0.65f, 0.70f, 0.75f, 0.80f};
  // Gives subjects 10 to 14 one reference each, at 0.60 to 0.80 to the face.
  for (std::size_t i = 0; i < 5; ++i)
    alike.push_back(ref(static_cast<std::int64_t>(i + 1), 10 + i, likeness[i], i + 1));
  alike.push_back(ref(6, 10, 0.62f, 6));  // a second reference of subject 10
  const auto c = calibrate(alike);
  // Six references make 15 pairs. Only references 1 and 6 share a subject, which leaves 14 pairs
  // of different people.
  EXPECT_EQ(c.genuine_pairs, 1u);
  EXPECT_EQ(c.impostor_pairs, 14u);
  EXPECT_NEAR(c.genuine_low, 0.60f * 0.62f, 1e-5);
  // The closest pair of different people is 0.75 * 0.80 = 0.60, and the bar must clear it, even
  // though the one genuine pair lies lower, at 0.60 * 0.62 = 0.372.
  EXPECT_GT(c.bar, 0.6f);

  MatchContext ctx = context(alike);
  ctx.auto_threshold = 0.35f;
  calibrate_context(ctx);
  EXPECT_NEAR(bar_in_use(ctx), c.bar, 0.05f);
  EXPECT_NE(ctx.bar_reason.find("from 14 impostor and 1 genuine pairs"), std::string::npos) << ctx.bar_reason;
  // A face all of subject 14's references put at 0.8 now goes to review.
  MatchContext lone = ctx;
  lone.all_references = {ref(1, 14, 0.8f, 1)};
  // Set by hand, so the check does not hinge on the fitted value: 0.8 is far above the auto
  // threshold of 0.35 but under 0.9, and goes to review.
  lone.approve_bar = 0.9f;
  EXPECT_EQ(decide_match(face_vector(), std::nullopt, std::nullopt, {}, lone).source, MatchSource::Auto);

  // People far apart call for nothing above the floor.
  std::vector<ReferenceEmbedding> apart;
  // Each pair lies at 0.1 * 0.1 = 0.01, so the fit asks for less than the auto threshold and the
  // threshold itself is used, hence the exact comparison below.
  for (std::size_t i = 0; i < 6; ++i) apart.push_back(ref(static_cast<std::int64_t>(i + 1), 20 + i, 0.1f, i + 1));
  MatchContext floor = context(apart);
  floor.auto_threshold = 0.35f;
  calibrate_context(floor);
  EXPECT_EQ(bar_in_use(floor), 0.35f);
  EXPECT_NE(floor.bar_reason.find("auto threshold 0.350"), std::string::npos) << floor.bar_reason;
  // Too few pairs to fit: no bar.
  EXPECT_EQ(calibrate({alike.data(), 2}).bar, 0.0f);
}

// The recogniser's own bars: nothing under the floor is named, whatever the
// cues; between the floor and the sure bar only a worn number (or kit
// colour) names a face; above it the subject's references together must
// still reach the floor.
TEST(MatchDecision, TheRecognisersFloorAndSureBarDecideByTable) {
  using Case = EvidenceCase;
  FaceEvidence small = good_face();
  small.side_px = 30.0f;
  // The three limits in play are auto 0.35, floor 0.39 and sure bar 0.43. So 0.37 with the right
  // number is still held, 0.41 needs the number, and 0.45 needs nothing. With the best picture at
  // 0.50 both times, the second one moving from 0.20 to 0.30 decides the result. The small face
  // shows its raised bar lies above 0.50 and no higher than 0.60.
  const std::vector<Case> cases = {
      {"above the sure bar", {0.45f}, good_face(), std::nullopt, MatchSource::AutoApproved},
      {"in the band", {0.41f}, good_face(), std::nullopt, MatchSource::Auto},
      {"in the band, the worn number confirms", {0.41f}, good_face(), "7", MatchSource::AutoApproved},
      {"in the band, another number", {0.41f}, good_face(), "8", MatchSource::Auto},
      {"over the auto threshold, under the floor, the number worn", {0.37f}, good_face(), "7", MatchSource::Auto},
      {"one picture sure, the other far off", {0.50f, 0.20f}, good_face(), std::nullopt, MatchSource::Auto},
      {"one picture sure, the other agreeing", {0.50f, 0.30f}, good_face(), std::nullopt, MatchSource::AutoApproved},
      {"a small face above the sure bar", {0.50f}, small, std::nullopt, MatchSource::Auto},
      {"a small face above the sure bar and its extra", {0.60f}, small, std::nullopt, MatchSource::AutoApproved},
  };
  for (const Case& c : cases) {
    MatchContext ctx = wearer_of_7(c.scores);
    tvl::processing::detect::calibrate_context(ctx, "adaface_ir101_ft_v5");
    // Asserted because every expectation in the table is built on these two values.
    ASSERT_EQ(ctx.impostor_floor, 0.39f);
    ASSERT_EQ(ctx.sure_bar, 0.43f);
    const auto d = decide_match(face_vector(), c.read, std::nullopt, {}, ctx, c.evidence);
    EXPECT_EQ(d.source, c.source) << c.label;
    EXPECT_EQ(d.subject_id, 1) << c.label;
    // No boost term is needed here: all the scores are already over the 0.35 auto threshold, where
    // the jersey boost does not apply.
    EXPECT_NEAR(*d.score, c.scores[0], 1e-5) << c.label;
  }
}

// Between the floor and the sure bar a kit colour that fits the subject's
// team names the face only with team colour boosting on, and the bar's text
// says so: with it off (as every caller runs) a worn number is the only
// confirmation. A colour that contradicts the team holds the number either
// way.
TEST(MatchDecision, AKitColourConfirmsOnlyWithTeamColourBoostingOn) {
  using tvl::processing::detect::ColorCluster;
  constexpr std::uint32_t kRed = 0xC81E1E;
  constexpr std::uint32_t kBlue = 0x1E1EC8;
  struct Case {
    const char* label;
    bool team_colour_boost;
    std::optional<std::uint32_t> kit;
    std::optional<std::string_view> read;
    MatchSource source;
  };
  const std::vector<Case> cases = {
      {"boosting off, the team's colour", false, kRed, std::nullopt, MatchSource::Auto},
      {"boosting on, the team's colour", true, kRed, std::nullopt, MatchSource::AutoApproved},
      {"boosting off, no colour, the worn number", false, std::nullopt, "7", MatchSource::AutoApproved},
      {"boosting off, another team's colour and the worn number", false, kBlue, "7", MatchSource::Auto},
      {"boosting on, another team's colour", true, kBlue, std::nullopt, MatchSource::Auto},
  };
  for (const Case& c : cases) {
    // One reference at 0.41 sits between floor 0.39 and sure bar 0.43, so the cues alone decide
    // between approval and review.
    MatchContext ctx = wearer_of_7({0.41f});
    ctx.categories[1] = 5;
    ctx.clusters[5] = {ColorCluster{kRed, 40}};
    // Must be set before calibrate_context, which writes the wording for this setting into
    // bar_reason; changing it afterwards would leave the text out of step with the decision.
    ctx.team_color_boost = c.team_colour_boost;
    tvl::processing::detect::calibrate_context(ctx, "adaface_ir101_ft_v5", "tvl_face_rec_v0.onnx");
    const auto d = decide_match(face_vector(), c.read, c.kit, {}, ctx, good_face());
    EXPECT_EQ(d.source, c.source) << c.label;
    const std::string confirms = c.team_colour_boost
                                     ? "0.430, or 0.390 with a worn number or kit colour confirming ("
                                     : "0.430, or 0.390 with a worn number confirming — nothing else confirms while "
                                       "team colour boosting is off (";
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the expected words.
    EXPECT_EQ(ctx.bar_reason.rfind(confirms, 0), 0u) << c.label << ": " << ctx.bar_reason;
    EXPECT_NE(ctx.bar_reason.find("of the recogniser tvl_face_rec_v0.onnx (model id adaface_ir101_ft_v5): "),
              std::string::npos)
        << ctx.bar_reason;
  }
}

// The bars are the recogniser's, not the roster's: a roster of one, of two
// people far apart and of six get the same ones, and the status text names
// each bar and where it came from.
TEST(MatchDecision, TheBarsAreTheSameWhateverTheRostersSize) {
  using tvl::processing::detect::bar_in_use;
  using tvl::processing::detect::floor_in_use;
  using tvl::processing::detect::impostor_floor_for;
  const auto* measured = impostor_floor_for("adaface_ir101_ft_v5");
  // An unmeasured recogniser yields a null pointer, so the lookup is asserted before it is
  // dereferenced.
  ASSERT_NE(measured, nullptr);
  EXPECT_LT(measured->floor, measured->sure);
  EXPECT_EQ(impostor_floor_for("adaface_ir101_ft_v2"), nullptr) << "never measured: no floor claimed for it";
  std::vector<std::pair<float, float>> bars;
  // A roster of one offers no pairs to compare and a roster of two offers one, so bars fitted to
  // the references alone could not agree across these sizes.
  for (std::size_t size : {1, 2, 6}) {
    std::vector<ReferenceEmbedding> refs;
    for (std::size_t i = 0; i < size; ++i) {
      refs.push_back(ref(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(10 + i), 0.1f, i + 1));
    }
    MatchContext ctx = context(refs);
    ctx.auto_threshold = 0.35f;
    tvl::processing::detect::calibrate_context(ctx, "adaface_ir101_ft_v5");
    // Stored as floor, then bar, the order the final comparison expects.
    bars.emplace_back(floor_in_use(ctx), bar_in_use(ctx));
    EXPECT_EQ(ctx.bar_reason.rfind("0.430, or 0.390 with a worn number confirming — nothing else confirms while "
                                   "team colour boosting is off (floor 0.390 and sure bar 0.430 of the recogniser "
                                   "model id adaface_ir101_ft_v5: its impostor tail",
                                   0),
              0u)
        << ctx.bar_reason;
    EXPECT_NE(ctx.bar_reason.find("1 in 1,000,000; auto threshold 0.350; the organization's references"),
              std::string::npos)
        << ctx.bar_reason;
  }
  EXPECT_EQ(bars, (std::vector<std::pair<float, float>>(3, {0.39f, 0.43f})));
  // A stricter auto threshold still holds; an unknown recogniser keeps it alone.
  MatchContext strict = context({ref(1, 1, 0.1f, 1)});
  // With no measured floor to raise them, both the floor and the bar fall back to the auto
  // threshold of 0.5, and the reason text says that no measurement exists.
  strict.auto_threshold = 0.5f;
  tvl::processing::detect::calibrate_context(strict, "adaface_ir101_ft_v2");
  EXPECT_EQ(floor_in_use(strict), 0.5f);
  EXPECT_EQ(bar_in_use(strict), 0.5f);
  EXPECT_NE(strict.bar_reason.find("no impostor floor measured for the recogniser model id adaface_ir101_ft_v2"),
            std::string::npos)
      << strict.bar_reason;
}
