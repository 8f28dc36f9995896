// The lint rules that keep silent catches out of the interface: an empty
// arrow or function given to .catch is refused, a kept reason passes; a
// catch that drops its error into a fallback passes only when it shows the
// failure, keeps it, throws its own, or says why it does not matter.
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: `${__dirname}/..` });
const lint = async (code: string, rule: string, filePath = "src/screens/planted.ts") => {
  const [result] = await eslint.lintText(code, { filePath });
  return result.messages.filter((m) => m.ruleId === rule).map((m) => m.line);
};

describe("empty catches", () => {
  it.each([
    ["an empty arrow", "export const f = (p: Promise<void>) => p.catch(() => {});", 1],
    ["an empty arrow with only a comment", "export const f = (p: Promise<void>) => p.catch(() => {\n  // nothing\n});", 1],
    ["an empty function", "export const f = (p: Promise<void>) => p.catch(function () {});", 1],
    ["a kept reason", 'import { traceFailure } from "../frame/activity";\nexport const f = (p: Promise<void>) => p.catch(traceFailure("save"));', 0],
    ["a handler that shows it", "export const f = (p: Promise<void>, show: (e: unknown) => void) => p.catch((e) => show(e));", 0],
  ])("%s", async (_label, code, refused) => {
    expect((await lint(code, "no-restricted-syntax")).length).toBe(refused);
  }, 30_000);
});

const TRACE = 'import { traceFailure } from "../frame/activity";\n';
const TOAST = "declare const showToast: (text: string, kind: string) => void;\n";

// Each case is the planted code and the lines the rule refuses in it.
describe("catches that drop their error", () => {
  it.each([
    ["a fallback arrow", "export const f = (p: Promise<number[]>) => p.catch(() => []);", [1]],
    ["a fallback function", "export const f = (p: Promise<number | null>) => p.catch(function () {\n  return null;\n});", [1]],
    ["a fallback whose error is taken and never read", "export const f = (p: Promise<number | null>) => p.catch((_e) => null);", [1]],
    ["a try whose catch takes nothing", "export function f(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch {\n    return null;\n  }\n}", [4]],
    ["a try whose error goes unread", "export function f(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch (e) {\n    return null;\n  }\n}", [4]],
    ["a fallback after a chain", "export const f = (p: Promise<number>) =>\n  p\n    .then((n) => n + 1)\n    .catch(() => 0);", [4]],
    ["a reason on an unrelated line further up", "// reads the count\n\nexport const f = (p: Promise<number>) => p.catch(() => 0);", [3]],
    ["a comment on the line after a one-line catch", "export const f = (p: Promise<number>) => p.catch(() => 0);\n// the next function\nexport const g = 1;", [1]],
    ["each of two on one statement", "export const f = (a: Promise<number>, b: Promise<number>) => Promise.all([a.catch(() => 0), b.catch(() => 1)]);", [1, 1]],
    ["the inner of two nested catches", TRACE + "export async function f(a: () => Promise<number>) {\n  try {\n    return await a();\n  } catch (e) {\n    traceFailure(\"a\")(e);\n    try {\n      return await a();\n    } catch {\n      return 0;\n    }\n  }\n}", [9]],
    ["a then's failure handler that falls back", "export const f = (p: Promise<number>) => p.then((n) => n, () => 0);", [1]],
    ["a then's empty failure handler", "export const f = (p: Promise<number>, set: (n: number) => void) => p.then(set, () => {});", [1]],
    ["a then's failure handler on a line of its own", "export const f = (p: Promise<number>) =>\n  p.then(\n    (n) => n,\n    () => 0,\n  );", [4]],
    ["a then's value handler that takes nothing", "export const f = (p: Promise<number>) => p.then(() => 1);", []],
    ["a then's failure handler kept", TRACE + 'export const f = (p: Promise<number>, set: (n: number) => void) => p.then(set, traceFailure("count"));', []],
    ["a reason above a then's failure handler", "export const f = (p: Promise<number>) =>\n  p.then(\n    (n) => n,\n    // a count that cannot be read shows none\n    () => 0,\n  );", []],
    ["an outer catch whose inner one keeps only its own failure", TRACE + "export async function f(a: () => Promise<number>) {\n  try {\n    return await a();\n  } catch {\n    return await a().catch(traceFailure(\"again\", 0));\n  }\n}", [5]],
    ["a kept fallback", TRACE + 'export const f = (p: Promise<number[]>) => p.catch(traceFailure("list", []));', []],
    ["a handler that keeps it and falls back", TRACE + 'export const f = (p: Promise<number | null>) => p.catch((e) => {\n  traceFailure("read")(e);\n  return null;\n});', []],
    ["a handler that shows it", TOAST + 'export const f = (p: Promise<void>) => p.catch(() => showToast("Couldn\'t save", "error"));', []],
    ["a handler that reads its error", "export const f = (p: Promise<string>) => p.catch((e: unknown) => String(e));", []],
    ["a catch that throws its own", 'export function f(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch {\n    throw "the reply isn\'t JSON";\n  }\n}', []],
    ["a reason on the line above", "export const f = (p: Promise<number>) =>\n  // a count that fails to load is a hint only\n  p.catch(() => 0);", []],
    ["a reason on its line", "export const f = (p: Promise<number>) => p.catch(() => 0); // storage unavailable: the count is a hint only", []],
    ["a reason whose failure is named on an earlier line of the comment",
     "export const f = (p: Promise<number>) =>\n  // a settings read that fails\n  // leaves the count at none\n  p.catch(() => 0);", []],
    // Comments that say what the code does, or name a failure only in an
    // aside, name none this catch expects.
    ["a comment that says what follows, not what fails",
     "export const f = (p: Promise<number | null>) => {\n  // Ingest profiles and the ingest dialog's last choice follow the new name.\n  return p.catch(() => null);\n};", [3]],
    ["a comment on why a value is read",
     "export const f = (p: Promise<number[]>) => {\n  // The activity line counts what the delivery log's row for this send\n  // says, so the two never disagree.\n  return p.catch(() => []);\n};", [4]],
    ["a failure named only in an aside",
     "export const f = (p: Promise<number[]>) => {\n  // The writes go to their rows, so they wait for them (failures count at the end).\n  return p.catch(() => []);\n};", [3]],
    ["a failure named only in an aside over two lines",
     "export const f = (p: Promise<number[]>) => {\n  // The writes wait for their rows (their\n  // failures count at the end).\n  return p.catch(() => []);\n};", [4]],
    ["a block comment that names no failure", "export function f(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch {\n    // left blank\n    return null;\n  }\n}", [4]],
    ["a reason opening the catch block", "export function f(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch {\n    // text that does not parse reads as none\n    return null;\n  }\n}", []],
  ])("%s", async (_label, code, lines) => {
    expect(await lint(code, "local/no-silent-catch")).toEqual(lines);
  }, 30_000);

  it("leaves the generated contract to its generator", async () => {
    const code = "export function f(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch {\n    return null;\n  }\n}";
    expect(await lint(code, "local/no-silent-catch", "src/host/contract.ts")).toEqual([]);
    expect(await lint(code, "local/no-silent-catch", "src/host/other.ts")).toEqual([4]);
  }, 30_000);
});
