// Roster templates (global presets from which rosters are built) and the
// folder template defaults that preselect one for a folder and the folders
// below it. The store keeps the preset fields as opaque text; the table's
// CHECK constraints are the only checks. Each function runs one statement
// per lookup on the pool's read-write connection under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "contract/features/rosters/records.h"
#include "db/pool.h"

namespace tvl::db::roster {

// By name under NOCASE.
Result<std::vector<RosterTemplate>> list_templates(DbPool& pool);
Result<std::optional<RosterTemplate>> get_template(DbPool& pool, std::int64_t id);
// The caller trims the name; id, created_at and updated_at are ignored.
Result<std::int64_t> create_template(DbPool& pool, const RosterTemplate& t);
Status update_template(DbPool& pool, const RosterTemplate& t);
Status delete_template(DbPool& pool, std::int64_t id);

// By folder path in byte order.
Result<std::vector<FolderTemplateDefault>> list_folder_defaults(DbPool& pool);
Result<std::optional<FolderTemplateDefault>> folder_default(DbPool& pool, std::string_view folder_path);
Status upsert_folder_default(DbPool& pool, std::string_view folder_path, std::int64_t template_id);
Status delete_folder_default(DbPool& pool, std::string_view folder_path);
// The template of the nearest folder, the folder itself included, that has
// a default; nothing when none has. The global default is not consulted.
Result<std::optional<std::int64_t>> effective_folder_default(DbPool& pool, std::string_view folder_path);

}  // namespace tvl::db::roster
