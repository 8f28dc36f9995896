// The lint rule that keeps empty catches out of the interface: an empty
// arrow or function given to .catch is refused, a kept reason passes.
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const lint = async (code: string) => {
  const eslint = new ESLint({ cwd: `${__dirname}/..` });
  const [result] = await eslint.lintText(code, { filePath: "src/screens/planted.ts" });
  return result.messages.filter((m) => m.ruleId === "no-restricted-syntax").length;
};

describe("empty catches", () => {
  it.each([
    ["an empty arrow", "export const f = (p: Promise<void>) => p.catch(() => {});", 1],
    ["an empty arrow with only a comment", "export const f = (p: Promise<void>) => p.catch(() => {\n  // nothing\n});", 1],
    ["an empty function", "export const f = (p: Promise<void>) => p.catch(function () {});", 1],
    ["a kept reason", 'import { traceFailure } from "../frame/activity";\nexport const f = (p: Promise<void>) => p.catch(traceFailure("save"));', 0],
    ["a handler that shows it", "export const f = (p: Promise<void>, show: (e: unknown) => void) => p.catch((e) => show(e));", 0],
  ])("%s", async (_label, code, refused) => {
    expect(await lint(code)).toBe(refused);
  }, 30_000);
});
