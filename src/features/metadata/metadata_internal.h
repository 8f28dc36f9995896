// Small pieces shared by the library's own sources; not for other libraries.
#pragma once

#include <type_traits>
#include <utility>

#include "base/dispatch.h"
#include "base/error.h"
#include "db/pool.h"

namespace tvl::commands {

// Runs `f` (answering a Result) on the catalog's writer connection.
template <typename F>
auto on_writer(Call& call, F&& f) -> std::invoke_result_t<F, db::Connection&> {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write(std::forward<F>(f));
}

}  // namespace tvl::commands
