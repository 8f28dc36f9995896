// The template editor's preview: a field template resolved for a sample
// person in the page, with the tokens it left empty or did not know.
import { TOKEN_NAMES } from "./tokenCatalog";

export type PreviewResult = { output: string; unknown: string[]; empty: string[] };

const TOKEN_NAME = /^[a-z0-9_:|]+$/;
const KNOWN = new Set(TOKEN_NAMES);

export function previewTemplate(template: string, sample: Record<string, string>): PreviewResult {
  let output = "";
  const unknown: string[] = [];
  const empty: string[] = [];
  let i = 0;
  while (i < template.length) {
    const ch = template[i];
    if (ch === "{") {
      const close = template.indexOf("}", i + 1);
      const name = close > i ? template.slice(i + 1, close) : "";
      if (name && TOKEN_NAME.test(name)) {
        const v = sample[name];
        if (v) {
          output += v;
        } else {
          if (!(name in sample) && !name.split("|").every((p) => KNOWN.has(p))) {
            if (!unknown.includes(name)) unknown.push(name);
          } else if (!empty.includes(name)) {
            empty.push(name);
          }
        }
        i = close + 1;
        continue;
      }
    }
    output += ch;
    i++;
  }
  return { output, unknown, empty };
}

// Three sample people with numbers, tagged on one photo in this order; its
// sequence names them all, told apart as a caption tells them.
const PEOPLE = [
  { person_id: "S-1001", person_name: "Ana Alder", jersey_number: "12", grade: "10", team: "Kestrels", notes: "Captain", event_id: "EV-7", secondary_code: "A2", filename: "IMG_0001.jpg", filename_no_ext: "IMG_0001" },
  { person_id: "S-1002", person_name: "Bo Young", jersey_number: "7", grade: "11", team: "Kestrels", notes: "", event_id: "EV-7", secondary_code: "B1", filename: "IMG_0002.jpg", filename_no_ext: "IMG_0002" },
  { person_id: "S-1003", person_name: "Cy Mason", jersey_number: "3", grade: "9", team: "Owls", notes: "Transfer", event_id: "EV-8", secondary_code: "C3", filename: "IMG_0003.jpg", filename_no_ext: "IMG_0003" },
];
const SHOOT = { job_id: "J-24", job_name: "Spring picture day", shoot_date: "04/12/2026", shoot_date_iso: "2026-04-12", organization: "Northfield High", capture_date: "04/12/2026" };
const SEQUENCE = PEOPLE.map((p) => `${p.person_name} #${p.jersey_number} of the ${p.team}`).join("; ");

export const SAMPLES: Record<string, string>[] = PEOPLE.map((p) => ({ ...p, ...SHOOT, sequence: SEQUENCE }));
