/*
 * Reads single columns by their stored type, with no conversion between types. The optional forms
 * test for NULL first and leave the rest to the strict forms, so just NULL becomes an empty
 * optional and a wrong type is still an error.
 */
#include "features/rosters/roster_columns.h"

#include <fmt/format.h>

namespace tvl::db::roster {
namespace {

const char* kind_of(const Value& v) {
  if (v.is_null()) return "Null";
  if (v.as_int() != nullptr) return "Integer";
  if (v.as_double() != nullptr) return "Real";
  if (v.as_text() != nullptr) return "Text";
  return "Blob";
}

// The index is the zero-based position in the SELECT list: text in the second column gives
// "Invalid column type Text at index: 1" when an integer was wanted.
Error wrong_kind(const Row& row, std::size_t i) {
  return Error(fmt::format("Invalid column type {} at index: {}", kind_of(row[i]), i));
}

}  // namespace

// A NULL fails here too, with kind Null; columns that may be NULL need col_opt_int.
Result<std::int64_t> col_int(const Row& row, std::size_t i) {
  if (const auto* v = row[i].as_int()) return *v;
  return wrong_kind(row, i);
}

Result<std::optional<std::int64_t>> col_opt_int(const Row& row, std::size_t i) {
  if (row.is_null(i)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(TRY(col_int(row, i)));
}

Result<std::string> col_text(const Row& row, std::size_t i) {
  if (const auto* v = row[i].as_text()) return *v;
  return wrong_kind(row, i);
}

Result<std::optional<std::string>> col_opt_text(const Row& row, std::size_t i) {
  if (row.is_null(i)) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(col_text(row, i)));
}

// 0 is false, and both 1 and -1 are true.
Result<bool> col_flag(const Row& row, std::size_t i) { return TRY(col_int(row, i)) != 0; }

Result<std::optional<bool>> col_opt_flag(const Row& row, std::size_t i) {
  if (row.is_null(i)) return std::optional<bool>{};
  return std::optional<bool>(TRY(col_flag(row, i)));
}

}  // namespace tvl::db::roster
