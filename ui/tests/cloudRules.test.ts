// The gallery browser's rules: the folder tree with ids the service chose,
// the user's rights by role, ownership and folder sets, image addresses,
// the typed delete confirmation, the upload wording and the review rules.
import { describe, expect, it } from "vitest";

import { OPEN_ACCESS, accessOf, accountRights, buildTree, byGallery, clickSelection, deleteConfirmed, deleteToast, filteredGalleries, galleryRights, imageUrl, initialExpanded, keyedObject, peopleOf, treeRows, withoutPhotoId } from "../src/screens/cloud/cloudRules";
import { IMAGE_HOST, WEB_HOST, isAdministrator, setCloudHosts, shareAddress } from "../src/screens/cloud/cloudRules";
import { stopLines, summaryLines, trayEnd, uploadToast } from "../src/screens/cloud/uploadRules";
import { changedFields, faceDetail, formOf, pillPhotos, toggleName } from "../src/screens/cloud/viewerRules";
import type { CloudFaceMatch, CloudFolder, CloudGallery, CloudIdentity, CloudPhoto, UploadResult } from "../src/host/contract";

const folder = (folder_id: string, folder_name: string | null, parent_folder_id: string | null = null): CloudFolder => ({ folder_id, folder_name, parent_folder_id, sort_order: null });
const gallery = (gallery_id: string, gallery_title: string | null, folder_id: string | null = null, over: Partial<CloudGallery> = {}): CloudGallery => ({
  gallery_id, gallery_title, folder_id, event_date: null, status: null, visibility: null, downloads_enabled: null, photo_count: null, athlete_count: null, cover_url: null, created_at: null, photographer_id: null, ...over,
});
const me = (over: Partial<CloudIdentity> = {}): CloudIdentity => ({ user_id: "u-1", client_id: "c-1", email: "pat@example.org", display_name: null, role: "member", client_name: null, can_upload: null, can_manage_galleries: null, can_download_originals: null, ...over });
const photo = (photo_id: string, over: Record<string, string | number | null> = {}): CloudPhoto => ({ photo_id, ...over });
const result = (over: Partial<UploadResult> = {}): UploadResult => ({ uploaded: 0, photos_added: 0, failed: [], already_there: 0, unsaved: 0, unsaved_error: null, stopped: false, ...over });

describe("folder tree", () => {
  it("nests folders and galleries by their service ids, even ids that name object members", () => {
    // With plain objects as maps, "constructor" finds Object.prototype's
    // function and "__proto__" the prototype itself.
    const folders = [folder("constructor", "Zebra club"), folder("__proto__", "Ãlpha league"), folder("f-3", "Juniors", "constructor"), folder("f-loop", "Loop", "f-loop")];
    const galleries = [gallery("g-1", "b finals", "constructor"), gallery("g-2", "A heats", "constructor"), gallery("g-3", "Spring", "f-3"), gallery("g-4", "Lost", "f-gone"), gallery("g-5", null, "__proto__"), gallery("g-6", "top", null)];
    const tree = buildTree(folders, galleries);
    expect(tree.counts.get("constructor")).toBe(3);
    expect(tree.counts.get("__proto__")).toBe(1);
    const rows = treeRows(tree, new Set(["constructor", "__proto__", "f-3"]));
    const shown = rows.map((r) => (r.kind === "folder" ? `${"  ".repeat(r.depth)}[${r.folder.folder_name}]` : `${"  ".repeat(r.depth)}${r.gallery.gallery_title ?? "(untitled)"}`));
    // Sorted by name ignoring case and accents; a gallery in a folder that is
    // not listed sits at the top level; a folder that is its own parent too.
    expect(shown).toEqual(["[Ãlpha league]", "  (untitled)", "[Loop]", "[Zebra club]", "  [Juniors]", "    Spring", "  A heats", "  b finals", "Lost", "top"]);
  });

  it("shows a collapsed folder's count but not its contents, and filters titles flat in any case", () => {
    const tree = buildTree([folder("f-1", "Club"), folder("f-2", "Sub", "f-1")], [gallery("g-1", "Finals", "f-2"), gallery("g-2", "Heats", "f-1")]);
    expect(treeRows(tree, new Set()).map((r) => r.kind)).toEqual(["folder"]);
    expect(treeRows(tree, new Set())[0]).toMatchObject({ count: 2 });
    expect(filteredGalleries([gallery("g-1", "Spring FINALS"), gallery("g-2", "heats"), gallery("g-3", "finals day")], " Finals ").map((g) => g.gallery_id)).toEqual(["g-3", "g-1"]);
  });

  it("restores stored expanded folders that still exist, else opens the top level", () => {
    const fs = [folder("f-1", "A"), folder("f-2", "B", "f-1")];
    expect([...initialExpanded('["f-2","f-gone"]', fs)]).toEqual(["f-2"]);
    expect([...initialExpanded(null, fs)]).toEqual(["f-1"]);
    expect([...initialExpanded("not json", fs)]).toEqual(["f-1"]);
  });
});

describe("rights", () => {
  const restricted = accessOf({ folders: [], uploadable_folder_ids: ["f-1"], managed_folder_ids: [], manageable_folder_ids: [], folder_admin_folder_ids: null, downloadable_folder_ids: ["f-1"] });
  it.each([
    ["member, top-level gallery, restricted", me({ can_upload: true }), gallery("g", "t", null), restricted, { upload: false, manage: false, download: false }],
    ["member, allowed folder", me({ can_upload: true }), gallery("g", "t", "f-1"), restricted, { upload: true, manage: false, download: true }],
    ["member without upload right", me({ can_upload: false }), gallery("g", "t", "f-1"), restricted, { upload: false, manage: false, download: true }],
    ["originals refused", me({ can_upload: true, can_download_originals: false }), gallery("g", "t", "f-1"), restricted, { upload: true, manage: false, download: false }],
    ["owner of a top-level gallery", me(), gallery("g", "t", null, { photographer_id: "u-1" }), restricted, { upload: true, manage: true, download: true }],
    ["empty photographer id is nobody", me({ user_id: "" }), gallery("g", "t", null, { photographer_id: "" }), restricted, { upload: false, manage: false, download: false }],
    ["client admin", me({ role: "client_admin" }), gallery("g", "t", null), restricted, { upload: true, manage: true, download: true }],
    ["gallery manager", me({ can_manage_galleries: true }), gallery("g", "t", null), restricted, { upload: true, manage: true, download: true }],
    ["null sets admit everything", me({ can_upload: true }), gallery("g", "t", null), OPEN_ACCESS, { upload: true, manage: true, download: true }],
  ])("%s", (_name, who, g, access, want) => {
    expect(galleryRights(who, g, access)).toEqual(want);
  });

  it("creating needs a non-empty set, or none at all", () => {
    expect(accountRights(me(), restricted)).toEqual({ createGalleries: false, createFolders: true });
    expect(accountRights(me({ role: "site_admin" }), restricted)).toEqual({ createGalleries: true, createFolders: true });
  });
});

describe("image addresses", () => {
  const H = "https://photos.tarnsvale.cloud";
  it.each([
    ["galleries/g1/a.jpg", 400, "2026-03-01T10:00:00.750Z", "t k", `${H}/galleries/g1/_v/card/a.jpg?v=1772359200&vt=t%20k`],
    ["galleries/g1/a.jpg", 300, null, null, `${H}/galleries/g1/_v/thumb/a.jpg`],
    ["live-uploads/a.jpg", 2400, null, "x", `${H}/live-uploads/_v/xlarge/a.jpg?vt=x`],
    ["galleries/a.jpg", 3000, "garbage", "x", `${H}/cdn-cgi/image/width=3000,quality=80,fit=cover/galleries/a.jpg`],
    ["people/p1.jpg", 100, "2026-03-01T10:00:00Z", "x", `${H}/people/_v/headshot/p1.jpg?v=1772359200`],
    ["people/references/p1.jpg", 100, null, null, `${H}/cdn-cgi/image/width=100,quality=80,fit=cover/people/references/p1.jpg`],
    ["people/p1.jpg", 700, null, null, `${H}/cdn-cgi/image/width=700,quality=80,fit=cover/people/p1.jpg`],
    ["https://elsewhere.example/p.jpg", 400, null, null, "https://elsewhere.example/p.jpg"],
  ])("%s at %i", (key, w, updated, token, want) => {
    expect(imageUrl(key, w, updated, token)).toBe(want);
  });
});

describe("selection", () => {
  const ids = ["a", "b", "c", "d", "e"];
  it("clicks, toggles and ranges from the anchor", () => {
    let s = clickSelection({ selected: new Set(), anchor: null }, ids, 1, { ctrl: false, shift: false });
    s = clickSelection(s, ids, 3, { ctrl: true, shift: false });
    expect([...s.selected]).toEqual(["b", "d"]);
    const replaced = clickSelection(s, ids, 4, { ctrl: false, shift: true });
    expect([...replaced.selected]).toEqual(["d", "e"]);
    expect(replaced.anchor).toBe(3);
    const added = clickSelection({ selected: new Set(["a"]), anchor: 2 }, ids, 0, { ctrl: true, shift: true });
    expect([...added.selected].sort()).toEqual(["a", "b", "c"]);
  });
});

describe("deletes", () => {
  it.each([
    ["Delete", true],
    ["  DELETE ", true],
    ["delete", true],
    ["Delet", false],
    ["Delete it", false],
    ["", false],
  ])("typed %j confirms: %s", (typed, ok) => {
    expect(deleteConfirmed(typed)).toBe(ok);
  });

  it("groups chosen photos by gallery and names the first failure without its photo id", () => {
    const photos = [photo("p1", { gallery_id: "g-2" }), photo("p2", { gallery_id: "g-3" }), photo("p3"), photo("p4", { gallery_id: "g-2" })];
    expect([...byGallery(["p1", "p2", "p3", "p4"], photos, "g-1")]).toEqual([
      ["g-2", ["p1", "p4"]],
      ["g-3", ["p2"]],
      ["g-1", ["p3"]],
    ]);
    expect(withoutPhotoId("0f8fad5b-d9cb-469f-a165-70867728950e: Photo not found")).toBe("Photo not found");
    expect(withoutPhotoId("short-id: Photo not found")).toBe("short-id: Photo not found");
    expect(deleteToast(1, ["0F8FAD5BD9CB469FA16570867728950E:  gone"])).toEqual({ text: "Deleted 1 — 1 failed: gone", ok: false });
    expect(deleteToast(2, [])).toEqual({ text: "Deleted 2 photos", ok: true });
  });
});

describe("upload wording", () => {
  it("tells a stopped upload, failures, nothing new and success", () => {
    const stopped = result({ uploaded: 1, already_there: 1, stopped: true });
    expect(summaryLines(stopped, 4, "Finals")).toEqual(["2 of 4 photos are in “Finals”.", "2 photos weren't sent."]);
    expect(uploadToast(stopped, 4, "Finals", false)).toEqual({ text: "Upload stopped. 2 of 4 photos are in “Finals”. 2 photos weren't sent. Upload them again when you're ready. Photos already in the gallery are skipped.", type: "info", ms: 15_000 });
    expect(trayEnd(result({ uploaded: 1, unsaved: 1, unsaved_error: "finalize failed" }), 1, "F")).toEqual({ name: "Upload didn't finish · 1 of 1 in “F”", ok: false, error: "1 of 1 photo is in “F”.\n1 photo uploaded but couldn't be added to the gallery (finalize failed).", sticky: true });
    expect(uploadToast(result({ uploaded: 1, failed: ["b.jpg: 500"], already_there: 1 }), 3, "F", false).text).toBe("Uploaded 1 of 3 — 1 failed (first: b.jpg: 500) 1 was already there.");
    expect(uploadToast(result({ already_there: 1 }), 1, "F", false).text).toBe('Nothing to upload: "F" already has that photo.');
    expect(uploadToast(result({ uploaded: 2, already_there: 2 }), 4, "F", true).text).toBe("Uploaded 2 photos — Vorlink is processing them now. 2 were already there.");
    expect(stopLines(0, 0, 3, "F")).toEqual(["No photos have finished uploading yet.", "Stop now and nothing new is added to “F”."]);
    expect(stopLines(2, 1, 1, "F")).toEqual(["1 of 1 photo is done so far.", "Stop now and it's kept in “F”. The rest won't be sent."]);
  });
});

describe("viewer and review rules", () => {
  it("sends only changed caption keys, blank ones as null, never object members", () => {
    const p = photo("p", { headline: "Old", city: "Oslo", __proto__: "x" } as Record<string, string>);
    const form = new Map(formOf(p)).set("headline", "  ").set("keywords", "a, b").set("city", "Oslo");
    const fields = changedFields(form, p);
    expect(Object.getPrototypeOf(fields)).toBeNull();
    expect({ ...fields }).toEqual({ headline: null, keywords: "a, b" });
    expect(() => keyedObject([["__proto__", 1]])).toThrow(/Refused/);
  });

  it("toggles a name in any letter case and unions the people lists", () => {
    expect(toggleName("Ana Lund, bo Berg", "Bo Berg")).toBe("Ana Lund");
    expect(toggleName("Ana Lund", "Bo Berg")).toBe("Ana Lund, Bo Berg");
    expect(peopleOf(photo("p", { approved_people: "Bo, Ana", persons_shown: " Ana ,, Cy", xmp_persons: null }))).toEqual(["Ana", "Bo", "Cy"]);
  });

  const match = (over: Partial<CloudFaceMatch>): CloudFaceMatch => ({
    match_id: "m", photo_id: "p", gallery_id: "g", bounding_box: null, person_id: "x", similarity_score: null, face_index: null, auto_approved: null, match_method: null, status: "pending", face_crop_url: null, detected_jersey: null, jersey_number: null, created_at: null, person_name: null, person_jersey: null, person_position: null, person_headshot_url: null, variant_token: null, ...over,
  });
  it.each([
    [{ similarity_score: 0, face_index: 901, detected_jersey: "12" }, "jersey 12"],
    [{ similarity_score: 0, face_index: 2 }, ""],
    [{ similarity_score: 0, face_index: 950, jersey_number: "7" }, "jersey 7"],
    [{ similarity_score: 0.876 }, "88%"],
    [{ similarity_score: null, face_index: 950, match_method: "jersey" }, "jersey"],
  ])("face line %j", (over, want) => {
    expect(faceDetail(match(over))).toBe(want);
  });

  it("puts photos under the pills by their matches' states", () => {
    const ms = [match({ match_id: "1", photo_id: "a", status: "pending" }), match({ match_id: "2", photo_id: "b", status: "approved" }), match({ match_id: "3", photo_id: "c", status: "auto_approved" }), match({ match_id: "4", photo_id: "d", status: "rejected" })];
    const order = ["d", "c", "b", "a"];
    expect(pillPhotos(order, ms, "review")).toEqual(["a"]);
    expect(pillPhotos(order, ms, "confirmed")).toEqual(["b"]);
    expect(pillPhotos(order, ms, "auto")).toEqual(["c"]);
    expect(pillPhotos(order, ms, "all")).toEqual(["c", "b", "a"]);
  });
});

describe("administrators and share addresses", () => {
  it.each([
    { role: "site_admin", manage: false, want: true },
    { role: "client_admin", manage: false, want: true },
    { role: "admin", manage: false, want: true },
    { role: "member", manage: true, want: true },
    { role: "member", manage: false, want: false },
    { role: "editor", manage: false, want: false },
  ])("role $role, can_manage_galleries $manage: $want", ({ role, manage, want }) => {
    expect(isAdministrator({ role, can_manage_galleries: manage })).toBe(want);
  });

  it("builds a link on the host the program uses, and none without a token", () => {
    setCloudHosts("https://127.0.0.1:8443/", "https://127.0.0.1:8444");
    expect(shareAddress("k3Yt9")).toBe("https://127.0.0.1:8443/s/k3Yt9");
    expect(shareAddress(null)).toBeNull();
    expect(shareAddress("")).toBeNull();
    // Something that is not an address leaves the host as it was.
    setCloudHosts("javascript:alert(1)", "");
    expect(shareAddress("k3Yt9")).toBe("https://127.0.0.1:8443/s/k3Yt9");
    setCloudHosts(WEB_HOST, IMAGE_HOST);
  });
});
