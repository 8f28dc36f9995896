// The rules of the Cloud roster import: the team picker's entries, the
// people filter and what the headshot download's answer stages.
import type { StagedHeadshot } from "../headshotRules";
import { decodeEntities } from "./rules";
import type { CloudPerson, CloudRosterCategory } from "../../../host/contract";

export type TeamOption = { id: string; label: string };

// The picker's teams: every named subcategory, with its category's name.
export function teamOptions(tree: CloudRosterCategory[]): TeamOption[] {
  const out: TeamOption[] = [];
  for (const c of tree) {
    for (const s of c.subcategories) {
      if (!s.name) continue;
      const part = s.display_name || s.name;
      const label = c.name ? `${c.name} — ${part}` : part;
      out.push({ id: s.subcategory_id, label: label.includes("&") ? decodeEntities(label) : label });
    }
  }
  return out;
}

export function matchesFilter(p: CloudPerson, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  return (p.name ?? "").toLowerCase().includes(f) || (p.jersey_number ?? "").toLowerCase().startsWith(f);
}

export const displayName = (p: CloudPerson) => {
  const name = p.name ?? "";
  return (name.includes("&") ? decodeEntities(name) : name).trim();
};

// The staged cards and failure lines of the download's answer.
export function importOutcome(people: CloudPerson[], rows: { person_id: string; file_path: string | null; error: string | null }[]) {
  const byId = new Map(people.map((p) => [p.person_id, p]));
  const cards: StagedHeadshot[] = [];
  const failures: string[] = [];
  for (const r of rows) {
    const p = byId.get(r.person_id);
    if (r.file_path) {
      cards.push({ path: r.file_path, name: p ? displayName(p) : "", jersey: p?.jersey_number ?? "", position: p?.position ?? "", givenId: r.person_id });
    } else {
      failures.push(`${p?.name || r.person_id}: ${r.error || "download failed"}`);
    }
  }
  const n = cards.length;
  const toast =
    failures.length > 0
      ? { text: `Staged ${n} — ${failures.length} failed (first: ${failures[0]})`, type: "error" as const }
      : { text: `Staged ${n} ${n === 1 ? "person" : "people"} — review the cards, then Index`, type: "success" as const };
  return { cards, failures, toast };
}
