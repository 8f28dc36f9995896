// Written by tools/fresh_schema from a database the migrations built; do
// not edit. After appending a migration, run
//   build/tools/fresh_schema/write_fresh_schema src/db/fresh_schema.cpp
#include "db/fresh_schema.h"

namespace tvl::db {

// Returns a number together with one SQL script that builds the complete database without running
// the migrations one by one. The script creates the tables first, then inserts the default
// settings and SQLite's own bookkeeping rows, and only then adds indexes and triggers. Some tables
// refer to others created further down, such as job_assignments to subjects; SQLite accepts this
// because it does not look up the parent table when the child is created. ANALYZE runs before the
// insert into sqlite_stat1 because it creates that table.
FreshSchema fresh_schema() {
  // The photo_index triggers keep the full-text table in step. Its rowid packs the time, clamped
  // to 34 bits, above a 28-bit id, so rowids sort by time first: time 2 and id 5 give 2 *
  // 268435456 + 5 = 536870917. A larger id would spill into the time bits, so the insert trigger
  // aborts. The text table stores no content of its own, so removing an entry means passing the
  // old rowid and old texts exactly as they were indexed. The packing expression must therefore
  // stay identical in all three triggers.
  return {100, R"sql(
CREATE TABLE organizations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  org_type TEXT,
  notes TEXT,
  stamp_templates TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, cloud_client_id TEXT);
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  external_id TEXT NOT NULL,
  name TEXT NOT NULL,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  shoot_date TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  source_folder TEXT,
  notes TEXT,
  stamp_templates TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  completed_at TEXT, aws_enabled INTEGER NOT NULL DEFAULT 0, cascade_aws_calls_made INTEGER NOT NULL DEFAULT 0, cascade_aws_calls_skipped_high INTEGER NOT NULL DEFAULT 0, cascade_aws_calls_skipped_low INTEGER NOT NULL DEFAULT 0, cascade_high_threshold REAL NOT NULL DEFAULT 0.40, cascade_low_threshold REAL NOT NULL DEFAULT 0.30, cascade_apple_vision_ocr_hits INTEGER NOT NULL DEFAULT 0, team_color_filter_enabled INTEGER NOT NULL DEFAULT 0, match_scope TEXT, confidence_level TEXT,
  UNIQUE (organization_id, external_id)
);
CREATE TABLE job_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE RESTRICT,
  stamp_value TEXT NOT NULL,
  secondary_code TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, subject_id),
  UNIQUE (job_id, stamp_value)
);
CREATE TABLE job_photos (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  file_path TEXT NOT NULL,
  file_hash TEXT,
  detected_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  match_confidence REAL,
  stamped_values TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  error_message TEXT,
  processed_at TEXT
, ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0, excluded_from_calibration INTEGER NOT NULL DEFAULT 0);
CREATE TABLE face_embeddings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  embedding BLOB NOT NULL,
  source_image_path TEXT,
  quality_score REAL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, model_version TEXT NOT NULL DEFAULT 'unknown');
CREATE TABLE api_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  call_type TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 1,
  cost_cents INTEGER,
  synced INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE photo_subjects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  confidence REAL,
  source TEXT NOT NULL DEFAULT 'manual',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (photo_id, subject_id)
);
CREATE TABLE face_detections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  bbox_x REAL NOT NULL,
  bbox_y REAL NOT NULL,
  bbox_w REAL NOT NULL,
  bbox_h REAL NOT NULL,
  embedding BLOB NOT NULL,
  quality REAL,
  matched_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  match_confidence REAL,
  match_source TEXT NOT NULL DEFAULT 'auto',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, ocr_number TEXT, engine TEXT NOT NULL DEFAULT 'auraface', match_source_cascade TEXT, aws_person_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL, aws_similarity REAL, aws_external_id TEXT, adaface_top_similarity REAL, ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0, excluded_from_calibration INTEGER NOT NULL DEFAULT 0, confirmed_at TEXT, confirmed_threshold REAL, focus_score REAL, model_version TEXT);
CREATE TABLE categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (organization_id, name)
);
CREATE TABLE subcategories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  display_name TEXT,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, team_name TEXT, reference_base TEXT,
  UNIQUE (category_id, name)
);
CREATE TABLE aws_face_mappings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  aws_face_id TEXT NOT NULL UNIQUE,
  aws_external_id TEXT NOT NULL,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE aws_api_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation TEXT NOT NULL,
  cost_estimate REAL,
  job_id INTEGER,
  timestamp TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE photo_ratings (
  file_path TEXT PRIMARY KEY,
  rating INTEGER NOT NULL DEFAULT 0,
  color_label TEXT,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE rosters (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  template_id INTEGER REFERENCES roster_templates(id) ON DELETE SET NULL,
  league TEXT,
  teams_json TEXT NOT NULL DEFAULT '[]',
  source_kind TEXT NOT NULL DEFAULT 'snap' CHECK (source_kind IN ('snap', 'detached_snap', 'tsv', 'xlsx', 'blank')),
  source_file TEXT,
  auto_update INTEGER NOT NULL DEFAULT 0,
  last_fetched_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, column_count INTEGER NOT NULL DEFAULT 2, columns_config_json TEXT NOT NULL DEFAULT '{}', shortcode_structure TEXT NOT NULL DEFAULT 'prefix', shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]', coach_code TEXT NOT NULL DEFAULT 'hc', staff_code TEXT NOT NULL DEFAULT 'ac', mlb_coach_position_based INTEGER NOT NULL DEFAULT 1, mlb_coach_number_based INTEGER NOT NULL DEFAULT 0, current_version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL, archived_at TEXT);
CREATE TABLE roster_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  shortcode TEXT NOT NULL,
  first_name TEXT,
  last_name TEXT,
  full_name TEXT NOT NULL,
  jersey TEXT,
  position TEXT,
  team TEXT,
  conf TEXT,
  league TEXT,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  custom_json TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0, is_common_code INTEGER NOT NULL DEFAULT 0, feed_json TEXT, locked_fields TEXT,
  UNIQUE (roster_id, shortcode)
);
CREATE TABLE roster_team_settings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  team_name TEXT NOT NULL,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (roster_id, team_name)
);
CREATE TABLE folder_roster_bindings (
  folder_path TEXT PRIMARY KEY,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  cascade INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL, league TEXT, home_team TEXT, template_id INTEGER);
CREATE TABLE roster_code_sets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  description TEXT,
  source TEXT NOT NULL DEFAULT 'local' CHECK (source IN ('local', 'snap_standard', 'import')),
  source_file TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE roster_code_set_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  code TEXT NOT NULL,
  col_b TEXT,
  col_c TEXT,
  col_d TEXT,
  col_e TEXT,
  col_f TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (set_id, code)
);
CREATE TABLE template_code_set_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (template_id, set_id)
);
CREATE TABLE folder_template_defaults (
  folder_path TEXT PRIMARY KEY,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE roster_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  league TEXT,
  team_count INTEGER NOT NULL DEFAULT 2 CHECK (team_count BETWEEN 1 AND 4),
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  columns_config_json TEXT NOT NULL DEFAULT '{}',
  shortcode_structure TEXT NOT NULL DEFAULT 'prefix' CHECK (shortcode_structure IN ('none', 'prefix', 'suffix')),
  shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]',
  coach_code TEXT NOT NULL DEFAULT 'hc',
  staff_code TEXT NOT NULL DEFAULT 'ac',
  mlb_coach_position_based INTEGER NOT NULL DEFAULT 1,
  mlb_coach_number_based INTEGER NOT NULL DEFAULT 0,
  default_teams_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, team_rows_json TEXT NOT NULL DEFAULT '{"enabled":true,"col_c":{"kind":"blank","text":""}}');
CREATE TABLE roster_code_set_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (roster_id, set_id)
);
CREATE TABLE ftp_destinations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 21,
  username TEXT NOT NULL DEFAULT '',
  remote_path TEXT NOT NULL DEFAULT '/',
  max_long_edge INTEGER NOT NULL DEFAULT 0,
  jpeg_quality INTEGER NOT NULL DEFAULT 85,
  embed_metadata INTEGER NOT NULL DEFAULT 1,
  password_present INTEGER NOT NULL DEFAULT 0,
  last_tested_at TEXT,
  last_test_ok INTEGER NOT NULL DEFAULT 0,
  last_test_error TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, watermark_image_path TEXT, watermark_position TEXT NOT NULL DEFAULT 'bottom-right', watermark_opacity INTEGER NOT NULL DEFAULT 80, watermark_scale_pct INTEGER NOT NULL DEFAULT 20, secure INTEGER NOT NULL DEFAULT 0, dont_enlarge INTEGER NOT NULL DEFAULT 1, max_file_size_kb INTEGER NOT NULL DEFAULT 0, watermark_preset_id INTEGER REFERENCES watermark_presets(id) ON DELETE SET NULL, sharpen TEXT NOT NULL DEFAULT 'off', filename_pattern TEXT NOT NULL DEFAULT '', watch_folder TEXT NOT NULL DEFAULT '', filename_seq_start INTEGER NOT NULL DEFAULT 1, filename_seq_mode TEXT NOT NULL DEFAULT 'manual', transport TEXT NOT NULL DEFAULT 'ftp', local_copy_dir TEXT NOT NULL DEFAULT '', local_copy_dated INTEGER NOT NULL DEFAULT 1, parallel_uploads INTEGER NOT NULL DEFAULT 4, upload_in_place INTEGER NOT NULL DEFAULT 0);
CREATE TABLE ftp_sends (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  destination_id INTEGER REFERENCES ftp_destinations(id) ON DELETE SET NULL,
  destination_name TEXT NOT NULL,
  destination_host TEXT NOT NULL,
  file_count INTEGER NOT NULL DEFAULT 0,
  success_count INTEGER NOT NULL DEFAULT 0,
  failure_count INTEGER NOT NULL DEFAULT 0,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'running',
  error TEXT,
  file_paths_json TEXT NOT NULL DEFAULT '[]',
  started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  finished_at TEXT
, outcomes_json TEXT NOT NULL DEFAULT '[]', recipe_json TEXT NOT NULL DEFAULT '{}', local_copy_dir TEXT, local_copy_error TEXT, source_stamps_json TEXT NOT NULL DEFAULT '{}', reset_sources_json TEXT NOT NULL DEFAULT '[]');
CREATE TABLE photo_index_roots (
  root_path TEXT PRIMARY KEY,
  last_indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  photo_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE photo_crops (
  file_path TEXT PRIMARY KEY,
  crop_x REAL NOT NULL DEFAULT 0,
  crop_y REAL NOT NULL DEFAULT 0,
  crop_w REAL NOT NULL DEFAULT 1,
  crop_h REAL NOT NULL DEFAULT 1,
  rotation_deg REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE category_color_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  color_rgb INTEGER NOT NULL,
  face_detection_id INTEGER REFERENCES face_detections(id) ON DELETE SET NULL,
  source TEXT NOT NULL DEFAULT 'auto_approved',
  sampled_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE photo_iptc_persons (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  iptc_name TEXT NOT NULL,
  resolved_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (photo_id, iptc_name)
);
CREATE TABLE "subjects" (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  external_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  grade_or_year TEXT,
  team_or_group TEXT,
  is_staff INTEGER NOT NULL DEFAULT 0,
  notes TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL,
  subcategory_id INTEGER REFERENCES subcategories(id) ON DELETE SET NULL,
  thumbnail_path TEXT,
  jersey_number TEXT,
  aws_external_id TEXT
, position TEXT, reference TEXT);
CREATE TABLE match_shadow_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  photo_id INTEGER NOT NULL,
  detection_id INTEGER,
  old_subject_id INTEGER,
  old_score REAL,
  old_source TEXT,
  old_embedding_id INTEGER,
  new_subject_id INTEGER,
  new_score REAL,
  new_source TEXT,
  agree INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE job_team_kit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  rgb INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, category_id, rgb)
);
CREATE TABLE cat_volumes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  volume_uuid TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  mount_path TEXT,
  total_bytes INTEGER,
  last_seen_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE cat_assets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  content_hash TEXT NOT NULL UNIQUE,
  capture_at INTEGER,
  width INTEGER,
  height INTEGER,
  rating INTEGER NOT NULL DEFAULT 0,
  color_label TEXT,
  keywords TEXT,
  people TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, caption TEXT, headline TEXT, title TEXT, city TEXT, state TEXT, location TEXT, creator TEXT, event TEXT, category TEXT, supp_categories TEXT, meta_mtime INTEGER, personality TEXT);
CREATE TABLE cat_file_instances (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
  volume_id INTEGER NOT NULL REFERENCES cat_volumes(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  filename TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  role TEXT NOT NULL DEFAULT 'original',
  verified_at TEXT,
  UNIQUE (volume_id, rel_path)
);
CREATE TABLE cat_derivatives (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  file_path TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, gen_dim INTEGER, gen_quality INTEGER,
  UNIQUE (asset_id, kind)
);
CREATE TABLE cat_pending_edits (
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
  field_id TEXT NOT NULL,
  label TEXT NOT NULL,
  tag TEXT NOT NULL,
  value TEXT NOT NULL,
  is_list INTEGER NOT NULL DEFAULT 0,
  base_mtime INTEGER,
  status TEXT NOT NULL DEFAULT 'waiting',
  error TEXT,
  source TEXT NOT NULL DEFAULT 'desktop',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (asset_id, field_id)
);
CREATE TABLE photo_adjustments (
  file_path TEXT PRIMARY KEY,
  temp REAL NOT NULL DEFAULT 0,
  tint REAL NOT NULL DEFAULT 0,
  exposure REAL NOT NULL DEFAULT 0,
  contrast REAL NOT NULL DEFAULT 0,
  highlights REAL NOT NULL DEFAULT 0,
  shadows REAL NOT NULL DEFAULT 0,
  whites REAL NOT NULL DEFAULT 0,
  blacks REAL NOT NULL DEFAULT 0,
  vibrance REAL NOT NULL DEFAULT 0,
  saturation REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, clarity REAL NOT NULL DEFAULT 0, texture REAL NOT NULL DEFAULT 0, curve_points TEXT NOT NULL DEFAULT '');
CREATE TABLE vorlink_code_set_bindings (
  scope_kind TEXT NOT NULL,
  scope_id INTEGER NOT NULL,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (scope_kind, scope_id, set_id)
);
CREATE TABLE brantle_sets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
  column_labels_json TEXT NOT NULL DEFAULT '{}',
  match_keys_json TEXT NOT NULL DEFAULT '[]',
  description TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE brantle_set_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  set_id INTEGER NOT NULL REFERENCES brantle_sets(id) ON DELETE CASCADE,
  key_index INTEGER NOT NULL DEFAULT 0,
  match_value TEXT NOT NULL COLLATE NOCASE,
  col_b TEXT,
  col_c TEXT,
  col_d TEXT,
  col_e TEXT,
  col_f TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  UNIQUE (set_id, key_index, match_value)
);
CREATE TABLE browse_thumb_cache (
  cache_key TEXT PRIMARY KEY,
  sub_dir TEXT NOT NULL,
  file_path TEXT NOT NULL,
  mtime_ms INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  max_dim INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE roster_version_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  version_id INTEGER NOT NULL REFERENCES roster_versions(id) ON DELETE CASCADE,
  shortcode TEXT NOT NULL,
  first_name TEXT,
  last_name TEXT,
  full_name TEXT NOT NULL,
  jersey TEXT,
  position TEXT,
  team TEXT,
  conf TEXT,
  league TEXT,
  prefix TEXT NOT NULL DEFAULT '',
  suffix TEXT NOT NULL DEFAULT '',
  custom_json TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0,
  is_common_code INTEGER NOT NULL DEFAULT 0,
  UNIQUE (version_id, shortcode)
);
CREATE TABLE "roster_versions" (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER REFERENCES rosters(id) ON DELETE SET NULL,
  fingerprint TEXT,
  origin TEXT NOT NULL DEFAULT 'refresh',
  row_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  roster_name TEXT,
  league TEXT,
  columns_config_json TEXT,
  shortcode_structure TEXT,
  coach_code TEXT,
  staff_code TEXT,
  mlb_coach_position_based INTEGER,
  mlb_coach_number_based INTEGER
);
CREATE TABLE "photo_iptc_tags" (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL,
  tag_kind TEXT NOT NULL,
  roster_id INTEGER REFERENCES rosters(id) ON DELETE SET NULL,
  roster_code TEXT,
  subject_id INTEGER REFERENCES subjects(id) ON DELETE CASCADE,
  source TEXT NOT NULL DEFAULT 'quick_tag',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  sort_order INTEGER NOT NULL DEFAULT 0,
  roster_version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL,
  frozen_json TEXT
, hide_number INTEGER NOT NULL DEFAULT 0, qualifier TEXT);
CREATE TABLE watermark_presets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  image_path TEXT NOT NULL,
  position TEXT NOT NULL DEFAULT 'bottom-right',
  opacity INTEGER NOT NULL DEFAULT 80,
  scale_pct INTEGER NOT NULL DEFAULT 20,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE photo_focus (
  file_path TEXT PRIMARY KEY,
  frame_score REAL,
  scored_w INTEGER,
  scored_h INTEGER,
  low_confidence INTEGER NOT NULL DEFAULT 0,
  scored_mtime_ms INTEGER,
  scored_at TEXT,
  blur_status TEXT,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, face_score REAL, face_count INTEGER, face_mtime_ms INTEGER);
CREATE TABLE photo_memo_transcripts (
  memo_path TEXT PRIMARY KEY,
  memo_mtime_ms INTEGER NOT NULL,
  memo_size INTEGER,
  model_id TEXT NOT NULL,
  status TEXT NOT NULL,
  transcript TEXT,
  duration_ms INTEGER,
  no_speech_prob REAL,
  truncated INTEGER NOT NULL DEFAULT 0,
  dismissed_json TEXT NOT NULL DEFAULT '[]',
  confirmed_json TEXT NOT NULL DEFAULT '[]',
  error TEXT,
  elapsed_ms INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE cat_roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  volume_id INTEGER NOT NULL REFERENCES cat_volumes(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  label TEXT NOT NULL,
  added_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_indexed_at TEXT,
  UNIQUE (volume_id, rel_path)
);
CREATE TABLE ingest_ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  frame_key TEXT NOT NULL,
  dest_path TEXT NOT NULL,
  dest_volume_uuid TEXT,
  card_vol_uuid TEXT,
  capture_subsec_ms INTEGER,
  ingested_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  run_id TEXT,
  backfilled INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE path_renames (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  old_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  renamed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ftp_folder_seq (
  destination_id INTEGER NOT NULL REFERENCES ftp_destinations(id) ON DELETE CASCADE,
  remote_dir TEXT NOT NULL,
  next_seq INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (destination_id, remote_dir)
);
CREATE TABLE grown_ref_shadow_photos (
  photo_id INTEGER PRIMARY KEY,
  capture_at INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE grown_ref_shadow_runs (
  job_id INTEGER PRIMARY KEY,
  model_version TEXT,
  roster_subjects INTEGER NOT NULL,
  run_days INTEGER NOT NULL,
  sources_looked_at INTEGER NOT NULL,
  captioned_photos INTEGER NOT NULL,
  name_not_on_roster INTEGER NOT NULL,
  no_capture_time INTEGER NOT NULL,
  same_day INTEGER NOT NULL,
  no_stored_face INTEGER NOT NULL,
  headshots_disagree INTEGER NOT NULL,
  admitted_faces INTEGER NOT NULL,
  reference_count INTEGER NOT NULL,
  subjects_with_reference INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE grown_ref_shadow_refs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  subject_id INTEGER NOT NULL,
  source_job_id INTEGER NOT NULL,
  faces INTEGER NOT NULL,
  source_photo_ids TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE grown_ref_shadow_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL,
  photo_id INTEGER NOT NULL,
  detection_id INTEGER,
  live_subject_id INTEGER,
  live_score REAL,
  live_source TEXT,
  hs_subject_id INTEGER,
  hs_score REAL,
  hs_source TEXT,
  grown_subject_id INTEGER,
  grown_score REAL,
  grown_source TEXT,
  grown_ref_job_id INTEGER,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE cloud_teams (
  subcategory_id INTEGER PRIMARY KEY REFERENCES subcategories(id) ON DELETE CASCADE,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  cloud_category_id TEXT NOT NULL,
  cloud_subcategory_id TEXT NOT NULL,
  cloud_category_name TEXT,
  cloud_name TEXT,
  cloud_display_name TEXT,
  sync_enabled INTEGER NOT NULL DEFAULT 1,
  checked_at TEXT,
  changed_at TEXT,
  pictures_checked_at TEXT,
  last_error TEXT,
  skip_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (organization_id, cloud_subcategory_id)
);
CREATE TABLE cloud_people (
  subject_id INTEGER PRIMARY KEY REFERENCES subjects(id) ON DELETE CASCADE,
  organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  cloud_person_id TEXT NOT NULL,
  cloud_name TEXT,
  cloud_jersey TEXT,
  cloud_position TEXT,
  cloud_headshot_url TEXT,
  headshot_sha256 TEXT,
  embedding_id INTEGER,
  left_team_at TEXT,
  synced_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (organization_id, cloud_person_id)
);
CREATE TABLE ingest_pending_removals (
  source_path TEXT PRIMARY KEY,
  dest_path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ftp_send_renames (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  send_id INTEGER NOT NULL REFERENCES ftp_sends(id) ON DELETE CASCADE,
  source_path TEXT NOT NULL,
  remote_dir TEXT NOT NULL,
  temporary_name TEXT NOT NULL,
  final_name TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
, dest_host TEXT, dest_port INTEGER, dest_user TEXT, dest_folder TEXT);
CREATE TABLE "photo_index" (
  id INTEGER PRIMARY KEY,
  file_path TEXT NOT NULL UNIQUE,
  mtime INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  capture_at INTEGER,
  persons_lc TEXT,
  keywords_lc TEXT,
  title_lc TEXT,
  headline_lc TEXT,
  description_lc TEXT,
  persons TEXT,
  keywords TEXT,
  title TEXT,
  headline TEXT,
  description TEXT,
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  preserved_name_lc TEXT
, mtime_ns INTEGER NOT NULL DEFAULT 0, ctime_ns INTEGER NOT NULL DEFAULT 0);
CREATE VIRTUAL TABLE photo_index_text USING fts5(persons, keywords, title, headline, description, content='',
  tokenize='unicode61 remove_diacritics 2', prefix='1 2 3 4 5 6 7 8 9 10 11 12');
CREATE TABLE cloud_unfinished_sends (
  gallery_id TEXT PRIMARY KEY,
  mark TEXT NOT NULL
);
CREATE TABLE ftp_send_outcomes (
  id INTEGER PRIMARY KEY,
  send_id INTEGER NOT NULL REFERENCES ftp_sends(id) ON DELETE CASCADE,
  outcome_json TEXT NOT NULL,
  stamp_json TEXT
);
ANALYZE sqlite_schema;
INSERT INTO "settings" ("key", "value") VALUES ('default_stamp_templates', '{"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},{"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},{"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},{"target":"PersonInImage","template":"{person_name}","enabled":true}]}');
INSERT INTO "settings" ("key", "value") VALUES ('match_threshold', '0.25');
INSERT INTO "settings" ("key", "value") VALUES ('auto_stamp_threshold', '0.35');
INSERT INTO "settings" ("key", "value") VALUES ('candidate_noise_floor', '0.25');
INSERT INTO "settings" ("key", "value") VALUES ('auraface_confidence_level', 'low');
INSERT INTO "settings" ("key", "value") VALUES ('vps_base_url', 'https://vps.tarnsvale.com');
INSERT INTO "settings" ("key", "value") VALUES ('vps_api_key', '');
INSERT INTO "settings" ("key", "value") VALUES ('detect_status', 'idle');
INSERT INTO "settings" ("key", "value") VALUES ('detection_quality_threshold', '0.70');
INSERT INTO "settings" ("key", "value") VALUES ('inference_mode', 'auto');
INSERT INTO "settings" ("key", "value") VALUES ('min_bbox_pct_of_largest', '0.6');
INSERT INTO "settings" ("key", "value") VALUES ('blur_sensitivity', 'lenient');
INSERT INTO "settings" ("key", "value") VALUES ('voice_memo_transcribe', 'true');
INSERT INTO "sqlite_stat1" ("tbl", "idx", "stat") VALUES ('settings', 'sqlite_autoindex_settings_1', '11 1');
DELETE FROM sqlite_sequence;
INSERT INTO "sqlite_sequence" ("name", "seq") VALUES ('subjects', 0);
INSERT INTO "sqlite_sequence" ("name", "seq") VALUES ('roster_versions', 0);
INSERT INTO "sqlite_sequence" ("name", "seq") VALUES ('photo_iptc_tags', 0);
INSERT INTO "sqlite_sequence" ("name", "seq") VALUES ('watermark_presets', 0);
INSERT INTO "sqlite_sequence" ("name", "seq") VALUES ('cat_roots', 0);
INSERT INTO "sqlite_sequence" ("name", "seq") VALUES ('ingest_ledger', 0);
CREATE INDEX idx_jobs_org ON jobs (organization_id);
CREATE INDEX idx_jobs_status ON jobs (status);
CREATE INDEX idx_assignments_job ON job_assignments (job_id);
CREATE INDEX idx_assignments_subject ON job_assignments (subject_id);
CREATE INDEX idx_photos_hash ON job_photos (file_hash);
CREATE INDEX idx_photos_job ON job_photos (job_id);
CREATE INDEX idx_photos_status ON job_photos (status);
CREATE INDEX idx_embeddings_subject ON face_embeddings (subject_id);
CREATE INDEX idx_photo_subjects_photo ON photo_subjects (photo_id);
CREATE INDEX idx_photo_subjects_subject ON photo_subjects (subject_id);
CREATE INDEX idx_face_detections_photo ON face_detections (photo_id);
CREATE INDEX idx_face_detections_status ON face_detections (match_source);
CREATE INDEX idx_face_detections_subject ON face_detections (matched_subject_id);
CREATE INDEX idx_categories_org ON categories (organization_id);
CREATE INDEX idx_subcategories_cat ON subcategories (category_id);
CREATE INDEX idx_aws_face_mappings_external_id ON aws_face_mappings (aws_external_id);
CREATE INDEX idx_aws_face_mappings_subject ON aws_face_mappings (subject_id);
CREATE INDEX idx_aws_api_calls_timestamp ON aws_api_calls (timestamp);
CREATE INDEX idx_photo_ratings_color ON photo_ratings (color_label);
CREATE INDEX idx_photo_ratings_rating ON photo_ratings (rating);
CREATE INDEX idx_rosters_template ON rosters (template_id);
CREATE INDEX idx_roster_rows_roster ON roster_rows (roster_id);
CREATE INDEX idx_roster_rows_team ON roster_rows (roster_id, team);
CREATE INDEX idx_roster_team_settings_roster ON roster_team_settings (roster_id);
CREATE INDEX idx_folder_roster_bindings_roster ON folder_roster_bindings (roster_id);
CREATE INDEX idx_roster_code_sets_source ON roster_code_sets (source);
CREATE INDEX idx_roster_code_set_rows_set ON roster_code_set_rows (set_id);
CREATE INDEX idx_template_code_set_assignments_set ON template_code_set_assignments (set_id);
CREATE INDEX idx_template_code_set_assignments_template ON template_code_set_assignments (template_id);
CREATE INDEX idx_folder_template_defaults_template ON folder_template_defaults (template_id);
CREATE INDEX idx_roster_templates_name ON roster_templates (name);
CREATE INDEX idx_roster_code_set_assignments_roster ON roster_code_set_assignments (roster_id);
CREATE INDEX idx_roster_code_set_assignments_set ON roster_code_set_assignments (set_id);
CREATE INDEX idx_ftp_sends_destination ON ftp_sends (destination_id);
CREATE INDEX idx_ftp_sends_started ON ftp_sends (started_at DESC);
CREATE INDEX idx_color_samples_category ON category_color_samples (category_id);
CREATE INDEX idx_color_samples_sampled_at ON category_color_samples (sampled_at);
CREATE INDEX idx_face_detections_match_source_cascade ON face_detections (match_source_cascade);
CREATE INDEX idx_face_embeddings_model_version ON face_embeddings (model_version);
CREATE INDEX idx_photo_iptc_persons_photo ON photo_iptc_persons (photo_id);
CREATE INDEX idx_photo_iptc_persons_subject ON photo_iptc_persons (resolved_subject_id);
CREATE INDEX idx_subjects_org ON subjects (organization_id);
CREATE INDEX idx_subjects_category ON subjects (category_id);
CREATE INDEX idx_subjects_subcategory ON subjects (subcategory_id);
CREATE INDEX idx_subjects_jersey_number ON subjects (jersey_number) WHERE jersey_number IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects (aws_external_id) WHERE aws_external_id IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_unique_ext_id ON subjects (organization_id, COALESCE(category_id, 0), COALESCE(subcategory_id, 0), external_id);
CREATE INDEX idx_shadow_job ON match_shadow_log (job_id);
CREATE INDEX idx_shadow_photo ON match_shadow_log (photo_id);
CREATE INDEX idx_job_team_kit_job ON job_team_kit (job_id);
CREATE INDEX idx_cat_assets_capture ON cat_assets (capture_at);
CREATE INDEX idx_cat_instances_asset ON cat_file_instances (asset_id);
CREATE INDEX idx_cat_instances_filename ON cat_file_instances (filename);
CREATE INDEX idx_cat_instances_volume ON cat_file_instances (volume_id);
CREATE INDEX idx_cat_instances_asset_volume_path ON cat_file_instances (asset_id, volume_id, rel_path);
CREATE INDEX idx_vorlink_code_set_bindings_scope ON vorlink_code_set_bindings (scope_kind, scope_id);
CREATE INDEX idx_brantle_set_rows_set ON brantle_set_rows (set_id, key_index);
CREATE INDEX idx_browse_thumb_cache_path ON browse_thumb_cache (file_path);
CREATE INDEX idx_roster_version_rows_version ON roster_version_rows (version_id);
CREATE INDEX idx_roster_versions_roster ON roster_versions (roster_id, created_at);
CREATE INDEX idx_photo_iptc_tags_file_path ON photo_iptc_tags (file_path);
CREATE UNIQUE INDEX idx_photo_iptc_tags_unique ON photo_iptc_tags (file_path, tag_kind, COALESCE(roster_id, 0), COALESCE(roster_code, ''), COALESCE(subject_id, 0));
CREATE INDEX idx_ftp_destinations_watermark_preset ON ftp_destinations (watermark_preset_id);
CREATE INDEX idx_photo_focus_status ON photo_focus (blur_status);
CREATE INDEX idx_photo_memo_transcripts_status ON photo_memo_transcripts (status);
CREATE INDEX idx_ingest_ledger_dest ON ingest_ledger (dest_path);
CREATE UNIQUE INDEX uq_ingest_ledger_frame_dest ON ingest_ledger (frame_key, dest_path);
CREATE INDEX idx_path_renames_new ON path_renames (new_path);
CREATE INDEX idx_path_renames_old ON path_renames (old_path);
CREATE INDEX idx_grown_refs_job ON grown_ref_shadow_refs (job_id);
CREATE INDEX idx_grown_shadow_job ON grown_ref_shadow_log (job_id);
CREATE INDEX idx_grown_shadow_photo ON grown_ref_shadow_log (photo_id);
CREATE UNIQUE INDEX idx_organizations_cloud_client ON organizations (cloud_client_id) WHERE cloud_client_id IS NOT NULL;
CREATE INDEX idx_cloud_teams_org ON cloud_teams (organization_id);
CREATE INDEX idx_ftp_send_renames_send ON ftp_send_renames (send_id, source_path);
CREATE INDEX idx_photo_index_capture_at ON photo_index (capture_at);
CREATE INDEX idx_photo_index_mtime ON photo_index (mtime);
CREATE INDEX idx_ftp_send_outcomes_send ON ftp_send_outcomes (send_id);
CREATE TRIGGER photo_index_text_insert AFTER INSERT ON photo_index BEGIN
  SELECT RAISE(ABORT, 'the photo index holds too many rows') WHERE new.id > 268435455;
  INSERT INTO photo_index_text (rowid, persons, keywords, title, headline, description)
  VALUES ((min(max(COALESCE(new.capture_at, new.mtime), 0), 17179869183) << 28) | new.id, new.persons, new.keywords,
    new.title, new.headline, new.description);
END;
CREATE TRIGGER photo_index_text_delete AFTER DELETE ON photo_index BEGIN
  INSERT INTO photo_index_text (photo_index_text, rowid, persons, keywords, title, headline, description)
  VALUES ('delete', (min(max(COALESCE(old.capture_at, old.mtime), 0), 17179869183) << 28) | old.id, old.persons,
    old.keywords, old.title, old.headline, old.description);
END;
CREATE TRIGGER photo_index_text_update AFTER UPDATE OF mtime, capture_at, persons, keywords, title, headline,
  description ON photo_index
WHEN old.mtime IS NOT new.mtime OR old.capture_at IS NOT new.capture_at OR old.persons IS NOT new.persons
  OR old.keywords IS NOT new.keywords OR old.title IS NOT new.title OR old.headline IS NOT new.headline
  OR old.description IS NOT new.description
BEGIN
  INSERT INTO photo_index_text (photo_index_text, rowid, persons, keywords, title, headline, description)
  VALUES ('delete', (min(max(COALESCE(old.capture_at, old.mtime), 0), 17179869183) << 28) | old.id, old.persons,
    old.keywords, old.title, old.headline, old.description);
  INSERT INTO photo_index_text (rowid, persons, keywords, title, headline, description)
  VALUES ((min(max(COALESCE(new.capture_at, new.mtime), 0), 17179869183) << 28) | new.id, new.persons, new.keywords,
    new.title, new.headline, new.description);
END;
)sql"};
}

}  // namespace tvl::db
