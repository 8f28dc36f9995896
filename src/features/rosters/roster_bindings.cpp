/*
 * Stores folder bindings in folder_roster_bindings, one row per folder path, and works out which
 * binding applies to a folder. Reads share one SELECT that hides bindings of draft rosters, and
 * one mapping tied to its column order. The effective lookup repeats the single-folder read on the
 * way up and turns the hit into an answer. Writes go to the table directly, so they also meet rows
 * that the reads hide.
 */
#include "features/rosters/roster_bindings.h"

#include <fmt/format.h>

#include "features/rosters/folder_walk.h"
#include "features/rosters/roster_columns.h"
#include "features/rosters/roster_store.h"

namespace tvl::db::roster {
namespace {

// A binding of a draft roster is not shown: the roster is not one yet.
std::string binding_select(std::string_view condition) {
  return fmt::format(
      "SELECT folder_path, roster_id, cascade, version_id, league, home_team, template_id, created_at, updated_at "
      "FROM folder_roster_bindings WHERE roster_id NOT IN (SELECT r.id FROM rosters r WHERE {}){}",
      kRosterIsDraft, condition);
}

// The indexes follow the column order of binding_select; a column added or moved there must be
// moved here as well. One value of the wrong type fails the whole binding.
Result<FolderRosterBinding> map_binding(const Row& row) {
  FolderRosterBinding b;
  b.folder_path = TRY(col_text(row, 0));
  b.roster_id = TRY(col_int(row, 1));
  b.cascade = TRY(col_flag(row, 2));
  b.version_id = TRY(col_opt_int(row, 3));
  b.league = TRY(col_opt_text(row, 4));
  b.home_team = TRY(col_opt_text(row, 5));
  b.template_id = TRY(col_opt_int(row, 6));
  b.created_at = TRY(col_text(row, 7));
  b.updated_at = TRY(col_text(row, 8));
  return b;
}

// A pin of a version that exists but belongs to another roster (or to a
// deleted one) would caption the folder from someone else's rows.
Status check_pin(Connection& c, const BindingInput& input) {
  if (!input.version_id) return {};
  auto row = TRY(c.query_row("SELECT roster_id FROM roster_versions WHERE id = ?1", {*input.version_id}));
  if (!row) return {};  // the foreign key refuses a missing version
  // Read as optional because the version may have no roster any more. An empty owner never equals
  // the input's roster id, so such a pin is refused like one of another roster: with owner 7 and
  // input 9 the error names roster 9.
  auto owner = TRY(col_opt_int(*row, 0));
  if (owner == input.roster_id) return {};
  return Error(fmt::format("roster version {} does not belong to roster {}", *input.version_id, input.roster_id));
}

// The answer of a binding found on the walk: the folder's own (`own`), or
// an ancestor's.
std::optional<EffectiveRosterBinding> effective_from(const FolderRosterBinding& b, bool own) {
  EffectiveRosterBinding e;
  if (own) {
    // Only the folder's own binding hands on its pin. A folder below a pinned one gets the roster
    // but no version_id.
    e.version_id = b.version_id;
  } else {
    e.inherited_from = b.folder_path;
    // The answer then has inherited_from set and no roster. With /a bound without cascade, a
    // lookup for /a/b gives inherited_from "/a" and a null roster_id, even if the root has a
    // cascading binding.
    if (!b.cascade) return e;  // stops inheritance from further up
  }
  e.roster_id = b.roster_id;
  e.league = b.league;
  e.home_team = b.home_team;
  e.template_id = b.template_id;
  return e;
}

}  // namespace

std::string_view ensure_outcome_text(EnsureOutcome outcome) {
  switch (outcome) {
    case EnsureOutcome::Unchanged:
      return "unchanged";
    case EnsureOutcome::Created:
      return "created";
    case EnsureOutcome::Replaced:
      return "replaced";
  }
  // Reached only by a value outside the three enumerators; it keeps the function from ending
  // without a return.
  return "unchanged";
}

Result<std::vector<FolderRosterBinding>> list_bindings(DbPool& pool) {
  const std::string sql = binding_select(" ORDER BY folder_path ASC");
  auto rows = TRY(pool.write([&](Connection& c) { return c.query(sql); }));
  // One row that cannot be mapped fails the whole list; no partial list is returned.
  return map_rows<FolderRosterBinding>(rows, map_binding);
}

Result<std::optional<FolderRosterBinding>> binding_for_folder(DbPool& pool, std::string_view folder_path) {
  const std::string sql = binding_select(" AND folder_path = ?1");
  auto row = TRY(pool.write([&](Connection& c) { return c.query_row(sql, {folder_path}); }));
  if (!row) return std::optional<FolderRosterBinding>{};
  return std::optional<FolderRosterBinding>(TRY(map_binding(*row)));
}

Result<EffectiveRosterBinding> effective_binding(DbPool& pool, std::string_view folder_path) {
  // The flag tells the folder itself from an ancestor. A folder whose binding is to a draft roster
  // counts as not found here, so the empty step lets a parent's binding apply.
  std::function<Result<WalkStep<EffectiveRosterBinding>>(const std::string&, bool)> lookup =
      [&](const std::string& path, bool own) -> Result<WalkStep<EffectiveRosterBinding>> {
    auto found = TRY(binding_for_folder(pool, path));
    if (!found) return WalkStep<EffectiveRosterBinding>{};
    return effective_from(*found, own);
  };
  auto answer = TRY(walk_up<EffectiveRosterBinding>(folder_path, lookup));
  // No binding on the whole way up becomes a record with all fields empty, so callers need not
  // tell that case from an error.
  return answer.value_or(EffectiveRosterBinding{});
}

Status upsert_binding(DbPool& pool, const BindingInput& input) {
  return pool.write([&](Connection& c) -> Status {
    // The check runs in the same write call as the insert and before it, so a refused pin leaves
    // the stored binding as it was.
    TRY(check_pin(c, input));
    TRY(
        c.execute("INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, version_id, league, home_team, "
                  "template_id, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP) "
                  "ON CONFLICT(folder_path) DO UPDATE SET roster_id = excluded.roster_id, cascade = excluded.cascade, "
                  "version_id = excluded.version_id, league = excluded.league, home_team = excluded.home_team, "
                  "template_id = excluded.template_id, updated_at = CURRENT_TIMESTAMP",
                  {input.folder_path, input.roster_id, input.cascade, input.version_id, input.league, input.home_team,
                   input.template_id}));
    return {};
  });
}

Result<EnsureOutcome> ensure_binding(DbPool& pool, const std::string& folder_path, std::int64_t roster_id,
                                     bool cascade) {
  return pool.write([&](Connection& c) -> Result<EnsureOutcome> {
    auto tx = TRY(c.begin());
    // Reads the table without the draft filter. A binding to a draft roster still occupies its
    // folder path, and treating it as missing would make the insert below collide with it.
    auto row = TRY(c.query_row("SELECT roster_id FROM folder_roster_bindings WHERE folder_path = ?1", {folder_path}));
    EnsureOutcome outcome = EnsureOutcome::Created;
    if (!row) {
      TRY(
          c.execute("INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, updated_at) "
                    "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP)",
                    {folder_path, roster_id, cascade}));
    } else if (TRY(col_int(*row, 0)) == roster_id) {
      // Nothing is written in this case: pin, league, home team and template stay, and so does the
      // stored cascade flag even when the argument differs.
      outcome = EnsureOutcome::Unchanged;
    } else {
      // The pin and the build fields were set for the former roster. Keeping the pin would leave
      // the folder on a version of another roster, which check_pin refuses on an upsert.
      TRY(
          c.execute("UPDATE folder_roster_bindings SET roster_id = ?2, cascade = ?3, version_id = NULL, league = NULL, "
                    "home_team = NULL, template_id = NULL, updated_at = CURRENT_TIMESTAMP WHERE folder_path = ?1",
                    {folder_path, roster_id, cascade}));
      outcome = EnsureOutcome::Replaced;
    }
    TRY(tx.commit());
    return outcome;
  });
}

Status delete_binding(DbPool& pool, std::string_view folder_path) {
  TRY(pool.write([&](Connection& c) {
    return c.execute("DELETE FROM folder_roster_bindings WHERE folder_path = ?1", {folder_path});
  }));
  return {};
}

}  // namespace tvl::db::roster
