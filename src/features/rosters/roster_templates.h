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
#include "db/pool.h"

namespace tvl::db::roster {

struct RosterTemplate {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> league;
  std::int64_t team_count = 2;
  std::int64_t column_count = 2;
  std::string columns_config_json;
  std::string shortcode_structure;
  std::string shortcode_codes_json;
  std::string coach_code;
  std::string staff_code;
  bool mlb_coach_position_based = true;
  bool mlb_coach_number_based = false;
  std::string default_teams_json;
  // Null on input: the default setting on create, the stored one on update.
  std::optional<std::string> team_rows_json;
  std::string created_at;
  std::string updated_at;
};

struct FolderTemplateDefault {
  std::string folder_path;
  std::int64_t template_id = 0;
  std::string created_at;
  std::string updated_at;
};

Json to_json(const RosterTemplate& t);
Json to_json(const FolderTemplateDefault& d);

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
