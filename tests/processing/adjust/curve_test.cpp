// The tone curve's normal form, its stored text and its table, and the
// JSON and input forms of the records.
#include "processing/adjust/curve.h"

#include <gtest/gtest.h>

namespace tvl::processing::adjust {
namespace {

TEST(Curve, NormalisesAsTheRecordsRequire) {
  struct Case {
    const char* label;
    Curve in;
    Curve want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Points are clamped before they are sorted: (1.5, 2) and (-1, -1) become (1, 1) and (0, 0),
  // then change places. In the merge case the gap is 0.00005, so the later point wins, and its 0.4
  // is carried to both ends of the range.
  const Case cases[] = {
      {"empty stays empty", {}, {}},
      {"only non-finite points leave nothing", {{nan, 0.5f}, {0.2f, INFINITY}}, {}},
      {"a single point spans the range", {{0.5f, 0.7f}}, {{0, 0.7f}, {0.5f, 0.7f}, {1, 0.7f}}},
      {"points within 1e-4 merge into the later one",
       {{0.2f, 0.3f}, {0.20005f, 0.4f}},
       {{0, 0.4f}, {0.20005f, 0.4f}, {1, 0.4f}}},
      {"a lower point is raised to its left neighbour",
       {{0, 0.5f}, {0.5f, 0.2f}, {1, 1}},
       {{0, 0.5f}, {0.5f, 0.5f}, {1, 1}}},
      {"values are clamped and sorted", {{1.5f, 2}, {-1, -1}}, {{0, 0}, {1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_curve(c.in), c.want) << c.label;
}

TEST(Curve, StoredTextKeepsOnlyCurvesThatChangeSomething) {
  struct Case {
    const char* label;
    Curve in;
    std::string want;
  };
  // The middle point is 0.0005 off the diagonal, less than 1/512 (about 0.00195), so it is stored
  // as empty text. The last case gains its end points before it is written.
  const Case cases[] = {
      {"the identity", {{0, 0}, {1, 1}}, ""},
      {"within 1/512 of the diagonal", {{0, 0}, {0.5f, 0.5005f}, {1, 1}}, ""},
      {"four decimals per coordinate", {{0.25f, 0.31f}}, "[[0.0000,0.3100],[0.2500,0.3100],[1.0000,0.3100]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(curve_to_stored_text(c.in), c.want) << c.label;
}

TEST(Curve, StoredTextReadsBackOrAsIdentity) {
  EXPECT_TRUE(curve_from_stored_text("").empty());
  EXPECT_TRUE(curve_from_stored_text(" \t\r\n").empty());
  // An explicit identity keeps its two points although it is inactive, so an empty curve and an
  // inactive one are different states. Malformed text gives the empty curve.
  const Curve linear = curve_from_stored_text("[[0,0],[1,1]]");
  EXPECT_EQ(linear.size(), 2u);
  EXPECT_FALSE(curve_is_active(linear));
  EXPECT_TRUE(curve_from_stored_text("[[0,0,1]]").empty()) << "a triple is not a point";
  EXPECT_TRUE(curve_from_stored_text("[[0,0],[1,1]] trailing").empty());
  // Reading normalises as well: a single point comes back with both end points added.
  EXPECT_EQ(curve_from_stored_text("[[0.5,0.7]]").size(), 3u);
}

TEST(Curve, TwoPointsMakeAStraightTable) {
  const auto table = curve_table(normalize_curve({{0, 0.1f}, {1, 0.9f}}));
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(table[static_cast<std::size_t>(i)], 0.1f + 0.8f * i / 255.0f, 1e-5f) << i;
}

TEST(Curve, TheTableIsMonotoneThroughItsPoints) {
  // The curve has no points at 0 and 1, so normalising extends its outer values there; these are
  // the 0.1 and 0.85 checked at the table's ends.
  const Curve c = normalize_curve({{0.25f, 0.1f}, {0.5f, 0.8f}, {0.75f, 0.85f}});
  const auto table = curve_table(c);
  // Flat stretches may wobble by float rounding; the tone tables smooth that.
  for (std::size_t i = 1; i < 256; ++i) EXPECT_GE(table[i], table[i - 1] - 1e-6f) << i;
  EXPECT_NEAR(table[0], 0.1f, 1e-6f);
  EXPECT_NEAR(table[255], 0.85f, 1e-6f);
}

TEST(Records, ActiveTestsUseTheirThresholds) {
  CropRecord near_neutral{"p", 0, 0, 0.9995f, 1, 0.004f};
  EXPECT_FALSE(is_active(near_neutral));
  // Rotation counts as neutral at 0.004 degrees and as a change at 0.02.
  near_neutral.rotation_deg = 0.02f;
  EXPECT_TRUE(is_active(near_neutral));
  AdjustRecord a;
  a.sliders.shadows = 0.0004f;
  // A NaN slider counts as inactive, so it cannot switch the adjustment on by itself. Shadows
  // alone decide the result, on either side of 0.0005.
  a.sliders.exposure = std::numeric_limits<float>::quiet_NaN();
  a.curve = {{0, 0}, {1, 1}};
  EXPECT_FALSE(is_active(a));
  a.sliders.shadows = 0.0006f;
  EXPECT_TRUE(is_active(a));
}

}  // namespace
}  // namespace tvl::processing::adjust
