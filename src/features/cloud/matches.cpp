// The service's face matches of a gallery and the person tags of its
// photos: one page of matches, approving or rejecting one, tagging a photo
// by hand and removing a tag.
#include <fmt/format.h>

#include "base/unicode.h"
#include "contract/features/cloud/matches.commands.h"
#include "contract/features/cloud/records.h"
#include "features/cloud/command_support.h"

namespace tvl::features::cloud {
namespace {

namespace api = ::tvl::cloud;

// Ceiling handed to clamp_page; the request carries the clamped number, not the caller's limit.
constexpr std::uint32_t kMaxMatchPage = 500;

// The filter takes more states than a change does: "pending" and "auto_approved" can be listed,
// but cloud_update_match refuses them.
bool listable_status(const std::string& s) {
  return s == "pending" || s == "approved" || s == "rejected" || s == "auto_approved";
}

// A given, non-empty id is checked; an absent or empty one is left out.
Result<std::optional<std::string>> optional_id(const std::optional<std::string>& id) {
  // An empty string gives an empty optional and no error; a non-empty id that fails the check
  // gives an error. Callers therefore use TRY first and then test whether an id is there.
  if (!id || id->empty()) return std::optional<std::string>{};
  TRY(api::check_id(*id));
  return id;
}

// The offset is passed on as given; only the limit is clamped. Without a status the filter is left
// out of the query.
Result<MatchesPage> cloud_list_matches(Call&, const contract::cloud_matches::CloudListMatchesArgs& args) {
  const std::string gallery_id = args.gallery_id;
  const auto status = args.status;
  const auto limit = args.limit;
  const auto offset = args.offset;
  TRY(api::check_id(gallery_id));
  const std::uint32_t clamped = clamp_page(limit, kMaxMatchPage);
  std::string path = fmt::format("/api/face/matches?gallery_id={}&limit={}&offset={}", gallery_id, clamped, offset);
  if (status) {
    if (!listable_status(*status)) return Error("Invalid match status filter");
    // The status can be appended without URL encoding because it is by now one of four fixed
    // words.
    path += "&status=" + *status;
  }
  const Json reply = TRY(cloud_get(api::Base::Api, path));
  return read_reply<MatchesPage>(reply, "Couldn't parse the match list: ");
}

// The person id is optional for both states. A malformed one fails the call before the request,
// while an absent or empty one just leaves the key out.
Status cloud_update_match(Call&, const contract::cloud_matches::CloudUpdateMatchArgs& args) {
  const auto match_id = args.match_id;
  const auto status = args.status;
  const auto person_id = args.person_id;
  TRY(api::check_id(match_id));
  if (status != "approved" && status != "rejected") return Error("Status must be approved or rejected");
  // This request names its members as the interface's arguments are named.
  Json body = Json::object();
  body["matchId"] = match_id;
  body["status"] = status;
  if (auto person = TRY(optional_id(person_id))) body["personId"] = *person;
  TRY(cloud_post(api::Base::Api, "/api/face/match", body));
  return {};
}

// A person id wins over a typed name: when both are given, manual_name is neither checked nor
// sent. With no id, the trimmed name must hold something, so "  " is refused.
Status cloud_manual_tag(Call&, const contract::cloud_matches::CloudManualTagArgs& args) {
  const auto photo_id = args.photo_id;
  const auto person_id = args.person_id;
  const auto manual_name = args.manual_name;
  TRY(api::check_id(photo_id));
  Json body = Json::object();
  body["photo_id"] = photo_id;
  if (auto person = TRY(optional_id(person_id))) {
    body["person_id"] = *person;
  } else {
    const std::string name = manual_name ? unicode::trim_white_space(*manual_name) : std::string();
    if (name.empty()) return Error("Pick a person or type a name.");
    body["manual_name"] = name;
  }
  TRY(cloud_post(api::Base::Api, "/api/face/manual-tag", body));
  return {};
}

// The name is required even when a match id is given; the match id only adds a key to the body.
Status cloud_remove_tag(Call&, const contract::cloud_matches::CloudRemoveTagArgs& args) {
  const auto photo_id = args.photo_id;
  const auto person_name = args.person_name;
  const auto match_id = args.match_id;
  TRY(api::check_id(photo_id));
  const std::string name = unicode::trim_white_space(person_name);
  if (name.empty()) return Error("person_name required");
  Json body = Json::object();
  body["photo_id"] = photo_id;
  body["person_name"] = name;
  if (auto match = TRY(optional_id(match_id))) body["match_id"] = *match;
  TRY(cloud_post(api::Base::Api, "/api/face/remove-tag", body));
  return {};
}

}  // namespace

// Needs to stay in this file, since the handlers it registers are not visible outside it.
void register_match_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CLOUD_MATCHES); }

}  // namespace tvl::features::cloud
