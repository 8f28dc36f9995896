// The people and teams a memo's transcript names. The lexical layer folds
// names for comparison (fold_name, also the name comparison of the
// grown-reference matching), cuts the transcript into lower-case tokens with
// byte spans, and reads spoken and written jersey numbers («number twenty
// three», «#7», «double zero», «two three») with a confidence, and the words
// that may be names. extract_hits matches those against the roster rows of
// the memo's folder: jersey hits, name hits, both, and team hits. Pure
// computation; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::speech::mentions {

struct Token {
  std::string text;  // normalised, lower case
  std::size_t start = 0;
  std::size_t end = 0;  // byte offsets into the transcript, end exclusive
};

struct Mention {
  std::string text;
  std::optional<std::string> number;  // digits for a number, none for a name candidate
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t token_index = 0;
  float confidence = 0.0f;
};

// Compatibility decomposition without marks, Æ/Ø/Œ/ß/Đ/Ł to plain letters,
// curly apostrophes and dashes to ASCII, then full lower-casing.
std::string fold_name(std::string_view text);
// Decomposed without marks, lower-cased, trimmed of everything that is
// neither alphanumeric nor "#" at both ends.
std::string normalize_token(std::string_view text);
// Leading zeros dropped ("07" → "7", "000" → "0"), except "00" itself.
std::string normalize_number(std::string_view text);
std::optional<int> unit_value(std::string_view word);
std::optional<int> tens_value(std::string_view word);
std::vector<Token> tokenize(std::string_view transcript);
std::vector<Mention> scan_mentions(const std::vector<Token>& tokens);

struct HitCandidate {
  std::string roster_code;
  std::string full_name;
  std::int64_t roster_id = 0;
  std::optional<std::string> jersey;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> team;
  bool is_common_code = false;
};

enum class HitKind { Jersey, Name, JerseyName, Team };
std::string_view hit_kind_text(HitKind kind);

struct ResolvedHit {
  std::string hit_key;  // "row:{roster id}:{code}" or "team:{folded team}"
  HitKind kind = HitKind::Name;
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::int64_t> roster_id;
  std::optional<std::string> roster_code;
  std::optional<std::string> jersey;
  std::optional<std::string> full_name;
  std::optional<std::string> team;
  float confidence = 0.0f;
};

// Hits ordered by span start; person hits below 0.45 are dropped.
std::vector<ResolvedHit> extract_hits(std::string_view transcript, const std::vector<HitCandidate>& candidates,
                                      const std::optional<std::string>& home_team);

}  // namespace tvl::speech::mentions
