// The metadata family of the command map: field writes, metadata reads, XMP
// files, the tag ledger, camera-serial sets and caption templates. Records
// keep the back end's snake_case keys; arguments are camelCase.
import type { Job, Subject } from "./peopleTypes";

export type ApplyFieldInput = { tag: string; value: string; list: boolean };
export type PerFileApplyInput = { file_path: string; fields: ApplyFieldInput[] };
export type WriteOutcome = { file_path: string; ok: boolean; error: string | null };
export type ResolvedApplyResult = { results: WriteOutcome[]; cancelled: boolean; written: number; not_attempted: number };
export type FileTags = { file_path: string; tags: Record<string, string> };

export type PhotoIptcTag = {
  id: number;
  file_path: string;
  tag_kind: string;
  roster_id: number | null;
  roster_code: string | null;
  subject_id: number | null;
  source: string;
  created_at: string;
  sort_order: number;
  roster_version_id: number | null;
  frozen_json: string | null;
  hide_number: boolean;
  qualifier: string | null;
};

export type BrantleSetInput = {
  name: string;
  column_count: number;
  column_labels_json: string;
  match_keys_json: string;
  description: string | null;
  sort_index: number;
};
export type BrantleSet = BrantleSetInput & { id: number; created_at: string; updated_at: string; row_count: number };
export type BrantleSetRowInput = {
  key_index: number;
  match_value: string;
  col_b: string | null;
  col_c: string | null;
  col_d: string | null;
  col_e: string | null;
  col_f: string | null;
  sort_index: number;
};
export type BrantleSetRow = BrantleSetRowInput & { id: number; set_id: number };

export type FieldTemplate = { target: string; template: string; enabled: boolean };
export type TemplateSet = { version: number; joiner: string; fields: FieldTemplate[] };
export type EffectiveTemplateSet = { source: "job" | "organization" | "app_default"; set: TemplateSet };
export type ValidationIssue = { field_target: string; kind: string; detail: string };
export type ValidationReport = { ok: boolean; issues: ValidationIssue[] };
export type TokenCatalogEntry = { name: string; label: string; category: string; example: string };

// What the tagging screens read of people and job photos.
export type JobPhotoRecord = { id: number; file_path: string; status: string };

type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export const METADATA_COMMANDS = {
  metadata_apply_resolved: command<{ items: PerFileApplyInput[]; expandSiblings?: boolean }, ResolvedApplyResult>(),
  metadata_apply_cancel: command<NoArgs, null>(),
  metadata_apply: command<{ filePaths: string[]; fields: ApplyFieldInput[] }, WriteOutcome[]>(),
  metadata_adjust_datetime: command<{ filePaths: string[]; mode: "shift" | "set" | "restore"; direction: "add" | "subtract"; value: string }, WriteOutcome[]>(),
  metadata_read_for_photos: command<{ filePaths: string[]; tags: string[]; fast?: boolean; fromOriginal?: boolean }, FileTags[]>(),
  metadata_load_xmp_file: command<{ xmpPath: string }, Record<string, string>>(),
  metadata_export_xmp: command<{ xmpPath: string; fields: ApplyFieldInput[] }, null>(),
  photo_iptc_tags_list: command<{ filePath: string }, PhotoIptcTag[]>(),
  photo_iptc_tags_add_subject: command<{ filePath: string; subjectId: number; source: string; hideNumber?: boolean }, PhotoIptcTag>(),
  photo_iptc_tags_add_csv_row: command<{ filePath: string; rosterId: number; rosterCode: string; source: string; rosterVersionId?: number | null; hideNumber?: boolean }, PhotoIptcTag>(),
  photo_iptc_tags_add_common_code: command<{ filePath: string; code: string; source: string; frozenJson?: string | null }, PhotoIptcTag>(),
  photo_iptc_tags_remove: command<{ id: number }, null>(),
  photo_iptc_tags_reject_subject: command<{ filePath: string; subjectId: number }, null>(),
  photo_iptc_tags_set_order: command<{ filePath: string; orderedIds: number[] }, null>(),
  photo_iptc_tags_set_qualifier: command<{ id: number; qualifier: string | null }, null>(),
  photo_iptc_tags_purge_for_file: command<{ filePath: string }, number>(),
  photo_iptc_tags_purge_for_files: command<{ filePaths: string[] }, number>(),
  brantle_sets_list: command<NoArgs, BrantleSet[]>(),
  brantle_sets_get: command<{ id: number }, BrantleSet | null>(),
  brantle_sets_create: command<{ input: BrantleSetInput }, number>(),
  brantle_sets_update: command<{ input: BrantleSetInput & { id: number } }, null>(),
  brantle_sets_delete: command<{ id: number }, null>(),
  brantle_set_rows_list: command<{ setId: number }, BrantleSetRow[]>(),
  brantle_set_rows_replace: command<{ setId: number; rows: BrantleSetRowInput[] }, null>(),
  templates_token_catalog: command<NoArgs, TokenCatalogEntry[]>(),
  templates_app_default: command<NoArgs, TemplateSet>(),
  templates_set_app_default: command<{ payload: TemplateSet }, TemplateSet>(),
  templates_get_org: command<{ organizationId: number }, TemplateSet | null>(),
  templates_get_job: command<{ jobId: number }, TemplateSet | null>(),
  templates_set_org: command<{ organizationId: number; payload: TemplateSet | null }, TemplateSet | null>(),
  templates_set_job: command<{ jobId: number; payload: TemplateSet | null }, TemplateSet | null>(),
  templates_effective_for_org: command<{ organizationId: number }, EffectiveTemplateSet>(),
  templates_effective_for_job: command<{ jobId: number }, EffectiveTemplateSet>(),
  templates_validate: command<{ payload: TemplateSet }, ValidationReport>(),
  subjects_get: command<{ id: number }, Subject>(),
  jobs_for_source_folder: command<{ path: string }, Job[]>(),
  processing_list_photos: command<{ jobId: number }, JobPhotoRecord[]>(),
};
