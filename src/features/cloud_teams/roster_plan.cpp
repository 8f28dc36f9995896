/*
 * Compares one team's cleaned online people with the people already linked and sorts them into
 * new, existing, skipped or leaving. The work is pure: `stored` and `link` are read, and the
 * result is a plan that still has to be carried out.
 */
#include "features/cloud_teams/roster_plan.h"

#include <algorithm>

namespace tvl::features::cloud_teams {
namespace {

// Two absent values count as equal. A stored "7" against an absent online value gives a change
// without a value, which clears it.
FieldChange change_of(const std::optional<std::string>& stored, const std::optional<std::string>& online) {
  if (stored == online) return {};
  return {true, online};
}

}  // namespace

std::vector<std::int64_t> next_leaving_subject(const std::map<std::string, LinkedPerson>& stored,
                                               std::int64_t subcategory_id, const std::set<std::string>& present) {
  // `stored` may hold people of other teams, so the team is tested too. The map runs by person id,
  // hence the sort by subject id.
  std::vector<std::int64_t> out;
  for (const auto& [id, p] : stored) {
    if (p.subcategory_id == subcategory_id && !present.contains(id)) out.push_back(p.subject_id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TeamRosterPlan plan_team(const std::vector<CleanPerson>& online, std::size_t returned,
                         const std::map<std::string, LinkedPerson>& stored, const TeamLinkState& link) {
  TeamRosterPlan plan;
  for (const auto& p : online) plan.present.insert(p.person_id);
  std::set<std::string> seen;
  for (const auto& p : online) {
    // The first entry of a repeated id wins; later ones are not counted anywhere.
    if (!seen.insert(p.person_id).second) continue;
    const auto skipped = link.skip.find(p.person_id);
    // The skip holds for one picture address only, so a new address gets another try.
    const bool in_skip_map = p.headshot_url && skipped != link.skip.end() && skipped->second == *p.headshot_url;
    auto found = stored.find(p.person_id);
    if (found == stored.end()) {
      if (!p.headshot_url) {
        ++plan.no_picture;
      } else if (in_skip_map) {
        ++plan.no_face;
      } else {
        PlannedPerson planned;
        planned.person = p;
        plan.people.push_back(std::move(planned));
      }
      continue;
    }
    const LinkedPerson& s = found->second;
    PlannedPerson planned;
    planned.person = p;
    planned.action = PlanAction::Existing;
    planned.subject_id = s.subject_id;
    planned.new_name = !s.cloud_name || *s.cloud_name != p.name;
    planned.jersey = change_of(s.cloud_jersey, p.jersey);
    planned.position = change_of(s.cloud_position, p.position);
    // An absent stored team also differs from the link's, so a person who is off every team is
    // moved in.
    planned.move_into_team = s.subcategory_id != link.subcategory_id;
    // A picture missing online is no change.
    planned.picture_changed = p.headshot_url && s.cloud_headshot_url != p.headshot_url && !in_skip_map;
    plan.people.push_back(std::move(planned));
  }
  auto leavers = next_leaving_subject(stored, link.subcategory_id, plan.present);
  // With 0 or 2000 returned people nobody leaves; with 1 to 1999 the leavers stand.
  if (returned >= 1 && returned < kMaxTeamPeople) {
    plan.leaving = std::move(leavers);
    plan.prune_skip_map = true;
  } else {
    plan.leaves_held = !leavers.empty();
  }
  return plan;
}

}  // namespace tvl::features::cloud_teams
