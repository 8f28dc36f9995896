// The records of the roster store as commands return them and as the
// companion server and the voice-memo resolution read them. Plain data;
// to_json writes every key in its fixed order, nullable values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "contract/features/rosters/records.h"

namespace tvl::db::roster {

// The row values a caller writes; a stored row adds its id and roster.
struct RowValues {
  std::string shortcode;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::string full_name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
  std::string prefix;
  std::string suffix;
  std::optional<std::string> custom_json;
  std::int64_t sort_index = 0;
  bool is_common_code = false;
  std::optional<std::string> feed_json;
  std::optional<std::string> locked_fields;
};

// One live row, or one archived row of a version (then `feed_json` and
// `locked_fields` are null and `roster_id` is 0 once the roster is gone).
struct RosterRow {
  std::int64_t id = 0;
  std::int64_t roster_id = 0;
  RowValues values;
};

struct RosterTeamSetting {
  std::int64_t id = 0;
  std::int64_t roster_id = 0;
  std::string team_name;
  std::string prefix;
  std::string suffix;
  std::int64_t sort_index = 0;
};

struct RosterVersion {
  std::int64_t id = 0;
  std::optional<std::int64_t> roster_id;
  std::string origin;
  std::int64_t row_count = 0;
  std::string created_at;
  bool is_current = false;
  std::optional<std::string> roster_name;
  std::optional<std::string> league;
  std::optional<std::string> columns_config_json;
  std::optional<std::string> shortcode_structure;
  std::optional<std::string> coach_code;
  std::optional<std::string> staff_code;
  std::optional<bool> mlb_coach_position_based;
  std::optional<bool> mlb_coach_number_based;
};

struct FolderRosterBinding {
  std::string folder_path;
  std::int64_t roster_id = 0;
  bool cascade = true;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> league;
  std::optional<std::string> home_team;
  std::optional<std::int64_t> template_id;
  std::string created_at;
  std::string updated_at;
};

// The binding that applies to a folder after the walk; all null when none.
struct EffectiveRosterBinding {
  std::optional<std::int64_t> roster_id;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> inherited_from;
  std::optional<std::string> league;
  std::optional<std::string> home_team;
  std::optional<std::int64_t> template_id;
  bool operator==(const EffectiveRosterBinding&) const = default;
};

Json to_json(const RosterRow& r);
Json to_json(const RosterTeamSetting& s);
Json to_json(const RosterVersion& v);
Json to_json(const FolderRosterBinding& b);
Json to_json(const EffectiveRosterBinding& b);

// A nullable value as JSON: null for nothing.
template <typename T>
Json nullable(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace tvl::db::roster
