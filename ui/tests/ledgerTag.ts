// A tag ledger row for tests of the tagging rules and screens.
import type { PhotoIptcTag } from "../src/host/contract";

export const ledgerTag = (id: number, kind: string, code: string | null, more: Partial<PhotoIptcTag> = {}): PhotoIptcTag => ({
  id,
  file_path: "/p/a.jpg",
  tag_kind: kind,
  roster_id: kind === "csv_roster" ? 1 : null,
  roster_code: code,
  subject_id: null,
  source: "user",
  created_at: "2026-12-01 10:00:00",
  sort_order: id,
  roster_version_id: null,
  frozen_json: null,
  hide_number: false,
  qualifier: null,
  ...more,
});
