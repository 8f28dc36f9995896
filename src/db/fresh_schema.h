// The schema of one version as a single batch: every table, index, view and
// trigger with the rows the migrations leave behind. A new, empty database
// is given it instead of replaying every migration, which re-reads the
// whole schema at each table change. The batch is written by
// tools/fresh_schema from a database the migrations built; a test compares
// the two ways.
#pragma once

#include <string_view>

namespace tvl::db {

struct FreshSchema {
  int version = 0;       // the user_version the batch stands for
  std::string_view sql;  // executed as a whole, inside one transaction
};

FreshSchema fresh_schema();

}  // namespace tvl::db
