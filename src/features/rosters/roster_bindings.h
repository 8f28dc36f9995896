// Folder roster bindings: a folder path bound to a roster, optionally
// pinned to one of its versions, inherited by the folders below when it
// cascades. The effective binding is found by walking up the parents at
// lookup time (db/folder_walk.h), one lookup per path, each taking the
// pool's read-write lock on its own. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/pool.h"
#include "features/rosters/roster_records.h"

namespace tvl::db::roster {

enum class EnsureOutcome { Unchanged, Created, Replaced };
std::string_view ensure_outcome_text(EnsureOutcome outcome);

// Every binding by folder path in byte order.
Result<std::vector<FolderRosterBinding>> list_bindings(DbPool& pool);
// The folder's own binding; no walk.
Result<std::optional<FolderRosterBinding>> binding_for_folder(DbPool& pool, std::string_view folder_path);
// The nearest binding of the folder or an ancestor decides: its own binding
// with its pin, a cascading ancestor's without the pin, or a non-cascading
// ancestor that stops inheritance. All null when nothing applies.
Result<EffectiveRosterBinding> effective_binding(DbPool& pool, std::string_view folder_path);

// Inserts or replaces every value but created_at. A pin must name a version
// of the bound roster: a version of another roster is refused.
Status upsert_binding(DbPool& pool, const BindingInput& input);
// Binds the folder unless its own binding already names the roster; a
// binding to another roster is replaced with pin and build fields cleared.
Result<EnsureOutcome> ensure_binding(DbPool& pool, const std::string& folder_path, std::int64_t roster_id,
                                     bool cascade);
Status delete_binding(DbPool& pool, std::string_view folder_path);

}  // namespace tvl::db::roster
