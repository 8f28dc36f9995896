// The processing caller's "not available" answer and the tag sync of
// accepted matches, against a scripted back end.
import { describe, expect, it } from "vitest";
import { processingInvoke } from "../src/host/processingCommands";
import { syncAcceptedTags } from "../src/screens/process/api";
import { backEnd, type Handler } from "./scriptedBackEnd";

// Commands the test does not name answer null.
const withDefaults = (handlers: Record<string, Handler>) => new Proxy(handlers, { get: (h, name: string) => h[name] ?? (() => null) });

describe("processing caller", () => {
  it.each([
    ["an unknown command", "Command labs_status not found", "labs_status needs the face engine, which this program was built without"],
    ["any other failure", "database is locked", "database is locked"],
  ])("passes %s on as a plain text", async (_l, err, want) => {
    backEnd({
      labs_status: () => {
        throw err;
      },
    });
    await expect(processingInvoke("labs_status", {})).rejects.toBe(want);
  });
});

describe("tag sync of accepted matches", () => {
  const det = (photo_path: string, matched_subject_id: number | null, match_source: string) => ({ photo_path, matched_subject_id, match_source });

  it("tags each accepted subject once, leaving tagged and rejected ones alone", async () => {
    const ledger: Record<string, { tag_kind: string; subject_id: number }[]> = {
      "/s/a.jpg": [{ tag_kind: "vorlink_subject", subject_id: 1 }],
      "/s/b.jpg": [{ tag_kind: "rejected_subject", subject_id: 3 }],
    };
    const sent = backEnd(withDefaults({ photo_iptc_tags_list: (a) => ledger[a.filePath as string] ?? [] }));
    const detections = [det("/s/a.jpg", 1, "auto_approved"), det("/s/a.jpg", 2, "confirmed"), det("/s/a.jpg", 2, "reassigned"), det("/s/a.jpg", 4, "auto"), det("/s/b.jpg", 3, "auto_approved"), det("/s/b.jpg", null, "confirmed"), det("/s/c.jpg", 5, "rejected")];
    await syncAcceptedTags(detections).catch((e) => expect(String(e)).toMatch(/^Metadata write failed: /));
    const added = sent.filter((s) => s.cmd === "photo_iptc_tags_add_subject").map((s) => [s.args.filePath, s.args.subjectId, s.args.source]);
    expect(added).toEqual([["/s/a.jpg", 2, "vorlink_confirm"]]);
  });

  it("does nothing without accepted matches, and names a failing tag step", async () => {
    const sent = backEnd(withDefaults({}));
    expect(await syncAcceptedTags([det("/s/a.jpg", 1, "auto")])).toBeNull();
    expect(sent).toEqual([]);
    backEnd(
      withDefaults({
        photo_iptc_tags_list: () => {
          throw "no such table";
        },
      }),
    );
    await expect(syncAcceptedTags([det("/s/a.jpg", 1, "confirmed")])).rejects.toBe("Tag sync failed: no such table");
  });
});
