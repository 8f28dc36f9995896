/*
 * Ties each stamp field to its stored name through one table that is searched in both directions,
 * and supplies the built-in template set. The two searches fail differently: an unlisted enum
 * value gets a usable name, an unknown name gets no value.
 */
#include "templates/template_set.h"

#include <array>

#include "contract/templates/records.h"

namespace tvl::templates {
namespace {

constexpr std::array<std::pair<StampTarget, std::string_view>, 4> kTargets = {{
    {StampTarget::UserComment, "UserComment"},
    {StampTarget::Keywords, "Keywords"},
    {StampTarget::CaptionAbstract, "Caption-Abstract"},
    {StampTarget::PersonInImage, "PersonInImage"},
}};

}  // namespace

std::string_view target_name(StampTarget target) {
  for (const auto& [t, name] : kTargets)
    if (t == target) return name;
  // Reached only by a value that has no row in kTargets, such as an enumerator added without one.
  return "UserComment";
}

std::optional<StampTarget> target_from_name(std::string_view name) {
  for (const auto& [t, n] : kTargets)
    if (n == name) return t;
  return std::nullopt;
}

bool is_list_target(StampTarget target) {
  return target == StampTarget::Keywords || target == StampTarget::PersonInImage;
}

TemplateSet builtin_default_set() {
  // Keywords separates its tokens with commas because compose_list splits there.
  return TemplateSet{1,
                     "; ",
                     {
                         {"UserComment", "{event_id}", true},
                         {"Keywords", "{person_name}, {team}, {organization}", true},
                         {"Caption-Abstract", "{person_name} - {team} - {shoot_date}", false},
                         {"PersonInImage", "{person_name}", true},
                     }};
}

std::string to_text(const TemplateSet& set) { return dump_json(to_json(set)); }

}  // namespace tvl::templates
