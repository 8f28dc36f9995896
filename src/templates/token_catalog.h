// The fixed vocabulary of template tokens, in the order the editor lists
// them. A constant table; nothing is stored or configurable.
#pragma once

#include <span>
#include <string_view>

namespace tvl::templates {

struct TokenInfo {
  std::string_view name;
  std::string_view label;
  std::string_view category;  // subject, code, job, assignment, photo, brantle, iptc, columns
  std::string_view example;
};

std::span<const TokenInfo> token_catalog();
bool is_catalog_token(std::string_view name);

}  // namespace tvl::templates
