#include "features/settings/update_check.h"

#include <fmt/format.h>

#include "base/json.h"
#include "cloud/config.h"
#include "cloud/http.h"
#include "contract/features/settings/records.h"
#include "contract/features/settings/update_check.commands.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::commands {
namespace {

constexpr std::string_view kDefaultService = "https://updates.tarnsvale.cloud";
// A manifest is a few hundred bytes.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

std::optional<std::string> text_at(const Json& object, const std::string& key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The manifest is the service's document, not our record: keys a later banner
// may use are passed over rather than refused, and a value of another type
// counts as absent, as the banner would ignore it. Without a text version
// there is nothing to offer.
std::optional<UpdateManifest> manifest_of(const Json& doc) {
  auto version = text_at(doc, "version");
  if (!version) return std::nullopt;
  UpdateManifest m{.version = std::move(*version),
                   .min_version = text_at(doc, "min_version"),
                   .min_version_message = text_at(doc, "min_version_message"),
                   .windows_x86_64 = std::nullopt,
                   .darwin_aarch64 = std::nullopt};
  if (const auto it = doc.find("windows-x86_64"); it != doc.end() && it->is_object()) {
    m.windows_x86_64 = UpdateWindowsDownload{.exe_url = text_at(*it, "exe_url")};
  }
  if (const auto it = doc.find("darwin-aarch64"); it != doc.end() && it->is_object()) {
    m.darwin_aarch64 = UpdateMacDownload{.dmg_url = text_at(*it, "dmg_url")};
  }
  return m;
}

// Null while the check is off, and for any failure on the way: an offline
// machine or a service that is down shows nothing, the next check tries again.
Result<std::optional<UpdateManifest>> update_check(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const bool enabled =
      TRY(pool->write([](db::Connection& c) { return settings::get(c, settings::keys::kUpdateCheckEnabled); }));
  if (!enabled) return std::nullopt;
  const auto configured =
      TRY(pool->write([](db::Connection& c) { return settings::get(c, settings::keys::kUpdateServiceUrl); }));
  const std::string_view wanted = configured && !configured->empty() ? std::string_view(*configured) : kDefaultService;
  // https only; a test's service may be plain http on this machine.
  auto base = cloud::check_base(wanted);
  if (!base) return Error(fmt::format("update service: {}", base.error().message()));
  if (!base->starts_with("https://") && call.try_state<UpdateCheckTestService>() == nullptr) {
    return Error(fmt::format("update service: only an https address is accepted, not {}", *base));
  }
  cloud::http::ClientOptions options;
  options.timeout = std::chrono::seconds(15);
  options.connect_timeout = std::chrono::seconds(5);
  options.max_body = kMaxManifestBytes;
  auto client = TRY(cloud::http::Client::open(options));
  cloud::http::Request request;
  request.url = *base + "/updates/latest.json";
  request.headers = {"Cache-Control: no-cache"};
  auto answer = client.send(request);
  if (!answer || answer->status != 200 || answer->body_failed) return std::nullopt;
  auto manifest = parse_json(answer->body);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  return manifest_of(*manifest);
}

}  // namespace

void register_update_check_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_SETTINGS_UPDATE_CHECK); }

}  // namespace tvl::commands
