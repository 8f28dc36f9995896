// The marks' lane: a slow mark holds back the ones given after it, a failed
// one does not, and with none in flight a mark is sent at once.
import { describe, expect, it } from "vitest";
import { inTurn } from "../src/screens/browse/markTurns";

const later = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("marks in turn", () => {
  it("sends each mark after the one before has ended, a failed one included", async () => {
    const log: string[] = [];
    const mark = (name: string, ms: number, fails = false) =>
      inTurn(async () => {
        log.push(`start ${name}`);
        await later(ms);
        log.push(`end ${name}`);
        if (fails) throw new Error(name);
        return name;
      });
    const answers = Promise.allSettled([mark("rate", 30), mark("colour", 1, true), mark("turn", 1)]);
    expect((await answers).map((a) => a.status)).toEqual(["fulfilled", "rejected", "fulfilled"]);
    expect(log).toEqual(["start rate", "end rate", "start colour", "end colour", "start turn", "end turn"]);
  });

  it("sends a mark at once when none is in flight", async () => {
    let sent = false;
    const done = inTurn(async () => {
      sent = true;
    });
    expect(sent).toBe(true);
    await done;
  });
});
