#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "api/request_log.h"
#include "api/wire.h"
#include "base/context.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/catalog_sync/records.h"
#include "db/pool.h"
#include "features/catalog_sync/listen.h"
#include "features/catalog_sync/mdns.h"
#include "features/catalog_sync/server.h"
#include "features/catalog_sync/vpn_route.h"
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

std::mutex& slot_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::optional<Slot>& slot() {
  static auto* s = new std::optional<Slot>();
  return *s;
}

std::string version_text() { return std::string(kVersion); }

// Joins a stopped server's threads off the caller's thread, and outside the
// slot's lock: a worker may still be finishing an upload, or asking the slot.
void join_later(std::vector<std::jthread> threads) {
  auto owned = std::make_shared<std::vector<std::jthread>>(std::move(threads));
  Runtime::global().post_blocking([owned] {
    for (auto& t : *owned) t.join();
  });
}

}  // namespace

CatalogSyncStatus status_record(const ServerStatus& s) {
  return CatalogSyncStatus{.running = s.running, .port = s.port, .host_ip = s.host_ip, .device_name = s.device_name};
}

const CatalogSyncNetwork& network_of(const StateRegistry& state) {
  static const CatalogSyncNetwork kDefaults;
  const auto* configured = state.try_get<CatalogSyncNetwork>();
  return configured != nullptr ? *configured : kDefaults;
}

api::FeedOptions feed_options_of(const StateRegistry& state) {
  const auto* configured = state.try_get<api::FeedOptions>();
  return configured != nullptr ? *configured : api::FeedOptions{};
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

Status start_server(AppHandle& app, StateRegistry& state) {
  std::lock_guard lock(slot_mutex());
  if (slot().has_value()) return {};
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
      threads.emplace_back([w = std::move(w)]() mutable {
        const std::string name = "catalog-sync-" + std::to_string(w.index);
        pthread_setname_np(pthread_self(), name.c_str());
        api::serve_requests(std::move(w));
      });
    }
  } catch (const std::system_error& e) {
    return abandon(e.what());
  }

  auto holder = std::make_shared<MdnsHolder>();
  if (net.announce) holder->set(register_mdns(net, server->port()));
  std::vector<std::string> seen;
  for (const auto& a : lan_addresses(net)) seen.push_back(a.ip);
  try {
    threads.emplace_back([seen = std::move(seen), stop, holder, net, port = server->port()] {
      pthread_setname_np(pthread_self(), "catalog-sync-mw");
      watch_addresses(net, seen, stop, holder, port);
    });
  } catch (const std::system_error& e) {
    holder->set(nullptr);
    return abandon(e.what());
  }
  slot() = Slot{stop, holder, server, server->port(), net, std::move(threads)};
  return {};
}

void stop_server() {
  std::lock_guard lock(slot_mutex());
  if (!slot().has_value()) return;
  Slot s = std::move(*slot());
  slot().reset();
  s.stop->store(true);
  // Frees the port and wakes the waiting workers at once; a worker still
  // answering a request finishes it first.
  if (auto server = s.server.lock()) server->close();
  s.mdns->set(nullptr);
  join_later(std::move(s.threads));
}

bool server_running() {
  std::lock_guard lock(slot_mutex());
  return slot().has_value();
}

std::uint16_t server_port(const StateRegistry& state) {
  {
    std::lock_guard lock(slot_mutex());
    if (slot().has_value()) return slot()->port;
  }
  return network_of(state).port;
}

ServerStatus server_status(const StateRegistry& state) {
  ServerStatus s;
  s.running = server_running();
  s.port = server_port(state);
  const auto addresses = lan_addresses(state);
  s.host_ip = addresses.empty() ? std::string(kFallbackAddress) : addresses.front().ip;
  s.device_name = device_name();
  return s;
}

std::vector<LanAddress> interface_addresses() {
  std::vector<LanAddress> out;
  for (auto& entry : ipv4_interfaces()) {
    if (entry.ip.starts_with("127.")) continue;
    std::string name = text::ascii_lower(entry.interface);
    bool dropped = false;
    for (std::string_view prefix : {"utun", "awdl", "llw", "bridge", "ap", "vmenet", "anpi"}) {
      if (name.starts_with(prefix)) dropped = true;
    }
    if (!dropped) out.push_back({std::move(name), std::move(entry.ip)});
  }
  std::sort(out.begin(), out.end(), [](const LanAddress& a, const LanAddress& b) {
    return std::tie(a.interface, a.ip) < std::tie(b.interface, b.ip);
  });
  return out;
}

std::string primary_lan_ip() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(kFallbackAddress);
  std::string out(kFallbackAddress);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  // Connecting a datagram socket only asks the kernel for the route of the
  // default gateway; nothing is sent.
  ::inet_pton(AF_INET, "198.51.100.1", &remote.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
    out = text;
  }
  ::close(fd);
  return out;
}

std::string server_bind_address(const StateRegistry& state) {
  {
    std::lock_guard lock(slot_mutex());
    if (slot().has_value()) return slot()->net.bind_address;
  }
  auto net = effective_network(state);
  return net ? net->bind_address : network_of(state).bind_address;
}

std::vector<LanAddress> lan_addresses(const StateRegistry& state) {
  {
    std::lock_guard lock(slot_mutex());
    if (slot().has_value()) return lan_addresses(slot()->net);
  }
  auto net = effective_network(state);
  return lan_addresses(net ? *net : network_of(state));
}

std::vector<LanAddress> lan_addresses(const CatalogSyncNetwork& net) {
  if (const auto& fixed = net.addresses) return *fixed;
  const auto entries = interface_addresses();
  const auto primary = primary_lan_ip();
  std::vector<LanAddress> candidates;
  for (const auto& e : entries) {
    if (e.interface == "en0") candidates.push_back(e);
  }
  for (const auto& e : entries) {
    if (e.ip == primary) {
      candidates.push_back(e);
      break;
    }
  }
  candidates.insert(candidates.end(), entries.begin(), entries.end());
  std::vector<LanAddress> out;
  std::set<std::string> kept;
  for (auto& c : candidates) {
    if (c.ip == kFallbackAddress || !kept.insert(c.ip).second) continue;
    out.push_back(std::move(c));
  }
  if (out.empty()) out.push_back({"default route", primary});
  return out;
}

std::string device_name() {
  // The desktop's "pretty" host name when one is set, else the host name.
  std::ifstream info("/etc/machine-info");
  std::string line;
  while (std::getline(info, line)) {
    if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
    std::string value(text::trim_ascii_space(std::string_view(line).substr(16)));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    value = std::string(text::trim_ascii_space(text::to_utf8_lossy(value)));
    if (!value.empty()) return value;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    std::string value(text::trim_ascii_space(text::to_utf8_lossy(host)));
    if (!value.empty()) return value;
  }
  return std::string(kFallbackName);
}

}  // namespace tvl::features::catalog_sync
