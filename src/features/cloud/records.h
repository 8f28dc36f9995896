// The online gallery service's records as the commands read and answer
// them: roster people and categories, photos and their pages, account
// memberships, share links, galleries, folders with their access lists and
// face matches. Each is read strictly (record_reader.h) into a JSON object
// holding every field in the record's order, which is also the form answered
// to the interface. The service adds members over time, so unknown ones are
// skipped here; the commands' own inputs have generated readers that refuse
// them.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "features/cloud/record_reader.h"

namespace tvl::features::cloud {

const RecordSpec& person_spec();
const RecordSpec& roster_category_spec();
const RecordSpec& photo_spec();
const RecordSpec& photos_page_spec();
const RecordSpec& accounts_list_spec();
const RecordSpec& share_link_spec();
const RecordSpec& gallery_spec();
const RecordSpec& folder_spec();
const RecordSpec& folder_access_spec();
const RecordSpec& face_match_spec();
const RecordSpec& matches_page_spec();

// Lists of CloudPerson and CloudRosterCategory.
Result<Json> parse_people(const Json& reply);
Result<Json> parse_roster_categories(const Json& reply);
// One CloudPhoto, and a CloudPhotosPage.
Result<Json> parse_photo(const Json& value);
Result<Json> parse_page(const Json& value);

}  // namespace tvl::features::cloud
