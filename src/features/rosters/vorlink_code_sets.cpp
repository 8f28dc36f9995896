/*
 * Keeps an ordered list of code-set ids per scope in one binding table. The writer stores an id's
 * position in the given vector as sort_index and the reader sorts by it, so {7, 3} comes back as
 * 7, 3.
 */
#include "features/rosters/vorlink_code_sets.h"

#include "features/rosters/roster_columns.h"

namespace tvl::db::roster {

Result<std::vector<std::int64_t>> code_set_ids_for_scope(DbPool& pool, std::string_view scope_kind,
                                                         std::int64_t scope_id) {
  auto rows = TRY(pool.write([&](Connection& c) {
    return c.query(
        "SELECT set_id FROM vorlink_code_set_bindings WHERE scope_kind = ?1 AND scope_id = ?2 "
        "ORDER BY sort_index, set_id",
        {scope_kind, scope_id});
  }));
  return map_rows<std::int64_t>(rows, [](const Row& r) { return col_int(r, 0); });
}

Status replace_scope_code_sets(DbPool& pool, std::string_view scope_kind, std::int64_t scope_id,
                               const std::vector<std::int64_t>& set_ids) {
  return pool.write([&](Connection& c) -> Status {
    auto tx = TRY(c.begin());
    // With an empty set_ids this delete is the whole change, which leaves the scope without code
    // sets.
    TRY(c.execute("DELETE FROM vorlink_code_set_bindings WHERE scope_kind = ?1 AND scope_id = ?2",
                  {scope_kind, scope_id}));
    auto insert = TRY(c.prepare(
        "INSERT INTO vorlink_code_set_bindings (scope_kind, scope_id, set_id, sort_index) VALUES (?1, ?2, ?3, ?4)"));
    for (std::size_t i = 0; i < set_ids.size(); ++i) {
      TRY(insert.bind({scope_kind, scope_id, set_ids[i], static_cast<std::int64_t>(i)}));
      while (TRY(insert.step())) {
      }
      // One prepared statement serves the whole list, so it must be reset before it takes the next
      // id.
      TRY(insert.reset());
    }
    return tx.commit();
  });
}

}  // namespace tvl::db::roster
