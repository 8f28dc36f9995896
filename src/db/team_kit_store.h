// The kit colours of a job's teams (table job_team_kit) and the job's switch
// that says whether matching uses them. The readers also serve the detection
// run, which holds the write connection while it calls them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// Packed 0xRRGGBB colours per category id, each list ascending; categories
// without colours are absent.
using KitMap = std::map<std::int64_t, std::vector<std::int64_t>>;

struct TeamColorTeam {
  std::int64_t category_id = 0;
  std::string name;
  std::vector<std::int64_t> colors;
};

struct TeamColorStatus {
  bool enabled = false;
  std::vector<TeamColorTeam> teams;  // by category name, byte order
};

Result<KitMap> job_team_kit(Connection& conn, std::int64_t job_id);
// Any value but 0 is on; a missing job or a failed read is off.
bool team_color_filter_enabled(Connection& conn, std::int64_t job_id);
Status set_filter_enabled(Connection& conn, std::int64_t job_id, bool on);

// Adds the colour (no error when present) and turns the switch on.
Status add_team_color(Connection& conn, std::int64_t job_id, std::int64_t category_id, std::int64_t rgb);
Status remove_team_color(Connection& conn, std::int64_t job_id, std::int64_t category_id, std::int64_t rgb);
// The switch and the categories of the job's assigned people with their
// colours.
Result<TeamColorStatus> team_color_status(Connection& conn, std::int64_t job_id);

}  // namespace tvl::db
