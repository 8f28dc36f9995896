/*
 * Assigns code sets to a scope and finds the ones that apply to a team, which may come from its
 * category. The write takes the scope kind from the caller, while the read uses the two fixed
 * kinds below, so a list is found only if it was stored under one of those exact words.
 */
#include "contract/features/rosters/vorlink_code_set_commands.commands.h"
#include "features/rosters/rosters.h"
#include "features/rosters/vorlink_code_sets.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;

constexpr std::string_view kTeamScope = "subcategory";
constexpr std::string_view kCategoryScope = "category";

Status vorlink_code_sets_replace_for_scope(
    Call& call, const contract::rosters_vorlink_code_set_commands::VorlinkCodeSetsReplaceForScopeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto scope_kind = args.scope_kind;
  auto scope_id = args.scope_id;
  auto set_ids = args.set_ids;
  TRY(store::replace_scope_code_sets(*pool, scope_kind, scope_id, set_ids));
  return {};
}

// A team's own list wins; a team without one falls back to its category.
Result<std::vector<std::int64_t>> vorlink_code_sets_for_scope(
    Call& call, const contract::rosters_vorlink_code_set_commands::VorlinkCodeSetsForScopeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto subcategory_id = args.subcategory_id;
  auto category_id = args.category_id;
  // Tests whether an id was given, not its value. An empty list counts as none: if team 5 has no
  // ids and its category 2 has 8 and 9, the answer is 8 and 9.
  if (subcategory_id) {
    auto ids = TRY(store::code_set_ids_for_scope(*pool, kTeamScope, *subcategory_id));
    if (!ids.empty()) return ids;
  }
  if (category_id) return store::code_set_ids_for_scope(*pool, kCategoryScope, *category_id);
  // Reached when no category was given and the team, if there was one, had no list; the answer is
  // empty, not an error.
  return std::vector<std::int64_t>{};
}

}  // namespace

void register_vorlink_code_set_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_ROSTERS_VORLINK_CODE_SET_COMMANDS);
}

}  // namespace tvl::commands
