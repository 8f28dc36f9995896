/*
 * Holds the field tables for the service's records and a few entry points that run the record
 * reader over them. Each table is a function-local static, built on first call and then shared by
 * reference, so the address a parent table keeps in its nested field stays valid. Building a
 * parent first builds its nested tables, so the tables must not refer to each other in a circle.
 * Field order matters: it sets the positions of the array form and the order of the output, so a
 * field put in the middle shifts those after it.
 */
#include "features/cloud/records.h"

namespace tvl::features::cloud {

// Only the id must be present. The jersey number is text, so "07" keeps its zero and a bare JSON
// number 7 is refused.
const RecordSpec& person_spec() {
  static const RecordSpec shape{"CloudPerson",
                                {{"person_id", FieldKind::RequiredText},
                                 {"name", FieldKind::Text},
                                 {"jersey_number", FieldKind::Text},
                                 {"position", FieldKind::Text},
                                 {"team_name", FieldKind::Text},
                                 {"headshot_url", FieldKind::Text},
                                 {"is_indexed", FieldKind::Bool}}};
  return shape;
}

namespace {
// Used only as the nested shape of roster_category_spec. {"subcategory_id": "s1"} is enough: both
// names then come out as null.
const RecordSpec& roster_subcategory_spec() {
  static const RecordSpec shape{
      "CloudRosterSubcategory",
      {{"subcategory_id", FieldKind::RequiredText}, {"name", FieldKind::Text}, {"display_name", FieldKind::Text}}};
  return shape;
}

// Reached through accounts_list_spec. is_master_admin has three states: an absent or null value
// stays null and is not turned into false, so a reader has to handle null apart from false.
const RecordSpec& membership_spec() {
  static const RecordSpec shape{"CloudMembership",
                                {{"client_id", FieldKind::RequiredText},
                                 {"client_name", FieldKind::Text},
                                 {"client_slug", FieldKind::Text},
                                 {"role", FieldKind::Text},
                                 {"role_name", FieldKind::Text},
                                 {"role_color", FieldKind::Text},
                                 {"is_master_admin", FieldKind::Bool},
                                 {"last_login_at", FieldKind::Text}}};
  return shape;
}
}  // namespace

// A category without the "subcategories" key gets an empty array, but an explicit null there is
// refused, and that fails the category and the list it stands in.
const RecordSpec& roster_category_spec() {
  static const RecordSpec shape{"CloudRosterCategory",
                                {{"category_id", FieldKind::RequiredText},
                                 {"name", FieldKind::Text},
                                 {"subcategories", FieldKind::Records, &roster_subcategory_spec()}}};
  return shape;
}

// Everything but photo_id may be absent or null, and such fields still appear in the output as
// null. The people fields and keywords are single strings, so a JSON array in one of them is an
// error, not a list to join. Sizes and counts are signed 64-bit integers, which leaves room for
// files above 4 GiB; a negative number is not refused. Dates stay text and are not parsed here.
const RecordSpec& photo_spec() {
  static const RecordSpec shape{"CloudPhoto",
                                {
                                    {"photo_id", FieldKind::RequiredText},
                                    {"gallery_id", FieldKind::Text},
                                    {"photo_url", FieldKind::Text},
                                    {"photo_filename", FieldKind::Text},
                                    {"original_filename", FieldKind::Text},
                                    {"display_name", FieldKind::Text},
                                    {"file_size", FieldKind::Int},
                                    {"width", FieldKind::Int},
                                    {"height", FieldKind::Int},
                                    {"approved_people", FieldKind::Text},
                                    {"persons_shown", FieldKind::Text},
                                    {"xmp_persons", FieldKind::Text},
                                    {"face_count", FieldKind::Int},
                                    {"pending_matches", FieldKind::Int},
                                    {"created_at", FieldKind::Text},
                                    {"updated_at", FieldKind::Text},
                                    {"variant_token", FieldKind::Text},
                                    {"description_caption", FieldKind::Text},
                                    {"headline", FieldKind::Text},
                                    {"title_object", FieldKind::Text},
                                    {"keywords", FieldKind::Text},
                                    {"alt_text", FieldKind::Text},
                                    {"personality", FieldKind::Text},
                                    {"event", FieldKind::Text},
                                    {"location", FieldKind::Text},
                                    {"city", FieldKind::Text},
                                    {"state", FieldKind::Text},
                                    {"country", FieldKind::Text},
                                    {"iso_country_code", FieldKind::Text},
                                    {"job_id", FieldKind::Text},
                                    {"creator_photographer", FieldKind::Text},
                                    {"creator_job_title", FieldKind::Text},
                                    {"credit", FieldKind::Text},
                                    {"source", FieldKind::Text},
                                    {"copyright", FieldKind::Text},
                                    {"copyright_url", FieldKind::Text},
                                    {"description_writer", FieldKind::Text},
                                    {"category", FieldKind::Text},
                                    {"supp_cat_1", FieldKind::Text},
                                    {"supp_cat_2", FieldKind::Text},
                                    {"supp_cat_3", FieldKind::Text},
                                    {"iptc_scene", FieldKind::Text},
                                    {"iptc_subject_code", FieldKind::Text},
                                    {"intellectual_genre", FieldKind::Text},
                                    {"contact_email", FieldKind::Text},
                                    {"contact_phone", FieldKind::Text},
                                    {"capture_datetime", FieldKind::Text},
                                }};
  return shape;
}

// One faulty photo fails the whole page. {"total": 3} alone is accepted: photos becomes [], total
// is 3, and the other three numbers are null, so callers cannot count on limit and offset being
// there.
const RecordSpec& photos_page_spec() {
  static const RecordSpec shape{"CloudPhotosPage",
                                {{"photos", FieldKind::Records, &photo_spec()},
                                 {"total", FieldKind::Int},
                                 {"named_count", FieldKind::Int},
                                 {"limit", FieldKind::Int},
                                 {"offset", FieldKind::Int}}};
  return shape;
}

// The reader does not compare active_client_id with the listed accounts: it may be null or name an
// id that is not in the list.
const RecordSpec& accounts_list_spec() {
  static const RecordSpec shape{
      "CloudAccountsList",
      {{"accounts", FieldKind::Records, &membership_spec()}, {"active_client_id", FieldKind::Text}}};
  return shape;
}

// has_password and password_plain are read independently, so one may be set while the other is
// null. allowed_resolutions keeps null apart from an empty list, and a null element inside the
// list is not covered by the null shortcut, which applies to the list as a whole.
const RecordSpec& share_link_spec() {
  static const RecordSpec shape{"CloudShareLink",
                                {{"share_id", FieldKind::RequiredText},
                                 {"gallery_id", FieldKind::Text},
                                 {"share_token", FieldKind::Text},
                                 {"visibility", FieldKind::Text},
                                 {"allow_download", FieldKind::Bool},
                                 {"allowed_resolutions", FieldKind::TextList},
                                 {"expires_at", FieldKind::Text},
                                 {"view_count", FieldKind::Int},
                                 {"download_count", FieldKind::Int},
                                 {"last_viewed_at", FieldKind::Text},
                                 {"has_password", FieldKind::Bool},
                                 {"password_plain", FieldKind::Text},
                                 {"created_by_email", FieldKind::Text},
                                 {"created_at", FieldKind::Text}}};
  return shape;
}

// A gallery needs nothing but its id to be read, so even the title can be null. The counts must be
// JSON numbers: 12 is read, "12" is refused. downloads_enabled stays null when absent instead of
// defaulting to false.
const RecordSpec& gallery_spec() {
  static const RecordSpec shape{"CloudGallery",
                                {{"gallery_id", FieldKind::RequiredText},
                                 {"gallery_title", FieldKind::Text},
                                 {"event_date", FieldKind::Text},
                                 {"status", FieldKind::Text},
                                 {"visibility", FieldKind::Text},
                                 {"downloads_enabled", FieldKind::Bool},
                                 {"photo_count", FieldKind::Int},
                                 {"athlete_count", FieldKind::Int},
                                 {"cover_url", FieldKind::Text},
                                 {"folder_id", FieldKind::Text},
                                 {"created_at", FieldKind::Text},
                                 {"photographer_id", FieldKind::Text}}};
  return shape;
}

// Folders come as a flat list that points upward through parent_folder_id. The reader does not
// check that the parent exists or that the chain ends, so code that builds a tree has to allow for
// both. sort_order may be null.
const RecordSpec& folder_spec() {
  static const RecordSpec shape{"CloudFolder",
                                {{"folder_id", FieldKind::RequiredText},
                                 {"folder_name", FieldKind::Text},
                                 {"parent_folder_id", FieldKind::Text},
                                 {"sort_order", FieldKind::Int}}};
  return shape;
}

// The id lists are TextList and not Records because the two treat absence differently: a missing
// TextList becomes null, while a missing record list becomes []. So {} gives folders as [] and the
// id lists as null, and a given [] stays [].
const RecordSpec& folder_access_spec() {
  static const RecordSpec shape{"CloudFolderAccess",
                                {{"folders", FieldKind::Records, &folder_spec()},
                                 {"manageable_folder_ids", FieldKind::TextList},
                                 {"folder_admin_folder_ids", FieldKind::TextList},
                                 {"uploadable_folder_ids", FieldKind::TextList},
                                 {"managed_folder_ids", FieldKind::TextList},
                                 {"downloadable_folder_ids", FieldKind::TextList}}};
  return shape;
}

namespace {
// In the array form top comes before left: [0.1, 0.2, 0.3, 0.4] reads as top 0.1, left 0.2, width
// 0.3 and height 0.4. Whole numbers become doubles. A single side may be null, and no range is
// checked.
const RecordSpec& face_box_spec() {
  static const RecordSpec shape{"CloudFaceBox",
                                {{"top", FieldKind::Float},
                                 {"left", FieldKind::Float},
                                 {"width", FieldKind::Float},
                                 {"height", FieldKind::Float}}};
  return shape;
}
}  // namespace

// A match needs both its own id and its photo's id; {"match_id": "m1"} fails with "missing field
// `photo_id`". The box may be null as a whole, but a box that is given must read without a fault
// or the match fails. The three jersey fields are kept side by side and not merged, and
// auto_approved is not compared with status. A face_index of 0 is a value and differs from null.
const RecordSpec& face_match_spec() {
  static const RecordSpec shape{"CloudFaceMatch",
                                {{"match_id", FieldKind::RequiredText},
                                 {"photo_id", FieldKind::RequiredText},
                                 {"gallery_id", FieldKind::Text},
                                 {"bounding_box", FieldKind::Record, &face_box_spec()},
                                 {"person_id", FieldKind::Text},
                                 {"similarity_score", FieldKind::Float},
                                 {"face_index", FieldKind::Int},
                                 {"auto_approved", FieldKind::Bool},
                                 {"match_method", FieldKind::Text},
                                 {"status", FieldKind::Text},
                                 {"face_crop_url", FieldKind::Text},
                                 {"detected_jersey", FieldKind::Text},
                                 {"jersey_number", FieldKind::Text},
                                 {"created_at", FieldKind::Text},
                                 {"person_name", FieldKind::Text},
                                 {"person_jersey", FieldKind::Text},
                                 {"person_position", FieldKind::Text},
                                 {"person_headshot_url", FieldKind::Text},
                                 {"variant_token", FieldKind::Text}}};
  return shape;
}

// The first call builds three tables, from the face box outward to the page. A page without
// "matches" reads as an empty one, and a missing total is null, not 0.
const RecordSpec& matches_page_spec() {
  static const RecordSpec shape{"CloudMatchesPage",
                                {{"matches", FieldKind::Records, &face_match_spec()}, {"total", FieldKind::Int}}};
  return shape;
}

// The reply itself has to be the array; an object that wraps it is refused. An empty array gives
// an empty list.
Result<Json> parse_people(const Json& reply) { return read_record_list(reply, person_spec()); }
// Takes a bare array too. A fault in one subcategory fails the whole call.
Result<Json> parse_roster_categories(const Json& reply) { return read_record_list(reply, roster_category_spec()); }
// Expects the photo itself, so a caller whose reply wraps it in a member has to unwrap it first.
Result<Json> parse_photo(const Json& value) { return read_record(value, photo_spec()); }
// Takes the page with its counts and not a bare list of photos. An array would be read by field
// position, with its first element taken as the photo list.
Result<Json> parse_page(const Json& value) { return read_record(value, photos_page_spec()); }

}  // namespace tvl::features::cloud
