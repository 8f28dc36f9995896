// A roster a dialog creates and then fills in several steps. When a later
// step fails, the dialog keeps the created id: a retry updates that roster
// instead of creating a second one, and giving up deletes it.
import type { NewRoster, Roster, UpdateRoster } from "../../host/contract";
import { columnsConfigText } from "./outputColumns";
import { traceFailure } from "../../frame/activity";

export type DraftApi = {
  create: (input: NewRoster) => Promise<number>;
  get: (id: number) => Promise<Roster | null>;
  update: (input: UpdateRoster) => Promise<null>;
  remove: (id: number) => Promise<null>;
};

// The stored settings of a roster in the form rosters_update takes.
export function updateInputOf(r: Roster): UpdateRoster {
  return {
    id: r.id,
    name: r.name,
    league: r.league,
    teams_json: r.teams_json,
    source_kind: r.source_kind,
    source_file: r.source_file,
    auto_update: r.auto_update,
    column_count: r.column_count,
    columns_config_json: columnsConfigText(r.columns_config_json),
    shortcode_structure: r.shortcode_structure,
    shortcode_codes_json: r.shortcode_codes_json,
    coach_code: r.coach_code,
    staff_code: r.staff_code,
    mlb_coach_position_based: r.mlb_coach_position_based,
    mlb_coach_number_based: r.mlb_coach_number_based,
  };
}

export class RosterDraft {
  private created: number | null = null;
  private kept = false;

  constructor(private readonly api: DraftApi) {}

  get id(): number | null {
    return this.created;
  }

  // Creates the roster, or brings the one an earlier attempt created up to
  // `input` (its template link stays as created).
  async write(input: NewRoster): Promise<number> {
    if (this.created === null) {
      this.created = await this.api.create(input);
      return this.created;
    }
    const current = await this.api.get(this.created);
    if (!current) {
      // Deleted meanwhile: start over.
      this.created = null;
      return this.write(input);
    }
    const settings = Object.fromEntries(
      Object.entries(input).filter(([k, v]) => k !== "template_id" && v !== undefined),
    ) as Partial<UpdateRoster>;
    await this.api.update({ ...updateInputOf(current), ...settings, id: this.created });
    return this.created;
  }

  // The roster is complete (bound, where the dialog binds): giving up no
  // longer removes it, and a retry of a later step still updates it.
  finish(): void {
    this.kept = true;
  }

  // The dialog gives up: a roster it created but never finished goes.
  async abandon(): Promise<void> {
    const id = this.created;
    this.created = null;
    if (id !== null && !this.kept) await this.api.remove(id).catch(traceFailure("removing the abandoned draft roster", null));
    this.kept = false;
  }
}
