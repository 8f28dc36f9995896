/*
 * Turns a transcript into scored hits on roster rows and teams. extract_hits drives the work:
 * tokenize cuts the text into normalised tokens, scan_mentions reads numbers and possible names
 * from them, and the mentions are then compared with folded roster fields. Evidence gathers in one
 * RowMatch per candidate, held at the same index as the candidate, and becomes a hit only after
 * all mentions have been seen. Byte spans always refer to the original transcript, although the
 * compared text is normalised. The only state kept between calls is constant word tables.
 */
#include "speech/mentions.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/unicode.h"

namespace tvl::speech::mentions {
namespace {

// A token from this list directly before a number raises its confidence, in most cases from 0.7 to
// 0.95. The cue itself is never a name candidate.
constexpr std::array<std::string_view, 7> kNumberCues{"#", "no", "no.", "num", "hash", "number", "jersey"};

// Units and other words that, right after a number, show it is a quantity or a time: "20 yards"
// must not become jersey 20. Entries are compared with normalised tokens, so they have to be lower
// case.
const std::unordered_set<std::string_view>& excluded_unit_words() {
  static const std::unordered_set<std::string_view> words{
      "yard",    "yards",  "yd",   "minute", "minutes", "min",     "half",   "quarter", "period",
      "point",   "points", "goal", "goals",  "percent", "o'clock", "second", "seconds", "inning",
      "innings", "set",    "sets", "game",   "games",   "lap",     "laps",   "meter",   "meters",
      "metre",   "metres", "mile", "miles",  "hour",    "hours",   "am",     "pm"};
  return words;
}

// Common words and sports terms that scan_mentions refuses as name candidates. A person whose name
// is listed here, such as "Cross", cannot be found through that word alone. The views point at
// string literals, which live as long as the program.
const std::unordered_set<std::string_view>& name_stop_words() {
  static const std::unordered_set<std::string_view> words{
      "the",     "and",      "with",      "that",        "this",       "from",    "for",      "into",     "over",
      "under",   "after",    "before",    "behind",      "between",    "about",   "against",  "number",   "team",
      "player",  "players",  "shot",      "goal",        "far",        "near",    "post",     "left",     "right",
      "side",    "ball",     "line",      "field",       "court",      "pitch",   "first",    "second",   "third",
      "half",    "quarter",  "period",    "here",        "there",      "they",    "them",     "their",    "him",
      "her",     "his",      "she",       "was",         "were",       "has",     "have",     "had",      "gets",
      "get",     "got",      "goes",      "went",        "just",       "then",    "than",     "also",     "again",
      "back",    "down",     "out",       "off",         "up",         "in",      "on",       "at",       "to",
      "of",      "a",        "an",        "is",          "it",         "as",      "by",       "or",       "but",
      "not",     "no",       "yes",       "okay",        "ok",         "um",      "uh",       "like",     "so",
      "you",     "we",       "our",       "your",        "one",        "two",     "three",    "four",     "five",
      "six",     "seven",    "eight",     "nine",        "ten",        "eleven",  "twelve",   "thirteen", "fourteen",
      "fifteen", "sixteen",  "seventeen", "eighteen",    "nineteen",   "twenty",  "thirty",   "forty",    "fifty",
      "sixty",   "seventy",  "eighty",    "ninety",      "zero",       "oh",      "double",   "home",     "away",
      "visitor", "visitors", "offense",   "defense",     "kick",       "pass",    "run",      "catch",    "tackle",
      "block",   "save",     "header",    "corner",      "free",       "penalty", "coach",    "keeper",   "goalkeeper",
      "captain", "bench",    "huddle",    "celebration", "celebrates", "reacts",  "reaction", "scores",   "scoring",
      "shoots",  "shooting", "break",     "play",        "plays",      "drive",   "drives",   "shots",    "cross",
      "crosses", "dribble",  "dribbles",  "sprint",      "sprints",    "tackles", "blocks",   "saves",    "kicks",
      "passes",  "throws",   "throw",     "serve",       "serves",     "spike",   "spikes",   "dunk",     "dunks",
      "layup",   "rebound",  "rebounds",  "pitches",     "swing",      "swings",  "slide",    "slides",   "tag",
      "tags",    "steal",    "steals",    "hit",         "hits"};
  return words;
}

bool is_cue(std::string_view text) {
  return std::find(kNumberCues.begin(), kNumberCues.end(), text) != kNumberCues.end();
}

// The next code point of `s` at `i` (advanced); invalid bytes read as U+FFFD.
UChar32 next_cp(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(i);
  // Ill-formed bytes give a negative value but still move the position forward, so the loops built
  // on this function end on any input. The caller must pass an index below the size.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

bool is_mark(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool is_alphabetic(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }

// Number categories are added to the alphabetic property because digits are not alphabetic, and
// tokens such as "23" must survive trimming.
bool is_alphanumeric(UChar32 c) {
  const auto type = u_charType(c);
  return is_alphabetic(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// NFKD with every mark dropped.
std::string decompose_without_marks(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // If the normaliser is unavailable or fails, the text goes on undecomposed; marks that stand as
  // separate code points are still removed. Normally "é" becomes "e" plus an accent, and the
  // accent is dropped.
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfkd->normalize(u, status);
    if (U_SUCCESS(status)) u = decomposed;
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (!is_mark(c)) kept.append(c);
    // Code points outside the basic plane take two UTF-16 units, so the step depends on the
    // character.
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Turns one whitespace-delimited word into tokens, splitting off a number cue that is written
// together with its number. The word must not be empty, since its first byte is read; tokenize
// only passes non-empty ranges.
void split_word(std::string_view transcript, std::size_t start, std::size_t end, std::vector<Token>& out) {
  const std::string_view word = transcript.substr(start, end - start);
  // "#7" becomes "#" and "7" with adjoining spans, so scan_mentions sees the cue as the previous
  // token. A lone "#" falls through and stays one token.
  if (word[0] == '#' && word.size() > 1) {
    out.push_back({"#", start, start + 1});
    out.push_back({normalize_token(word.substr(1)), start + 1, end});
    return;
  }
  const std::string lw = unicode::to_lower(word);
  // "No.7" becomes "no" and "7"; the span of the cue covers the dot as well, hence the 3. Digits
  // must fill the rest of the word.
  if (lw.size() > 3 && lw.starts_with("no.") && all_ascii_digits(std::string_view(lw).substr(3))) {
    out.push_back({"no", start, start + 3});
    out.push_back({lw.substr(3), start + 3, end});
    return;
  }
  if (lw.size() > 6 && lw.starts_with("number") && all_ascii_digits(std::string_view(lw).substr(6))) {
    out.push_back({"number", start, start + 6});
    out.push_back({lw.substr(6), start + 6, end});
    return;
  }
  std::string text = normalize_token(word);
  // A word of punctuation alone normalises to nothing and leaves no token, so it does not count in
  // token distances either.
  if (!text.empty()) out.push_back({std::move(text), start, end});
}

// Words of a folded name: runs of alphanumerics and "'".
std::vector<std::string> name_words(std::string_view folded) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t from = i;
    const UChar32 c = next_cp(folded, i);
    // The apostrophe stays inside a word, so "o'neil" is one word, while "mary-jane" gives "mary"
    // and "jane".
    if (is_alphanumeric(c) || c == '\'') {
      word.append(folded.substr(from, i - from));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Gives the parts of a folded team name that may stand for the whole team when spoken alone. Parts
// under 4 bytes and the generic words are left out, as they would fit too many teams: "red lions
// united" leaves only "lions". Unlike in name_words, an apostrophe splits here.
std::vector<std::string> team_words(std::string_view folded) {
  std::vector<std::string> out;
  std::string piece;
  const auto flush = [&] {
    if (piece.size() >= 4 && piece != "united" && piece != "club" && piece != "team" && piece != "city") {
      out.push_back(piece);
    }
    piece.clear();
  };
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t from = i;
    const UChar32 c = next_cp(folded, i);
    if (is_alphanumeric(c)) {
      piece.append(folded.substr(from, i - from));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<std::string> team_names(const std::vector<HitCandidate>& candidates,
                                    const std::optional<std::string>& home_team) {
  std::vector<std::string> teams;
  for (const auto& c : candidates) {
    if (!c.team) continue;
    std::string t = unicode::trim_white_space(*c.team);
    if (!t.empty()) teams.push_back(std::move(t));
  }
  if (home_team) {
    std::string t = unicode::trim_white_space(*home_team);
    if (!t.empty()) teams.push_back(std::move(t));
  }
  // Sorting puts equal names side by side, because the loop below compares each name only with the
  // last one kept. It also fixes the order in which extract_hits tries the teams.
  std::sort(teams.begin(), teams.end());
  std::vector<std::string> kept;
  std::string last_folded;
  for (auto& t : teams) {
    std::string folded = fold_name(t);
    // The check for an empty list matters for the first name: last_folded starts out empty and
    // would equal a name that folds to nothing.
    if (!kept.empty() && folded == last_folded) continue;
    last_folded = std::move(folded);
    kept.push_back(std::move(t));
  }
  return kept;
}

// A token that named a team. token_index serves to measure how near a number stands to it;
// folded_team is compared with roster rows and forms the hit key, while team keeps the spelling to
// report.
struct TeamMention {
  std::string folded_team;
  std::string team;
  std::size_t token_index = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// The evidence collected for one candidate: the text, span and confidence of the strongest
// mention, plus flags that remember whether a number, a name or both were heard.
struct RowMatch {
  bool filled = false;
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  float confidence = 0.0f;
  bool by_number = false;
  bool by_name = false;
};

void record_match(RowMatch& m, const Mention& mention, float confidence, bool by_number) {
  if (!m.filled) {
    m.filled = true;
    m.text = mention.text;
    m.start = mention.start;
    m.end = mention.end;
    m.confidence = confidence;
  } else if (confidence > m.confidence) {
    m.confidence = confidence;
    m.text = mention.text;
    m.start = mention.start;
    m.end = mention.end;
  }
  (by_number ? m.by_number : m.by_name) = true;
}

std::optional<std::string> opt_folded(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string f = fold_name(*s);
  // A name that folds to nothing is treated as absent, so later comparisons need not handle empty
  // strings.
  if (f.empty()) return std::nullopt;
  return f;
}

}  // namespace

std::string fold_name(std::string_view text) {
  const std::string base = decompose_without_marks(text);
  std::string mapped;
  for (std::size_t i = 0; i < base.size();) {
    const std::size_t from = i;
    const UChar32 c = next_cp(base, i);
    // These letters have no compatibility decomposition, so removing marks leaves them as they
    // are. Each maps to a single letter, "Æ" to "a" and "ß" to "s"; capitals can be mapped to
    // small letters here since the result is lower-cased anyway.
    switch (c) {
      case 0xC6:
      case 0xE6:
        mapped += 'a';
        break;
      case 0xD8:
      case 0xF8:
      case 0x152:
      case 0x153:
        mapped += 'o';
        break;
      case 0xDF:
        mapped += 's';
        break;
      case 0x110:
      case 0x111:
        mapped += 'd';
        break;
      case 0x141:
      case 0x142:
        mapped += 'l';
        break;
      case 0x2BC:
      case 0x2018:
      case 0x2019:
        mapped += '\'';
        break;
      case 0x2013:
      case 0x2014:
        mapped += '-';
        break;
      default:
        mapped.append(base, from, i - from);
    }
  }
  return unicode::to_lower(mapped);
}

std::string normalize_token(std::string_view text) {
  const std::string lower = unicode::to_lower(decompose_without_marks(text));
  // Start values for an empty range: if no character qualifies, first stays at the size and last
  // at 0, and the result is empty. Punctuation between kept characters survives, so
  // "(twenty-three)," gives "twenty-three".
  std::size_t first = lower.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t from = i;
    const UChar32 c = next_cp(lower, i);
    if (is_alphanumeric(c) || c == '#') {
      first = std::min(first, from);
      last = i;
    }
  }
  if (first >= last) return {};
  return lower.substr(first, last - first);
}

std::string normalize_number(std::string_view text) {
  if (text == "00") return "00";
  const std::size_t nz = text.find_first_not_of('0');
  // Reached by text made of zeros alone, other than "00", and by empty text.
  if (nz == std::string_view::npos) return "0";
  return std::string(text.substr(nz));
}

std::optional<int> unit_value(std::string_view w) {
  static constexpr std::array<std::string_view, 20> kUnits{
      "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
      "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  // The position in the table is the value, so the order of the words must not change.
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (w == kUnits[i]) return static_cast<int>(i);
  }
  if (w == "nought" || w == "naught" || w == "oh" || w == "o") return 0;
  return std::nullopt;
}

std::optional<int> tens_value(std::string_view w) {
  static constexpr std::array<std::string_view, 8> kTens{"twenty", "thirty",  "forty",  "fifty",
                                                         "sixty",  "seventy", "eighty", "ninety"};
  for (std::size_t i = 0; i < kTens.size(); ++i) {
    // The table starts at twenty, so "forty" at index 2 gives 20 + 10 * 2 = 40.
    if (w == kTens[i]) return static_cast<int>(20 + 10 * i);
  }
  return std::nullopt;
}

std::vector<Token> tokenize(std::string_view transcript) {
  std::vector<Token> out;
  std::optional<std::size_t> word_start;
  for (std::size_t i = 0; i < transcript.size();) {
    const std::size_t from = i;
    const UChar32 c = next_cp(transcript, i);
    if (is_space(c)) {
      if (word_start) split_word(transcript, *word_start, from, out);
      word_start.reset();
    } else if (!word_start) {
      word_start = from;
    }
  }
  // The last word has no whitespace after it to end it.
  if (word_start) split_word(transcript, *word_start, transcript.size(), out);
  return out;
}

// Walks the tokens once and tries the readings from specific to general; each branch moves i past
// what it consumed. Number mentions carry their final reading confidence, while name candidates
// carry 0 because extract_hits scores them against the roster. The index helpers accept positions
// past the end and then report no match.
std::vector<Mention> scan_mentions(const std::vector<Token>& tokens) {
  std::vector<Mention> out;
  const auto excluded = [&](std::size_t k) {
    return k < tokens.size() && excluded_unit_words().contains(tokens[k].text);
  };
  const auto unit_at = [&](std::size_t k) -> std::optional<int> {
    if (k >= tokens.size()) return std::nullopt;
    return unit_value(tokens[k].text);
  };
  std::size_t i = 0;
  while (i < tokens.size()) {
    const std::string& t = tokens[i].text;
    const bool cue = i > 0 && is_cue(tokens[i - 1].text);
    const auto conf = [&](float x, float y) { return cue ? x : y; };
    // Both helpers read i at the moment they are called, so they have to run before i is advanced.
    // The span covers the number words without the cue.
    const auto one = [&](std::string text, std::string number, float c) {
      out.push_back({std::move(text), std::move(number), tokens[i].start, tokens[i].end, i, c});
    };
    const auto two = [&](std::string text, std::string number, float c) {
      out.push_back({std::move(text), std::move(number), tokens[i].start, tokens[i + 1].end, i, c});
    };
    if (all_ascii_digits(t)) {
      // Numbers of three or more digits are skipped, so "2024" is no jersey. The token is consumed
      // even when no mention results.
      if (t.size() < 3 && !excluded(i + 1)) one(t, normalize_number(t), conf(0.95f, 0.7f));
      i += 1;
      continue;
    }
    // Yields "00", which normalize_number keeps apart from "0". unit_at also accepts "oh" as zero.
    if (t == "double" && unit_at(i + 1) == 0 && !excluded(i + 2)) {
      two(t + " " + tokens[i + 1].text, "00", conf(0.95f, 0.8f));
      i += 2;
      continue;
    }
    if (const auto tens = tens_value(t)) {
      const auto u = unit_at(i + 1);
      if (u && *u >= 1 && *u <= 9) {
        if (!excluded(i + 2)) two(t + " " + tokens[i + 1].text, std::to_string(*tens + *u), conf(0.95f, 0.7f));
        // Both words are consumed even if a unit follows. In "twenty three yards" the "three"
        // would otherwise be looked at again by itself.
        i += 2;
      } else {
        if (!excluded(i + 1)) one(t, std::to_string(*tens), conf(0.95f, 0.7f));
        i += 1;
      }
      continue;
    }
    if (const std::size_t dash = t.find('-'); dash != std::string::npos) {
      const auto tens = tens_value(std::string_view(t).substr(0, dash));
      const auto u = unit_value(std::string_view(t).substr(dash + 1));
      // Handles "twenty-three" as one token. If either half is no number word, as in "anne-marie",
      // the token goes on to the name test below.
      if (tens && u) {
        if (*u >= 1 && *u <= 9 && !excluded(i + 1)) one(t, std::to_string(*tens + *u), conf(0.95f, 0.7f));
        i += 1;
        continue;
      }
    }
    if (const auto u = unit_value(t)) {
      if (!excluded(i + 1)) {
        const auto v = unit_at(i + 1);
        // One number is certain enough when the first value has two digits, no single digit
        // follows, or the following digit belongs to a unit. Otherwise two digits in a row are
        // ambiguous.
        if (*u >= 10 || !v || *v >= 10 || excluded(i + 2)) {
          one(t, std::to_string(*u), conf(0.95f, 0.7f));
        } else {
          // "two three" gives "23" at 0.6 and "2" at 0.4, with or without a cue. Only one token is
          // consumed, so "three" is then read by itself as "3" at 0.7.
          two(t + " " + tokens[i + 1].text, std::to_string(*u) + std::to_string(*v), 0.6f);
          one(t, std::to_string(*u), 0.4f);
        }
      }
      i += 1;
      continue;
    }
    if (t.size() >= 3 && !is_cue(t) && !name_stop_words().contains(t)) {
      bool letter = false;
      // At least one letter is required, which keeps mixed tokens made only of digits and signs
      // from becoming names.
      for (std::size_t k = 0; k < t.size() && !letter;) letter = is_alphabetic(next_cp(t, k));
      if (letter) {
        out.push_back({t, std::nullopt, tokens[i].start, tokens[i].end, i, 0.0f});
      }
    }
    i += 1;
  }
  return out;
}

std::string_view hit_kind_text(HitKind kind) {
  switch (kind) {
    case HitKind::Jersey:
      return "jersey";
    case HitKind::Name:
      return "name";
    case HitKind::JerseyName:
      return "jersey_name";
    case HitKind::Team:
      return "team";
  }
  // Reached only by a value outside the enumerators.
  return "name";
}

std::vector<ResolvedHit> extract_hits(std::string_view transcript, const std::vector<HitCandidate>& candidates,
                                      const std::optional<std::string>& home_team) {
  const std::vector<Token> tokens = tokenize(transcript);
  const std::vector<Mention> mentions = scan_mentions(tokens);
  // Without a number or a name candidate there are no hits at all, and team words are not looked
  // for either.
  if (mentions.empty()) return {};

  const std::vector<std::string> teams = team_names(candidates, home_team);
  // Runs parallel to teams: the same index gives the folded name and its distinctive words.
  std::vector<std::pair<std::string, std::vector<std::string>>> folded_teams;
  for (const auto& team : teams) {
    std::string f = fold_name(team);
    auto words = team_words(f);
    folded_teams.emplace_back(std::move(f), std::move(words));
  }
  std::vector<TeamMention> team_mentions;
  for (std::size_t k = 0; k < tokens.size() && !teams.empty(); ++k) {
    const std::string& text = tokens[k].text;
    if (text.size() < 3) continue;
    for (std::size_t n = 0; n < teams.size(); ++n) {
      const auto& [folded, words] = folded_teams[n];
      // A token can equal a team name of one word, or one distinctive word of a longer name. The
      // first team in sorted order wins, so a token counts for one team at most.
      if (text == folded || std::find(words.begin(), words.end(), text) != words.end()) {
        team_mentions.push_back({folded, teams[n], k, tokens[k].start, tokens[k].end, text});
        break;
      }
    }
  }

  // The folded fields of a candidate, computed once so that the loops over mentions and candidates
  // compare plain strings.
  struct Folded {
    std::optional<std::string> first, last, team;
    std::vector<std::string> full_words;
    std::optional<std::string> jersey;
  };
  std::vector<Folded> folded(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto& cand = candidates[c];
    folded[c].first = opt_folded(cand.first_name);
    folded[c].last = opt_folded(cand.last_name);
    if (cand.team) folded[c].team = fold_name(*cand.team);
    folded[c].full_words = name_words(fold_name(cand.full_name));
    // Normalised like the spoken numbers, so a roster entry "07" meets a spoken "seven".
    if (cand.jersey) folded[c].jersey = normalize_number(unicode::trim_white_space(*cand.jersey));
  }

  std::vector<RowMatch> matches(candidates.size());
  for (const Mention& m : mentions) {
    if (m.number) {
      std::vector<std::size_t> rows;
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        // Rows marked is_common_code are left out here and in the name matching below, so they
        // never produce a hit.
        if (!candidates[c].is_common_code && folded[c].jersey && *folded[c].jersey == *m.number) rows.push_back(c);
      }
      if (rows.empty()) continue;
      if (rows.size() == 1) {
        record_match(matches[rows[0]], m, m.confidence, true);
        continue;
      }
      // Several rows share the number, so the closest team word within 4 tokens decides between
      // them. At equal distance the earlier team word stays.
      const TeamMention* nearest = nullptr;
      std::size_t best_gap = 0;
      for (const auto& tm : team_mentions) {
        // The indexes are unsigned, so the smaller is taken from the larger to avoid wrapping.
        const std::size_t gap =
            tm.token_index > m.token_index ? tm.token_index - m.token_index : m.token_index - tm.token_index;
        if (gap <= 4 && (!nearest || gap < best_gap)) {
          nearest = &tm;
          best_gap = gap;
        }
      }
      std::vector<std::size_t> selected;
      if (nearest) {
        for (std::size_t c : rows) {
          if (folded[c].team && *folded[c].team == nearest->folded_team) selected.push_back(c);
        }
      }
      // Rows of the nearby team gain 0.1, so 0.7 becomes about 0.8. With no team near, or none of
      // the rows in it, every row is kept at a reduced score: 0.95 falls to 0.76 and 0.7 to 0.56.
      if (!selected.empty()) {
        for (std::size_t c : selected) record_match(matches[c], m, std::min(m.confidence + 0.1f, 1.0f), true);
      } else {
        for (std::size_t c : rows) record_match(matches[c], m, m.confidence * 0.8f, true);
      }
      continue;
    }
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (candidates[c].is_common_code) continue;
      float score = 0.0f;
      // The surname weighs most, then the first name, then the beginning of any word in the full
      // name. The last case needs more than 3 bytes: "alex" finds "alexander" at 0.5, but "ale"
      // does not. Every row that fits gets the score, without a choice by team.
      if (folded[c].last && *folded[c].last == m.text) {
        score = 0.85f;
      } else if (folded[c].first && *folded[c].first == m.text) {
        score = 0.6f;
      } else if (m.text.size() > 3 && std::any_of(folded[c].full_words.begin(), folded[c].full_words.end(),
                                                  [&](const std::string& w) { return w.starts_with(m.text); })) {
        score = 0.5f;
      } else {
        continue;
      }
      record_match(matches[c], m, score, false);
    }
  }

  // Second pass for a first name followed by a surname. The two must be neighbours among the
  // mentions, not among the tokens, so a stop word between them does no harm, but a number that
  // was read as a mention does.
  if (mentions.size() >= 2 && !candidates.empty()) {
    for (std::size_t k = 0; k + 1 < mentions.size(); ++k) {
      const Mention& a = mentions[k];
      const Mention& b = mentions[k + 1];
      if (a.number || b.number) continue;
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        RowMatch& rm = matches[c];
        // Any row whose names match was already filled by the loop above, except the common codes;
        // this test keeps those out.
        if (!rm.filled) continue;
        if (folded[c].first && *folded[c].first == a.text && folded[c].last && *folded[c].last == b.text) {
          rm.confidence = std::max(rm.confidence, 0.98f);
          rm.by_name = true;
          // The full name replaces the recorded text and span even if a number had scored higher.
          // The span runs from the first word to the last and includes whatever stands between
          // them.
          rm.text = a.text + " " + b.text;
          rm.start = a.start;
          rm.end = b.end;
        }
      }
    }
  }

  std::vector<ResolvedHit> hits;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const RowMatch& rm = matches[c];
    if (!rm.filled) continue;
    ResolvedHit h;
    // A row found by number and by name is more certain than by either alone: 0.85 rises to about
    // 0.95, and 0.95 is capped at 1.
    if (rm.by_number && rm.by_name) {
      h.kind = HitKind::JerseyName;
      h.confidence = std::min(rm.confidence + 0.1f, 1.0f);
    } else {
      h.kind = rm.by_number ? HitKind::Jersey : HitKind::Name;
      h.confidence = rm.confidence;
    }
    // Applied after the bonus. A "2" read at 0.4 from "two three" is dropped here if nothing else
    // supports the row, whereas with a matching team nearby it reached 0.5 and stays.
    if (h.confidence < 0.45f) continue;
    const auto& cand = candidates[c];
    h.hit_key = "row:" + std::to_string(cand.roster_id) + ":" + cand.roster_code;
    h.text = rm.text;
    h.start = rm.start;
    h.end = rm.end;
    h.roster_id = cand.roster_id;
    h.roster_code = cand.roster_code;
    h.jersey = cand.jersey;
    h.full_name = cand.full_name;
    h.team = cand.team;
    hits.push_back(std::move(h));
  }
  std::unordered_set<std::string> team_keys;
  for (const auto& tm : team_mentions) {
    std::string key = "team:" + tm.folded_team;
    // One hit per team, with the text and span of its first mention. The insert copies the key, so
    // it can still be moved into the hit below.
    if (!team_keys.insert(key).second) continue;
    ResolvedHit h;
    h.hit_key = std::move(key);
    h.kind = HitKind::Team;
    h.text = tm.text;
    h.start = tm.start;
    h.end = tm.end;
    h.team = tm.team;
    h.confidence = 0.8f;
    hits.push_back(std::move(h));
  }
  // Stability matters for equal starts: a person hit stays ahead of a team hit on the same word,
  // and rows sharing a number keep the order of the candidates.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return hits;
}

}  // namespace tvl::speech::mentions
