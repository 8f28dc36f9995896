// What a search of the photo index asks for: texts that narrow it, a folder
// and capture dates that bound it, and at most how many photos it answers.
// The record's reader and writer are generated from the family's description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvl::features::search {

struct IndexQuery {
  std::optional<std::string> anywhere;
  std::optional<std::string> persons;
  std::optional<std::string> keywords;
  std::optional<std::string> title;
  std::optional<std::string> headline;
  std::optional<std::string> description;
  std::optional<std::string> folder;
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;
  std::optional<std::uint32_t> limit;
};

}  // namespace tvl::features::search
