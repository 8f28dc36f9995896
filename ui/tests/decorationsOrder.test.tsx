// Quick marks of one photo, against a back end that runs commands side by
// side: a later write may be stored before an earlier one. Each photo's
// marks must be stored in the order they were given, and what is shown must
// never step back to an older mark on the way.
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import type { RatingRow } from "../src/host/contract";
import type { BrowseInvoke } from "../src/screens/browse/api";
import { useDecorations } from "../src/screens/browse/useDecorations";

const A = "/s/a.jpg";
const B = "/s/b.jpg";
const PATHS = [A, B];

type Args = { paths: string[]; rating?: number; colorLabel?: string | null };

// Writes wait until the test answers them; reads answer at once from what
// is stored by then.
function heldBackEnd() {
  const stored = new Map<string, RatingRow>();
  const held: { args: Args; cmd: string; answer: () => void }[] = [];
  let sent = 0;
  const store = (cmd: string, args: Args) => {
    for (const p of args.paths) {
      const row = stored.get(p) ?? { file_path: p, rating: 0, color_label: null };
      stored.set(p, cmd === "ratings_set_rating_batch" ? { ...row, rating: args.rating ?? 0 } : { ...row, color_label: args.colorLabel ?? null });
    }
  };
  const invoke = ((cmd: string, args: Args) => {
    if (cmd === "ratings_set_rating_batch" || cmd === "ratings_set_color_batch") {
      sent++;
      return new Promise<null>((resolve) => held.push({ cmd, args, answer: () => resolve(null) }));
    }
    if (cmd === "ratings_get_batch" || cmd === "ratings_import_from_xmp") return Promise.resolve(args.paths.flatMap((p) => (stored.has(p) ? [{ ...stored.get(p)! }] : [])));
    return Promise.resolve(null);
  }) as unknown as BrowseInvoke;
  // Stores and answers every write sent so far, the newest first, then lets
  // the page send what it holds back; `each` runs after every round.
  const answerAll = async (each: () => void) => {
    while (held.length > 0) {
      for (const w of held.splice(0).reverse()) {
        store(w.cmd, w.args);
        w.answer();
      }
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
      each();
    }
  };
  return { invoke, stored, answerAll, sent: () => sent };
}

type Mark = { paths: string[]; rating?: number; color?: string };

const CASES: { name: string; marks: Mark[]; want: Record<string, { rating: number; color_label: string | null }> }[] = [
  { name: "two ratings", marks: [{ paths: [A], rating: 2 }, { paths: [A], rating: 4 }], want: { [A]: { rating: 4, color_label: null } } },
  { name: "two colour labels", marks: [{ paths: [A], color: "red" }, { paths: [A], color: "blue" }], want: { [A]: { rating: 0, color_label: "blue" } } },
  { name: "a rating and a label", marks: [{ paths: [A], rating: 3 }, { paths: [A], color: "green" }], want: { [A]: { rating: 3, color_label: "green" } } },
  {
    name: "three ratings",
    marks: [{ paths: [A], rating: 1 }, { paths: [A], rating: 3 }, { paths: [A], rating: 5 }],
    want: { [A]: { rating: 5, color_label: null } },
  },
  {
    name: "a batch, then one of its photos",
    marks: [{ paths: [A, B], rating: 2 }, { paths: [B], rating: 5 }],
    want: { [A]: { rating: 2, color_label: null }, [B]: { rating: 5, color_label: null } },
  },
];

afterEach(cleanup);

describe("marks given quickly", () => {
  for (const c of CASES) {
    it(`keep their order for ${c.name}`, async () => {
      const be = heldBackEnd();
      const { result } = renderHook(() => useDecorations(be.invoke, PATHS, () => () => {}), { wrapper: ToastProvider });
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
      act(() => {
        for (const m of c.marks) {
          if (m.rating !== undefined) void result.current.setRating(m.paths, m.rating);
          else void result.current.setColor(m.paths, m.color ?? null);
        }
      });
      // One write of a photo at a time: the next waits for its answer.
      expect(be.sent()).toBe(1);
      const shown = () => {
        for (const [p, w] of Object.entries(c.want)) expect({ rating: result.current.rows.get(p)?.rating, color_label: result.current.rows.get(p)?.color_label }).toEqual(w);
      };
      shown();
      await be.answerAll(shown);
      expect(be.sent()).toBe(c.marks.length);
      for (const [p, w] of Object.entries(c.want)) expect({ rating: be.stored.get(p)?.rating, color_label: be.stored.get(p)?.color_label }).toEqual(w);
      await waitFor(shown);
    });
  }
});
