// Small pieces shared by the library's own sources; not for other libraries.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "base/dispatch.h"
#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"
#include "exif/write_records.h"

namespace tvl::commands {

// Runs `f` (answering a Result) on the catalog's writer connection.
template <typename F>
auto on_writer(Call& call, F&& f) -> std::invoke_result_t<F, db::Connection&> {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write(std::forward<F>(f));
}

namespace metadata {

// The outcome of each file of a write, in order.
inline Json outcomes_json(const std::vector<exif::WriteOutcome>& outcomes) {
  Json out = Json::array();
  for (const auto& o : outcomes) out.push_back(exif::to_json(o));
  return out;
}

}  // namespace metadata
}  // namespace tvl::commands
