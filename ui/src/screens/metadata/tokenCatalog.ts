// The template token vocabulary as the interface knows it: every name that may
// stand between braces in a field template, in catalog order, with the
// category the editor lists it under.
export type TokenCategory = "subject" | "code" | "job" | "assignment" | "photo" | "brantle" | "iptc" | "columns";

const BY_CATEGORY: [TokenCategory, string[]][] = [
  ["subject", ["person_id", "person_name", "first_name", "last_name", "fullname", "jersey_number", "category", "grade", "team", "notes", "position", "reference", "long", "sequence", "long1", "long2", "long3", "long4", "vorlink_long"]],
  ["columns", ["col_b", "col_c", "col_d", "col_e", "col_f"]],
  ["code", ["common_code", "common_code_c", "common_code_d", "common_code_e", "common_code_f"]],
  ["job", ["job_id", "job_name", "shoot_date", "shoot_date_iso", "organization"]],
  ["assignment", ["event_id", "secondary_code"]],
  ["photo", ["filename", "filename_no_ext", "capture_date", "dow", "dow3", "month_name", "month3", "month", "day", "day2", "yr4", "yr2", "capture_date_iso", "imap", "today_iso", "modified_date_iso", "camera_serial"]],
  ["subject", ["vorlink_long1", "vorlink_long2", "vorlink_long3", "vorlink_long4"]],
  ["iptc", ["iptc_persons", "iptc_personality", "iptc_keywords", "iptc_subject_codes", "iptc_title", "iptc_headline", "iptc_description", "iptc_event", "iptc_city", "iptc_state", "iptc_country", "iptc_sublocation", "iptc_credit", "iptc_source", "iptc_creator", "iptc_copyright", "iptc_instructions", "iptc_job_id", "iptc_category"]],
  ["brantle", ["brantle_b", "brantle_c", "brantle_d", "brantle_e", "brantle_f"]],
];

export const TOKEN_CATALOG: { name: string; category: TokenCategory }[] = BY_CATEGORY.flatMap(([category, names]) =>
  names.map((name) => ({ name, category })),
);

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
