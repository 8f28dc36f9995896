// The galleries of the signed-in account: list, create, change and delete,
// and per gallery its share links and the roster the service scopes to it.
#include <fmt/format.h>

#include "base/unicode.h"
#include "contract/features/cloud/galleries.commands.h"
#include "contract/features/cloud/records.h"
#include "features/cloud/command_support.h"

namespace tvl::features::cloud {
namespace {

namespace api = ::tvl::cloud;

// List and create use this path as it stands; update and delete append the checked gallery id.
constexpr std::string_view kGalleries = "/api/galleries";

// A reply without a "galleries" member reads as an empty list, not as an error.
Result<std::vector<Gallery>> cloud_list_galleries(Call&) {
  const Json reply = TRY(cloud_get(api::Base::Api, kGalleries));
  const Json value = member(reply, "galleries").value_or(Json::array());
  return read_reply<std::vector<Gallery>>(value, "Couldn't parse the gallery list: ");
}

// Only the title is required. A blank date or an empty folder id is left out of the body, while a
// folder id that fails the check ends the call before a request is made.
Result<Gallery> cloud_create_gallery(Call&, const contract::cloud_galleries::CloudCreateGalleryArgs& args) {
  const auto& input = args.input;
  const std::string title = unicode::trim_white_space(input.title);
  if (title.empty()) return Error("Give the gallery a title.");
  Json body = Json::object();
  body["gallery_title"] = title;
  if (const auto& date = input.event_date) {
    if (auto t = unicode::trim_white_space(*date); !t.empty()) body["event_date"] = t;
  }
  if (const auto& folder = input.folder_id; folder && !folder->empty()) {
    TRY(api::check_id(*folder));
    body["folder_id"] = *folder;
  }
  const Json reply = TRY(cloud_post(api::Base::Api, kGalleries, body));
  return read_reply_member<Gallery>(reply, "gallery", "Create-gallery response missing gallery",
                                    "Couldn't parse the created gallery: ");
}

// Partial update: a key enters the body only when the caller gave that field, so fields left out
// are not mentioned to the service. The checks all run before the single request, so a refused
// value sends nothing.
Result<Gallery> cloud_update_gallery(Call&, const contract::cloud_galleries::CloudUpdateGalleryArgs& args) {
  const std::string& gallery_id = args.gallery_id;
  const auto& input = args.input;
  TRY(api::check_id(gallery_id));
  Json body = Json::object();
  if (const auto& title = input.title) {
    const std::string t = unicode::trim_white_space(*title);
    if (t.empty()) return Error("Gallery title can't be empty.");
    body["gallery_title"] = t;
  }
  // Unlike in create, a blank date is sent: "  " trims to nothing and becomes null, while an
  // absent date adds no key.
  if (const auto& date = input.event_date) {
    const std::string t = unicode::trim_white_space(*date);
    body["event_date"] = t.empty() ? Json(nullptr) : Json(t);
  }
  if (const auto& visibility = input.visibility) {
    if (*visibility != "public" && *visibility != "private" && *visibility != "password") {
      return Error("Invalid visibility value");
    }
    body["visibility"] = *visibility;
  }
  // The test is for presence, not for the value, so a given false is sent too.
  if (input.downloads_enabled) body["downloads_enabled"] = *input.downloads_enabled;
  // An absent folder id alone could mean either "leave it" or "no folder", so set_folder tells
  // them apart. Without the flag a given folder_id is ignored.
  if (input.set_folder) {
    const auto& folder = input.folder_id;
    if (folder && !folder->empty()) {
      TRY(api::check_id(*folder));
      body["folder_id"] = *folder;
    } else {
      // No folder: the gallery moves to the top level.
      body["folder_id"] = nullptr;
    }
  }
  // A call with set_folder and no folder id still passes, because the null it added counts as a
  // member.
  if (body.empty()) return Error("Nothing to update.");
  const Json reply = TRY(cloud_put(api::Base::Api, fmt::format("{}/{}", kGalleries, gallery_id), body));
  return read_reply_member<Gallery>(reply, "gallery", "Update response missing gallery",
                                    "Couldn't parse the updated gallery: ");
}

// The id becomes part of the request path, so it is checked before the path is built. The reply's
// content is not read.
Status cloud_delete_gallery(Call&, const contract::cloud_galleries::CloudDeleteGalleryArgs& args) {
  const std::string gallery_id = args.gallery_id;
  TRY(api::check_id(gallery_id));
  TRY(cloud_delete(api::Base::Api, fmt::format("{}/{}", kGalleries, gallery_id)));
  return {};
}

// The id goes into the query string without URL encoding, which is why the check comes first. A
// reply without "shares" gives an empty list.
Result<std::vector<ShareLink>> cloud_list_shares(Call&, const contract::cloud_galleries::CloudListSharesArgs& args) {
  const std::string gallery_id = args.gallery_id;
  TRY(api::check_id(gallery_id));
  const Json reply = TRY(
      cloud_get(api::Base::Web, fmt::format("/api/gallery-shares?gallery_id={}&include_password=true", gallery_id)));
  const Json value = member(reply, "shares").value_or(Json::array());
  return read_reply<std::vector<ShareLink>>(value, "Couldn't parse the share links: ");
}

// Here the reply itself is read as the list, with no wrapping member as in the gallery and share
// lists.
Result<std::vector<Person>> cloud_gallery_roster(Call&, const contract::cloud_galleries::CloudGalleryRosterArgs& args) {
  const std::string gallery_id = args.gallery_id;
  TRY(api::check_id(gallery_id));
  const Json reply = TRY(cloud_get(api::Base::Api, "/api/headshots/scoped?gallery_id=" + gallery_id));
  return read_reply<std::vector<Person>>(reply, "Couldn't parse the roster: ");
}

}  // namespace

// The handlers above have internal linkage, so the table has to be filled from within this source
// file.
void register_gallery_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CLOUD_GALLERIES); }

}  // namespace tvl::features::cloud
