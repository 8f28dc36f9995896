// Caption template sets: which metadata fields a job photo's stamp writes and
// the template text of each. Plain values; the reader gives exact error texts
// with the line and column of the offending character. Pure and callable
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::templates {

enum class StampTarget { UserComment, Keywords, CaptionAbstract, PersonInImage };

// "UserComment", "Keywords", "Caption-Abstract", "PersonInImage".
std::string_view target_name(StampTarget target);
std::optional<StampTarget> target_from_name(std::string_view name);
// Keywords and PersonInImage hold lists; the other two one text.
bool is_list_target(StampTarget target);

struct FieldTemplate {
  StampTarget target = StampTarget::UserComment;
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

// Version 1, joiner "; ": UserComment {event_id}; Keywords {person_name},
// {team}, {organization}; Caption-Abstract (off); PersonInImage {person_name}.
TemplateSet builtin_default_set();

// Compact JSON, keys version, joiner, fields (target, template, enabled).
std::string to_text(const TemplateSet& set);
Json to_json(const TemplateSet& set);

// Reads stored text. Every error ends with " at line L column C".
Result<TemplateSet> parse_template_set(std::string_view text);
// Reads an argument that the dispatcher already parsed (no places).
Result<TemplateSet> template_set_from_json(const Json& j);

}  // namespace tvl::templates

namespace tvl {
template <>
struct FromJson<templates::TemplateSet> {
  static Result<templates::TemplateSet> read(const Json& j) { return templates::template_set_from_json(j); }
};
}  // namespace tvl
