// The reader of the catalog's filter argument. It stays by hand: its sort
// key is an enum, which the generated readers cannot name. Included before
// the generated argument readers, which read the filter.
#pragma once

#include "base/json.h"
#include "features/catalog/catalog_query.h"

namespace tvl {

template <>
struct FromJson<db::catalog::CatalogFilter> {
  static Result<db::catalog::CatalogFilter> read(const Json& j);
};

}  // namespace tvl
