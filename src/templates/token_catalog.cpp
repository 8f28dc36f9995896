/*
 * Keeps the list of template tokens and answers whether a name is on it. Both functions read one
 * constexpr array, so they need no set-up, no lock and no order of calls. The list is also the key
 * set for token_context.cpp: photo_context puts every name into its map with an empty value before
 * it fills any in, and compose_single later merges the names it finds in its first context. A row
 * added here therefore shows up in each photo context at once, but stays empty until code there
 * gives it a value.
 */
#include "templates/token_catalog.h"

#include <array>

namespace tvl::templates {
namespace {

// The size has to match the number of rows. One row too many does not compile, but a size that is
// too large does, and pads the table with rows whose name is empty, so that is_catalog_token("")
// would turn true. Names must be unique, since photo_context uses them as map keys. Many are
// repeated as literals in token_context.cpp, for example in kColumnTokens and person_context: a
// name changed only here leaves the old key being filled and the new one empty. The example column
// is sample text, and no value is computed from it.
constexpr std::array<TokenInfo, 81> kCatalog = {{
    {"person_id", "Person ID", "subject", "RU-12345"},
    {"person_name", "Name", "subject", "Jordan Avery"},
    {"first_name", "First name", "subject", "Jordan"},
    {"last_name", "Last name", "subject", "Avery"},
    {"fullname", "Name (PM alias)", "subject", "Jordan Avery"},
    {"jersey_number", "Number", "subject", "9"},
    {"category", "Category", "subject", "Beach Volleyball"},
    {"grade", "Class", "subject", "Senior"},
    {"team", "Team", "subject", "Harbor Hawks"},
    {"notes", "Subject Notes", "subject", "(free text)"},
    {"position", "Position", "subject", "Forward"},
    {"reference", "Reference", "subject", "REF-4821"},
    {"long", "Long form (caption style)", "subject", "Jordan Avery #9 of the Harbor Hawks"},
    {"sequence", "Sequence — people and codes in tag order", "subject",
     "Jordan Avery #9 of the Harbor Hawks scores a touchdown Sam Reyes #4 of the Harbor Hawks"},
    {"long1", "Long form 1 — Team Name (N)", "subject", "Harbor Hawks Jordan Avery (9)"},
    {"long2", "Long form 2 — Name #N of Team", "subject", "Jordan Avery #9 of the Harbor Hawks"},
    {"long3", "Long form 3 — Team position Name", "subject", "Harbor Hawks forward Jordan Avery"},
    {"long4", "Long form 4 — Team position Name (N)", "subject", "Harbor Hawks forward Jordan Avery (9)"},
    {"vorlink_long", "Long Form (Vorlink)", "subject", "Jordan Avery #9 of Harbor Hawks"},
    {"col_b", "Column B (raw)", "columns", "(raw column B value)"},
    {"col_c", "Column C (raw)", "columns", "(raw column C value)"},
    {"col_d", "Column D (raw)", "columns", "(raw column D value)"},
    {"col_e", "Column E (raw)", "columns", "(raw column E value)"},
    {"col_f", "Column F (raw)", "columns", "(raw column F value)"},
    {"common_code", "Common Code — Column B", "code", "scores a touchdown"},
    {"common_code_c", "Common Code — Column C", "code", "(raw column C value)"},
    {"common_code_d", "Common Code — Column D", "code", "(raw column D value)"},
    {"common_code_e", "Common Code — Column E", "code", "(raw column E value)"},
    {"common_code_f", "Common Code — Column F", "code", "(raw column F value)"},
    {"job_id", "Job ID", "job", "RU-FALL26"},
    {"job_name", "Job Name", "job", "Fall Sports Day"},
    {"shoot_date", "Shoot Date", "job", "09/14/2026"},
    {"shoot_date_iso", "Shoot Date (ISO)", "job", "2026-09-14"},
    {"organization", "Organization", "job", "Riverside Union"},
    {"event_id", "Person-Event ID", "assignment", "RU-26-12345"},
    {"secondary_code", "Secondary Code", "assignment", "ABCD1234"},
    {"filename", "Filename", "photo", "IMG_4823.JPG"},
    {"filename_no_ext", "Filename (no ext)", "photo", "IMG_4823"},
    {"capture_date", "Capture Date", "photo", "09/14/2026"},
    {"dow", "Day of Week", "photo", "Sunday"},
    {"dow3", "Day of Week (short)", "photo", "Sun"},
    {"month_name", "Month Name", "photo", "September"},
    {"month3", "Month Name (short)", "photo", "Sep"},
    {"month", "Month (MM)", "photo", "09"},
    {"day", "Day of Month", "photo", "14"},
    {"day2", "Day of Month (DD)", "photo", "05"},
    {"yr4", "Year (YYYY)", "photo", "2026"},
    {"yr2", "Year (YY)", "photo", "26"},
    {"capture_date_iso", "Capture Date (ISO)", "photo", "2026-09-14"},
    {"imap", "Month Name (PM alias)", "photo", "September"},
    {"today_iso", "Today (ISO)", "photo", "2026-09-14"},
    {"modified_date_iso", "File Modified Date (ISO)", "photo", "2026-09-14"},
    {"camera_serial", "Camera Serial #", "photo", "3821094"},
    {"vorlink_long1", "Long 1 (Vorlink)", "subject", "Harbor Hawks Jordan Avery (9)"},
    {"vorlink_long2", "Long 2 (Vorlink)", "subject", "Jordan Avery #9 of Harbor Hawks"},
    {"vorlink_long3", "Long 3 (Vorlink)", "subject", "Harbor Hawks forward Jordan Avery"},
    {"vorlink_long4", "Long 4 (Vorlink)", "subject", "Harbor Hawks forward Jordan Avery (9)"},
    {"iptc_persons", "Persons Shown (current)", "iptc", "Jordan Avery"},
    {"iptc_personality", "Personality (current)", "iptc", "Jordan Avery"},
    {"iptc_keywords", "Keywords (current)", "iptc", "soccer, night game"},
    {"iptc_subject_codes", "Subject Codes (current)", "iptc", "15054000"},
    {"iptc_title", "Title (current)", "iptc", "Harbor Hawks vs. Lakeside"},
    {"iptc_headline", "Headline (current)", "iptc", "Hawks win the final"},
    {"iptc_description", "Caption (current)", "iptc", "(caption text)"},
    {"iptc_event", "Event (current)", "iptc", "County Finals"},
    {"iptc_city", "City (current)", "iptc", "Riverside"},
    {"iptc_state", "State (current)", "iptc", "CA"},
    {"iptc_country", "Country (current)", "iptc", "USA"},
    {"iptc_sublocation", "Sublocation (current)", "iptc", "Memorial Field"},
    {"iptc_credit", "Credit (current)", "iptc", "Riverside Photo"},
    {"iptc_source", "Source (current)", "iptc", "North Shore Studio"},
    {"iptc_creator", "Creator (current)", "iptc", "Casey Morgan"},
    {"iptc_copyright", "Copyright (current)", "iptc", "© 2026 Casey Morgan"},
    {"iptc_instructions", "Instructions (current)", "iptc", "Mandatory Credit"},
    {"iptc_job_id", "Job ID (current)", "iptc", "RU-FALL26"},
    {"iptc_category", "IPTC Category (current)", "iptc", "SPO"},
    {"brantle_b", "Brantle — Column B", "brantle", "Casey Morgan"},
    {"brantle_c", "Brantle — Column C", "brantle", "© 2026 Casey Morgan"},
    {"brantle_d", "Brantle — Column D", "brantle", "first inning"},
    {"brantle_e", "Brantle — Column E", "brantle", "(Brantle column E)"},
    {"brantle_f", "Brantle — Column F", "brantle", "(Brantle column F)"},
}};

}  // namespace

// The span points at the static table and the views in it at string literals, so a caller may keep
// either for the life of the program. Nothing is copied, and rows come out in table order.
std::span<const TokenInfo> token_catalog() { return kCatalog; }

// Compares the bare name exactly, case included and without braces: "team" is found, "Team" and
// "{team}" are not. The search is linear, at most 81 comparisons for each call.
bool is_catalog_token(std::string_view name) {
  for (const TokenInfo& t : kCatalog)
    if (t.name == name) return true;
  // An empty name ends here too, because every row has a name.
  return false;
}

}  // namespace tvl::templates
