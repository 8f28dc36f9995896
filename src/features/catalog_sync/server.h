// The companion server: the process-wide server slot with start, stop and
// status, the pairing token (in the secrets store, never logged), the LAN
// address list, the device name, and the request router with every
// endpoint the phone calls. Start and stop are thread-safe and serialised
// by the slot's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feed_client.h"
#include "api/http_server.h"
#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "base/state.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::features::catalog_sync {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::catalog_sync";
inline constexpr std::uint16_t kPort = 48151;
inline constexpr unsigned kWorkers = 12;
inline constexpr std::string_view kTokenKey = "catalog_sync.token";
inline constexpr const auto& kEnabledSetting = settings::keys::kCatalogSyncEnabled;
// "true" (exactly) lets /field/destinations carry the sealed FTP passwords.
inline constexpr const auto& kExportPasswordsSetting = settings::keys::kCatalogSyncExportPasswords;
inline constexpr std::string_view kFallbackAddress = "127.0.0.1";
inline constexpr std::string_view kFallbackName = "Tarnsvale Veverur";

struct LanAddress {
  std::string interface;
  std::string ip;
};

// What the server binds and announces; shared state of this type replaces
// the defaults (tests bind loopback on a free port and fix the addresses).
struct CatalogSyncNetwork {
  std::string bind_address = "0.0.0.0";
  std::uint16_t port = kPort;  // 0: any free port
  std::optional<std::vector<LanAddress>> addresses;
  bool announce = true;
  unsigned workers = kWorkers;
  api::ServerLimits limits;
  std::uint64_t max_upload_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_json_bytes = std::uint64_t{1} << 20;
  unsigned max_feed_lookups = 4;
};

struct ServerStatus {
  bool running = false;
  std::uint16_t port = kPort;
  std::string host_ip;
  std::string device_name;
};
struct CatalogSyncStatus;
CatalogSyncStatus status_record(const ServerStatus& s);

extern std::atomic<bool> token_minted_this_launch;
extern std::atomic<bool> token_regenerated_this_launch;

const CatalogSyncNetwork& network_of(const StateRegistry& state);
api::FeedOptions feed_options_of(const StateRegistry& state);

// The configured network with the stored listen choice applied; fails on a
// choice that cannot be bound now.
Result<CatalogSyncNetwork> effective_network(const StateRegistry& state);
Status start_server(AppHandle& app, StateRegistry& state);
void stop_server();
// Waits until every stopped server's threads have ended, which stop_server
// does not wait for (a worker may be finishing an upload): for an owner about
// to destroy what the workers use.
void wait_for_stopped_servers();
bool server_running();
// The port the running server listens on, or the configured one.
std::uint16_t server_port(const StateRegistry& state);
Result<ServerStatus> server_status(const StateRegistry& state);
// The address the running server bound, or the one it would bind.
std::string server_bind_address(const StateRegistry& state);

Result<std::string> mint_token();
Result<std::string> load_or_mint_token();

// The machine's addresses fail only when they cannot be read at all (no
// descriptor free for the kernel's answer, say); no route is an answer,
// the fallback address.
Result<std::vector<LanAddress>> interface_addresses();
Result<std::string> primary_lan_ip();
// The addresses in the pairing code: the running server's, or those the
// stored listen choice gives.
Result<std::vector<LanAddress>> lan_addresses(const StateRegistry& state);
Result<std::vector<LanAddress>> lan_addresses(const CatalogSyncNetwork& net);
std::string device_name();

// What a request needs of the program; one per server run.
struct RouterContext {
  AppHandle* app = nullptr;
  StateRegistry* state = nullptr;
  db::DbPool* pool = nullptr;
  std::string token;
  std::string version;
  CatalogSyncNetwork net;
};

// Answers one request completely (the token check first) and returns the
// status it sent.
std::uint16_t handle_request(api::Exchange& ex, const RouterContext& ctx);

// An endpoint's answer: status and compact JSON text.
struct Reply {
  std::uint16_t status = 200;
  std::string body;
};
Reply json_reply(std::uint16_t status, const Json& body);
Reply error_reply(std::uint16_t status, std::string_view message);

}  // namespace tvl::features::catalog_sync
