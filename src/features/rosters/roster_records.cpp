/*
 * Turns the roster store's records into the JSON objects that commands answer with. The overloads
 * share no state and touch no database: each one copies a single record into a flat object, key by
 * key. Optional values pass through nullable(), and every key is assigned whether or not its value
 * is present.
 */
#include "features/rosters/roster_records.h"

namespace tvl::db::roster {

// Flattens the nested values: a row with id 7 in roster 3 gives "id": 7 and "roster_id": 3 beside
// "shortcode", with no "values" object between.
Json to_json(const RosterRow& r) {
  const RowValues& v = r.values;
  Json j = Json::object();
  j["id"] = r.id;
  j["roster_id"] = r.roster_id;
  j["shortcode"] = v.shortcode;
  j["first_name"] = nullable(v.first_name);
  j["last_name"] = nullable(v.last_name);
  j["full_name"] = v.full_name;
  j["jersey"] = nullable(v.jersey);
  j["position"] = nullable(v.position);
  j["team"] = nullable(v.team);
  j["conf"] = nullable(v.conf);
  j["league"] = nullable(v.league);
  j["prefix"] = v.prefix;
  j["suffix"] = v.suffix;
  // Goes out as the stored text, not parsed into nested JSON; whoever reads the answer parses it.
  j["custom_json"] = nullable(v.custom_json);
  j["sort_index"] = v.sort_index;
  j["is_common_code"] = v.is_common_code;
  j["feed_json"] = nullable(v.feed_json);
  j["locked_fields"] = nullable(v.locked_fields);
  return j;
}

Json to_json(const RosterTeamSetting& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["roster_id"] = s.roster_id;
  j["team_name"] = s.team_name;
  j["prefix"] = s.prefix;
  j["suffix"] = s.suffix;
  j["sort_index"] = s.sort_index;
  return j;
}

// The optional settings at the end are the ones delete_roster copies onto a version, so a version
// that outlives its roster can still be shown.
Json to_json(const RosterVersion& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["roster_id"] = nullable(v.roster_id);
  j["origin"] = v.origin;
  j["row_count"] = v.row_count;
  j["created_at"] = v.created_at;
  j["is_current"] = v.is_current;
  j["roster_name"] = nullable(v.roster_name);
  j["league"] = nullable(v.league);
  j["columns_config_json"] = nullable(v.columns_config_json);
  j["shortcode_structure"] = nullable(v.shortcode_structure);
  j["coach_code"] = nullable(v.coach_code);
  j["staff_code"] = nullable(v.staff_code);
  j["mlb_coach_position_based"] = nullable(v.mlb_coach_position_based);
  j["mlb_coach_number_based"] = nullable(v.mlb_coach_number_based);
  return j;
}

Json to_json(const FolderRosterBinding& b) {
  Json j = Json::object();
  j["folder_path"] = b.folder_path;
  j["roster_id"] = b.roster_id;
  j["cascade"] = b.cascade;
  j["version_id"] = nullable(b.version_id);
  j["league"] = nullable(b.league);
  j["home_team"] = nullable(b.home_team);
  j["template_id"] = nullable(b.template_id);
  j["created_at"] = b.created_at;
  j["updated_at"] = b.updated_at;
  return j;
}

// Unlike in a folder's own binding, roster_id may be absent here.
Json to_json(const EffectiveRosterBinding& b) {
  Json j = Json::object();
  j["roster_id"] = nullable(b.roster_id);
  j["version_id"] = nullable(b.version_id);
  j["inherited_from"] = nullable(b.inherited_from);
  j["league"] = nullable(b.league);
  j["home_team"] = nullable(b.home_team);
  j["template_id"] = nullable(b.template_id);
  return j;
}

}  // namespace tvl::db::roster
