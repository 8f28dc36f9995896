// What the companion server says of this machine: its network settings, its
// addresses on the local network and its name. Apart from the server's
// lifecycle, so that the router, the announcement and the listen choice
// read them without calling back into the file that starts them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "features/catalog_sync/server.h"
#include "features/catalog_sync/vpn_route.h"
#include "platform/read_file.h"
#include "platform/sockets.h"

namespace tvl::features::catalog_sync {

// Returns a reference, so the defaults are static and outlive the call; a local object would
// dangle.
const CatalogSyncNetwork& network_of(const StateRegistry& state) {
  static const CatalogSyncNetwork kDefaults;
  const auto* configured = state.try_get<CatalogSyncNetwork>();
  return configured != nullptr ? *configured : kDefaults;
}

api::FeedOptions feed_options_of(const StateRegistry& state) {
  const auto* configured = state.try_get<api::FeedOptions>();
  return configured != nullptr ? *configured : api::FeedOptions{};
}

Result<std::vector<LanAddress>> interface_addresses() {
  std::vector<LanAddress> out;
  for (auto& entry : TRY(ipv4_interfaces())) {
    if (entry.ip.starts_with("127.")) continue;
    std::string name = text::ascii_lower(entry.interface);
    bool dropped = false;
    // Matched by prefix because interfaces carry a number, as in utun3. The name was put in lower
    // case above, so the case doesn't matter.
    for (std::string_view prefix : {"utun", "awdl", "llw", "bridge", "ap", "vmenet", "anpi"}) {
      if (name.starts_with(prefix)) dropped = true;
    }
    if (!dropped) out.push_back({std::move(name), std::move(entry.ip)});
  }
  // Sorted by name, then address, so that lan_addresses gives the same order whenever the
  // interfaces are the same.
  std::sort(out.begin(), out.end(), [](const LanAddress& a, const LanAddress& b) {
    return std::tie(a.interface, a.ip) < std::tie(b.interface, b.ip);
  });
  return out;
}

Result<std::string> primary_lan_ip() {
  // Connecting a datagram socket only asks the kernel for the route of the
  // default gateway; nothing is sent.
  auto sock = TRY(platform::open_socket(AF_INET, SOCK_DGRAM));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  ::inet_pton(AF_INET, "198.51.100.1", &to.sin_addr);
  // Without a route, as on a machine that is offline, the answer is the fallback address and not
  // an error; only a socket that can't be opened is one.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return std::string(kFallbackAddress);
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // Connecting made the kernel choose a local address for the socket, and this reads it back.
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return std::string(kFallbackAddress);
  }
  return std::string(text);
}

Result<std::vector<LanAddress>> lan_addresses(const CatalogSyncNetwork& net) {
  // A configured list is returned as it is, even when empty, and no interface is looked at.
  if (const auto& fixed = net.addresses) return *fixed;
  const auto entries = TRY(interface_addresses());
  const auto primary = TRY(primary_lan_ip());
  std::vector<LanAddress> candidates;
  // Candidates are en0 first, then the address of the default route, then all entries; repeats are
  // dropped below. With en0 at A, en1 at B and B as primary, the candidates A, B, A, B become A,
  // B.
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
  // Keeps the detected list from being empty, though the address may then be the fallback itself.
  if (out.empty()) out.push_back({"default route", primary});
  return out;
}

std::string device_name() {
  // The desktop's "pretty" host name when one is set, else the host name.
  auto text =
      platform::read_whole_file("/etc/machine-info", platform::kMaxSystemFileBytes, platform::FinalLink::Followed);
  std::istringstream info(text ? std::move(text).value() : std::string());
  std::string line;
  while (std::getline(info, line)) {
    if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
    // 16 is the length of "PRETTY_HOSTNAME=".
    std::string value(text::trim_ascii_space(std::string_view(line).substr(16)));
    // Quotes go only as a matching pair, and the length test keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    value = std::string(text::trim_ascii_space(text::to_utf8_lossy(value)));
    // A blank value is passed over, so a later line or the host name can still answer.
    if (!value.empty()) return value;
  }
  // One byte less is offered than the buffer holds, so the text ends in a zero byte even when the
  // name is cut off.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    std::string value(text::trim_ascii_space(text::to_utf8_lossy(host)));
    if (!value.empty()) return value;
  }
  return std::string(kFallbackName);
}

}  // namespace tvl::features::catalog_sync
