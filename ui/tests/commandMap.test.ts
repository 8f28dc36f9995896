// @vitest-environment node
/// <reference types="node" />
// The command map against the back end's table: every name the interface can
// call must be one the program registers, or the call would only ever answer
// "Command … not found".
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { COMMANDS } from "../src/host/commands";

// Built with the C++ tests; TVL_COMMAND_NAMES names it in another build folder.
const program =
  process.env.TVL_COMMAND_NAMES ?? fileURLToPath(new URL("../../build/tests/app/tvl_command_names", import.meta.url));

describe("command map", () => {
  it("names only commands the back end registers", () => {
    if (!existsSync(program)) {
      throw new Error(`${program} is missing: build the program first, or set TVL_COMMAND_NAMES`);
    }
    const registered = new Set(execFileSync(program, { encoding: "utf8" }).split("\n").filter(Boolean));
    const unknown = Object.keys(COMMANDS).filter((name) => !registered.has(name));
    expect(unknown).toEqual([]);
  });
});
