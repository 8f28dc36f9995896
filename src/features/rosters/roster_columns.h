// Strict reads of one selected column for the roster store's row mappings:
// a value of another storage class fails the whole read instead of reading
// as nothing, so a damaged row never passes as a NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db::roster {

Result<std::int64_t> col_int(const Row& row, std::size_t i);
Result<std::optional<std::int64_t>> col_opt_int(const Row& row, std::size_t i);
Result<std::string> col_text(const Row& row, std::size_t i);
Result<std::optional<std::string>> col_opt_text(const Row& row, std::size_t i);
// An integer flag: nonzero reads as true.
Result<bool> col_flag(const Row& row, std::size_t i);
Result<std::optional<bool>> col_opt_flag(const Row& row, std::size_t i);

// Maps every row with `map`, stopping at the first failure.
template <typename T, typename F>
Result<std::vector<T>> map_rows(const std::vector<Row>& rows, F&& map) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(TRY(map(r)));
  return out;
}

}  // namespace tvl::db::roster
