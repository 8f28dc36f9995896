// Cleaning of the online service's people before a team check: ids checked,
// names, jersey numbers and positions trimmed with their HTML character
// references decoded, placeholder picture addresses dropped. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "contract/features/cloud/records.h"

namespace tvl::features::cloud_teams {

inline constexpr std::size_t kMaxPersonIdLength = 64;

struct CleanPerson {
  std::string person_id;
  std::string name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> headshot_url;
};

// The five named references and decimal or hexadecimal ones, in one pass;
// anything else stays as written.
std::string decode_html_entities(std::string_view text);
// Trimmed, decoded, trimmed again; none when nothing is left.
std::optional<std::string> clean_cloud_text(const std::optional<std::string>& text);
// A person as the roster reader answers it; none for a person to leave out:
// a bad id or a blank name.
std::optional<CleanPerson> clean_cloud_person(const features::cloud::Person& person);

}  // namespace tvl::features::cloud_teams
