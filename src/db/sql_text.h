// Small SQL text pieces shared by the library's stores; not for other libraries.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tvl::db {

// "?,?,…": `n` unnumbered parameter marks for an IN list.
inline std::string placeholders(std::size_t n) {
  std::string marks;
  for (std::size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ",?";
  return marks;
}

// The ids as one JSON array text, for json_each(); integers only, so the text
// is always a valid JSON array.
inline std::string json_ids(std::span<const std::int64_t> ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

}  // namespace tvl::db
