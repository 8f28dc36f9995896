/*
 * Builds token values in layers and renders field templates from them. photo_context makes a map
 * with every catalog token, person_context copies it and lays one person over it, and
 * compose_single or compose_list turns a span of such maps into the text or the entries of a
 * field. An empty string stands for "no value" throughout: set_if never writes one, and the
 * joining helpers skip them. No state outlives a call, so the order that matters is photo first,
 * then people, then composing.
 */
#include "templates/token_context.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "templates/token_catalog.h"

namespace tvl::templates {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
// Sunday comes first because weekday() returns 0 for it.
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
// In this table and the next two, index 0 is column B and index 4 is column F, matching the
// five-element arrays in PersonFacts and PhotoFacts. Reordering a table would put values under the
// wrong token.
constexpr std::array<std::string_view, 5> kColumnTokens = {"col_b", "col_c", "col_d", "col_e", "col_f"};
constexpr std::array<std::string_view, 5> kCodeTokens = {"common_code", "common_code_c", "common_code_d",
                                                         "common_code_e", "common_code_f"};
constexpr std::array<std::string_view, 5> kBrantleTokens = {"brantle_b", "brantle_c", "brantle_d", "brantle_e",
                                                            "brantle_f"};

std::string trimmed(std::string_view s) { return unicode::trim_white_space(s); }

// Runs of white space made one blank, none before punctuation, trimmed.
std::string tidy(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    const bool white = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (white) {
      blank = true;
      continue;
    }
    const bool punct = c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?';
    // A blank is written only when a later character needs it, which drops leading and trailing
    // white space without a separate trim. "Ann  , #9 " becomes "Ann, #9". A hyphen is not in the
    // punctuation list, so " - " keeps both blanks.
    if (blank && !out.empty() && !punct) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string spaced(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return trimmed(out);
}

// Finds a whole word, ignoring case. The padding blanks give a match at either end of the text a
// neighbour to test, so t[at - 1] stays in range as long as the word is not empty. The search goes
// on after a failed match: in "Scots SC" the "sc" of "Scots" is rejected for the "o" after it, and
// the last one matches.
bool contains_word_ci(std::string_view text, std::string_view word) {
  const std::string t = " " + unicode::to_lower(text) + " ";
  const std::string w = unicode::to_lower(word);
  for (std::size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!is_letter(t[at - 1]) && at + w.size() < t.size() && !is_letter(t[at + w.size()])) return true;
  }
  return false;
}

bool starts_with_word_ci(std::string_view text, std::string_view word) {
  const std::string t = unicode::to_lower(trimmed(text));
  const std::string w = unicode::to_lower(word);
  // The word must be the whole text or be followed by a blank, so "Real Madrid" starts with "real"
  // but "Realtors" does not.
  return t.rfind(w, 0) == 0 && (t.size() == w.size() || t[w.size()] == ' ');
}

// "of the Harbor Hawks", without the article for club names that take none.
std::string of_team(std::string_view team) {
  const std::string t = trimmed(team);
  if (t.empty()) return {};
  bool article = true;
  for (auto w : {"fc", "sc", "cf", "city sc", "united"})
    if (contains_word_ci(t, w)) article = false;
  for (auto w : {"fc", "cf", "real", "sporting", "inter"})
    if (starts_with_word_ci(t, w)) article = false;
  // The word tests miss this name, since a letter stands right before its "FC". The comparison is
  // case-sensitive.
  if (t == "LAFC") article = false;
  return fmt::format("of {}{}", article ? "the " : "", t);
}

// Lowers everything first, then raises an ASCII letter at the start or after a blank: "HEAD COACH"
// gives "Head Coach", "co-captain" gives "Co-captain". A first letter outside ASCII stays lower
// case.
std::string title_case(std::string_view text) {
  std::string out;
  bool start = true;
  for (char c : unicode::to_lower(text)) {
    out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = c == ' ';
  }
  return out;
}

struct Position {
  std::string lower, title;
};

// Without a league's position dictionary: a spelled-out position ("Head
// coach", "Forward") reads as words, an abbreviation stays as it is.
Position position_of(std::string_view position) {
  const std::string p = trimmed(position);
  if (p.empty()) return {};
  if (p.find(' ') != std::string::npos || p.size() > 4) {
    Position out{"", title_case(p)};
    out.lower = unicode::to_lower(out.title);
    return out;
  }
  // Up to four bytes without a blank counts as an abbreviation: "qb" gives title "QB". Its lower
  // form stays empty, so long3 and long4 leave the position out, while a coach's long1 and long2
  // still show it.
  std::string upper = p;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return {"", upper};
}

struct LongForms {
  std::string long1, long2, long3, long4;
};

// Builds the four phrasings from trimmed parts, and spaced() drops the empty ones, so a missing
// team or number leaves no gap. A staff member without a number, with position "Head coach" and
// team "Harbor Hawks", gets the long2 "Ann Head Coach of the Harbor Hawks"; a player with number 9
// gets "Ann #9 of the Harbor Hawks".
LongForms long_forms(const PersonFacts& p) {
  const std::string name = trimmed(p.display_name), team = trimmed(p.team), number = trimmed(p.jersey);
  const Position pos = position_of(p.position);
  const std::string parens = number.empty() ? "" : "(" + number + ")";
  const std::string hash = number.empty() ? "" : "#" + number;
  const std::string of = of_team(team);
  // Staff without a number are named by their title.
  const bool coach = p.is_staff && number.empty();
  LongForms f;
  f.long1 = coach ? spaced({team, pos.title, name}) : spaced({team, name, parens});
  f.long2 = coach ? spaced({name, pos.title, of}) : spaced({name, hash, of});
  f.long3 = spaced({team, pos.lower, name});
  f.long4 = coach ? f.long3 : spaced({team, pos.lower, name, parens});
  return f;
}

// An empty value leaves the entry as it was, so a person's blank field does not erase what the
// photo context holds.
void set_if(TokenValues& m, std::string_view token, std::string value) {
  if (!value.empty()) m[std::string(token)] = std::move(value);
}

// Looks up without inserting, which operator[] would do, and so works on a const map.
std::string get(const TokenValues& m, std::string_view token) {
  auto it = m.find(token);
  return it == m.end() ? std::string() : it->second;
}

void fill_if_empty(TokenValues& m, std::string_view token, std::string_view from) {
  if (get(m, token).empty()) set_if(m, token, get(m, from));
}

// Accepts ASCII digits only, no sign or blank. There is no overflow check; the callers pass two or
// four characters.
std::optional<int> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Sakamoto's weekday of a Gregorian date, 0 for Sunday.
int weekday(int y, int m, int d) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, so that a leap day falls at the end
  // of its year. For 2026-01-01 the year becomes 2025 and the sum 2025 + 506 - 20 + 5 + 0 + 1 =
  // 2517, which leaves 4, Thursday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

void fill_capture_date(TokenValues& m, std::string_view capture) {
  if (capture.size() < 10 || capture[4] != ':' || capture[7] != ':') return;
  const auto y = digits(capture.substr(0, 4)), mo = digits(capture.substr(5, 2)), d = digits(capture.substr(8, 2));
  // Must come before the table lookups below, which index by month. A camera's blank "0000:00:00
  // 00:00:00" stops here on month 0 and leaves all the date tokens empty.
  if (!y || !mo || !d || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return;
  const std::string yr4(capture.substr(0, 4)), month(capture.substr(5, 2)), day2(capture.substr(8, 2));
  const std::string_view month_name = kMonths[*mo - 1];
  const std::string_view dow = kDays[weekday(*y, *mo, *d)];
  m["capture_date"] = fmt::format("{}/{}/{}", month, day2, yr4);
  m["capture_date_iso"] = fmt::format("{}-{}-{}", yr4, month, day2);
  m["yr4"] = yr4;
  m["yr2"] = yr4.substr(2);
  m["month"] = month;
  m["month_name"] = month_name;
  m["month3"] = month_name.substr(0, 3);
  m["imap"] = month_name;
  // Taken from the number to lose the leading zero: "05" gives "5" here and stays "05" in day2.
  m["day"] = std::to_string(*d);
  m["day2"] = day2;
  m["dow"] = dow;
  m["dow3"] = dow.substr(0, 3);
}

std::string file_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string without_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".cache" is kept whole.
  // "a.b.JPG" gives "a.b".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string join_codes(const std::vector<std::array<std::string, 5>>& codes, std::size_t column) {
  std::string out;
  for (const auto& c : codes) {
    const std::string v = trimmed(c[column]);
    if (v.empty()) continue;
    out += (out.empty() ? "" : " ") + v;
  }
  return out;
}

// "A", "A and B", "A, B, and C".
std::string join_people(const std::vector<std::string>& values) {
  if (values.size() == 1) return values[0];
  if (values.size() == 2) return values[0] + " and " + values[1];
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? ", and " : ", ";
    out += values[i];
  }
  return out;
}

}  // namespace

std::string us_date(std::string_view stored) {
  // Drops a time part: "2026-09-14T08:00" is read as "2026-09-14". Without a "T", find returns
  // npos and the whole text is kept.
  const std::string_view date = stored.substr(0, stored.find('T'));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return std::string(stored);
  return fmt::format("{}/{}/{}", parts[1], parts[2], parts[0]);
}

TokenValues photo_context(const PhotoFacts& photo) {
  TokenValues m;
  // Seeding every name makes the key set complete, which compose_single relies on when it takes
  // its tokens from the first context.
  for (const TokenInfo& t : token_catalog()) m[std::string(t.name)] = "";
  m["job_id"] = photo.job_id;
  m["job_name"] = photo.job_name;
  m["organization"] = photo.organization;
  m["shoot_date_iso"] = photo.shoot_date;
  m["shoot_date"] = photo.shoot_date.empty() ? std::string() : us_date(photo.shoot_date);
  m["filename"] = file_name(photo.file_path);
  m["filename_no_ext"] = without_extension(m["filename"]);
  m["camera_serial"] = trimmed(photo.camera_serial);
  m["today_iso"] = photo.today;
  m["modified_date_iso"] = photo.modified_date;
  fill_capture_date(m, photo.capture_time);
  // The prefix test keeps the photo's current values from overwriting job, file or date tokens.
  for (const auto& [token, value] : photo.current)
    if (token.rfind("iptc_", 0) == 0) m[token] = trimmed(value);
  for (std::size_t i = 0; i < kBrantleTokens.size(); ++i) m[std::string(kBrantleTokens[i])] = photo.brantle[i];
  for (std::size_t i = 0; i < kCodeTokens.size(); ++i) m[std::string(kCodeTokens[i])] = join_codes(photo.codes, i);
  return m;
}

TokenValues person_context(const TokenValues& photo, const PersonFacts& p, LongStyle style) {
  TokenValues m = photo;
  set_if(m, "person_id", p.person_id);
  set_if(m, "person_name", trimmed(p.display_name));
  set_if(m, "jersey_number", trimmed(p.jersey));
  set_if(m, "grade", p.grade);
  set_if(m, "team", p.team);
  set_if(m, "notes", p.notes);
  set_if(m, "position", p.position);
  set_if(m, "reference", p.reference);
  set_if(m, "category", p.category);
  set_if(m, "event_id", p.event_id);
  set_if(m, "secondary_code", p.secondary_code);
  for (std::size_t i = 0; i < kColumnTokens.size(); ++i) set_if(m, kColumnTokens[i], p.columns[i]);
  // Has to run after the columns are set and before the name is split, so that a roster row
  // without a display name still yields first and last names.
  fill_if_empty(m, "person_name", "col_b");
  const auto words = unicode::split_white_space(get(m, "person_name"));
  if (!words.empty()) {
    set_if(m, "first_name", words.front());
    std::string rest;
    for (std::size_t i = 1; i < words.size(); ++i) rest += (rest.empty() ? "" : " ") + words[i];
    // A single word serves as both names. "Ana Maria Silva" gives "Ana" and "Maria Silva".
    set_if(m, "last_name", rest.empty() ? words.front() : rest);
  }
  const LongForms f = long_forms(p);
  set_if(m, "vorlink_long1", f.long1);
  set_if(m, "vorlink_long2", f.long2);
  set_if(m, "vorlink_long3", f.long3);
  set_if(m, "vorlink_long4", f.long4);
  set_if(m, "vorlink_long", f.long2);
  // Long2 is the fallback branch, so it also covers a style value outside the enum.
  const std::string_view chosen = style == LongStyle::Long1   ? "vorlink_long1"
                                  : style == LongStyle::Long3 ? "vorlink_long3"
                                  : style == LongStyle::Long4 ? "vorlink_long4"
                                                              : "vorlink_long2";
  set_if(m, "long", get(m, chosen));
  fill_if_empty(m, "fullname", "person_name");
  for (const char* n : {"1", "2", "3", "4"}) fill_if_empty(m, std::string("long") + n, std::string("vorlink_long") + n);
  return m;
}

std::string sequence_of(std::span<const TokenValues> people, const PhotoFacts& photo) {
  std::string out;
  bool last_person = false;
  const auto add = [&](const std::string& v, bool person) {
    if (v.empty()) return;
    // Two people in a row are told apart; a code phrase reads on after its person.
    if (!out.empty()) out += person && last_person ? "; " : " ";
    out += v;
    last_person = person;
  };
  // All people are added before the first code, so "; " appears only between people and each code
  // phrase follows a single blank. Someone without a long form is listed by name.
  for (const auto& p : people) {
    const std::string l = get(p, "long");
    add(trimmed(l.empty() ? get(p, "person_name") : l), true);
  }
  for (const auto& c : photo.codes) add(trimmed(c[0]), false);
  return tidy(out);
}

std::string compose_single(std::string_view template_text, std::span<const TokenValues> contexts) {
  if (contexts.empty()) return {};
  TokenValues merged;
  // Merges token by token, not person by person. Ann and Ben, both of Harbor Hawks, make
  // person_name "Ann and Ben" but team just "Harbor Hawks"; photo tokens, equal in every context,
  // collapse to one value in the same way.
  for (const auto& [token, _] : contexts.front()) {
    std::vector<std::string> values, seen;
    for (const auto& c : contexts) {
      const std::string v = trimmed(get(c, token));
      if (v.empty()) continue;
      // Only the comparison uses lower case; the first spelling met is the one shown.
      const std::string key = unicode::to_lower(v);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      values.push_back(v);
    }
    merged[token] = values.empty() ? std::string() : join_people(values);
  }
  return tidy(resolve_template(template_text, merged).text);
}

std::vector<std::string> compose_list(std::string_view template_text, std::span<const TokenValues> contexts) {
  // Shared by all contexts, so a team common to two people is listed once: "{person_name}, {team}"
  // gives Ann, Harbor Hawks, Ben. Splitting happens after rendering, so a comma inside a value
  // also separates entries.
  std::vector<std::string> out, seen;
  for (const auto& c : contexts) {
    const std::string text = resolve_template(template_text, c).text;
    std::size_t start = 0;
    // After a trailing comma start equals the size, where substr is still valid and gives an empty
    // entry, which is skipped before the loop breaks.
    while (start <= text.size()) {
      const auto comma = text.find(',', start);
      const std::string entry =
          trimmed(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!entry.empty()) {
        const std::string key = unicode::to_lower(entry);
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
          seen.push_back(key);
          out.push_back(entry);
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

}  // namespace tvl::templates
