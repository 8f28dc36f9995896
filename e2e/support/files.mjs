// Every file below a folder, for checks that a secret reached no file.
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";

export function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const st = statSync(p);
    if (st.isDirectory()) out.push(...filesUnder(p));
    else if (st.isFile()) out.push(p);
  }
  return out;
}
