// Small pieces shared by the library's own sources; not for other libraries.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/dispatch.h"
#include "base/error.h"
#include "db/connection.h"
#include "features/delivery/destination_check.h"

namespace tvl::features::delivery {

// A stored column read strictly: a value of another type is an error.
inline Result<std::int64_t> int_col(const db::Row& row, std::size_t i) {
  if (auto v = row.int_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}
inline Result<std::string> text_col(const db::Row& row, std::size_t i) {
  if (auto v = row.text_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}

// The connection settings the program installed, else the defaults.
inline const DeliveryNetwork& network_of(Call& call) {
  static const DeliveryNetwork kDefaults;
  const auto* configured = call.try_state<DeliveryNetwork>();
  return configured != nullptr ? *configured : kDefaults;
}

}  // namespace tvl::features::delivery
