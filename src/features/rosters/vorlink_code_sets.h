// Scope code-set bindings: an ordered list of code sets per team
// ("subcategory") or category, offered for tagging once matching has found
// people of that scope. The scope kind is stored as given. Each function
// borrows the pool's read-write connection under its lock; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/pool.h"

namespace tvl::db::roster {

// The scope's set ids by position, then id.
Result<std::vector<std::int64_t>> code_set_ids_for_scope(DbPool& pool, std::string_view scope_kind,
                                                         std::int64_t scope_id);
// Replaces the scope's list in one transaction, in the order given; a
// repeated or unknown set id fails and keeps the former list.
Status replace_scope_code_sets(DbPool& pool, std::string_view scope_kind, std::int64_t scope_id,
                               const std::vector<std::int64_t>& set_ids);

}  // namespace tvl::db::roster
