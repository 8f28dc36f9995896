// What the roster screens build for the roster commands (contract.ts).
import type { UpdateRoster } from "./contract";

// The settings a roster is created or updated with; the optional ones take
// the back end's defaults when left out.
export type RosterSettingsInput = Omit<UpdateRoster, "id">;
