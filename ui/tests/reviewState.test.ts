// The match review's state: each read step lands as it comes, and none undoes
// what was decided or tagged here while it was on its way.
import { describe, expect, it } from "vitest";
import type { CloudFaceMatch, CloudPerson, CloudPhoto } from "../src/host/contract";
import { initialReview, reviewReducer, type ReviewAction, type ReviewState } from "../src/screens/cloud/reviewState";

const photo = (id: string, people = ""): CloudPhoto => ({ photo_id: id, approved_people: people, xmp_persons: people, persons_shown: people }) as unknown as CloudPhoto;
const match = (id: string, photoId: string, status: string, name: string | null = "Ann"): CloudFaceMatch =>
  ({ match_id: id, photo_id: photoId, gallery_id: "g", person_id: name ? `p-${name}` : null, person_name: name, status }) as unknown as CloudFaceMatch;
const ben = { person_id: "p-Ben", name: "Ben" } as unknown as CloudPerson;

const run = (actions: ReviewAction[], photos: CloudPhoto[] = [photo("x")]): ReviewState => actions.reduce(reviewReducer, initialReview(photos));
const statuses = (s: ReviewState) => Object.fromEntries(s.matches.map((m) => [m.match_id, m.status]));

describe("match review state", () => {
  it.each([
    {
      name: "the pending step shows and ends the loading",
      actions: [{ type: "read", matches: [match("m1", "x", "pending")], order: ["x"] }],
      loading: false,
      matches: { m1: "pending" },
      people: "",
    },
    {
      name: "an approval made before the full list arrives stays approved",
      actions: [
        { type: "read", matches: [match("m1", "x", "pending")], order: ["x"] },
        { type: "decided", match: match("m1", "x", "pending"), status: "approved" },
        { type: "read", matches: [match("m1", "x", "pending"), match("m2", "x", "approved", "Cy")], order: ["x"] },
      ],
      loading: false,
      matches: { m1: "approved", m2: "approved" },
      people: "Ann",
    },
    {
      name: "a removed tag stays removed and its match rejected",
      actions: [
        { type: "read", matches: [match("m1", "x", "approved")], order: ["x"] },
        { type: "tagRemoved", photoId: "x", name: "Ann", matchId: "m1" },
        { type: "read", matches: [match("m1", "x", "approved")], copies: new Map([["x", photo("x", "Ann")]]) },
      ],
      loading: false,
      matches: { m1: "rejected" },
      people: "",
    },
    {
      name: "a tag by hand outlives the next read",
      actions: [
        { type: "read", matches: [], order: ["x"] },
        { type: "taggedByHand", person: ben, photoId: "x", galleryId: "g" },
        { type: "read", matches: [match("m1", "x", "pending")], copies: new Map([["x", photo("x")]]) },
      ],
      loading: false,
      matches: { m1: "pending", "local-p-Ben-x": "approved" },
      people: "Ben",
    },
  ] as { name: string; actions: ReviewAction[]; loading: boolean; matches: Record<string, string>; people: string }[])("$name", ({ actions, loading, matches, people }) => {
    const s = run(actions, [photo("x", actions.some((a) => a.type === "tagRemoved") ? "Ann" : "")]);
    expect(s.loading).toBe(loading);
    expect(statuses(s)).toEqual(matches);
    expect(s.copies.get("x")?.approved_people).toBe(people);
  });

  it("a photo record read later fills in a photo not changed here", () => {
    const s = run([{ type: "read", copies: new Map([["x", photo("x", "Dee")], ["y", photo("y", "Eve")]]) }]);
    expect(s.copies.get("x")?.approved_people).toBe("Dee");
    expect(s.copies.get("y")?.approved_people).toBe("Eve");
  });
});
