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

export const SAMPLES: Record<string, string>[] = [
  { person_id: "S-1001", person_name: "Ana Alder", grade: "10", team: "Kestrels", notes: "Captain", job_id: "J-24", job_name: "Spring picture day", shoot_date: "04/12/2026", shoot_date_iso: "2026-04-12", organization: "Northfield High", event_id: "EV-7", secondary_code: "A2", filename: "IMG_0001.jpg", filename_no_ext: "IMG_0001", capture_date: "04/12/2026" },
  { person_id: "S-1002", person_name: "Bo Young", grade: "11", team: "Kestrels", notes: "", job_id: "J-24", job_name: "Spring picture day", shoot_date: "04/12/2026", shoot_date_iso: "2026-04-12", organization: "Northfield High", event_id: "EV-7", secondary_code: "B1", filename: "IMG_0002.jpg", filename_no_ext: "IMG_0002", capture_date: "04/12/2026" },
  { person_id: "S-1003", person_name: "Cy Mason", grade: "9", team: "Owls", notes: "Transfer", job_id: "J-24", job_name: "Spring picture day", shoot_date: "04/12/2026", shoot_date_iso: "2026-04-12", organization: "Northfield High", event_id: "EV-8", secondary_code: "C3", filename: "IMG_0003.jpg", filename_no_ext: "IMG_0003", capture_date: "04/12/2026" },
];
