/*
 * Command handlers for the sync server, together with its start at launch and the registration of
 * the command table. A handler takes what it needs from the call's state registry, lets the
 * server, settings, secrets or feed functions do the work, and answers with a record. The
 * self-test and the feed lookups wait on the network, so they go through blocking(), which hands
 * the work to the runtime and joins it. Start and stop write the enabled setting that autostart
 * reads at the next launch. Regeneration replaces the stored token that the self-test sends and
 * the diagnostics fingerprint.
 */
#include "features/catalog_sync/commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "api/feed_client.h"
#include "api/request_log.h"
#include "base/context.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/catalog_sync/commands.commands.h"
#include "contract/features/catalog_sync/records.h"
#include "db/pool.h"
#include "db/settings.h"
#include "features/catalog_sync/endpoints.h"
#include "features/catalog_sync/listen.h"
#include "features/catalog_sync/pairing.h"
#include "features/catalog_sync/server.h"
#include "features/catalog_sync/vpn_route.h"
#include "platform/read_file.h"
#include "secrets/store.h"

namespace tvl::features::catalog_sync {
namespace {

using namespace std::chrono_literals;

// Waits until fn has finished. A failed join becomes an error of fn's own return type, so F must
// return something that can be built from an error, such as a Result, and callers handle one kind
// of failure.
template <typename F>
auto blocking(std::string name, F fn) -> std::invoke_result_t<F> {
  auto joined = Runtime::global().spawn_blocking(std::move(name), std::move(fn)).join();
  if (!joined) return std::move(joined).error();
  return std::move(joined).value();
}

Status store_enabled(db::DbPool& pool, bool on) {
  return pool.write([&](db::Connection& c) { return settings::set(c, kEnabledSetting, on); });
}

// The setting is written after the start has succeeded, so a failed start leaves the stored choice
// as it was. The status is read last and describes the server after the change.
Result<CatalogSyncStatus> catalog_sync_start(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  TRY(start_server(call.app(), call.state_registry()));
  TRY(store_enabled(*pool, true));
  return status_record(TRY(server_status(call.state_registry())));
}

// The server is already down when the setting is written, so an error from the write does not mean
// that it is still running.
Result<CatalogSyncStatus> catalog_sync_stop(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  stop_server();
  TRY(store_enabled(*pool, false));
  return status_record(TRY(server_status(call.state_registry())));
}

Result<CatalogSyncStatus> catalog_sync_status(Call& call) {
  return status_record(TRY(server_status(call.state_registry())));
}

Result<CatalogSyncListen> catalog_sync_listen_get(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return listen_record(TRY(read_listen_choice(*pool)));
}

// Stores where the server listens; a running server moves there at once.
Result<CatalogSyncListen> catalog_sync_listen_set(
    Call& call, const contract::catalog_sync_commands::CatalogSyncListenSetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto mode = args.mode;
  const auto interface = args.interface.value_or("");
  const auto choice = TRY(parse_listen_choice(mode, interface));
  // Called for its error alone: a choice that does not resolve to a network is refused here,
  // before it is stored and before a running server is stopped.
  TRY(network_for(choice, network_of(call.state_registry())));
  TRY(store_listen_choice(*pool, choice));
  // A stopped server stays stopped. If the restart fails, its error is returned and the new choice
  // remains stored.
  if (server_running()) {
    stop_server();
    TRY(start_server(call.app(), call.state_registry()));
  }
  return listen_record(choice);
}

Result<CatalogSyncQr> catalog_sync_qr(Call& call) { return pairing_qr(call.state_registry()); }

Result<CatalogSyncQr> catalog_sync_regenerate(Call& call) {
  const auto token = TRY(mint_token());
  // If the store fails, the command ends here with the flag unset and a running server untouched.
  TRY(secrets::set(kTokenKey, token));
  token_regenerated_this_launch.store(true);
  if (server_running()) {
    stop_server();
    // At most ten tries with 200 ms before each, the first included, so the pauses add up to two
    // seconds at most. The loop ends at the first start that succeeds.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::this_thread::sleep_for(200ms);
      if (start_server(call.app(), call.state_registry()).ok()) break;
    }
  }
  return pairing_qr(call.state_registry());
}

// One probe of the server as a phone makes it.
CatalogSyncProbe probe(const LanAddress& address, std::uint16_t port, const std::string& token) {
  CatalogSyncProbe out;
  out.interface = address.interface;
  out.ip = address.ip;
  // The steady clock does not jump when the wall clock is set, so the difference cannot turn
  // negative.
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  // Fills the shared record and returns a copy, so each exit below is one statement. The interface
  // and address are set beforehand, and a failed probe still says which address it tried.
  auto verdict = [&](bool ok, std::optional<std::int64_t> status, std::string detail, std::int64_t ms) {
    out.ok = ok;
    out.status = status;
    out.detail = std::move(detail);
    out.ms = ms;
    return out;
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton answers 1 only for a dotted IPv4 address. Other text ends here with 0 ms, before a
  // socket is opened.
  if (::inet_pton(AF_INET, address.ip.c_str(), &addr.sin_addr) != 1) {
    return verdict(false, std::nullopt, "not a usable address", 0);
  }
  // A non-blocking socket lets poll set the time limits below; a blocking connect could wait for
  // the much longer system timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return verdict(false, std::nullopt, fmt::format("nothing accepted a connection here ({})", std::strerror(errno)),
                   elapsed());
  // Closes the socket on each return below. The failure texts are built from errno before this
  // destructor runs, so close cannot change the reported reason.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A non-blocking connect usually reports EINPROGRESS and finishes later. An immediate success or
  // any other error skips the wait.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, 1200);
    // poll answers 0 on a timeout and leaves errno alone, so the reason is set by hand for the
    // shared failure branch below.
    if (rc == 0) {
      errno = ETIMEDOUT;
      rc = -1;
    } else if (rc > 0) {
      // Writable means only that the attempt has ended. SO_ERROR tells how: 0 when connected, or
      // for example ECONNREFUSED on a closed port, which is copied to errno for the message.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      errno = err;
      rc = err == 0 ? 0 : -1;
    }
  }
  if (rc != 0) {
    return verdict(false, std::nullopt, fmt::format("nothing accepted a connection here ({})", std::strerror(errno)),
                   elapsed());
  }
  // Connection: close asks the server to hang up after its reply, which ends the read loop at once
  // instead of after a silent wait.
  const std::string request = fmt::format(
      "GET /ping HTTP/1.1\r\nHost: {}:{}\r\nx-catalog-token: {}\r\nConnection: close\r\n\r\n", address.ip, port, token);
  std::size_t sent = 0;
  // send may take just part of the request, so the loop goes on from the bytes already sent.
  // MSG_NOSIGNAL turns a closed peer into an error; without it SIGPIPE could end the process.
  while (sent < request.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 1500) <= 0) break;
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (sent < request.size()) {
    return verdict(false, std::nullopt, fmt::format("connected, then the write failed ({})", std::strerror(errno)),
                   elapsed());
  }
  std::string reply;
  char buf[4096];
  // Reads until the peer closes, an error occurs or 1500 ms pass in silence. The limit restarts
  // with each chunk, and whatever has arrived by then is still parsed.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1500) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  const auto ms = elapsed();
  // Without a newline, find gives npos and the whole reply counts as the first line.
  std::string first = text::to_utf8_lossy(reply.substr(0, reply.find('\n')));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  const auto sp = first.find(' ');
  std::optional<std::int64_t> status;
  // Takes the text between the first and second space: "HTTP/1.1 200 OK" gives "200", hence 200.
  // One leading plus sign is accepted; an empty field gives no status.
  if (sp != std::string::npos) {
    std::string_view field = std::string_view(first).substr(sp + 1);
    field = field.substr(0, field.find(' '));
    if (field.starts_with('+')) field.remove_prefix(1);
    std::int64_t v = 0;
    bool digits = !field.empty();
    for (char c : field) {
      // The bound is tested before the next digit is added, so a long run of digits cannot
      // overflow v. For 99999 the loop ends with digits still true, and the check after it rejects
      // the value.
      if (c < '0' || c > '9' || v > 65535) digits = false;
      if (digits) v = v * 10 + (c - '0');
    }
    if (digits && v <= 65535) status = v;
  }
  if (!status) return verdict(false, std::nullopt, "connected, but nothing that looks like our server answered", ms);
  if (*status == 200) return verdict(true, 200, "answered", ms);
  // A 401 is told apart because it shows that the server was reached and only the token failed.
  if (*status == 401) return verdict(false, 401, "answered, but rejected the stored token", ms);
  return verdict(false, *status, fmt::format("answered with {}", *status), ms);
}

Result<std::vector<CatalogSyncProbe>> catalog_sync_selftest(Call& call) {
  if (!server_running()) return Error("The sync server is off — turn it on first.");
  const auto token = secrets::get(kTokenKey);
  if (!token || token->empty()) return Error("No pairing token is stored, so nothing can be paired.");
  const auto addresses = TRY(lan_addresses(call.state_registry()));
  const auto port = server_port(call.state_registry());
  // The closure owns copies of the addresses, port and token and does not touch the call.
  // Addresses are probed one after another, so the waits add up.
  return blocking("catalog sync selftest",
                  [addresses, port, token = *token]() -> Result<std::vector<CatalogSyncProbe>> {
                    std::vector<CatalogSyncProbe> out;
                    for (const auto& a : addresses) out.push_back(probe(a, port, token));
                    return out;
                  });
}

// Returns the first non-empty PRETTY_NAME, or "Linux" when there is none. An unreadable file
// becomes an empty stream and ends the same way.
std::string os_version() {
  auto text =
      platform::read_whole_file("/etc/os-release", platform::kMaxSystemFileBytes, platform::FinalLink::Followed);
  std::istringstream in(text ? std::move(text).value() : std::string());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=". Quotes come off only as a pair, and the size check keeps
    // a lone quote from counting as both ends.
    std::string v = line.substr(12);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return "Linux";
}

Result<CatalogSyncDiagnostics> catalog_sync_diagnostics(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& state = call.state_registry();
  const auto addresses = TRY(lan_addresses(state));
  const auto port = server_port(state);
  CatalogSyncDiagnostics out;
  out.app_version = std::string(kVersion);
  out.device_name = device_name();
  out.os_version = os_version();
  out.running = server_running();
  out.port = port;
  out.bind = fmt::format("{}:{}", server_bind_address(state), port);
  // The first listed address is marked as the primary one, so the order from lan_addresses
  // matters.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    out.addresses.push_back({.interface = addresses[i].interface, .ip = addresses[i].ip, .primary = i == 0});
  }
  const auto token = secrets::get(kTokenKey);
  if (token && !token->empty()) out.token_fingerprint = token_fingerprint(*token);
  out.token_minted_this_launch = token_minted_this_launch.load();
  out.token_regenerated_this_launch = token_regenerated_this_launch.load();
  out.firewall = "unknown";
  out.firewall_app = "unknown";
  out.firewall_block_all = "unknown";
  // A VPN only when the default route leaves through an interface of a
  // tunnel kind: an address left out of the listed ones (a narrowed listen
  // choice, a bridge) is no sign of one.
  const auto primary = network_of(state).addresses ? std::string() : TRY(primary_lan_ip());
  const auto route = vpn_route(primary, TRY(ipv4_interfaces()));
  out.vpn_route = route;
  // A failed query or an empty result counts as 0 assets, so the report is still delivered.
  auto count = pool->read([](db::Connection& c) { return c.query_row("SELECT COUNT(*) FROM cat_assets"); });
  out.asset_count = count && count->has_value() ? (*count)->int_at(0).value_or(0) : 0;
  const auto log = api::request_log_snapshot();
  out.total_requests = static_cast<std::int64_t>(log.total_requests);
  out.unauthorized_requests = static_cast<std::int64_t>(log.unauthorized_requests);
  // Walks the log backwards, so its last entry comes first in the report.
  for (auto it = log.requests.rbegin(); it != log.requests.rend(); ++it) {
    out.requests.push_back({.at = it->at,
                            .client = it->client,
                            .path = it->path,
                            .status = it->status,
                            .ms = static_cast<std::int64_t>(it->ms)});
  }
  return out;
}

Result<bool> catalog_sync_roster_request_done(
    Call& call, const contract::catalog_sync_commands::CatalogSyncRosterRequestDoneArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto id = args.id;
  const auto status = args.status;
  SortedJson outcome = {{"status", status}};
  // The reader has required the keys each status takes.
  if (status == "done") {
    outcome["roster_id"] = *args.roster_id;
    outcome["row_count"] = *args.row_count;
  } else {
    outcome["error"] = *args.error;
  }
  return merge_roster_outcome(*pool, id, outcome);
}

Result<std::vector<api::SnapLeague>> roster_snap_leagues(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto options = feed_options_of(call.state_registry());
  // The closure holds a bare pool pointer; that works because blocking() joins the work before
  // this command returns.
  return blocking("roster feed", [pool, options] { return api::fetch_snap_leagues(*pool, options); });
}

Result<std::vector<std::string>> roster_snap_teams(Call& call,
                                                   const contract::catalog_sync_commands::RosterSnapTeamsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto league = args.league;
  const auto options = feed_options_of(call.state_registry());
  return blocking("roster feed", [pool, league, options] { return api::fetch_snap_teams(*pool, league, options); });
}

Result<std::vector<api::SnapRow>> roster_snap_roster(
    Call& call, const contract::catalog_sync_commands::RosterSnapRosterArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto league = args.league;
  const auto teams = args.teams;
  // Refused before any work is handed to the runtime.
  if (teams.empty()) return Error("at least one team must be selected");
  const auto options = feed_options_of(call.state_registry());
  return blocking("roster feed",
                  [pool, league, teams, options] { return api::fetch_snap_roster(*pool, league, teams, options); });
}

Result<std::string> processing_vps_health(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto options = feed_options_of(call.state_registry());
  return blocking("roster feed", [pool, options] { return api::fetch_health(*pool, options); });
}

}  // namespace

// A missing pool or an unreadable setting counts as off. The setting is not written here, so after
// a failed start it stays on for the next launch.
void autostart(AppHandle& app, StateRegistry& state) {
  auto* pool = db::DbPool::state(state);
  if (pool == nullptr) return;
  const bool on = pool->read([](db::Connection& c) { return settings::get(c, kEnabledSetting); }).value_or(false);
  if (!on) return;
  if (auto st = start_server(app, state); !st) {
    logging::warn(kTarget, "catalog sync autostart failed: {}", st.error().message());
  }
}

// The macro has to be expanded in this file, because the handlers sit in an unnamed namespace and
// cannot be named from outside it.
void register_catalog_sync_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CATALOG_SYNC_COMMANDS); }

}  // namespace tvl::features::catalog_sync
