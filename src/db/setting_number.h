// The number form of a setting's text: a decimal float exactly as stored,
// with no trimming. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tvl::db {

// The whole text as a decimal float: an optional sign, digits with an
// optional fraction and exponent, or inf, infinity and NaN in any case. No
// blanks and no hexadecimal form; anything else is nothing.
std::optional<float> parse_setting_float(std::string_view text);

}  // namespace tvl::db
