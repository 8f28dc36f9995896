// Caption template sets: which metadata fields a job photo's stamp writes and
// the template text of each. Plain values, described in this folder's
// commands.json (the writer and the page's strict reader are generated into
// contract/templates/records.h); the stored-text reader here gives exact error
// texts with the line and column of the offending character. Pure and
// callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::templates {

enum class StampTarget { UserComment, Keywords, CaptionAbstract, PersonInImage };

// "UserComment", "Keywords", "Caption-Abstract", "PersonInImage".
std::string_view target_name(StampTarget target);
std::optional<StampTarget> target_from_name(std::string_view name);
// Keywords and PersonInImage hold lists; the other two one text.
bool is_list_target(StampTarget target);

// `target` holds a target's name: both readers take only the four names.
struct FieldTemplate {
  std::string target = "UserComment";
  std::string template_text;
  bool enabled = false;
  bool operator==(const FieldTemplate&) const = default;
};

struct TemplateSet {
  std::uint32_t version = 1;
  std::string joiner;
  std::vector<FieldTemplate> fields;
  bool operator==(const TemplateSet&) const = default;
};

// The set in force for a job or an organization, and the level it comes from:
// "job", "organization" or "app_default".
struct EffectiveTemplateSet {
  std::string source;
  TemplateSet set;
  bool operator==(const EffectiveTemplateSet&) const = default;
};

// Version 1, joiner "; ": UserComment {event_id}; Keywords {person_name},
// {team}, {organization}; Caption-Abstract (off); PersonInImage {person_name}.
TemplateSet builtin_default_set();

// Compact JSON, keys version, joiner, fields (target, template, enabled).
std::string to_text(const TemplateSet& set);

// Reads stored text. Every error ends with " at line L column C". A key the
// set does not have is skipped, so a set a later version stored still reads.
Result<TemplateSet> parse_template_set(std::string_view text);

}  // namespace tvl::templates
