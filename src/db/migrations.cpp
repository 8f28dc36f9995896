/*
 * Brings a catalog database from the version in its file up to the newest one, or creates the
 * newest schema in an empty file. migrate_to_current chooses between the two, and run_migrations
 * walks the list, joining SQL batches into one transaction until it meets a migration with a fill.
 * A fill copies rows slice by slice, and the migration_fill table together with user_version tells
 * a later run where to go on. Both must therefore change in the same transactions as the data they
 * describe. The free disk space is compared with an estimate before the first write.
 */
#include "db/migrations.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "base/logging.h"
#include "platform/free_space.h"

namespace tvl::db {
namespace {

// The target named on the warnings logged here. They come from the space estimate and from
// checkpoints, neither of which stops an upgrade when it fails.
constexpr std::string_view kMigrationTarget = "tarnsvale_local_lib";

// Migration 96 in steps: its batch makes the keyed table and the order its
// rows take; the rows are copied a slice at a time, the keyed table then
// takes the old one's place with its text index and triggers, and the text
// index is filled a slice at a time.
std::uint64_t photo_text_growth(Connection& conn, int phase, std::int64_t done);

// Runs as one batch after the last row is copied. The old table goes first, because dropping it
// frees its name and those of its two date indexes. The triggers come after the copy, so copied
// rows do not reach the text index through them; the second phase adds those. With content='' the
// text index keeps no texts, so a delete must hand back exactly the old rowid and the old texts,
// or stale words would remain. The update trigger compares with IS NOT, which also notices a
// change from or to NULL.
constexpr std::string_view kPhotoIndexSwapSql = R"sql(
DROP TABLE migration_order;
DROP TABLE photo_index;
ALTER TABLE photo_index_keyed RENAME TO photo_index;
CREATE INDEX idx_photo_index_capture_at ON photo_index (capture_at);
CREATE INDEX idx_photo_index_mtime ON photo_index (mtime);
CREATE VIRTUAL TABLE photo_index_text USING fts5(persons, keywords, title, headline, description, content='',
  tokenize='unicode61 remove_diacritics 2', prefix='1 2 3 4 5 6 7 8 9 10 11 12');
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
)sql";

// The first phase gives rows the ids of migration_order, which follow the sort time, so the
// second, going up by id, adds text rowids in rising order. A photo of second 10 with id 3 gets 10
// * 2^28 + 3 = 2684354563. The 34 bits of time and 28 of id make 62, which stays positive in
// SQLite's signed 64-bit rowid. Clamp and shift must stay the same as in the triggers, or a later
// delete would name a rowid that was never filled.
constexpr std::array<FillPhase, 2> kPhotoTextPhases{{
    {"copying the photo index", "SELECT COALESCE(max(id), 0), count(*) FROM migration_order",
     "INSERT INTO photo_index_keyed (id, file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, title_lc, "
     "headline_lc, description_lc, persons, keywords, title, headline, description, indexed_at, preserved_name_lc) "
     "SELECT o.id, p.file_path, p.mtime, p.file_size, p.capture_at, p.persons_lc, p.keywords_lc, p.title_lc, "
     "p.headline_lc, p.description_lc, p.persons, p.keywords, p.title, p.headline, p.description, p.indexed_at, "
     "p.preserved_name_lc FROM migration_order o JOIN photo_index p ON p.rowid = o.old WHERE o.id > ?1 AND o.id <= ?2",
     kPhotoIndexSwapSql},
    {"building the photo index's full-text index", "SELECT COALESCE(max(id), 0), count(*) FROM photo_index",
     "INSERT INTO photo_index_text (rowid, persons, keywords, title, headline, description) "
     "SELECT (min(max(COALESCE(capture_at, mtime), 0), 17179869183) << 28) | id, persons, keywords, title, headline, "
     "description FROM photo_index WHERE id > ?1 AND id <= ?2",
     ""},
}};

// Joins the two phases to their size estimate. Migration 96 points at this object, and
// run_migrations takes a migration with such a pointer as one whose batch is only the beginning of
// its work.
constexpr MigrationFill kPhotoTextFill{kPhotoTextPhases, photo_text_growth};

// Released migrations never change: a database in the field has already run
// them. Append new ones at the end, then write the fresh schema again
// (build/tools/fresh_schema/write_fresh_schema src/db/fresh_schema.cpp).
constexpr std::array<Migration, kSchemaVersion> kMigrations = {{
    // 1
    {R"sql(
CREATE TABLE subjects (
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
  UNIQUE (organization_id, external_id)
);
CREATE TABLE organizations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  org_type TEXT,
  notes TEXT,
  stamp_templates TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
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
  completed_at TEXT,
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
);
CREATE TABLE face_embeddings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  embedding BLOB NOT NULL,
  source_image_path TEXT,
  quality_score REAL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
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
CREATE INDEX idx_subjects_org ON subjects (organization_id);
CREATE INDEX idx_jobs_org ON jobs (organization_id);
CREATE INDEX idx_jobs_status ON jobs (status);
CREATE INDEX idx_assignments_job ON job_assignments (job_id);
CREATE INDEX idx_assignments_subject ON job_assignments (subject_id);
CREATE INDEX idx_photos_hash ON job_photos (file_hash);
CREATE INDEX idx_photos_job ON job_photos (job_id);
CREATE INDEX idx_photos_status ON job_photos (status);
CREATE INDEX idx_embeddings_subject ON face_embeddings (subject_id);
INSERT INTO settings (key, value) VALUES
  ('default_stamp_templates', json('{"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},{"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},{"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},{"target":"PersonInImage","template":"{person_name}","enabled":true}]}')),
  ('match_threshold', '0.25'),
  ('auto_stamp_threshold', '0.35'),
  ('candidate_noise_floor', '0.25'),
  ('auraface_confidence_level', 'low'),
  ('vps_base_url', 'https://vps.tarnsvale.com');
)sql"},
    // 2
    {R"sql(
CREATE TABLE photo_subjects (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
  confidence REAL,
  source TEXT NOT NULL DEFAULT 'manual',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (photo_id, subject_id)
);
CREATE INDEX idx_photo_subjects_photo ON photo_subjects (photo_id);
CREATE INDEX idx_photo_subjects_subject ON photo_subjects (subject_id);
)sql"},
    // 3
    {R"sql(
UPDATE job_photos SET status = 'embedded' WHERE status = 'stamped';
)sql"},
    // 4
    {R"sql(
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
);
CREATE INDEX idx_face_detections_photo ON face_detections (photo_id);
CREATE INDEX idx_face_detections_status ON face_detections (match_source);
CREATE INDEX idx_face_detections_subject ON face_detections (matched_subject_id);
INSERT INTO settings (key, value) VALUES ('vps_api_key', ''), ('detect_status', 'idle') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 5
    {R"sql(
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
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (category_id, name)
);
ALTER TABLE subjects ADD COLUMN category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL;
ALTER TABLE subjects ADD COLUMN subcategory_id INTEGER REFERENCES subcategories(id) ON DELETE SET NULL;
CREATE INDEX idx_categories_org ON categories (organization_id);
CREATE INDEX idx_subcategories_cat ON subcategories (category_id);
CREATE INDEX idx_subjects_category ON subjects (category_id);
CREATE INDEX idx_subjects_subcategory ON subjects (subcategory_id);
)sql"},
    // 6
    {R"sql(
INSERT INTO settings (key, value) VALUES ('detection_quality_threshold', '0.70') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 7
    {R"sql(
ALTER TABLE subjects ADD COLUMN thumbnail_path TEXT;
INSERT INTO settings (key, value) VALUES ('candidate_noise_floor', '0.30') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 8
    {R"sql(
INSERT INTO settings (key, value) VALUES ('inference_mode', 'auto') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 9
    {R"sql(
ALTER TABLE subjects ADD COLUMN jersey_number TEXT;
ALTER TABLE face_detections ADD COLUMN ocr_number TEXT;
CREATE INDEX idx_subjects_jersey_number ON subjects (jersey_number) WHERE jersey_number IS NOT NULL;
)sql"},
    // 10
    {R"sql(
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
ALTER TABLE subjects ADD COLUMN aws_external_id TEXT;
ALTER TABLE jobs ADD COLUMN aws_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE face_detections ADD COLUMN engine TEXT NOT NULL DEFAULT 'auraface';
CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects (aws_external_id) WHERE aws_external_id IS NOT NULL;
CREATE INDEX idx_aws_face_mappings_external_id ON aws_face_mappings (aws_external_id);
CREATE INDEX idx_aws_face_mappings_subject ON aws_face_mappings (subject_id);
CREATE INDEX idx_aws_api_calls_timestamp ON aws_api_calls (timestamp);
)sql"},
    // 11
    {R"sql(
CREATE TABLE photo_ratings (
  file_path TEXT PRIMARY KEY,
  rating INTEGER NOT NULL DEFAULT 0,
  color_label TEXT,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_ratings_color ON photo_ratings (color_label);
CREATE INDEX idx_photo_ratings_rating ON photo_ratings (rating);
)sql"},
    // 12
    {R"sql(
CREATE TABLE roster_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK (kind IN ('snapcaption', 'csv')),
  name TEXT NOT NULL,
  params TEXT NOT NULL DEFAULT '{}',
  enabled INTEGER NOT NULL DEFAULT 1,
  auto_update INTEGER NOT NULL DEFAULT 0,
  last_fetched_at TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE roster_source_players (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id INTEGER NOT NULL REFERENCES roster_sources(id) ON DELETE CASCADE,
  jersey TEXT,
  name TEXT NOT NULL,
  position TEXT,
  team TEXT,
  conf TEXT,
  league TEXT
);
CREATE INDEX idx_roster_source_players_source ON roster_source_players (source_id);
CREATE INDEX idx_roster_source_players_team ON roster_source_players (source_id, team);
)sql"},
    // 13
    {R"sql(
CREATE TABLE folder_roster_bindings (
  folder_path TEXT PRIMARY KEY,
  source_ids TEXT NOT NULL DEFAULT '[]',
  cascade INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},
    // 14
    {R"sql(
DROP TABLE IF EXISTS folder_roster_bindings;
DROP TABLE IF EXISTS roster_source_players;
DROP TABLE IF EXISTS roster_sources;
CREATE TABLE roster_templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  columns_json TEXT NOT NULL DEFAULT '{}',
  shortcode_pattern TEXT NOT NULL DEFAULT '{team_prefix}{jersey}',
  default_params TEXT,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_templates_name ON roster_templates (name);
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
);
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
  sort_index INTEGER NOT NULL DEFAULT 0,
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
);
CREATE INDEX idx_rosters_template ON rosters (template_id);
CREATE INDEX idx_roster_rows_roster ON roster_rows (roster_id);
CREATE INDEX idx_roster_rows_team ON roster_rows (roster_id, team);
CREATE INDEX idx_roster_team_settings_roster ON roster_team_settings (roster_id);
CREATE INDEX idx_folder_roster_bindings_roster ON folder_roster_bindings (roster_id);
)sql"},
    // 15
    {R"sql(
CREATE TABLE roster_custom_codes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE COLLATE NOCASE,
  value TEXT NOT NULL,
  description TEXT,
  category TEXT,
  source TEXT NOT NULL DEFAULT 'local' CHECK (source IN ('local', 'snap_standard', 'import')),
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_roster_custom_codes_category ON roster_custom_codes (category);
CREATE INDEX idx_roster_custom_codes_source ON roster_custom_codes (source);
)sql"},
    // 16
    {R"sql(
CREATE TABLE template_code_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  code_id INTEGER NOT NULL REFERENCES roster_custom_codes(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (template_id, code_id)
);
CREATE INDEX idx_template_code_assignments_template ON template_code_assignments (template_id);
CREATE INDEX idx_template_code_assignments_code ON template_code_assignments (code_id);
)sql"},
    // 17
    {R"sql(
DROP TABLE IF EXISTS template_code_assignments;
DROP TABLE IF EXISTS roster_custom_codes;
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
CREATE INDEX idx_roster_code_sets_source ON roster_code_sets (source);
CREATE INDEX idx_roster_code_set_rows_set ON roster_code_set_rows (set_id);
CREATE INDEX idx_template_code_set_assignments_set ON template_code_set_assignments (set_id);
CREATE INDEX idx_template_code_set_assignments_template ON template_code_set_assignments (template_id);
)sql"},
    // 18
    {R"sql(
CREATE TABLE folder_template_defaults (
  folder_path TEXT PRIMARY KEY,
  template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_folder_template_defaults_template ON folder_template_defaults (template_id);
)sql"},
    // 19
    {R"sql(
UPDATE rosters SET template_id = NULL WHERE template_id IS NOT NULL;
DELETE FROM folder_template_defaults;
DELETE FROM template_code_set_assignments;
DROP TABLE roster_templates;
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
);
CREATE INDEX idx_roster_templates_name ON roster_templates (name);
)sql"},
    // 20
    {R"sql(
CREATE TABLE roster_code_set_assignments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (roster_id, set_id)
);
CREATE INDEX idx_roster_code_set_assignments_roster ON roster_code_set_assignments (roster_id);
CREATE INDEX idx_roster_code_set_assignments_set ON roster_code_set_assignments (set_id);
)sql"},
    // 21
    {R"sql(
ALTER TABLE rosters ADD COLUMN column_count INTEGER NOT NULL DEFAULT 2;
ALTER TABLE rosters ADD COLUMN columns_config_json TEXT NOT NULL DEFAULT '{}';
ALTER TABLE rosters ADD COLUMN shortcode_structure TEXT NOT NULL DEFAULT 'prefix';
ALTER TABLE rosters ADD COLUMN shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]';
ALTER TABLE rosters ADD COLUMN coach_code TEXT NOT NULL DEFAULT 'hc';
ALTER TABLE rosters ADD COLUMN staff_code TEXT NOT NULL DEFAULT 'ac';
ALTER TABLE rosters ADD COLUMN mlb_coach_position_based INTEGER NOT NULL DEFAULT 1;
ALTER TABLE rosters ADD COLUMN mlb_coach_number_based INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 22
    {R"sql(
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
);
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
);
CREATE INDEX idx_ftp_sends_destination ON ftp_sends (destination_id);
CREATE INDEX idx_ftp_sends_started ON ftp_sends (started_at DESC);
)sql"},
    // 23
    {R"sql(
ALTER TABLE ftp_sends ADD COLUMN outcomes_json TEXT NOT NULL DEFAULT '[]';
)sql"},
    // 24
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN watermark_image_path TEXT;
ALTER TABLE ftp_destinations ADD COLUMN watermark_position TEXT NOT NULL DEFAULT 'bottom-right';
ALTER TABLE ftp_destinations ADD COLUMN watermark_opacity INTEGER NOT NULL DEFAULT 80;
ALTER TABLE ftp_destinations ADD COLUMN watermark_scale_pct INTEGER NOT NULL DEFAULT 20;
)sql"},
    // 25
    {R"sql(
CREATE TABLE photo_index (
  file_path TEXT PRIMARY KEY,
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
  indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE photo_index_roots (
  root_path TEXT PRIMARY KEY,
  last_indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  photo_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_photo_index_capture_at ON photo_index (capture_at);
CREATE INDEX idx_photo_index_mtime ON photo_index (mtime);
)sql"},
    // 26
    {R"sql(
CREATE TABLE photo_crops (
  file_path TEXT PRIMARY KEY,
  crop_x REAL NOT NULL DEFAULT 0,
  crop_y REAL NOT NULL DEFAULT 0,
  crop_w REAL NOT NULL DEFAULT 1,
  crop_h REAL NOT NULL DEFAULT 1,
  rotation_deg REAL NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},
    // 27
    {R"sql(
CREATE TABLE category_color_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  color_rgb INTEGER NOT NULL,
  face_detection_id INTEGER REFERENCES face_detections(id) ON DELETE SET NULL,
  source TEXT NOT NULL DEFAULT 'auto_approved',
  sampled_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_color_samples_category ON category_color_samples (category_id);
CREATE INDEX idx_color_samples_sampled_at ON category_color_samples (sampled_at);
)sql"},
    // 28
    {R"sql(
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_made INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_skipped_high INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_skipped_low INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_high_threshold REAL NOT NULL DEFAULT 0.40;
ALTER TABLE jobs ADD COLUMN cascade_low_threshold REAL NOT NULL DEFAULT 0.30;
ALTER TABLE jobs ADD COLUMN cascade_apple_vision_ocr_hits INTEGER NOT NULL DEFAULT 0;
ALTER TABLE face_detections ADD COLUMN match_source_cascade TEXT;
ALTER TABLE face_detections ADD COLUMN aws_person_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL;
ALTER TABLE face_detections ADD COLUMN aws_similarity REAL;
ALTER TABLE face_detections ADD COLUMN aws_external_id TEXT;
ALTER TABLE face_detections ADD COLUMN adaface_top_similarity REAL;
CREATE INDEX idx_face_detections_match_source_cascade ON face_detections (match_source_cascade);
)sql"},
    // 29
    {R"sql(

)sql"},
    // 30
    {R"sql(
ALTER TABLE face_embeddings ADD COLUMN model_version TEXT NOT NULL DEFAULT 'unknown';
CREATE INDEX idx_face_embeddings_model_version ON face_embeddings (model_version);
)sql"},
    // 31
    {R"sql(
CREATE TABLE photo_iptc_persons (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
  iptc_name TEXT NOT NULL,
  resolved_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (photo_id, iptc_name)
);
ALTER TABLE face_detections ADD COLUMN ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0;
ALTER TABLE face_detections ADD COLUMN excluded_from_calibration INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_photo_iptc_persons_photo ON photo_iptc_persons (photo_id);
CREATE INDEX idx_photo_iptc_persons_subject ON photo_iptc_persons (resolved_subject_id);
)sql"},
    // 32
    {R"sql(
ALTER TABLE job_photos ADD COLUMN ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0;
ALTER TABLE job_photos ADD COLUMN excluded_from_calibration INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 33
    {R"sql(
PRAGMA defer_foreign_keys = ON;
CREATE TABLE subjects_new (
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
);
INSERT INTO subjects_new (id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff, notes,
  created_at, updated_at, category_id, subcategory_id, thumbnail_path, jersey_number, aws_external_id)
SELECT id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff, notes,
  created_at, updated_at, category_id, subcategory_id, thumbnail_path, jersey_number, aws_external_id
FROM subjects;
DROP TABLE subjects;
ALTER TABLE subjects_new RENAME TO subjects;
CREATE INDEX idx_subjects_org ON subjects (organization_id);
CREATE INDEX idx_subjects_category ON subjects (category_id);
CREATE INDEX idx_subjects_subcategory ON subjects (subcategory_id);
CREATE INDEX idx_subjects_jersey_number ON subjects (jersey_number) WHERE jersey_number IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects (aws_external_id) WHERE aws_external_id IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_unique_ext_id ON subjects (organization_id, COALESCE(category_id, 0), COALESCE(subcategory_id, 0), external_id);
)sql"},
    // 34
    {R"sql(
ALTER TABLE face_detections ADD COLUMN confirmed_at TEXT;
ALTER TABLE face_detections ADD COLUMN confirmed_threshold REAL;
)sql"},
    // 35
    {R"sql(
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
CREATE INDEX idx_shadow_job ON match_shadow_log (job_id);
CREATE INDEX idx_shadow_photo ON match_shadow_log (photo_id);
)sql"},
    // 36
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN secure INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 37
    {R"sql(
CREATE TABLE job_team_kit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  rgb INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, category_id)
);
CREATE INDEX idx_job_team_kit_job ON job_team_kit (job_id);
ALTER TABLE jobs ADD COLUMN team_color_filter_enabled INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 38
    {R"sql(
DROP TABLE job_team_kit;
CREATE TABLE job_team_kit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  rgb INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (job_id, category_id, rgb)
);
CREATE INDEX idx_job_team_kit_job ON job_team_kit (job_id);
)sql"},
    // 39
    {R"sql(
INSERT INTO settings (key, value) VALUES ('min_bbox_pct_of_largest', '0.6') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 40
    {R"sql(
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
);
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
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (asset_id, kind)
);
CREATE INDEX idx_cat_assets_capture ON cat_assets (capture_at);
CREATE INDEX idx_cat_instances_asset ON cat_file_instances (asset_id);
CREATE INDEX idx_cat_instances_filename ON cat_file_instances (filename);
CREATE INDEX idx_cat_instances_volume ON cat_file_instances (volume_id);
)sql"},
    // 41
    {R"sql(
CREATE INDEX idx_cat_instances_asset_volume_path ON cat_file_instances (asset_id, volume_id, rel_path);
ANALYZE;
)sql"},
    // 42
    {R"sql(
ALTER TABLE cat_derivatives ADD COLUMN gen_dim INTEGER;
ALTER TABLE cat_derivatives ADD COLUMN gen_quality INTEGER;
UPDATE cat_derivatives
SET gen_dim = CAST(COALESCE((SELECT value FROM settings WHERE key = 'catalog_preview_dim'), '2048') AS INTEGER),
    gen_quality = CAST(COALESCE((SELECT value FROM settings WHERE key = 'catalog_preview_quality'), '80') AS INTEGER)
WHERE kind = 'preview';
UPDATE cat_derivatives SET gen_dim = 512, gen_quality = 80 WHERE kind = 'thumb';
)sql"},
    // 43
    {R"sql(
ALTER TABLE cat_assets ADD COLUMN caption TEXT;
ALTER TABLE cat_assets ADD COLUMN headline TEXT;
ALTER TABLE cat_assets ADD COLUMN title TEXT;
ALTER TABLE cat_assets ADD COLUMN city TEXT;
ALTER TABLE cat_assets ADD COLUMN state TEXT;
ALTER TABLE cat_assets ADD COLUMN location TEXT;
ALTER TABLE cat_assets ADD COLUMN creator TEXT;
ALTER TABLE cat_assets ADD COLUMN event TEXT;
ALTER TABLE cat_assets ADD COLUMN category TEXT;
ALTER TABLE cat_assets ADD COLUMN supp_categories TEXT;
)sql"},
    // 44
    {R"sql(
ALTER TABLE cat_assets ADD COLUMN meta_mtime INTEGER;
)sql"},
    // 45
    {R"sql(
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
)sql"},
    // 46
    {R"sql(
ALTER TABLE subjects ADD COLUMN position TEXT;
ALTER TABLE subjects ADD COLUMN reference TEXT;
)sql"},
    // 47
    {R"sql(
CREATE TABLE photo_iptc_tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_path TEXT NOT NULL,
  tag_kind TEXT NOT NULL,
  roster_id INTEGER REFERENCES rosters(id) ON DELETE CASCADE,
  roster_code TEXT,
  subject_id INTEGER REFERENCES subjects(id) ON DELETE CASCADE,
  source TEXT NOT NULL DEFAULT 'quick_tag',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_photo_iptc_tags_file_path ON photo_iptc_tags (file_path);
CREATE UNIQUE INDEX idx_photo_iptc_tags_unique ON photo_iptc_tags (file_path, tag_kind, COALESCE(roster_id, 0), COALESCE(roster_code, ''), COALESCE(subject_id, 0));
)sql"},
    // 48
    {R"sql(
ALTER TABLE cat_assets ADD COLUMN personality TEXT;
)sql"},
    // 49
    {R"sql(
ALTER TABLE subcategories ADD COLUMN team_name TEXT;
ALTER TABLE subcategories ADD COLUMN reference_base TEXT;
)sql"},
    // 50
    {R"sql(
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
);
)sql"},
    // 51
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN dont_enlarge INTEGER NOT NULL DEFAULT 1;
ALTER TABLE ftp_destinations ADD COLUMN max_file_size_kb INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 52
    {R"sql(
CREATE TABLE vorlink_code_set_bindings (
  scope_kind TEXT NOT NULL,
  scope_id INTEGER NOT NULL,
  set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
  sort_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (scope_kind, scope_id, set_id)
);
ALTER TABLE roster_rows ADD COLUMN is_common_code INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_vorlink_code_set_bindings_scope ON vorlink_code_set_bindings (scope_kind, scope_id);
)sql"},
    // 53
    {R"sql(
ALTER TABLE photo_iptc_tags ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 54
    {R"sql(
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
CREATE INDEX idx_brantle_set_rows_set ON brantle_set_rows (set_id, key_index);
)sql"},
    // 55
    {R"sql(
DROP TABLE IF EXISTS camera_id_set_rows;
DROP TABLE IF EXISTS camera_id_sets;
CREATE TABLE IF NOT EXISTS brantle_sets (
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
CREATE TABLE IF NOT EXISTS brantle_set_rows (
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
CREATE INDEX IF NOT EXISTS idx_brantle_set_rows_set ON brantle_set_rows (set_id, key_index);
)sql"},
    // 56
    {R"sql(
CREATE TABLE browse_thumb_cache (
  cache_key TEXT PRIMARY KEY,
  sub_dir TEXT NOT NULL,
  file_path TEXT NOT NULL,
  mtime_ms INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  max_dim INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_browse_thumb_cache_path ON browse_thumb_cache (file_path);
)sql"},
    // 57
    {R"sql(
CREATE TABLE roster_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
  fingerprint TEXT,
  origin TEXT NOT NULL DEFAULT 'refresh',
  row_count INTEGER NOT NULL DEFAULT 0,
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
ALTER TABLE rosters ADD COLUMN current_version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL;
ALTER TABLE folder_roster_bindings ADD COLUMN version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL;
ALTER TABLE photo_iptc_tags ADD COLUMN roster_version_id INTEGER REFERENCES roster_versions(id) ON DELETE SET NULL;
ALTER TABLE photo_iptc_tags ADD COLUMN frozen_json TEXT;
CREATE INDEX idx_roster_versions_roster ON roster_versions (roster_id, created_at);
CREATE INDEX idx_roster_version_rows_version ON roster_version_rows (version_id);
INSERT INTO roster_versions (roster_id, fingerprint, origin, row_count, created_at)
SELECT r.id, NULL, 'backfill', (SELECT COUNT(*) FROM roster_rows rr WHERE rr.roster_id = r.id),
       COALESCE(r.last_fetched_at, r.created_at, CURRENT_TIMESTAMP)
FROM rosters r ORDER BY r.id;
UPDATE rosters SET current_version_id = (SELECT MAX(v.id) FROM roster_versions v WHERE v.roster_id = rosters.id);
)sql"},
    // 58
    {R"sql(
CREATE TABLE roster_versions_new (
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
INSERT INTO roster_versions_new (id, roster_id, fingerprint, origin, row_count, created_at, roster_name, league,
  columns_config_json, shortcode_structure, coach_code, staff_code, mlb_coach_position_based, mlb_coach_number_based)
SELECT v.id, v.roster_id, v.fingerprint, v.origin, v.row_count, v.created_at, r.name, r.league,
  r.columns_config_json, r.shortcode_structure, r.coach_code, r.staff_code, r.mlb_coach_position_based, r.mlb_coach_number_based
FROM roster_versions v LEFT JOIN rosters r ON r.id = v.roster_id;
DROP TABLE roster_versions;
ALTER TABLE roster_versions_new RENAME TO roster_versions;
CREATE INDEX idx_roster_versions_roster ON roster_versions (roster_id, created_at);
)sql"},
    // 59
    {R"sql(
CREATE TABLE photo_iptc_tags_new (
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
);
INSERT INTO photo_iptc_tags_new (id, file_path, tag_kind, roster_id, roster_code, subject_id, source, created_at,
  sort_order, roster_version_id, frozen_json)
SELECT id, file_path, tag_kind, roster_id, roster_code, subject_id, source, created_at,
  sort_order, roster_version_id, frozen_json
FROM photo_iptc_tags;
DROP TABLE photo_iptc_tags;
ALTER TABLE photo_iptc_tags_new RENAME TO photo_iptc_tags;
CREATE INDEX idx_photo_iptc_tags_file_path ON photo_iptc_tags (file_path);
CREATE UNIQUE INDEX idx_photo_iptc_tags_unique ON photo_iptc_tags (file_path, tag_kind, COALESCE(roster_id, 0), COALESCE(roster_code, ''), COALESCE(subject_id, 0));
)sql"},
    // 60
    {R"sql(
UPDATE rosters SET source_kind = 'snap' WHERE source_kind = 'detached_snap';
)sql"},
    // 61
    {R"sql(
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
ALTER TABLE ftp_destinations ADD COLUMN watermark_preset_id INTEGER REFERENCES watermark_presets(id) ON DELETE SET NULL;
CREATE INDEX idx_ftp_destinations_watermark_preset ON ftp_destinations (watermark_preset_id);
INSERT INTO watermark_presets (name, image_path, position, opacity, scale_pct)
SELECT name || ' (#' || id || ')', watermark_image_path, watermark_position, watermark_opacity, watermark_scale_pct
FROM ftp_destinations
WHERE watermark_image_path IS NOT NULL AND trim(watermark_image_path) <> ''
ORDER BY id;
UPDATE ftp_destinations
SET watermark_preset_id = (SELECT p.id FROM watermark_presets p WHERE p.name = ftp_destinations.name || ' (#' || ftp_destinations.id || ')')
WHERE watermark_image_path IS NOT NULL AND trim(watermark_image_path) <> '';
)sql"},
    // 62
    {R"sql(
ALTER TABLE roster_rows ADD COLUMN feed_json TEXT;
ALTER TABLE roster_rows ADD COLUMN locked_fields TEXT;
)sql"},
    // 63
    {R"sql(
UPDATE roster_rows
SET feed_json = json_object('first_name', COALESCE(first_name, ''), 'last_name', COALESCE(last_name, ''),
                            'jersey', COALESCE(jersey, ''), 'position', COALESCE(position, ''), 'team', COALESCE(team, ''))
WHERE feed_json IS NULL AND is_common_code = 0
  AND roster_id IN (SELECT id FROM rosters WHERE source_kind = 'snap');
)sql"},
    // 64
    {R"sql(
UPDATE settings SET value = '0.25'
WHERE key = 'candidate_noise_floor' AND value = '0.30'
  AND (SELECT value FROM settings WHERE key = 'auto_stamp_threshold') = '0.85';
UPDATE settings SET value = '0.25'
WHERE key = 'match_threshold' AND value = '0.65'
  AND (SELECT value FROM settings WHERE key = 'auto_stamp_threshold') = '0.85';
UPDATE settings SET value = '0.35' WHERE key = 'auto_stamp_threshold' AND value = '0.85';
)sql"},
    // 65
    {R"sql(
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
);
CREATE INDEX idx_photo_focus_status ON photo_focus (blur_status);
INSERT INTO settings (key, value) VALUES ('blur_sensitivity', 'lenient') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 66
    {R"sql(
ALTER TABLE face_detections ADD COLUMN focus_score REAL;
ALTER TABLE photo_focus ADD COLUMN face_score REAL;
ALTER TABLE photo_focus ADD COLUMN face_count INTEGER;
ALTER TABLE photo_focus ADD COLUMN face_mtime_ms INTEGER;
)sql"},
    // 67
    {R"sql(
ALTER TABLE folder_roster_bindings ADD COLUMN league TEXT;
ALTER TABLE folder_roster_bindings ADD COLUMN home_team TEXT;
ALTER TABLE folder_roster_bindings ADD COLUMN template_id INTEGER;
)sql"},
    // 68
    {R"sql(
ALTER TABLE photo_adjustments ADD COLUMN clarity REAL NOT NULL DEFAULT 0;
ALTER TABLE photo_adjustments ADD COLUMN texture REAL NOT NULL DEFAULT 0;
ALTER TABLE photo_adjustments ADD COLUMN curve_points TEXT NOT NULL DEFAULT '';
)sql"},
    // 69
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN sharpen TEXT NOT NULL DEFAULT 'off';
)sql"},
    // 70
    {R"sql(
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
CREATE INDEX idx_photo_memo_transcripts_status ON photo_memo_transcripts (status);
INSERT INTO settings (key, value) VALUES ('voice_memo_transcribe', 'true') ON CONFLICT(key) DO NOTHING;
)sql"},
    // 71
    {R"sql(
ALTER TABLE photo_index ADD COLUMN preserved_name_lc TEXT;
)sql"},
    // 72
    {R"sql(
CREATE TABLE cat_roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  volume_id INTEGER NOT NULL REFERENCES cat_volumes(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  label TEXT NOT NULL,
  added_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_indexed_at TEXT,
  UNIQUE (volume_id, rel_path)
);
INSERT OR IGNORE INTO cat_roots (volume_id, rel_path, label)
SELECT DISTINCT volume_id, first_component, first_component
FROM (SELECT volume_id,
             CASE WHEN instr(rel_path, '/') > 0 THEN substr(rel_path, 1, instr(rel_path, '/') - 1) ELSE '' END
               AS first_component
      FROM cat_file_instances);
)sql"},
    // 73
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN filename_pattern TEXT NOT NULL DEFAULT '';
)sql"},
    // 74
    {R"sql(
ALTER TABLE ftp_sends ADD COLUMN recipe_json TEXT NOT NULL DEFAULT '{}';
)sql"},
    // 75
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN watch_folder TEXT NOT NULL DEFAULT '';
)sql"},
    // 76
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN filename_seq_start INTEGER NOT NULL DEFAULT 1;
ALTER TABLE ftp_destinations ADD COLUMN filename_seq_mode TEXT NOT NULL DEFAULT 'manual';
)sql"},
    // 77
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN transport TEXT NOT NULL DEFAULT 'ftp';
UPDATE ftp_destinations SET transport = 'ftps' WHERE secure = 1;
)sql"},
    // 78
    {R"sql(
ALTER TABLE roster_templates ADD COLUMN team_rows_json TEXT NOT NULL DEFAULT '{"enabled":true,"col_c":{"kind":"blank","text":""}}';
)sql"},
    // 79
    {R"sql(
ALTER TABLE photo_iptc_tags ADD COLUMN hide_number INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 80
    {R"sql(
ALTER TABLE photo_iptc_tags ADD COLUMN qualifier TEXT;
)sql"},
    // 81
    {R"sql(
ALTER TABLE rosters ADD COLUMN archived_at TEXT;
)sql"},
    // 82
    {R"sql(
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
CREATE INDEX idx_ingest_ledger_dest ON ingest_ledger (dest_path);
CREATE UNIQUE INDEX uq_ingest_ledger_frame_dest ON ingest_ledger (frame_key, dest_path);
INSERT OR IGNORE INTO ingest_ledger (frame_key, dest_path, ingested_at, backfilled)
SELECT preserved_name_lc || '|' || CAST(capture_at AS INTEGER) || '|', file_path, indexed_at, 1
FROM photo_index
WHERE preserved_name_lc IS NOT NULL AND preserved_name_lc <> '' AND capture_at IS NOT NULL
ORDER BY file_path;
)sql"},
    // 83
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN local_copy_dir TEXT NOT NULL DEFAULT '';
ALTER TABLE ftp_destinations ADD COLUMN local_copy_dated INTEGER NOT NULL DEFAULT 1;
ALTER TABLE ftp_sends ADD COLUMN local_copy_dir TEXT;
ALTER TABLE ftp_sends ADD COLUMN local_copy_error TEXT;
)sql"},
    // 84
    {R"sql(
CREATE TABLE path_renames (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  old_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  renamed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_path_renames_new ON path_renames (new_path);
CREATE INDEX idx_path_renames_old ON path_renames (old_path);
)sql"},
    // 85
    {R"sql(
CREATE TABLE ftp_folder_seq (
  destination_id INTEGER NOT NULL REFERENCES ftp_destinations(id) ON DELETE CASCADE,
  remote_dir TEXT NOT NULL,
  next_seq INTEGER NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (destination_id, remote_dir)
);
INSERT OR IGNORE INTO ftp_folder_seq (destination_id, remote_dir, next_seq)
SELECT d.id,
       CASE WHEN rtrim(lower(trim(d.remote_path, ' ')), '/') = '' THEN '/'
            ELSE rtrim(lower(trim(d.remote_path, ' ')), '/') END,
       d.filename_seq_start + (SELECT MAX(s.file_count) FROM ftp_sends s WHERE s.destination_id = d.id)
FROM ftp_destinations d
WHERE d.filename_seq_mode = 'manual'
  AND instr(d.filename_pattern, '{seq') > 0
  AND instr(d.remote_path, '{') = 0
  AND EXISTS (SELECT 1 FROM ftp_sends s WHERE s.destination_id = d.id);
)sql"},
    // 86
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN parallel_uploads INTEGER NOT NULL DEFAULT 4;
)sql"},
    // 87
    {R"sql(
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
ALTER TABLE face_detections ADD COLUMN model_version TEXT;
CREATE INDEX idx_grown_refs_job ON grown_ref_shadow_refs (job_id);
CREATE INDEX idx_grown_shadow_job ON grown_ref_shadow_log (job_id);
CREATE INDEX idx_grown_shadow_photo ON grown_ref_shadow_log (photo_id);
)sql"},
    // 88
    {R"sql(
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
ALTER TABLE organizations ADD COLUMN cloud_client_id TEXT;
CREATE UNIQUE INDEX idx_organizations_cloud_client ON organizations (cloud_client_id) WHERE cloud_client_id IS NOT NULL;
CREATE INDEX idx_cloud_teams_org ON cloud_teams (organization_id);
)sql"},
    // 89
    {R"sql(
ALTER TABLE jobs ADD COLUMN match_scope TEXT;
)sql"},
    // 90
    {R"sql(
ALTER TABLE jobs ADD COLUMN confidence_level TEXT;
)sql"},
    // 91
    {R"sql(
ALTER TABLE ftp_sends ADD COLUMN source_stamps_json TEXT NOT NULL DEFAULT '{}';
)sql"},
    // 92
    {R"sql(
ALTER TABLE ftp_sends ADD COLUMN reset_sources_json TEXT NOT NULL DEFAULT '[]';
)sql"},
    // 93
    {R"sql(
CREATE TABLE ingest_pending_removals (
  source_path TEXT PRIMARY KEY,
  dest_path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql"},
    // 94
    {R"sql(
ALTER TABLE ftp_destinations ADD COLUMN upload_in_place INTEGER NOT NULL DEFAULT 0;
)sql"},
    // 95
    {R"sql(
CREATE TABLE ftp_send_renames (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  send_id INTEGER NOT NULL REFERENCES ftp_sends(id) ON DELETE CASCADE,
  source_path TEXT NOT NULL,
  remote_dir TEXT NOT NULL,
  temporary_name TEXT NOT NULL,
  final_name TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_ftp_send_renames_send ON ftp_send_renames (send_id, source_path);
)sql"},
    // 96: the photo index gets a key of its own and a full-text index of its
    // five texts. A text row's rowid is the photo's sort time in whole
    // seconds (clamped to 0 .. 2^34 - 1) shifted above its 28-bit id, so the
    // text index hands out matches newest first and a date range is a rowid
    // range. A prefix of up to 12 letters is looked up in an index of its
    // own, never by merging every word that starts with it. The triggers keep
    // it in step with every writer of the table. The rows are copied and
    // indexed a slice at a time (kPhotoTextFill), the text index being
    // several times the size of the table.
    {R"sql(
CREATE TABLE photo_index_keyed (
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
);
CREATE TABLE migration_order (id INTEGER PRIMARY KEY, old INTEGER NOT NULL);
INSERT INTO migration_order (old) SELECT rowid FROM photo_index ORDER BY COALESCE(capture_at, mtime), file_path;
)sql",
     &kPhotoTextFill},
    // 97
    {R"sql(
CREATE TABLE cloud_unfinished_sends (
  gallery_id TEXT PRIMARY KEY,
  mark TEXT NOT NULL
);
INSERT OR REPLACE INTO cloud_unfinished_sends (gallery_id, mark)
SELECT substr(key, 23), COALESCE(value, '') FROM settings WHERE substr(key, 1, 22) = 'cloud_unfinished_send:';
DELETE FROM settings WHERE substr(key, 1, 22) = 'cloud_unfinished_send:';
)sql"},
    // 98: each file's outcome of a running send lands in a row of its own,
    // and the send's outcomes and stamps are written from them once, when
    // it settles: a send of thousands of files costs the same per file.
    {R"sql(
CREATE TABLE ftp_send_outcomes (
  id INTEGER PRIMARY KEY,
  send_id INTEGER NOT NULL REFERENCES ftp_sends(id) ON DELETE CASCADE,
  outcome_json TEXT NOT NULL,
  stamp_json TEXT
);
CREATE INDEX idx_ftp_send_outcomes_send ON ftp_send_outcomes (send_id);
)sql"},
    // 99: each unanswered rename keeps the destination it was sent to, so
    // that it is asked about only while the destination is still that one.
    // Records of this database take their send's destination as it stands.
    {R"sql(
ALTER TABLE ftp_send_renames ADD COLUMN dest_host TEXT;
ALTER TABLE ftp_send_renames ADD COLUMN dest_port INTEGER;
ALTER TABLE ftp_send_renames ADD COLUMN dest_user TEXT;
ALTER TABLE ftp_send_renames ADD COLUMN dest_folder TEXT;
UPDATE ftp_send_renames SET (dest_host, dest_port, dest_user, dest_folder) =
  (SELECT d.host, d.port, d.username, d.remote_path FROM ftp_sends s JOIN ftp_destinations d ON d.id = s.destination_id
   WHERE s.id = ftp_send_renames.send_id);
)sql"},
    // 100: the folder index keeps each file's last-write and status-change
    // times to the nanosecond, so that an edit in the second it was read
    // that keeps the size, or one whose time was set back, is read again.
    // Rows of this database have none and are read once more.
    {R"sql(
ALTER TABLE photo_index ADD COLUMN mtime_ns INTEGER NOT NULL DEFAULT 0;
ALTER TABLE photo_index ADD COLUMN ctime_ns INTEGER NOT NULL DEFAULT 0;
)sql"},
}};

}  // namespace

// Migration k stands at index k - 1, so the length of the list is also the version it leads to.
std::span<const Migration> migrations() { return kMigrations; }

// SQLite keeps this number in the header of the database file, where it is 0 until somebody sets
// it. Being part of the file, it is committed or rolled back with the transaction around it, and
// the migration loop relies on that.
Result<int> user_version(Connection& conn) {
  auto row = TRY(conn.query_row("PRAGMA user_version"));
  // An unreadable version must not pass for 0, as that would start the list again from migration 1
  // on a catalog that already has its tables.
  if (!row || !row->int_at(0)) return Error("user_version unreadable");
  // The header field has 32 bits, so the cast to int loses nothing.
  return static_cast<int>(*row->int_at(0));
}

namespace {

// A damaged file can carry any 32-bit value; only 0 up to `newest` names a
// list entry.
Status check_version_range(int version, int newest) {
  // With a newest version of 100, a file of version 101 is refused and one of version 100 passes.
  // Without this check the loop in run_migrations would not run at all and the newer file would be
  // reported as migrated to 100.
  if (version > newest) {
    return Error(fmt::format("database version {}{}{}", version, kNewerSchemaText, newest));
  }
  // Let through, a negative version would become a huge index once k - 1 is cast to size_t.
  if (version < 0) {
    return Error(
        fmt::format("database version {} is not a version of this program's catalog (0 to {})", version, newest));
  }
  return {};
}

// The bytes of the full-text index over the rows `where` picks, from an index
// of a sample of them built in memory: a few thousand rows say well what the
// index costs a row, each of its words being kept under up to twelve
// prefixes as well.
std::uint64_t sampled_text_index(Connection& conn, std::string_view where, std::int64_t rows) {
  // Sets the sampling rate and is not a hard cap: up to twice as many rows may be taken below.
  constexpr std::int64_t kSample = 2'000;
  // No rows need no index, and the in-memory database is not even attached.
  if (rows <= 0) return 0;
  // The sample goes into an attached database in memory, so measuring does not write to the
  // catalog file. When it cannot be attached the answer is 0, which here stands for "unknown" and
  // does not hold the upgrade back.
  if (!conn.exec_batch("ATTACH DATABASE ':memory:' AS migration_estimate").ok()) return 0;
  std::uint64_t bytes = 0;
  // A lambda called on the spot, so that a failing TRY leaves only this block and the detach
  // further down still runs. `bytes` is set as its last step, so after any failure it is still 0.
  const auto sampled = [&]() -> Status {
    // Columns, tokenizer and prefixes repeat those of photo_index_text in kPhotoIndexSwapSql. If
    // one of the two is changed alone, the sample measures another index than the one the fill
    // builds.
    TRY(conn.exec_batch(
        "CREATE VIRTUAL TABLE migration_estimate.sample USING fts5(persons, keywords, title, headline, description, "
        "content='', tokenize='unicode61 remove_diacritics 2', prefix='1 2 3 4 5 6 7 8 9 10 11 12')"));
    // Every row when there are few; else about kSample of them at random.
    const std::int64_t every = std::max<std::int64_t>(1, rows / kSample);
    // 10'000 rows give every = 5, so about 2'000 are picked, and the limit of 4'000 bounds an
    // unlucky draw. Up to 3'999 rows give every = 1, where the remainder is 0 for each row and the
    // limit lies above the count, so all are taken. The modulo stands inside abs() because abs()
    // of the smallest 64-bit integer is an error in SQLite. A `where` that is not empty brings its
    // own WHERE, hence the AND.
    const auto taken = TRY(conn.execute(
        fmt::format("INSERT INTO migration_estimate.sample (persons, keywords, title, headline, description) "
                    "SELECT persons, keywords, title, headline, description FROM photo_index {} {} abs(random() % ?1) "
                    "= 0 LIMIT ?2",
                    where, where.empty() ? "WHERE" : "AND"),
        {every, kSample * 2}));
    // A random draw can come out empty. Leaving here keeps `bytes` at 0 and avoids a division by
    // zero in the scaling below.
    if (taken <= 0) return {};
    // The attached database holds nothing but the sample, so all of its pages count as the cost of
    // the index, including the tables FTS5 keeps behind it.
    auto pages = TRY(conn.query_row("PRAGMA migration_estimate.page_count"));
    auto size = TRY(conn.query_row("PRAGMA migration_estimate.page_size"));
    const std::int64_t sample_bytes = pages && size ? pages->int_at(0).value_or(0) * size->int_at(0).value_or(0) : 0;
    // Linear in the rows, which overstates a large index a little: its words
    // repeat, and each is kept once.
    bytes =
        static_cast<std::uint64_t>(sample_bytes) * static_cast<std::uint64_t>(rows) / static_cast<std::uint64_t>(taken);
    return {};
  }();
  // Without an estimate the upgrade still runs: the disk may yet hold it, and
  // a full disk fails its writes with the full-disk text.
  if (!sampled.ok()) logging::warn(kMigrationTarget, "estimating the full-text index: {}", sampled.error().full());
  // Detached after a failed sample too, because ATTACH refuses a name that is in use: left
  // attached, it would turn the next estimate on this connection into 0.
  if (auto detached = conn.exec_batch("DETACH DATABASE migration_estimate"); !detached.ok()) {
    logging::warn(kMigrationTarget, "detaching the estimate: {}", detached.error().full());
  }
  return bytes;
}

// Estimates in bytes what migration 96 will still write; check_space reaches it through
// kPhotoTextFill. `phase` is -1 before the migration has begun, 0 while rows are being copied, and
// 1 or more once the keyed table has taken its place. `done` is the last id filled in that phase.
// Where a query fails the answer gets smaller and is never an error, so a poor estimate cannot
// block an upgrade.
std::uint64_t photo_text_growth(Connection& conn, int phase, std::int64_t done) {
  // Up to the swap the name photo_index means the old table, which has no id column, so a
  // condition on id is possible only from phase 1 on. Before that the whole table is counted, also
  // when part of the copy is already done.
  const bool keyed = phase >= 1;
  // `done` is our own number, never outside text.
  const std::string where = keyed ? fmt::format("WHERE id > {}", done) : std::string();
  // Each text has a COALESCE of its own, because one NULL in the addition would make the sum of
  // that row NULL and drop its other texts from the total. The outer ones turn the NULL that sum()
  // gives for no rows into 0.
  auto stats = conn.query_row(
      "SELECT count(*), COALESCE(sum(length(file_path)), 0), COALESCE(sum(COALESCE(length(persons), 0) + "
      "COALESCE(length(keywords), 0) + COALESCE(length(title), 0) + COALESCE(length(headline), 0) + "
      "COALESCE(length(description), 0)), 0) FROM photo_index " +
      where);
  // A catalog from before migration 25 has no photo_index yet. The query then fails and the answer
  // is 0, which fits, as migration 25 creates the table empty and there will be nothing to copy.
  if (!stats || !*stats) return 0;
  const auto rows = static_cast<std::uint64_t>((*stats)->int_at(0).value_or(0));
  const auto paths = static_cast<std::uint64_t>((*stats)->int_at(1).value_or(0));
  const auto texts = static_cast<std::uint64_t>((*stats)->int_at(2).value_or(0));
  // Takes the same condition as the counts above, so from phase 1 on only the part of the index
  // still to be built is sampled and scaled.
  const std::uint64_t text_index = sampled_text_index(conn, where, static_cast<std::int64_t>(rows));
  // A slice's log: its share of what it writes, several times over for the
  // pages it shares with the slices before it and the merges of the text
  // index's segments.
  const auto slices = std::max<std::uint64_t>(1, rows / static_cast<std::uint64_t>(kFillSlice));
  // The copy of the table is already in the file at this point, so only the index counts. With 100
  // MB of index left in 10 slices the answer is 100 + 4 * 100 / 10 = 140 MB. When everything fits
  // into a single slice it is five times the index.
  if (keyed) return text_index + 4 * text_index / slices;
  // The keyed copy of the table (its texts twice, as typed and lower-cased,
  // the path in its unique index too, two date indexes), pages about 80%
  // full, written while the old table still holds its pages.
  const std::uint64_t copy = (2 * paths + 2 * texts + 96 * rows) * 5 / 4;
  // 100'000 rows with 8 MB of paths and 10 MB of texts give (16 + 20 + 9.6) * 5 / 4 = 57 MB for
  // the copy. With a text index put at 63 MB and 10 slices, the answer is 120 + 4 * 120 / 10 = 168
  // MB. Multiplying before dividing keeps the loss from whole-number division small.
  return copy + text_index + 4 * (copy + text_index) / slices;
}

// Where a fill stands: the table that records it lives only while a fill
// is under way, beside the version before the filled migration.
constexpr std::string_view kFillTable = "migration_fill";

// Mirrors one row of migration_fill. The default, phase 0 and id 0, is where a fill begins, and
// run_migrations falls back on it when nothing is recorded.
struct FillState {
  // An index into the phases of the fill. It equals their number once the last step has ended and
  // only the closing transaction is left.
  int phase = 0;
  std::int64_t done = 0;  // the last id of the phase filled
};

// Where a migration's fill stands, or nothing when it has not begun.
Result<std::optional<FillState>> fill_state(Connection& conn, int version) {
  // Asked first because selecting from a table that does not exist is an error in SQLite, while
  // its absence here simply means that no fill is under way. `version` is the number of the
  // migration being filled, one above the user_version the database has meanwhile.
  auto table = TRY(conn.query_row("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                  {std::string(kFillTable)}));
  if (!table || table->int_at(0).value_or(0) == 0) return std::optional<FillState>{};
  // estimated_growth asks this for each coming migration with a fill, and only the one under way
  // finds its row. Another one gets nothing and counts as not begun.
  auto row = TRY(conn.query_row("SELECT phase, done FROM migration_fill WHERE version = ?1", {version}));
  if (!row || !row->int_at(0) || !row->int_at(1)) return std::optional<FillState>{};
  return std::optional<FillState>(FillState{static_cast<int>(*row->int_at(0)), *row->int_at(1)});
}

Status set_version(Connection& conn, int version) {
  // The version is our own constant, never outside text.
  return conn.exec_batch(fmt::format("PRAGMA user_version = {}", version));
}

// Empties the write-ahead log into the file, so that it holds one slice at
// most; a reader keeping it busy only leaves it longer.
void checkpoint(Connection& conn) {
  // Has to be called after a commit, as SQLite does not checkpoint in the middle of the
  // connection's own write transaction. TRUNCATE cuts the log file down to nothing, which gives
  // its disk space back between slices; photo_text_growth counts on that when it allows for the
  // log of a slice and not for that of the whole fill. A failure is only logged, because the data
  // is committed by then and loses nothing.
  if (auto done = conn.query_row("PRAGMA wal_checkpoint(TRUNCATE)"); !done.ok()) {
    logging::warn(kMigrationTarget, "checkpoint after a slice: {}", done.error().full());
  }
}

// The file of the main database, or nothing for one in memory.
std::optional<std::filesystem::path> database_file(Connection& conn) {
  // "main" names the catalog itself and not a database attached beside it. The string belongs to
  // SQLite, and the path built from it below is a copy.
  const char* name = sqlite3_db_filename(conn.native_handle(), "main");
  // For a database in memory or a temporary one SQLite gives a null pointer or an empty name, so
  // both are tested.
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::filesystem::path(name);
}

}  // namespace

// Adds up what the fills of the migrations still to come will write, each judged by the tables as
// they are now, before any of those migrations has run. Plain SQL batches are not counted, and
// neither is kMigrationHeadroom, which check_space adds. The catalog itself is only read.
Result<std::uint64_t> estimated_growth(Connection& conn, std::span<const Migration> list) {
  const int from = TRY(user_version(conn).context("reading user_version"));
  std::uint64_t need = 0;
  // k is the number of a migration and starts one past the version reached: from version 95 the
  // first one looked at is 96, at index 95. For a database that is up to date the loop does not
  // run and the need is 0. In run_migrations the version range is checked before this, which keeps
  // k - 1 inside the list.
  for (int k = from + 1; k <= static_cast<int>(list.size()); ++k) {
    const MigrationFill* fill = list[static_cast<std::size_t>(k - 1)].fill;
    // A fill may come without an estimate. It then adds nothing to the need and runs without
    // having been checked against the disk.
    if (fill == nullptr || fill->growth == nullptr) continue;
    const auto state = TRY(fill_state(conn, k));
    // -1 means that the batch of the migration has not run either. That differs from phase 0,
    // where the batch is committed and the copy may be partly done.
    need += fill->growth(conn, state ? state->phase : -1, state ? state->done : 0);
  }
  return need;
}

namespace {

// Refuses a run whose fills the disk cannot take, before anything is written.
Status check_space(Connection& conn, std::span<const Migration> list) {
  // A database in memory has no disk to run out of, so there is nothing to compare.
  const auto file = database_file(conn);
  if (!file) return {};
  std::uint64_t need = TRY(estimated_growth(conn, list));
  // With no fill ahead the headroom is not demanded either, so a nearly full disk does not hold
  // back an upgrade that consists of plain batches. An estimate of 0 for lack of an answer passes
  // here in the same way.
  if (need == 0) return {};
  need += kMigrationHeadroom;
  const auto folder = file->parent_path();
  // SQLite keeps the write-ahead log beside the database file, so the free space of this one
  // folder covers both the growth of the file and the log of a slice.
  const auto free = platform::free_bytes_in(folder);
  // When the free space cannot be found out the run goes on, and having exactly as much as needed
  // is enough. Should the disk fill up after all, the slices committed until then are kept and a
  // later run continues behind them.
  if (!free || *free >= need) return {};
  // Both sizes are in the text, so that the user can see how much room has to be made. The verb
  // follows the number, with "is" for a single byte.
  return Error(fmt::format("upgrading the catalog needs {} on the disk holding {}, and {} {} free; nothing was changed",
                           platform::size_text(need), folder.string(), platform::size_text(*free),
                           *free == 1 ? "is" : "are"))
      .context(std::string(kDiskFullText));
}

// Runs a migration's fill from where it stands, a slice per transaction,
// each step ending with its batch in the transaction that moves to the next.
Status run_fill(Connection& conn, int version, const MigrationFill& fill, FillState at,
                const MigrationProgress& progress) {
  // Steps before at.phase are committed and are passed over. If the last run stopped after the
  // last step but before the closing transaction of run_migrations, at.phase equals the number of
  // phases and the loop has nothing to do.
  for (auto phase = static_cast<std::size_t>(at.phase); phase < fill.phases.size(); ++phase) {
    const FillPhase& step = fill.phases[phase];
    // The recorded id belongs to the phase that was cut short. It is used once and then cleared,
    // so that the phases behind it start from id 0; carried over, it would make them leave out
    // their first rows.
    std::int64_t done = at.done;
    at.done = 0;
    // Asked again in each run instead of being recorded. In the first phase it comes from
    // migration_order, which exists until the swap at the end of that step. For an empty table it
    // is 0: no slice runs, but the closing batch of the step still does, so an empty photo index
    // is swapped like a full one.
    auto range = TRY(conn.query_row(step.last_sql));
    const std::int64_t last = range ? range->int_at(0).value_or(0) : 0;
    // Reported once before the first slice, so that a resumed run shows at once how far it had
    // come and an empty step is announced too. The callback may be empty, and min() keeps the
    // figure from going past the end.
    if (progress) progress({version, step.what, std::min(done, last), last});
    while (done < last) {
      // If a slice were 1'000 ids and last 2'500, the slices would be 1 to 1'000, 1'001 to 2'000
      // and 2'001 to 2'500. `done` is exclusive and `to` inclusive, as in the `id > ?1 AND id <=
      // ?2` of the slice statements, so no id falls between two slices or into both.
      const std::int64_t to = std::min(last, done + kFillSlice);
      // An immediate transaction takes the write lock at its start, so a lock held by someone else
      // shows up here and not after part of the work.
      auto tx = TRY(conn.begin(TxMode::Immediate));
      // An INSERT from a SELECT, so the rows move within SQLite and none of them passes through
      // this program. A range with gaps in its ids just copies fewer rows.
      TRY(conn.execute(step.slice_sql, {done, to}));
      // Belongs in the transaction of the rows themselves. After a crash the slice and its record
      // are then either both there or both missing. Recorded separately, a slice could be copied a
      // second time and collide with the ids already in the keyed table, or be marked as done
      // without its rows.
      TRY(conn.execute("UPDATE migration_fill SET done = ?1 WHERE version = ?2", {to, version}));
      TRY(tx.commit());
      // Moves on only after the commit, so the progress reported below stands for rows that are in
      // the database.
      done = to;
      checkpoint(conn);
      if (progress) progress({version, step.what, done, last});
    }
    // The closing batch and the move to the next phase share this transaction. If the swap were
    // committed alone and the run stopped, the next one would return to phase 0 and ask for
    // migration_order, which the swap has just dropped.
    auto tx = TRY(conn.begin(TxMode::Immediate));
    // The second photo phase has no closing batch. It only moves the record on.
    if (!step.then_sql.empty()) {
      // The step drops what it copied: with secure deletion every page
      // dropped would be zeroed, and logged, the whole table over again.
      auto secure = TRY(conn.query_row("PRAGMA secure_delete"));
      // When the setting cannot be read it is taken as 1, so that secure deletion is left switched
      // on and not silently lost.
      const std::int64_t before = secure ? secure->int_at(0).value_or(1) : 1;
      // FAST zeroes deleted content only where this adds no writes, which spares the pages of the
      // dropped table. The setting belongs to the connection and outlasts the transaction, so it
      // has to be put back by hand.
      TRY(conn.exec_batch("PRAGMA secure_delete = FAST"));
      // The result is kept and not given to TRY yet, because returning here would leave the
      // connection with the FAST setting.
      auto st = conn.exec_batch(step.then_sql);
      // The setting is our own number, never outside text.
      TRY(conn.exec_batch(fmt::format("PRAGMA secure_delete = {}", before)));
      // Now that the earlier setting is back, a failed batch may end the fill. The phase is not
      // moved on in that case, so the next run repeats this step's closing batch.
      TRY(std::move(st));
    }
    // `done` goes back to 0 together with the phase, since ids are counted per step. Left at the
    // last id of this step, it would make a resumed run skip the rows of the next one.
    TRY(conn.execute("UPDATE migration_fill SET phase = ?1, done = 0 WHERE version = ?2",
                     {static_cast<std::int64_t>(phase + 1), version}));
    TRY(tx.commit());
    // Dropping a whole table can leave a long log as well, so it is emptied before the next step
    // adds its slices.
    checkpoint(conn);
  }
  return {};
}

}  // namespace

// Checks the range only and writes nothing. An older catalog passes this test; bringing it up to
// date is the work of run_migrations.
Status check_schema_version(Connection& conn) {
  return check_version_range(TRY(user_version(conn).context("reading user_version")), kSchemaVersion);
}

// Each pass runs batches up to the first migration with a fill and then that fill. From version 90
// with a list of 100, the first pass runs the batches of 91 to 96, commits as version 95 with a
// record for 96, fills, and closes as version 96. The second pass runs 97 to 100 and commits as
// version 100. When a batch fails nothing of its pass is committed, while earlier passes and
// finished slices stay.
Result<MigrationRun> run_migrations(Connection& conn, std::span<const Migration> list,
                                    const MigrationProgress& progress) {
  // The end is the length of the list given and not kSchemaVersion, so a shorter list stops at its
  // own last migration.
  const int target = static_cast<int>(list.size());
  const int from = TRY(user_version(conn).context("reading user_version"));
  // A database that is up to date costs one read, without an estimate or a transaction. No fill
  // can be open at this point, because the version of a filled migration is set only by the
  // transaction that drops migration_fill.
  if (from == target) return MigrationRun{from, from};
  // Has to come before check_space and the loop, as both use the version to index the list.
  TRY(check_version_range(from, target));
  TRY(check_space(conn, list));
  // The last migration that is wholly finished. It moves on only when a filled migration is
  // closed, because a pass without a fill is the last one and leaves the loop.
  int at = from;
  while (at < target) {
    // Opened before the fill record is read, so that the record and the batches chosen by it
    // belong to one transaction. Being deferred, it takes the write lock only with the first
    // statement that writes.
    auto tx = TRY(conn.begin(TxMode::Deferred));
    // A fill cut short has its batch committed already: it goes on.
    const auto resumed = TRY(fill_state(conn, at + 1));
    // Declared outside the loop because its value afterwards tells how the pass ended: above
    // target when all remaining batches have run, otherwise the number of the migration to be
    // filled.
    int k = at + 1;
    for (; k <= target; ++k) {
      const Migration& m = list[static_cast<std::size_t>(k - 1)];
      // Only the first migration of a pass can be a resumed one, since user_version stays at k - 1
      // while k is being filled. Its batch must not run twice. For migration 96, creating
      // photo_index_keyed would fail while the first copy is still there, and after the swap it
      // would begin another copy of a table that is already converted.
      if (!(resumed && k == at + 1)) {
        auto st = conn.exec_batch(m.sql);
        // The SQL stays out of the text: it means nothing to the user.
        if (!st.ok()) return std::move(st).error().context(fmt::format("migration {} failed", k));
      }
      // The batches behind k wait for the next pass, since they may build on the filled table.
      // Migration 100, for one, adds two columns to photo_index. Run now, it would add them to the
      // old table, and they would vanish with it in the swap.
      if (m.fill != nullptr) break;
    }
    // No fill is left, so the remaining batches and the final version go in with a single commit.
    // If anything fails before that, the database is still at the version this pass began with.
    if (k > target) {
      TRY(set_version(conn, target));
      TRY(tx.commit());
      break;
    }
    // Migration k fills a table: everything before it and its batch commit
    // first, with where the fill stands.
    const MigrationFill& fill = *list[static_cast<std::size_t>(k - 1)].fill;
    // A resumed fill has its table and row already. Creating the table again would fail, and a new
    // row would forget the slices that are done.
    if (!resumed) {
      TRY(conn.exec_batch(
          "CREATE TABLE migration_fill (version INTEGER PRIMARY KEY, phase INTEGER NOT NULL, done INTEGER NOT NULL)"));
      // Committed together with the batch that prepares the tables to be filled, so neither exists
      // without the other. The row starts at phase 0 and id 0, and its key is k, the number a
      // later run looks for with fill_state(conn, at + 1).
      TRY(conn.execute("INSERT INTO migration_fill (version, phase, done) VALUES (?1, 0, 0)", {k}));
    }
    // Not k yet, because the data of migration k is incomplete. A run that starts after an
    // interruption reads k - 1, comes to k as its first migration and finds the record there. For
    // a resumed fill this writes the value that is already set.
    TRY(set_version(conn, k - 1));
    TRY(tx.commit());
    // The batches of the pass may have written a good deal, so the fill begins after their log has
    // been moved into the file.
    checkpoint(conn);
    // Must be called with no transaction open, as it opens one for each slice and SQLite does not
    // nest them. An error leaves the record and the finished slices in place, so the next run goes
    // on from there.
    if (auto st = run_fill(conn, k, fill, resumed.value_or(FillState{}), progress); !st.ok()) {
      return std::move(st).error().context(fmt::format("migration {} failed", k));
    }
    // Dropping the record and raising the version have to be one commit. With the record gone and
    // the version still k - 1, the next run would take migration k for one not begun and execute
    // its batch again. With the version raised and the table left behind, the next migration with
    // a fill could not create its own.
    auto done = TRY(conn.begin(TxMode::Immediate));
    TRY(conn.exec_batch("DROP TABLE migration_fill"));
    TRY(set_version(conn, k));
    TRY(done.commit());
    // The next pass begins behind k. If k was the last of the list, the loop ends here without
    // opening another transaction.
    at = k;
  }
  // `from` is the version found at the start of this call, so a run that only finished an
  // interrupted fill of migration 96 reports 95 there.
  return MigrationRun{from, target};
}

namespace {

// Version 0 alone does not make a file empty: one that has tables but no version must not be given
// a second schema. sqlite_master lists indexes, views and triggers as well as tables, so an object
// of any kind counts.
Result<bool> is_empty(Connection& conn) {
  if (TRY(user_version(conn).context("reading user_version")) != 0) return false;
  auto row = TRY(conn.query_row("SELECT count(*) FROM sqlite_master"));
  // A missing row or an unreadable count gives false. That is the careful answer, as the schema is
  // then not created over something unknown.
  return row && row->int_at(0) == 0;
}

}  // namespace

// Writes the ready-made schema and its version in one commit, without going through the list. If
// it fails, the file has neither tables nor a version, and a later start can try again.
Result<MigrationRun> create_schema(Connection& conn, const FreshSchema& schema) {
  // The write lock is taken before the check, so no other connection can put tables into the file
  // between the check and the batch.
  auto tx = TRY(conn.begin(TxMode::Immediate));
  // migrate_to_current has asked the same, but without holding a lock. If two programs start on
  // the same new file, the one that gets the lock second finds the tables of the first and ends
  // with this error, leaving them untouched.
  if (!TRY(is_empty(conn))) return Error("the database is not empty");
  auto st = conn.exec_batch(schema.sql);
  if (!st.ok()) return std::move(st).error().context(fmt::format("creating the schema of version {}", schema.version));
  // The version is our own constant, never outside text.
  TRY(conn.exec_batch(fmt::format("PRAGMA user_version = {}", schema.version)));
  TRY(tx.commit());
  // The third member is set on this path alone and marks a schema that was created and not
  // upgraded. The run counts as going from 0 to the schema's version.
  return MigrationRun{0, schema.version, true};
}

// Gives a new file the finished schema and sends anything else through the list. Both ways answer
// with a MigrationRun, so a caller need not know which one was taken.
Result<MigrationRun> migrate_to_current(Connection& conn, const MigrationProgress& progress) {
  const FreshSchema fresh = fresh_schema();
  // The finished schema is used only when its version is that of the program. If migrations were
  // added without writing it again, it is ignored and an empty file goes through the list from
  // migration 1. The version is compared first, so in that case the file is not examined here.
  if (fresh.version == kSchemaVersion && TRY(is_empty(conn))) return create_schema(conn, fresh);
  // Also taken by a file of version 0 that already holds objects; for it the list starts at
  // migration 1. A catalog that is up to date returns from there at once.
  return run_migrations(conn, migrations(), progress);
}

}  // namespace tvl::db
