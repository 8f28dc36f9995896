// JSON null for an absent value, the value itself otherwise: every record of
// the organization, job and subject commands writes each key this way.
#pragma once

#include <optional>

#include "base/json.h"

namespace tvl::commands {

template <typename T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace tvl::commands
