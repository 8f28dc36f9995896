// A stand-in for xdg-open on the program's PATH, in a folder of its own
// under the temporary folder, for tests of what the program asks the file
// manager or the browser to show. The program gets no session bus, so it
// falls back to xdg-open. `script(dir)` is the stand-in's shell text after
// its first line; `remove()` takes the folder away.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function standInOpener(script) {
  const dir = mkdtempSync(join(tmpdir(), "tvl-opener-"));
  const bin = join(dir, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\n${script(dir)}`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return {
    dir,
    env: { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
