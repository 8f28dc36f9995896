// The small routines every companion-server endpoint shares: the path and
// query parameters of a request target, the pairing-token check, and the
// JSON answer forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tvl::api {

inline constexpr std::string_view kTokenHeader = "x-catalog-token";

// The target up to, not including, the first "?".
std::string_view path_of(std::string_view target);

// The first parameter named exactly `key` (not decoded), its value with
// "+" as a space and %XX decoded, as lossy UTF-8; nothing when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// Form encoding of one query value: letters, digits and "-._*" stay, a
// space becomes "+", every other byte %XX (upper-case hex).
std::string form_encode(std::string_view value);

// Whether the first header named `x-catalog-token` (ASCII case-insensitive)
// holds exactly `token`. The comparison takes the same time whatever
// prefix of the token matches.
bool token_matches(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token);

// Equal length and bytes, without an early exit.
bool constant_time_equal(std::string_view a, std::string_view b);

// {"error": message} with every double quote of the message turned into an
// apostrophe, compact.
std::string error_body(std::string_view message);

// A signed 64-bit decimal number with an optional sign and nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace tvl::api
