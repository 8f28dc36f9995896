/*
 * Runs transcripts through tokenizing, mention scanning and roster matching, and compares what
 * comes out as text. Two helpers flatten mentions and hits into one string per transcript, so a
 * table row can state text, number, confidence, byte range and order at once. The scan tests set
 * the confidences of bare numbers; the roster tests then show how a shared jersey, a team or a
 * full name changes them.
 */
#include "speech/mentions.h"

#include <gtest/gtest.h>

namespace {

namespace sm = tvl::speech::mentions;

// A mention with a number prints as text=number@confidence, one without as its bare text.
// to_string rounds to six decimals before the cut to four characters, so a confidence stored just
// below 0.7 still prints as 0.70.
std::string mentions_text(const std::string& transcript) {
  std::string out;
  for (const auto& m : sm::scan_mentions(sm::tokenize(transcript))) {
    if (!out.empty()) out += " | ";
    out += m.text + (m.number ? "=" + *m.number + "@" + std::to_string(m.confidence).substr(0, 4) : "");
  }
  return out;
}

TEST(SpokenMentions, TokensAndNumbers) {
  const auto toks = sm::tokenize("No.7 #!");
  ASSERT_EQ(toks.size(), 4u);
  EXPECT_EQ(toks[0].text, "no");
  // The range still covers the full stop that the text lost: "no" spans bytes 0 to 3, so a token's
  // length can't be taken from its text.
  EXPECT_EQ(toks[0].end, 3u);
  EXPECT_EQ(toks[1].text, "7");
  EXPECT_EQ(toks[1].start, 3u);
  EXPECT_EQ(toks[3].text, "");  // "#!" leaves an empty token that occupies an index
  const auto smith = sm::tokenize("Smith,");
  ASSERT_EQ(smith.size(), 1u);
  EXPECT_EQ(smith[0].text, "smith");
  EXPECT_EQ(smith[0].end, 6u);

  struct Case {
    const char* transcript;
    const char* mentions;
  };
  // Near pairs mark the borders. "07" becomes 7 but "00" stays "00"; "twenty-zero" gives nothing
  // while "twenty zero" gives two numbers; a unit such as yards, minutes or points takes away the
  // number before it. "two three" keeps three readings, 23, 2 and 3, each with its own confidence.
  for (const auto& c : std::vector<Case>{
           {"No.7", "7=7@0.95"},
           {"No. 7", "7=7@0.95"},
           {"No.7,", "no.7"},
           {"#23", "23=23@0.95"},
           {"(#7)", ""},
           {"number12", "12=12@0.95"},
           {"Number 12 yards", "yards"},
           {"07", "07=7@0.70"},
           {"00", "00=00@0.70"},
           {"123", ""},
           {"twenty three", "twenty three=23@0.70"},
           {"twenty-three", "twenty-three=23@0.70"},
           {"twenty-zero", ""},
           {"twenty zero", "twenty=20@0.70 | zero=0@0.70"},
           {"double oh", "double oh=00@0.80"},
           {"number double oh", "double oh=00@0.95"},
           {"double zero minutes", "minutes"},
           {"two three", "two three=23@0.60 | two=2@0.40 | three=3@0.70"},
           {"two three points", "two=2@0.70 | points"},
           {"fifteen", "fifteen=15@0.70"},
           {"seven minutes", "minutes"},
           {"jersey seven", "seven=7@0.95"},
           {"23rd 7s um", "23rd"},
       }) {
    SCOPED_TRACE(c.transcript);
    EXPECT_EQ(mentions_text(c.transcript), c.mentions);
  }
}

// Folding takes off case, accents and ligatures and turns the curly apostrophe into a straight
// one. normalize_token lowers the case and drops the comma but leaves the curly apostrophe, so its
// result isn't yet in folded form.
TEST(SpokenMentions, NameFolding) {
  EXPECT_EQ(sm::fold_name("Ægir Søren-Łukasz"), "agir soren-lukasz");
  EXPECT_EQ(sm::fold_name("Straße"), "strase");
  EXPECT_EQ(sm::fold_name("José"), "jose");
  EXPECT_EQ(sm::fold_name("O’Brien"), "o'brien");
  EXPECT_EQ(sm::fold_name("\uFB01nn"), "finn");
  EXPECT_EQ(sm::normalize_token("O’Brien,"), "o’brien");
  EXPECT_EQ(sm::normalize_number("000"), "0");
  EXPECT_EQ(sm::normalize_number("A0"), "A0");
}

// The fixed 5 shows up again in the expected keys, as in row:5:JS23.
sm::HitCandidate row(std::string code, std::string full, std::optional<std::string> jersey,
                     std::optional<std::string> first, std::optional<std::string> last, std::optional<std::string> team,
                     bool common = false) {
  return {std::move(code), std::move(full), 5,     std::move(jersey), std::move(first),
          std::move(last), std::move(team), common};
}

// Eight bytes hold "1.00" and its terminator, and snprintf cuts a longer text instead of writing
// past the buffer. Hits are printed in the order given, so the comparison checks sorting too.
std::string hits_text(const std::vector<sm::ResolvedHit>& hits) {
  std::string out;
  for (const auto& h : hits) {
    if (!out.empty()) out += " | ";
    char conf[8];
    std::snprintf(conf, sizeof conf, "%.2f", static_cast<double>(h.confidence));
    out += h.hit_key + " " + std::string(sm::hit_kind_text(h.kind)) + " " + conf + " '" + h.text + "' " +
           std::to_string(h.start) + "-" + std::to_string(h.end);
  }
  return out;
}

TEST(SpokenMentions, HitsAgainstTheRoster) {
  // AB7 and CD7 share a number once "07" is read as 7, which makes "number seven" ambiguous. The
  // COACH row wears 7 as well but is marked common, and no expected hit names it.
  const std::vector<sm::HitCandidate> roster{
      row("JS23", "John Smith", "23", "John", "Smith", "Eagles"),
      row("AB7", "Ann Brown", "7", "Ann", "Brown", "Eagles"),
      row("CD7", "Cal Dunn", "07", "Cal", "Dunn", "Hawks"),
      row("EF2", "Eve Fox", " 2 ", "Eve", "Fox", "Hawks"),
      row("GH3", "Gil Hart", "3", "Gil", "Hart", "Hawks"),
      row("COACH", "Coach", "7", std::nullopt, std::nullopt, "Eagles", true),
      row("RB1", "Roberta Lane", "99", "Rob", "Lane", "Manchester United"),
  };
  struct Case {
    const char* transcript;
    const char* hits;
  };
  // With two players on 7 the scan's 0.95 drops to 0.76 and its 0.70 to 0.56, four fifths in both
  // cases. Naming the Eagles leaves only AB7, at 1.00; Manchester fits neither player, so both
  // stay. A filler word may stand inside a full name ("John the Smith", 0.98), but a number splits
  // it and only the surname counts, at 0.85.
  for (const auto& c : std::vector<Case>{
           {"number twenty three John Smith Eagles",
            "row:5:JS23 jersey_name 1.00 'john smith' 20-30 | team:eagles team 0.80 'eagles' 31-37"},
           {"number seven", "row:5:AB7 jersey 0.76 'seven' 7-12 | row:5:CD7 jersey 0.76 'seven' 7-12"},
           {"number seven Eagles", "row:5:AB7 jersey 1.00 'seven' 7-12 | team:eagles team 0.80 'eagles' 13-19"},
           {"number seven Manchester",
            "row:5:AB7 jersey 0.76 'seven' 7-12 | row:5:CD7 jersey 0.76 'seven' 7-12 | "
            "team:manchester united team 0.80 'manchester' 13-23"},
           {"two three", "row:5:JS23 jersey 0.60 'two three' 0-9 | row:5:GH3 jersey 0.70 'three' 4-9"},
           {"Smith, nice", "row:5:JS23 name 0.85 'smith' 0-6"},
           {"John the Smith", "row:5:JS23 name 0.98 'john smith' 0-14"},
           {"John 7 Smith",
            "row:5:AB7 jersey 0.56 '7' 5-6 | row:5:CD7 jersey 0.56 '7' 5-6 | "
            "row:5:JS23 name 0.85 'smith' 7-12"},
           {"Rob", "row:5:RB1 name 0.60 'rob' 0-3"},
           {"Robe", "row:5:RB1 name 0.50 'robe' 0-4"},
           {"united", ""},
           {"the of a", ""},
       }) {
    SCOPED_TRACE(c.transcript);
    EXPECT_EQ(hits_text(sm::extract_hits(c.transcript, roster, std::nullopt)), c.hits);
  }
}

TEST(SpokenMentions, TeamListsAndHomeTeam) {
  // The two spellings of the team fold to one key, so one hit is expected, and it shows the
  // spelling of the first row.
  const std::vector<sm::HitCandidate> twins{row("A", "Al Ames", "1", "Al", "Ames", "Eagles"),
                                            row("B", "Bo Bell", "2", "Bo", "Bell", "eagles")};
  EXPECT_EQ(hits_text(sm::extract_hits("go eagles", twins, std::nullopt)), "team:eagles team 0.80 'eagles' 3-9");
  EXPECT_EQ(sm::extract_hits("go eagles", twins, std::nullopt)[0].team, "Eagles");
  EXPECT_EQ(hits_text(sm::extract_hits("Red Sox", {row("C", "Cy Cole", "3", "Cy", "Cole", "Red Sox")}, std::nullopt)),
            "");
  // A home team and no rows: only team hits.
  EXPECT_EQ(hits_text(sm::extract_hits("go Falcons", {}, std::string(" Falcons "))),
            "team:falcons team 0.80 'falcons' 3-10");
  // With neither rows nor a home team there is no name to match, so the same words give nothing.
  EXPECT_TRUE(sm::extract_hits("go Falcons", {}, std::nullopt).empty());
  // A person hit and a team hit at the same byte: the person first.
  const auto both = sm::extract_hits("Hawks", {row("H", "Hal Hawks", "9", "Hal", "Hawks", "Hawks")}, std::nullopt);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].kind, sm::HitKind::Name);
  EXPECT_EQ(both[1].kind, sm::HitKind::Team);
}

}  // namespace
