// The check the template editor runs before saving a set: enabled fields with
// a blank template, and placeholders that name no catalog token. Pure.
#pragma once

#include <string>
#include <vector>

#include "templates/template_set.h"

namespace tvl::templates {

struct ValidationIssue {
  std::string field_target;
  std::string kind;  // "empty_template_enabled" or "unknown_token"
  std::string detail;
};

struct ValidationReport {
  bool ok = true;
  std::vector<ValidationIssue> issues;
};

ValidationReport validate(const TemplateSet& set);

}  // namespace tvl::templates
