// The check before an inline rename: whether new names are valid file
// names (also on the exFAT cards and shared drives photos travel to) and
// whether they would collide with other files of the destination folder,
// a photo's sidecars and voice memo counting as part of it. Reads the disk,
// changes nothing; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tvl::features::fileops {

// The first problem in words for the user, or none when every name works.
std::optional<std::string> check_names(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& target_names);

// The name rules alone, for one name.
std::optional<std::string> check_name_rules(const std::string& name);

}  // namespace tvl::features::fileops
