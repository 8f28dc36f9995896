/*
 * Walks the enabled fields of a template set and gathers their problems into one report rather
 * than stopping at the first. A blank template gives one issue and ends the work on that field;
 * otherwise each placeholder the scanner returns is checked, in text order.
 */
#include "templates/validator.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "templates/resolver.h"
#include "templates/token_catalog.h"

namespace tvl::templates {
namespace {

// Every candidate between a "{" and the next "}" that is a token name, in
// order; scanning resumes after that "}" whether or not it was one.
std::vector<std::string> tokens_of(std::string_view t) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '{') {
      ++i;
      continue;
    }
    // The nearest "}" closes the candidate, so "{a{b}" yields "a{b".
    const std::size_t close = t.find('}', i + 1);
    // An unclosed "{" ends the scan: in "{x} {y" the tail is never reported.
    if (close == std::string_view::npos) break;
    const std::string_view candidate = t.substr(i + 1, close - i - 1);
    if (is_token_name(candidate)) out.emplace_back(candidate);
    i = close + 1;
  }
  return out;
}

}  // namespace

ValidationReport validate(const TemplateSet& set) {
  ValidationReport report;
  for (const FieldTemplate& f : set.fields) {
    if (!f.enabled) continue;
    const std::string& target = f.target;
    if (unicode::trim_white_space(f.template_text).empty()) {
      report.issues.push_back({target, "empty_template_enabled", "Field is enabled but the template is blank."});
      continue;
    }
    for (const std::string& token : tokens_of(f.template_text)) {
      // Tested before the catalog, so a token with a colon always gets this message.
      if (token.find(':') != std::string::npos) {
        // Doubled braces print one literal brace: token "x" gives `{x}`.
        report.issues.push_back(
            {target, "unknown_token", fmt::format("`{{{}}}` (custom tokens land in Phase 2)", token)});
      } else if (!is_catalog_token(token)) {
        report.issues.push_back({target, "unknown_token", fmt::format("`{{{}}}` is not a recognized token", token)});
      }
    }
  }
  report.ok = report.issues.empty();
  return report;
}

}  // namespace tvl::templates
