// The Cloud teams panel's rules: summary messages in both modes, progress
// texts and fraction, relative times, cleaned names, and the rail's merge of
// the online tree with the teams linked here.
import { describe, expect, it } from "vitest";
import {
  accountNodes,
  cleanName,
  initials,
  lineText,
  linkedGroups,
  progressFraction,
  relativeTime,
  signedInGroups,
  stepText,
  summaryChangedPeople,
  summaryMessage,
  teamLabel,
} from "../src/screens/subjects/cloudTeams/rules";
import { importOutcome, matchesFilter, teamOptions } from "../src/screens/subjects/cloudTeams/importRules";
import type { CloudTeamLink, TeamResult, TeamSyncProgress, TeamSyncSummary } from "../src/host/contract";

const team = (more: Partial<TeamResult> = {}): TeamResult => ({
  subcategory_id: 1,
  team: "Kestrels",
  added: 0,
  updated: 0,
  new_pictures: 0,
  left: 0,
  rejoined: 0,
  no_face: 0,
  no_picture: 0,
  failed: 0,
  leaves_held: false,
  error: null,
  notes: [],
  ...more,
});
const summary = (teams: TeamResult[], skipped: string | null = null): TeamSyncSummary => ({ account_name: "Harbor", organization_id: 3, teams, skipped });

describe("summary messages", () => {
  it.each([
    { label: "skipped", s: summary([], "Not signed in to Tarnsvale Cloud."), mode: "sync", want: { text: "Not signed in to Tarnsvale Cloud.", kind: "info" } },
    { label: "nothing in sync mode", s: summary([team(), team()]), mode: "sync", want: null },
    { label: "nothing in index mode", s: summary([team()]), mode: "index", want: { text: "Nothing to index: no one on that team has a headshot yet.", kind: "info" } },
    {
      label: "added, updated and a team error",
      s: summary([team({ added: 3, updated: 1 }), team({ team: "Owls", error: "Couldn't check this team in Harbor: calling /api/x" })]),
      mode: "sync",
      want: { text: "3 people indexed, 1 updated · 1 team couldn't be checked (Couldn't check this team in Harbor: calling /api/x)", kind: "error" },
    },
    {
      label: "one team indexed, singulars, name first",
      s: summary([team({ added: 1, new_pictures: 1, rejoined: 2, left: 1 })]),
      mode: "index",
      want: { text: "Kestrels: 1 person indexed, 1 new headshot, 2 back on a team, 1 moved off a team", kind: "success" },
    },
    {
      label: "bad parts only, failures without gains",
      s: summary([team({ no_face: 2, failed: 1 }), team({ new_pictures: 2 })]),
      mode: "index",
      want: { text: "2 new headshots · 2 with no usable face, 1 couldn't be downloaded or indexed", kind: "error" },
    },
    { label: "faces only are info", s: summary([team({ added: 4, no_face: 1 })]), mode: "sync", want: { text: "4 people indexed · 1 with no usable face", kind: "info" } },
  ] as const)("$label", ({ s, mode, want }) => {
    expect(summaryMessage(s, mode)).toEqual(want);
  });

  it("a run that moved people asks the screen to reload", () => {
    expect(summaryChangedPeople(summary([team({ no_face: 3, failed: 2 })]))).toBe(false);
    expect(summaryChangedPeople(summary([team(), team({ left: 1 })]))).toBe(true);
  });
});

const progress = (more: Partial<TeamSyncProgress>): TeamSyncProgress => ({
  organization_id: 1,
  subcategory_id: 2,
  cloud_subcategory_id: "s-1",
  team: "Kestrels",
  index: 1,
  total: 1,
  stage: "checking",
  done: 0,
  count: 0,
  ...more,
});

describe("progress", () => {
  it.each([
    { p: progress({}), step: "checking Cloud", line: "Kestrels: checking Cloud", fraction: 0 },
    { p: progress({ stage: "downloading", done: 0, count: 0 }), step: "checking Cloud", line: "Kestrels: checking Cloud", fraction: 0 },
    { p: progress({ stage: "downloading", done: 3, count: 8, index: 1, total: 2 }), step: "downloading headshots, 4 of 8", line: "Kestrels: downloading headshots, 4 of 8 (team 1 of 2)", fraction: 0.09375 },
    { p: progress({ stage: "indexing", done: 5, count: 10, index: 2, total: 4 }), step: "indexing, 6 of 10", line: "Kestrels: indexing, 6 of 10 (team 2 of 4)", fraction: 0.4375 },
    { p: progress({ stage: "indexing", done: 12, count: 10, index: 3, total: 3 }), step: "indexing, 10 of 10", line: "Kestrels: indexing, 10 of 10 (team 3 of 3)", fraction: 1 },
  ])("$line", ({ p, step, line, fraction }) => {
    expect([stepText(p), lineText(p), progressFraction(p)]).toEqual([step, line, fraction]);
  });
});

describe("relative times", () => {
  const now = Date.UTC(2026, 3, 12, 12, 0, 0);
  const ago = (secs: number) => new Date(now - secs * 1000).toISOString().replace(/\.\d+Z$/, "").replace("T", " ");
  it.each([
    { secs: 30, want: "just now" },
    { secs: 90, want: "2 min ago" },
    { secs: 59 * 60 + 29, want: "59 min ago" },
    { secs: 47 * 3600, want: "47 h ago" },
    { secs: 49 * 3600, want: "2 days ago" },
  ])("$secs seconds: $want", ({ secs, want }) => {
    expect(relativeTime(ago(secs), now)).toBe(want);
  });
  it("reads a 'T' and a trailing Z, and gives nothing for other text", () => {
    expect(relativeTime("2026-04-12T11:50:00Z", now)).toBe("10 min ago");
    expect(relativeTime("2026-04-12T11:50:00.250Z", now)).toBe("10 min ago");
    expect([relativeTime("yesterday", now), relativeTime(null, now), relativeTime("2026-04-12", now)]).toEqual([null, null, null]);
  });
});

describe("names from the service", () => {
  it.each([
    { raw: "  Tom &amp; Jerry ", want: "Tom & Jerry" },
    { raw: "&lt;b&gt; &quot;x&quot; &apos;y&apos;", want: "<b> \"x\" 'y'" },
    { raw: "Caf&#233; &#xE9;&#XE9;", want: "Café éé" },
    { raw: "&nbsp;", want: null },
    { raw: "&constructor; &__proto__; &bogus;", want: "&constructor; &__proto__; &bogus;" },
    { raw: "&#x110000; stays", want: "&#x110000; stays" },
    { raw: "", want: null },
  ])("$raw", ({ raw, want }) => {
    expect(cleanName(raw)).toBe(want);
  });
  it("labels and initials fall back", () => {
    expect([teamLabel(" &amp; ", "U12"), teamLabel(null, "  "), teamLabel("Varsity", "V")]).toEqual(["&", "Team", "Varsity"]);
    expect([initials("ana maria alder"), initials("Bo"), initials("  "), initials(null)]).toEqual(["AA", "B", "?", "?"]);
  });
});

const link = (more: Partial<CloudTeamLink>): CloudTeamLink => ({
  subcategory_id: 10,
  organization_id: 1,
  category_id: 5,
  category_name: "Soccer",
  name: "U12",
  display_name: null,
  cloud_category_id: "cat-1",
  cloud_subcategory_id: "sub-1",
  sync_enabled: true,
  checked_at: null,
  changed_at: null,
  last_error: null,
  subject_count: 4,
  ...more,
});

describe("rail groups", () => {
  const tree = [
    { category_id: "cat-1", name: "Soccer &amp; Co", subcategories: [{ subcategory_id: "sub-1", name: "U12", display_name: null }, { subcategory_id: "sub-2", name: null, display_name: "U14 &amp; up" }] },
    { category_id: "cat-2", name: null, subcategories: [] },
  ];
  it("merges linked teams into the tree and keeps the ones the tree lost, marked missing", () => {
    const groups = signedInGroups(tree, [link({}), link({ subcategory_id: 11, cloud_subcategory_id: "gone", name: "U10", subject_count: 2 }), link({ subcategory_id: 12, cloud_category_id: "cat-9", category_name: "Hockey", cloud_subcategory_id: "gone2", name: "Bantam", subject_count: 1 })]);
    expect(groups.map((g) => [g.label, g.localCount, g.teams.map((t) => [t.label, t.link?.subcategory_id ?? null, t.missing])])).toEqual([
      [
        "Soccer & Co",
        6,
        [
          ["U12", 10, false],
          ["U14 & up", null, false],
          ["U10", 11, true],
        ],
      ],
      ["Hockey", 1, [["Bantam", 12, true]]],
    ]);
    expect(groups[0].teams[1].ref).toEqual({ cloud_category_id: "cat-1", cloud_category_name: "Soccer & Co", cloud_subcategory_id: "sub-2", cloud_name: null, cloud_display_name: "U14 & up" });
  });
  it("groups another account's teams by local category", () => {
    expect(linkedGroups([link({}), link({ subcategory_id: 11, category_id: 6, category_name: "Hockey" }), link({ subcategory_id: 12, name: "U9" })]).map((g) => [g.label, g.teams.length, g.localCount])).toEqual([
      ["Soccer", 2, 8],
      ["Hockey", 1, 4],
    ]);
  });
  it("lists the signed-in account, other memberships, then linked organizations of other accounts", () => {
    const orgs = [
      { organization_id: 1, name: "Harbor Org", cloud_client_id: "c1", off_team_count: 0 },
      { organization_id: 2, name: "Old Studio", cloud_client_id: "c9", off_team_count: 2 },
      { organization_id: 3, name: "Bay Org", cloud_client_id: "c2", off_team_count: 0 },
    ];
    const nodes = accountNodes({ client_id: "c1", client_name: null }, [{ client_id: "c1", client_name: "Harbor" }, { client_id: "c2", client_name: null }, { client_id: "c3", client_name: null }], orgs);
    expect(nodes.map((n) => [n.kind, n.label, n.org?.organization_id ?? null])).toEqual([
      ["signedIn", "Cloud account", 1],
      ["member", "Bay Org", 3],
      ["member", "Unnamed account", null],
      ["linked", "Old Studio", 2],
    ]);
    expect(accountNodes(null, [], orgs).map((n) => n.kind)).toEqual(["linked", "linked", "linked"]);
  });
});

describe("importing a roster from Cloud", () => {
  it("offers named teams with their category, decoding references", () => {
    const tree = [
      { category_id: "c1", name: "Soccer &amp; Co", subcategories: [{ subcategory_id: "s1", name: "U12", display_name: "Under 12" }, { subcategory_id: "s2", name: null, display_name: "Hidden" }] },
      { category_id: "c2", name: null, subcategories: [{ subcategory_id: "s3", name: "Bantam", display_name: null }] },
    ];
    expect(teamOptions(tree)).toEqual([
      { id: "s1", label: "Soccer & Co — Under 12" },
      { id: "s3", label: "Bantam" },
    ]);
  });
  it("filters by name or jersey start", () => {
    const p = (name: string | null, jersey: string | null) => ({ person_id: "p", name, jersey_number: jersey, position: null, team_name: null, headshot_url: null, is_indexed: null });
    expect([matchesFilter(p("Ana Alder", "12"), " ald "), matchesFilter(p("Ana", "12"), "1"), matchesFilter(p("Ana", "12"), "2"), matchesFilter(p(null, null), "")]).toEqual([true, true, false, true]);
  });
  it("stages downloaded headshots and words the failures", () => {
    const people = [
      { person_id: "p1", name: "Bo &amp; Co ", jersey_number: "7", position: "GK", team_name: null, headshot_url: "people/a.jpg", is_indexed: null },
      { person_id: "p2", name: null, jersey_number: null, position: null, team_name: null, headshot_url: "people/b.jpg", is_indexed: null },
    ];
    const out = importOutcome(people, [
      { person_id: "p1", file_path: "/x/p1.jpg", error: null },
      { person_id: "p2", file_path: null, error: null },
    ]);
    expect(out.cards).toEqual([{ path: "/x/p1.jpg", name: "Bo & Co", jersey: "7", position: "GK", givenId: "p1" }]);
    expect(out.toast).toEqual({ text: "Staged 1 — 1 failed (first: p2: download failed)", type: "error" });
    expect(importOutcome(people, [{ person_id: "p1", file_path: "/x/p1.jpg", error: null }]).toast).toEqual({ text: "Staged 1 person — review the cards, then Index", type: "success" });
  });
});
