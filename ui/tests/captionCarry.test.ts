// A hand edit of a composed caption carried into the field's template.
import { describe, expect, it } from "vitest";
import { carryEdit } from "../src/screens/metadata/captionCarry";

// A stand-in for the composer: tokens filled from `ctx`, spaces tidied.
const renderWith = (ctx: Record<string, string>) => (t: string) =>
  t
    .replace(/\{([a-z_|]+)\}/g, (_m, k: string) => ctx[k] ?? "")
    .replace(/\s{2,}/g, " ")
    .trim();

describe("carrying a caption edit into its template", () => {
  const ann = { person_name: "Ann", team: "Eagles" };
  it.each([
    { label: "words appended", template: "{person_name} in action", ctx: ann, edited: "Ann in action, first half", out: "{person_name} in action, first half" },
    { label: "words replaced", template: "{person_name} in action", ctx: ann, edited: "Ann scores", out: "{person_name} scores" },
    { label: "words put before a token", template: "{person_name} in action", ctx: ann, edited: "Great catch by Ann in action", out: "Great catch by {person_name} in action" },
    { label: "the one place that gives the text, of two with the same word", template: "{person_name} and friends and {team}", ctx: ann, edited: "Ann and friends or Eagles", out: "{person_name} and friends or {team}" },
    { label: "unchanged text keeps the template", template: "{person_name} in action", ctx: ann, edited: "Ann in action", out: "{person_name} in action" },
    { label: "a name edited cannot be carried", template: "{person_name} in action", ctx: ann, edited: "Annie in action", out: null },
    { label: "a name deleted cannot be carried", template: "{person_name} in action", ctx: ann, edited: "in action", out: null },
    { label: "a team replaced cannot be carried", template: "{person_name} - {team}", ctx: ann, edited: "Ann - Hawks", out: null },
    { label: "words beside an empty token go beside it, not glued to it", template: "{person_name} - {team}", ctx: { team: "Eagles" }, edited: "Goal - Eagles", out: "Goal {person_name} - {team}" },
    { label: "of two places beside an empty token, the earlier", template: "{person_name} {team} wins", ctx: { team: "Eagles" }, edited: "Go Eagles wins", out: "Go {person_name} {team} wins" },
    { label: "text typed where nothing was composed cannot be placed", template: "{person_name}", ctx: {}, edited: "From the camera", out: null },
  ])("$label", ({ template, ctx, edited, out }) => {
    const render = renderWith(ctx as Record<string, string>);
    expect(carryEdit(template, render(template), edited, render)).toBe(out);
  });
});
