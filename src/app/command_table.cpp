/*
 * Fills a single command table by passing it to one registration function per command family, then
 * returns it to the start routine, which opens the dispatcher on it. Registration sees only the
 * table, neither the state registry nor the host. The build flag TVL_HAVE_FACE_ENGINE decides
 * whether the families tied to the face engine are in the table at all.
 */
#include "app/command_table.h"

#include "features/browse/browse_formats.h"
#include "features/browse/browse_listing.h"
#include "features/browse/browse_thumbs.h"
#include "features/browse/browse_volumes.h"
#include "features/catalog/catalog.h"
#include "features/catalog_derivatives/commands.h"
#include "features/diagnostics/activity_log.h"
#include "features/diagnostics/diagnostics.h"
#include "features/metadata/brantle.h"
#include "features/metadata/metadata_apply.h"
#include "features/metadata/metadata_files.h"
#include "features/metadata/photo_iptc_tags.h"
#include "features/metadata/ratings.h"
#include "features/organizations/assignments.h"
#include "features/organizations/categories.h"
#include "features/organizations/jobs.h"
#include "features/organizations/organizations.h"
#include "features/processing/processing_calibration.h"
#include "features/processing/processing_names.h"
#include "features/processing/processing_queue.h"
#include "features/processing/processing_refs.h"
#include "features/processing/processing_review.h"
#include "features/processing/processing_run.h"
#include "features/processing/processing_scan.h"
#include "features/processing/processing_subjects.h"
#include "features/rosters/code_sets.h"
#include "features/shell/clipboard.h"
#include "features/shell/dir_watch.h"
#ifdef TVL_HAVE_FACE_ENGINE
#include "features/cloud_teams/commands.h"
#include "features/processing_engine/processing.h"
#include "features/processing_engine/processing_enroll.h"
#include "features/processing_engine/processing_inspect.h"
#include "features/processing_engine/processing_jersey.h"
#include "features/processing_engine/processing_promote.h"
#endif
#include "features/backup/backup_commands.h"
#include "features/blur/blur_commands.h"
#include "features/catalog_sync/commands.h"
#include "features/cloud/commands.h"
#include "features/delivery/commands.h"
#include "features/edits/edit_commands.h"
#include "features/fileops/fileops_commands.h"
#include "features/ingest/ingest_commands.h"
#include "features/labs/labs_commands.h"
#include "features/memos/commands.h"
#include "features/metadata/templates.h"
#include "features/organizations/reports.h"
#include "features/organizations/subjects.h"
#include "features/organizations/subjects_csv.h"
#include "features/organizations/team_color.h"
#include "features/rosters/roster_export.h"
#include "features/rosters/roster_import.h"
#include "features/rosters/rosters.h"
#include "features/search/search_commands.h"
#include "features/settings/settings.h"
#include "features/shell/shell.h"
#include "menu/commands.h"

namespace tvl::app {

// app_run calls this before app_setup and before the menu is installed, so a registration function
// cannot count on anything those two prepare. A new family needs its header above and its call
// here; without the call its commands are not in the table the dispatcher is opened with.
CommandTable build_command_table() {
  CommandTable table;
  commands::register_shell_commands(table);
  // The folder of a header does not tell the namespace of its function: ingest registers from
  // features::ingest, while rosters and settings, also under features/, register from commands.
  // Take the qualified name from the header when adding a call.
  features::ingest::register_ingest_commands(table);
  features::fileops::register_fileops_commands(table);
  commands::register_settings_commands(table);
  commands::register_dir_watch_commands(table);
  commands::register_diagnostics_commands(table);
  commands::register_activity_log_commands(table);
  commands::register_clipboard_commands(table);
  commands::register_rosters_commands(table);
  // Calls and includes do not pair one to one: no header above is named after roster rows, roster
  // bindings or roster templates, though each has a call of its own. Removing an include because
  // its name matches no call, or the reverse, can therefore break the build.
  commands::register_roster_rows_commands(table);
  commands::register_roster_binding_commands(table);
  commands::register_roster_template_commands(table);
  commands::register_vorlink_code_set_commands(table);
  commands::register_code_set_commands(table);
  commands::register_roster_import_commands(table);
  commands::register_roster_export_commands(table);
  commands::register_organizations_commands(table);
  commands::register_subjects_commands(table);
  commands::register_categories_commands(table);
  commands::register_jobs_commands(table);
  commands::register_assignments_commands(table);
  commands::register_team_color_commands(table);
  commands::register_subjects_csv_commands(table);
  commands::register_reports_commands(table);
  commands::register_templates_commands(table);
  commands::register_photo_iptc_tags_commands(table);
  commands::register_ratings_commands(table);
  features::edits::register_edits_commands(table);
  commands::register_brantle_commands(table);
  commands::register_metadata_apply_commands(table);
  commands::register_metadata_file_commands(table);
  features::delivery::register_delivery_commands(table);
  features::catalog_sync::register_catalog_sync_commands(table);
  commands::catalog::register_catalog_commands(table);
  features::catalog_derivatives::register_catalog_derivatives_commands(table);
  features::backup::register_backup_commands(table);
  commands::browse_thumbs::register_browse_thumbs_commands(table);
  commands::browse_volumes::register_browse_volumes_commands(table);
  commands::browse_listing::register_browse_listing_commands(table);
  commands::formats::register_formats_commands(table);
  // These five processing families stand outside the engine guard and are registered in either
  // build. Their handlers must cope with a registry that holds no LocalEngine: without the flag,
  // load_face_engine registers just an EngineStatus marked unavailable, and with it a failed load
  // leaves the engine out as well.
  commands::processing::register_processing_scan_commands(table);
  commands::processing::register_processing_review_commands(table);
  commands::processing::register_processing_run_commands(table);
  commands::processing::register_processing_subjects_commands(table);
  commands::processing::register_processing_queue_commands(table);
#ifdef TVL_HAVE_FACE_ENGINE
  // Everything down to the #endif exists only when the face engine is compiled in; in other builds
  // these names are absent from the table. The flag says nothing about whether an engine loaded:
  // the commands are registered even when load_face_engine later finds no usable models, so they
  // still have to handle a missing engine.
  commands::register_processing_commands(table);
  commands::processing::register_processing_promote_commands(table);
  // The headers for refs, names and calibration are included without the guard, yet their calls
  // sit inside it. Moving one of these calls out changes which commands a build without the engine
  // offers, although it would still find its declaration.
  commands::processing::register_processing_refs_commands(table);
  commands::processing::register_processing_names_commands(table);
  commands::processing::register_processing_calibration_commands(table);
  commands::processing::register_processing_jersey_commands(table);
  commands::processing::register_processing_enroll_commands(table);
  commands::processing::register_processing_inspect_commands(table);
  features::cloud_teams::register_cloud_teams_commands(table);
#endif
  // From here on the families are again registered in either build. One that needs the engine's
  // headers belongs above the #endif, with its include in the matching guarded block at the top.
  features::search::register_search_commands(table);
  features::blur::register_blur_commands(table);
  features::labs::register_labs_commands(table);
  features::cloud::register_cloud_commands(table);
  features::memos::register_memo_commands(table);
  menu::register_menu_commands(table);
  // The local table is moved or elided into the result, not shared, so nothing can be added
  // through this function afterwards. app_run hands it straight to Dispatcher::open, and an error
  // there ends the program with status 101.
  return table;
}

}  // namespace tvl::app
