// What a team check hands the apply for one team: who is new, who changed
// since the last check wrote them, who left, and the outcome record the
// apply fills. Changes are measured against what the last check wrote,
// never against the subject's current values, so a local edit survives
// until the online value itself changes. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "features/cloud_teams/roster_clean.h"
#include "features/cloud_teams/team_links.h"

namespace tvl::features::cloud_teams {

// The service is asked for at most this many people of a team; a reply
// this long may have been cut.
inline constexpr std::size_t kMaxTeamPeople = 2000;
inline constexpr std::string_view kLeavesHeldNote =
    "Cloud sent no people for this team (or more than Veverur asks for), so nobody was moved off it.";

// A change of one value: none, or set to `value` (none clears it).
struct FieldChange {
  bool changed = false;
  std::optional<std::string> value;
};

enum class PlanAction { New, Existing };

struct PlannedPerson {
  CleanPerson person;
  PlanAction action = PlanAction::New;
  // Existing only.
  std::int64_t subject_id = 0;
  bool new_name = false;
  FieldChange jersey;
  FieldChange position;
  bool move_into_team = false;
  bool picture_changed = false;

  bool carries_change() const {
    return new_name || jersey.changed || position.changed || move_into_team || picture_changed;
  }
};

struct TeamRosterPlan {
  std::vector<PlannedPerson> people;
  std::vector<std::int64_t> leaving;  // ascending
  std::set<std::string> present;
  std::uint64_t no_picture = 0;
  std::uint64_t no_face = 0;
  bool leaves_held = false;
  bool prune_skip_map = false;
};

struct TeamResult {
  std::int64_t subcategory_id = 0;
  std::string team;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t new_pictures = 0;
  std::uint64_t left = 0;
  std::uint64_t rejoined = 0;
  std::uint64_t no_face = 0;
  std::uint64_t no_picture = 0;
  std::uint64_t failed = 0;
  bool leaves_held = false;
  std::optional<std::string> error;
  std::vector<std::string> notes;  // at most five

  static constexpr std::size_t kMaxNotes = 5;
  void note(std::string text) {
    if (notes.size() < kMaxNotes) notes.push_back(std::move(text));
  }
};

// The subjects of this team whose person id is not among `present`
// (every linked person of the team when `present` is empty), ascending.
std::vector<std::int64_t> next_leaving_subject(const std::map<std::string, LinkedPerson>& stored,
                                               std::int64_t subcategory_id, const std::set<std::string>& present);

// The plan for the cleaned people of one reply that held `returned` people
// before cleaning.
TeamRosterPlan plan_team(const std::vector<CleanPerson>& online, std::size_t returned,
                         const std::map<std::string, LinkedPerson>& stored, const TeamLinkState& link);

}  // namespace tvl::features::cloud_teams
