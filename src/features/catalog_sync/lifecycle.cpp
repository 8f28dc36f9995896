#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "api/request_log.h"
#include "api/wire.h"
#include "base/context.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/catalog_sync/records.h"
#include "db/pool.h"
#include "features/catalog_sync/listen.h"
#include "features/catalog_sync/mdns.h"
#include "features/catalog_sync/server.h"
#include "platform/random.h"
#include "secrets/store.h"

namespace tvl::features::catalog_sync {

std::atomic<bool> token_minted_this_launch{false};
std::atomic<bool> token_regenerated_this_launch{false};

namespace {

struct Slot {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<MdnsHolder> mdns;
  std::weak_ptr<api::HttpServer> server;
  std::uint16_t port = 0;
  CatalogSyncNetwork net;  // what it bound and announces
  // The workers and the address watcher, joined once the server stops.
  std::vector<std::jthread> threads;
};

// The running server, if any. Never destroyed: a worker may still read it
// while the process exits.
Guarded<std::optional<Slot>>& server_slot() {
  static auto* s = new Guarded<std::optional<Slot>>();
  return *s;
}

// What the running server bound and announces; nothing when none runs.
std::optional<CatalogSyncNetwork> running_network() {
  return server_slot().with_locked([](const std::optional<Slot>& slot) -> std::optional<CatalogSyncNetwork> {
    if (slot) return slot->net;
    return std::nullopt;
  });
}

std::string version_text() { return std::string(kVersion); }

// Stopped servers whose threads are still being joined, and the wake of
// whoever waits for them.
struct Joining {
  Guarded<std::size_t> pending;
  std::condition_variable done;
};
Joining& joining() {
  static auto* j = new Joining();  // pool tasks may end during the process's exit
  return *j;
}

// Joins a stopped server's threads off the caller's thread, and outside the
// slot's lock: a worker may still be finishing an upload, or asking the slot.
void join_later(std::vector<std::jthread> threads) {
  auto owned = std::make_shared<std::vector<std::jthread>>(std::move(threads));
  joining().pending.with_locked([](std::size_t& n) { ++n; });
  Runtime::global().post_blocking([owned] {
    for (auto& t : *owned) t.join();
    joining().pending.with_locked([](std::size_t& n) { --n; });
    joining().done.notify_all();
  });
}

}  // namespace

CatalogSyncStatus status_record(const ServerStatus& s) {
  return CatalogSyncStatus{.running = s.running, .port = s.port, .host_ip = s.host_ip, .device_name = s.device_name};
}

Result<std::string> mint_token() { return platform::random_hex(32); }

Result<std::string> load_or_mint_token() {
  auto stored = secrets::get(kTokenKey);
  if (stored && !stored->empty()) return *stored;
  logging::warn(kTarget,
                "catalog sync: no stored pairing token — minting a new one; any previously paired phone must "
                "re-scan");
  auto token = TRY(mint_token());
  TRY(secrets::set(kTokenKey, token));
  token_minted_this_launch.store(true);
  return token;
}

Result<CatalogSyncNetwork> effective_network(const StateRegistry& state) {
  const auto& net = network_of(state);
  auto* pool = db::DbPool::state(state);
  if (pool == nullptr) return net;
  return network_for(TRY(read_listen_choice(*pool)), net);
}

namespace {

// Starts the server into `slot` (held under its lock for the whole start).
Status start_into(std::optional<Slot>& slot, AppHandle& app, StateRegistry& state) {
  if (slot.has_value()) return {};
  const auto token = TRY(load_or_mint_token());
  const auto net = TRY(effective_network(state));
  // Requests without the token are answered by the server's I/O thread and
  // never reach a worker.
  // Uploads stream into the inbox, which keeps a file only when all of it
  // arrived.
  api::Admission admission{[token](const api::Headers& h) { return api::token_matches(h, token); }, 401,
                           api::error_body("bad token"),
                           [](std::string_view target) { return api::path_of(target) == "/field/inbox"; }};
  auto server = TRY(api::HttpServer::start(net.bind_address, net.port, std::move(admission), net.limits));
  auto stop = std::make_shared<std::atomic<bool>>(false);

  RouterContext ctx;
  ctx.app = &app;
  ctx.state = &state;
  ctx.pool = db::DbPool::state(state);
  ctx.token = token;
  ctx.version = version_text();
  ctx.net = net;
  auto shared_ctx = std::make_shared<const RouterContext>(std::move(ctx));

  // A failure past this point must not leave workers holding the port.
  std::vector<std::jthread> threads;
  auto abandon = [&](const std::string& why) -> Status {
    stop->store(true);
    server->close();
    join_later(std::move(threads));
    return Error(why);
  };
  try {
    for (unsigned i = 0; i < net.workers; ++i) {
      api::WorkerContext w;
      w.server = server;
      w.stop = stop;
      w.router = [shared_ctx](api::Exchange& ex) { return handle_request(ex, *shared_ctx); };
      w.index = i;
      w.port = server->port();
      w.workers = net.workers;
      const std::string name = "catalog-sync-" + std::to_string(w.index);
      threads.push_back(
          spawn_named_thread(name, [w = std::move(w)](std::stop_token) mutable { api::serve_requests(std::move(w)); }));
    }
  } catch (const std::system_error& e) {
    return abandon(e.what());
  }

  auto holder = std::make_shared<MdnsHolder>();
  if (net.announce) holder->set(register_mdns(net, server->port()));
  // The watcher's first look says whether the addresses can be read.
  AddressWatch watch;
  addresses_changed(net, watch);
  try {
    threads.push_back(spawn_named_thread("catalog-sync-mw",
                                         [watch, stop, holder, net, port = server->port()](std::stop_token) mutable {
                                           watch_addresses(net, std::move(watch), stop, holder, port);
                                         }));
  } catch (const std::system_error& e) {
    holder->set(nullptr);
    return abandon(e.what());
  }
  slot = Slot{stop, holder, server, server->port(), net, std::move(threads)};
  return {};
}

}  // namespace

Status start_server(AppHandle& app, StateRegistry& state) {
  return server_slot().with_locked([&](std::optional<Slot>& slot) { return start_into(slot, app, state); });
}

void stop_server() {
  auto taken = server_slot().with_locked([](std::optional<Slot>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken) return;
  Slot s = std::move(*taken);
  s.stop->store(true);
  // Frees the port and wakes the waiting workers at once; a worker still
  // answering a request finishes it first.
  if (auto server = s.server.lock()) server->close();
  s.mdns->set(nullptr);
  join_later(std::move(s.threads));
}

void wait_for_stopped_servers() {
  joining().pending.wait_then(
      joining().done, [](std::size_t n) { return n == 0; }, [](std::size_t&) {});
}

bool server_running() {
  return server_slot().with_locked([](const std::optional<Slot>& slot) { return slot.has_value(); });
}

std::uint16_t server_port(const StateRegistry& state) {
  const auto port = server_slot().with_locked([](const std::optional<Slot>& slot) -> std::optional<std::uint16_t> {
    if (slot) return slot->port;
    return std::nullopt;
  });
  return port ? *port : network_of(state).port;
}

Result<ServerStatus> server_status(const StateRegistry& state) {
  ServerStatus s;
  s.running = server_running();
  s.port = server_port(state);
  const auto addresses = TRY(lan_addresses(state));
  s.host_ip = addresses.empty() ? std::string(kFallbackAddress) : addresses.front().ip;
  s.device_name = device_name();
  return s;
}

std::string server_bind_address(const StateRegistry& state) {
  if (auto running = running_network()) return running->bind_address;
  auto net = effective_network(state);
  return net ? net->bind_address : network_of(state).bind_address;
}

Result<std::vector<LanAddress>> lan_addresses(const StateRegistry& state) {
  if (auto running = running_network()) return lan_addresses(*running);
  auto net = effective_network(state);
  return lan_addresses(net ? *net : network_of(state));
}

}  // namespace tvl::features::catalog_sync
