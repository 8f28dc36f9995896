"""Team routes of the fake online gallery service: the account's roster
categories with their teams, and the people of one team.

State keys (merged through /__control/state):
  "team_categories": [{"category_id", "name", "subcategories": [...]}]
  "team_people":     {subcategory_id: [person records]}

route() is called by fake_cloud.py under its lock, after the bearer check,
for every /api/ path it does not answer itself; it answers True when it
replied.
"""


def route(handler, method, path, query, state):
    if method != "GET":
        return False
    if path == "/api/headshots/categories":
        handler.reply(200, state.get("team_categories", []))
        return True
    if path == "/api/headshots":
        team = (query.get("subcategory_id") or [""])[0]
        people = state.get("team_people", {}).get(team)
        if people is None:
            handler.reply(404, {"message": "Team not found"})
            return True
        limit = int((query.get("limit") or ["2000"])[0])
        handler.reply(200, people[:limit])
        return True
    return False
