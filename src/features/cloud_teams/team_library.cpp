/*
 * Checks a team request locally, posts it and turns the reply into text or an error. Credential,
 * item key and payload are tested before a client is opened, so bad input costs no network call.
 * Outgoing item keys and the entries of a "bundle" reply are held to the same is_item_key rule. A
 * failed request answers with the server's own error text if there is one, else with the status.
 */
#include "features/cloud_teams/team_library.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/nullable_json.h"
#include "base/text.h"
#include "cloud/config.h"
#include "cloud/http.h"
#include "features/cloud_teams/commands.h"
#include "features/cloud_teams/team_links.h"
#include "secrets/store.h"

namespace tvl::features::cloud_teams {
namespace {

namespace http = ::tvl::cloud::http;

constexpr std::string_view kNoCredentialText = "No team sharing key is stored on this machine.";
constexpr std::string_view kBadItemKeyText = "Bad item key: team items are keyed by UUID";
constexpr std::chrono::seconds kTimeout{60};
constexpr std::chrono::seconds kConnectTimeout{10};

using commands::nullable;

// The order of the tests matters: get_ref may only be reached for a string. An entry without a
// key, or with a number as its key, is not keyed.
bool keyed_by_uuid(const Json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("item_key");
  return it != entry.end() && it->is_string() && is_item_key(it->get_ref<const std::string&>());
}

// The interface turns item keys into object keys: a key that is no UUID
// ("__proto__", "constructor") must never reach it.
std::string bundle_with_uuid_keys(const std::string& text) {
  auto parsed = parse_json(text);
  // Text that is no JSON object has no lists to filter.
  if (!parsed || !parsed->is_object()) return text;
  Json bundle = std::move(parsed).value();
  std::size_t dropped = 0;
  for (const char* list : {"items", "removed"}) {
    auto it = bundle.find(list);
    // Either list may be missing; a value that is no array stays as it is.
    if (it == bundle.end() || !it->is_array()) continue;
    Json kept = Json::array();
    for (auto& entry : *it) {
      if (keyed_by_uuid(entry)) {
        kept.push_back(std::move(entry));
      } else {
        ++dropped;
      }
    }
    *it = std::move(kept);
  }
  // With nothing dropped the reply goes on byte for byte; writing it out again could change its
  // spacing or key order.
  if (dropped == 0) return text;
  logging::warn(kLogTarget, "team sharing: left out {} bundle entries whose item key is not a UUID", dropped);
  return dump_json(bundle);
}

}  // namespace

// Accepts exactly 36 characters: 32 hex digits in five groups with four hyphens. Which UUID
// version the digits state is not looked at.
bool is_item_key(std::string_view key) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t pos = 0;
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    if (g > 0) {
      if (pos >= key.size() || key[pos] != '-') return false;
      ++pos;
    }
    // `pos` moves along with the digits, so after the first group it is 8, where the first hyphen
    // must stand.
    for (std::size_t i = 0; i < kGroups[g]; ++i, ++pos) {
      if (pos >= key.size() || !std::isxdigit(static_cast<unsigned char>(key[pos]))) return false;
    }
  }
  // Refuses anything after the last group.
  return pos == key.size();
}

Result<std::string> license_team_sync(Call&, const contract::cloud_teams_commands::LicenseTeamSyncArgs& args) {
  const auto& action = args.action;
  const auto& item_type = args.item_type;
  const auto& item_key = args.item_key;
  const auto& name = args.name;
  const auto& payload_text = args.payload;
  const auto attach_for = args.attach_ftp_password_for;

  const auto credential = secrets::get(kTeamCredentialKey);
  if (!credential) return Error(std::string(kNoCredentialText));
  if (item_key && !is_item_key(*item_key)) return Error(std::string(kBadItemKeyText));
  // Without a payload the body carries an explicit null.
  Json payload = nullptr;
  if (payload_text) {
    auto parsed = parse_json(*payload_text);
    if (!parsed) return Error("Bad payload JSON: " + parsed.error().message());
    payload = std::move(parsed).value();
  }
  // The password can only go into an object, where it replaces a "password" member already there.
  // If none is stored, the payload is sent unchanged and no error is raised.
  if (attach_for && payload.is_object()) {
    if (auto password = secrets::ftp_password(*attach_for)) payload["password"] = *password;
  }

  // Keys in ascending order.
  Json body = Json::object();
  body["action"] = action;
  body["item_key"] = nullable(item_key);
  body["item_type"] = nullable(item_type);
  body[std::string(kTeamCredentialField)] = *credential;
  body["name"] = nullable(name);
  body["payload"] = std::move(payload);

  // The body carries the credential and perhaps a password, so it must not follow a redirect to
  // another address.
  auto client = http::Client::open({kTimeout, kConnectTimeout, http::Redirects::Refuse});
  if (!client) return Error("Couldn't build HTTP client: " + client.error().full());
  http::Request request{"POST",
                        ::tvl::cloud::config().auth_base + std::string(kTeamSyncPath),
                        {"Content-Type: application/json"},
                        dump_json(body)};
  auto reply = client->send(request);
  if (!reply) return Error("Couldn't reach the team sync server: " + reply.error().full());
  // A body that failed to arrive counts as empty text, so the status alone decides what follows.
  const std::string text = reply->body_failed ? std::string() : text::to_utf8_lossy(reply->body);
  if (reply->status >= 200 && reply->status <= 299) {
    return action == "bundle" ? bundle_with_uuid_keys(text) : text;
  }
  // A 403 with {"error":"Key expired"} answers "Key expired"; a body without such a text falls
  // through to the status message.
  if (auto parsed = parse_json(text); parsed && parsed->is_object()) {
    if (auto it = parsed->find("error"); it != parsed->end() && it->is_string()) {
      return Error(it->get<std::string>());
    }
  }
  return Error(fmt::format("Team sync failed ({})", http::status_text(reply->status)));
}

}  // namespace tvl::features::cloud_teams
