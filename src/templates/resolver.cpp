/*
 * Scans a template once from left to right, copying plain text and replacing each brace pair whose
 * inside passes is_token_name; inserted values are not scanned again.
 */
#include "templates/resolver.h"

namespace tvl::templates {

bool is_token_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

ResolvedTemplate resolve_template(std::string_view t, const TokenValues& values) {
  ResolvedTemplate out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '{') {
      out.text += t[i++];
      continue;
    }
    const std::size_t close = t.find('}', i + 1);
    const std::string_view name = close == std::string_view::npos ? std::string_view{} : t.substr(i + 1, close - i - 1);
    if (!is_token_name(name)) {
      // Only the brace is literal; what follows is scanned again.
      out.text += '{';
      // In "{{a}" the first brace is copied as text and "{a}" is still found as a placeholder.
      ++i;
      continue;
    }
    i = close + 1;
    auto it = values.find(name);
    if (it == values.end()) {
      // An unknown name goes into both lists, and its placeholder leaves nothing in the text.
      out.unknown_tokens.emplace_back(name);
      out.empty_tokens.emplace_back(name);
    } else if (it->second.empty()) {
      out.empty_tokens.emplace_back(name);
    } else {
      out.text += it->second;
    }
  }
  return out;
}

}  // namespace tvl::templates
