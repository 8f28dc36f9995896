// @vitest-environment node
/// <reference types="node" />
// The interface's copy of the token catalog against the back end's table:
// the editors list the copy while the validator and the metadata screen use
// the served one, so the two must not drift apart.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { TOKEN_CATALOG } from "../src/screens/metadata/tokenCatalog";

describe("interface token catalog", () => {
  it("is the table the back end serves, entry for entry", () => {
    const source = readFileSync(fileURLToPath(new URL("../../src/templates/token_catalog.cpp", import.meta.url)), "utf8");
    const served = [...source.matchAll(/\{"([a-z0-9_]+)",\s*"([^"]*)",\s*"([a-z]+)",\s*"([^"]*)"\}/g)].map(([, name, label, category, example]) => ({ name, label, category, example }));
    expect(served).toHaveLength(81);
    expect(TOKEN_CATALOG).toEqual(served);
  });
});
