// The template token vocabulary as the interface knows it: every name that may
// stand between braces in a field template, in catalog order, with the
// category the editor lists it under.
export type TokenCategory = "subject" | "code" | "job" | "assignment" | "photo" | "brantle" | "iptc" | "columns";

export type TokenInfo = { name: string; label: string; category: TokenCategory; example: string };

// The same table the back end serves, in its order: the editors list it from
// here, so a token list never depends on a command answering.
const ENTRIES: [string, string, TokenCategory, string][] = [
  ["person_id", "Person ID", "subject", "RU-12345"],
  ["person_name", "Name", "subject", "Jordan Avery"],
  ["first_name", "First name", "subject", "Jordan"],
  ["last_name", "Last name", "subject", "Avery"],
  ["fullname", "Name (PM alias)", "subject", "Jordan Avery"],
  ["jersey_number", "Number", "subject", "9"],
  ["category", "Category", "subject", "Beach Volleyball"],
  ["grade", "Class", "subject", "Senior"],
  ["team", "Team", "subject", "Harbor Hawks"],
  ["notes", "Subject Notes", "subject", "(free text)"],
  ["position", "Position", "subject", "Forward"],
  ["reference", "Reference", "subject", "REF-4821"],
  ["long", "Long form (caption style)", "subject", "Jordan Avery #9 of the Harbor Hawks"],
  ["sequence", "Sequence — people and codes in tag order", "subject", "Jordan Avery #9 of the Harbor Hawks scores a touchdown Sam Reyes #4 of the Harbor Hawks"],
  ["long1", "Long form 1 — Team Name (N)", "subject", "Harbor Hawks Jordan Avery (9)"],
  ["long2", "Long form 2 — Name #N of Team", "subject", "Jordan Avery #9 of the Harbor Hawks"],
  ["long3", "Long form 3 — Team position Name", "subject", "Harbor Hawks forward Jordan Avery"],
  ["long4", "Long form 4 — Team position Name (N)", "subject", "Harbor Hawks forward Jordan Avery (9)"],
  ["vorlink_long", "Long Form (Vorlink)", "subject", "Jordan Avery #9 of Harbor Hawks"],
  ["col_b", "Column B (raw)", "columns", "(raw column B value)"],
  ["col_c", "Column C (raw)", "columns", "(raw column C value)"],
  ["col_d", "Column D (raw)", "columns", "(raw column D value)"],
  ["col_e", "Column E (raw)", "columns", "(raw column E value)"],
  ["col_f", "Column F (raw)", "columns", "(raw column F value)"],
  ["common_code", "Common Code — Column B", "code", "scores a touchdown"],
  ["common_code_c", "Common Code — Column C", "code", "(raw column C value)"],
  ["common_code_d", "Common Code — Column D", "code", "(raw column D value)"],
  ["common_code_e", "Common Code — Column E", "code", "(raw column E value)"],
  ["common_code_f", "Common Code — Column F", "code", "(raw column F value)"],
  ["job_id", "Job ID", "job", "RU-FALL26"],
  ["job_name", "Job Name", "job", "Fall Sports Day"],
  ["shoot_date", "Shoot Date", "job", "09/14/2026"],
  ["shoot_date_iso", "Shoot Date (ISO)", "job", "2026-09-14"],
  ["organization", "Organization", "job", "Riverside Union"],
  ["event_id", "Person-Event ID", "assignment", "RU-26-12345"],
  ["secondary_code", "Secondary Code", "assignment", "ABCD1234"],
  ["filename", "Filename", "photo", "IMG_4823.JPG"],
  ["filename_no_ext", "Filename (no ext)", "photo", "IMG_4823"],
  ["capture_date", "Capture Date", "photo", "09/14/2026"],
  ["dow", "Day of Week", "photo", "Sunday"],
  ["dow3", "Day of Week (short)", "photo", "Sun"],
  ["month_name", "Month Name", "photo", "September"],
  ["month3", "Month Name (short)", "photo", "Sep"],
  ["month", "Month (MM)", "photo", "09"],
  ["day", "Day of Month", "photo", "14"],
  ["day2", "Day of Month (DD)", "photo", "05"],
  ["yr4", "Year (YYYY)", "photo", "2026"],
  ["yr2", "Year (YY)", "photo", "26"],
  ["capture_date_iso", "Capture Date (ISO)", "photo", "2026-09-14"],
  ["imap", "Month Name (PM alias)", "photo", "September"],
  ["today_iso", "Today (ISO)", "photo", "2026-09-14"],
  ["modified_date_iso", "File Modified Date (ISO)", "photo", "2026-09-14"],
  ["camera_serial", "Camera Serial #", "photo", "3821094"],
  ["vorlink_long1", "Long 1 (Vorlink)", "subject", "Harbor Hawks Jordan Avery (9)"],
  ["vorlink_long2", "Long 2 (Vorlink)", "subject", "Jordan Avery #9 of Harbor Hawks"],
  ["vorlink_long3", "Long 3 (Vorlink)", "subject", "Harbor Hawks forward Jordan Avery"],
  ["vorlink_long4", "Long 4 (Vorlink)", "subject", "Harbor Hawks forward Jordan Avery (9)"],
  ["iptc_persons", "Persons Shown (current)", "iptc", "Jordan Avery"],
  ["iptc_personality", "Personality (current)", "iptc", "Jordan Avery"],
  ["iptc_keywords", "Keywords (current)", "iptc", "soccer, night game"],
  ["iptc_subject_codes", "Subject Codes (current)", "iptc", "15054000"],
  ["iptc_title", "Title (current)", "iptc", "Harbor Hawks vs. Lakeside"],
  ["iptc_headline", "Headline (current)", "iptc", "Hawks win the final"],
  ["iptc_description", "Caption (current)", "iptc", "(caption text)"],
  ["iptc_event", "Event (current)", "iptc", "County Finals"],
  ["iptc_city", "City (current)", "iptc", "Riverside"],
  ["iptc_state", "State (current)", "iptc", "CA"],
  ["iptc_country", "Country (current)", "iptc", "USA"],
  ["iptc_sublocation", "Sublocation (current)", "iptc", "Memorial Field"],
  ["iptc_credit", "Credit (current)", "iptc", "Riverside Photo"],
  ["iptc_source", "Source (current)", "iptc", "North Shore Studio"],
  ["iptc_creator", "Creator (current)", "iptc", "Casey Morgan"],
  ["iptc_copyright", "Copyright (current)", "iptc", "© 2026 Casey Morgan"],
  ["iptc_instructions", "Instructions (current)", "iptc", "Mandatory Credit"],
  ["iptc_job_id", "Job ID (current)", "iptc", "RU-FALL26"],
  ["iptc_category", "IPTC Category (current)", "iptc", "SPO"],
  ["brantle_b", "Brantle — Column B", "brantle", "Casey Morgan"],
  ["brantle_c", "Brantle — Column C", "brantle", "© 2026 Casey Morgan"],
  ["brantle_d", "Brantle — Column D", "brantle", "first inning"],
  ["brantle_e", "Brantle — Column E", "brantle", "(Brantle column E)"],
  ["brantle_f", "Brantle — Column F", "brantle", "(Brantle column F)"],
];

export const TOKEN_CATALOG: readonly TokenInfo[] = ENTRIES.map(([name, label, category, example]) => ({ name, label, category, example }));

export const TOKEN_NAMES: string[] = TOKEN_CATALOG.map((t) => t.name);

// Facts of the photo itself; every other token describes a person.
const PHOTO_SIDE = new Set<TokenCategory>(["photo", "brantle", "iptc"]);
export const PHOTO_SIDE_TOKENS: ReadonlySet<string> = new Set(
  TOKEN_CATALOG.filter((t) => PHOTO_SIDE.has(t.category)).map((t) => t.name),
);

export const COMMON_CODE_TOKENS: readonly string[] = ["common_code", "common_code_c", "common_code_d", "common_code_e", "common_code_f"];

// The categories as the token lists head them, in the order they are listed.
export const TOKEN_CATEGORY_TITLES: readonly [TokenCategory, string][] = [
  ["subject", "Person"],
  ["code", "Common code"],
  ["job", "Job"],
  ["assignment", "Assignment"],
  ["photo", "Date & camera"],
  ["brantle", "Brantle"],
  ["iptc", "This photo's IPTC"],
  ["columns", "Imported columns"],
];

// Old spellings and internal forms that still resolve but are not offered.
export const HIDDEN_TOKENS: ReadonlySet<string> = new Set(["fullname", "vorlink_long", "vorlink_long1", "vorlink_long2", "vorlink_long3", "vorlink_long4", "imap", "today_iso", "modified_date_iso"]);
