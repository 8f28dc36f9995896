#include "features/settings/update_check.h"

#include <fmt/format.h>

#include "base/json.h"
#include "cloud/config.h"
#include "cloud/http.h"
#include "contract/features/settings/update_check.commands.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::commands {
namespace {

constexpr std::string_view kDefaultService = "https://updates.tarnsvale.cloud";
// A manifest is a few hundred bytes.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// Null while the check is off, and for any failure on the way: an offline
// machine or a service that is down shows nothing, the next check tries again.
Result<Json> update_check(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto read = [&](std::string_view key) {
    return pool->write([&](db::Connection& c) { return db::read_setting(c, key); });
  };
  const auto enabled = TRY(read(kUpdateCheckSetting));
  if (!enabled || *enabled != "true") return Json(nullptr);
  const auto configured = TRY(read(kUpdateServiceSetting));
  const std::string_view wanted = configured && !configured->empty() ? std::string_view(*configured) : kDefaultService;
  // https, or http to this machine only (a test's service).
  auto base = cloud::check_base(wanted);
  if (!base) return Error(fmt::format("update service: {}", base.error().message()));
  cloud::http::ClientOptions options;
  options.timeout = std::chrono::seconds(15);
  options.connect_timeout = std::chrono::seconds(5);
  options.max_body = kMaxManifestBytes;
  auto client = TRY(cloud::http::Client::open(options));
  cloud::http::Request request;
  request.url = *base + "/updates/latest.json";
  request.headers = {"Cache-Control: no-cache"};
  auto answer = client.send(request);
  if (!answer || answer->status != 200 || answer->body_failed) return Json(nullptr);
  auto manifest = parse_json(answer->body);
  if (!manifest || !manifest->is_object()) return Json(nullptr);
  return *manifest;
}

}  // namespace

void register_update_check_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_SETTINGS_UPDATE_CHECK); }

}  // namespace tvl::commands
