// Rosters made over the wire for the browser tests.

// One roster row with every column the store takes; `fields` names the ones
// a test cares about.
export function rosterRow({ shortcode, full_name, first_name = null, last_name = null, jersey, position = null, team = "Kestrels", sort_index = 0 }) {
  return {
    shortcode,
    first_name,
    last_name,
    full_name: full_name ?? `${first_name} ${last_name}`,
    jersey,
    position,
    team,
    conf: null,
    league: null,
    prefix: "",
    suffix: "",
    custom_json: null,
    sort_index,
    is_common_code: false,
    feed_json: null,
    locked_fields: null,
  };
}

// A blank roster holding `rows`, bound to `folderPath` alone.
export async function bindRoster(wire, folderPath, name, rows) {
  const rosterId = await wire.cmd("rosters_create", { input: { name, teams_json: "[]", source_kind: "blank", auto_update: false } });
  await wire.cmd("roster_rows_replace", { rosterId, rows });
  await wire.cmd("roster_binding_ensure", { folderPath, rosterId, cascade: false });
}
