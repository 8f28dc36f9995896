// Small pieces shared by the library's own sources; not for other libraries.
#pragma once

#include <string_view>

#include "base/error.h"
#include "db/connection.h"
#include "db/pool.h"

namespace tvl::db::roster {

// One statement on the writer connection.
inline Status run(DbPool& pool, std::string_view sql, const Params& params) {
  TRY(pool.write([&](Connection& c) { return c.execute(sql, params); }));
  return {};
}

}  // namespace tvl::db::roster
