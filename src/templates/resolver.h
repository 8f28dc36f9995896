// Token substitution in one template: "{name}" placeholders of lower-case
// letters, digits, "_" and ":" are replaced from a map of values; everything
// else is copied as it is. Pure; never fails.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::templates {

struct ResolvedTemplate {
  std::string text;
  std::vector<std::string> empty_tokens;    // every occurrence that gave no text, repeats kept
  std::vector<std::string> unknown_tokens;  // every occurrence missing from the map
};

using TokenValues = std::map<std::string, std::string, std::less<>>;

// True for a non-empty name of a-z, 0-9, "_" and ":".
bool is_token_name(std::string_view name);

ResolvedTemplate resolve_template(std::string_view template_text, const TokenValues& values);

}  // namespace tvl::templates
