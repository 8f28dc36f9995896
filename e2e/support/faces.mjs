// A program that runs the tiny generated face models, and generated photos
// for it: each dark photo has at most one bright square, the tiny detector's
// one face. The engine loads its models, and the ONNX Runtime library, from
// the folder beside the program, so a link of the program goes into a folder
// of its own with the build's runtime beside it.
import { execFileSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, realpathSync, symlinkSync } from "node:fs";
import { dirname, join } from "node:path";

export function faceModelBinary(root, sourceBinary, work) {
  const made = join(work, "made");
  execFileSync("/usr/bin/python3", [join(root, "tests/fixtures/make_onnx_models.py"), made]);
  const models = join(work, "models");
  mkdirSync(models);
  copyFileSync(join(made, "bright_tvl_face_det_v1.onnx"), join(models, "tvl_face_det_v1.onnx"));
  copyFileSync(join(made, "tvl_face_rec_v0.onnx"), join(models, "tvl_face_rec_v0.onnx"));
  const binary = join(work, "tarnsvale_local");
  try {
    linkSync(sourceBinary, binary);
  } catch {
    copyFileSync(sourceBinary, binary);
  }
  symlinkSync(realpathSync(join(dirname(sourceBinary), "libonnxruntime.so")), join(work, "libonnxruntime.so"));
  return binary;
}

// shots: [name, width, height, [x0, y0, x1, y1] or null for no face].
export function makePhotos(folder, shots) {
  const script = `
import sys
from PIL import Image, ImageDraw
def shot(path, w, h, box):
    im = Image.new("RGB", (w, h), (20, 20, 30))
    if box:
        ImageDraw.Draw(im).rectangle(box, fill=(240, 240, 240))
    im.save(path, quality=92)
import json
for name, w, h, box in json.loads(sys.argv[2]):
    shot(sys.argv[1] + "/" + name, w, h, tuple(box) if box else None)
`;
  execFileSync("/usr/bin/python3", ["-c", script, folder, JSON.stringify(shots)]);
}

// A club with one team whose people are enrolled from the headshots
// h0.jpg, h1.jpg, … and a job on `photos` with all of them assigned, after
// the engine is up; every match first lands below the auto threshold. A
// person is a name, or the row of an imported roster ({ full_name,
// shortcode, jersey }) whose code and number the person keeps.
export async function rosterJob(wire, headshots, names, photos) {
  const person = (p, i) => (typeof p === "string" ? { display_name: p, external_id: `RF${i + 1}`, jersey_number: String(i + 4) } : { display_name: p.full_name, external_id: p.shortcode, jersey_number: p.jersey });
  await wire.cmd("settings_set", { key: "welcome_guide_seen_v1", value: "2026-01-01T00:00:00Z" });
  await wire.cmd("settings_set", { key: "auto_stamp_threshold", value: "1.01" });
  for (let i = 0; i < 100 && !(await wire.cmd("diagnostics_report")).engine_available; i++) await new Promise((r) => setTimeout(r, 100));
  const orgId = (await wire.cmd("organizations_create", { payload: { name: "Riverside FC", org_type: null, notes: null } })).id;
  const category = await wire.cmd("categories_create", { payload: { organization_id: orgId, name: "Senior", description: null } });
  const sub = await wire.cmd("subcategories_create", { payload: { category_id: category.id, name: "Blue", display_name: null, description: null, team_name: null, reference_base: null } });
  const indexed = await wire.cmd("processing_index_headshots", {
    organizationId: orgId,
    categoryId: category.id,
    subcategoryId: sub.id,
    items: names.map((p, i) => ({ file_path: join(headshots, `h${i}.jpg`), ...person(p, i), position: null })),
  });
  if (indexed.created !== names.length) throw new Error(`enrolled ${JSON.stringify(indexed)}`);
  const people = await wire.cmd("subjects_list_by_org", { organizationId: orgId });
  const job = await wire.cmd("jobs_create", { payload: { external_id: "RF-1", name: "Riverside Match", organization_id: orgId, shoot_date: null, source_folder: photos, notes: null } });
  // The run matches against the people assigned to the job.
  await wire.cmd("assignments_create_bulk", { jobId: job.id, items: people.map((p) => ({ job_id: job.id, subject_id: p.id, stamp_value: p.external_id, secondary_code: null })) });
  return { orgId, people, jobId: job.id };
}
