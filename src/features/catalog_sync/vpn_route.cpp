/*
 * Gathers the machine's IPv4 addresses with what sysfs says about their devices, and decides from
 * such a list whether the primary address sits on a tunnel. ipv4_interfaces collects, is_vpn_kind
 * classifies one entry, and vpn_route joins the two by address. An entry whose device facts can't
 * be read stays in the list and is then classified by its name.
 */
#include "features/catalog_sync/vpn_route.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "base/text.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace tvl::features::catalog_sync {

namespace {

// Names the common VPN clients give their interfaces, for the ones whose link
// type looks like plain Ethernet (tap, some vendor drivers).
constexpr std::array<std::string_view, 14> kVpnPrefixes = {"tun",    "tap",     "wg",        "ppp", "ipsec",
                                                           "vti",    "utun",    "tailscale", "zt",  "nordlynx",
                                                           "proton", "cscotun", "gpd",       "vpn"};

// A failed read becomes an empty string, from which no number can be extracted, so it ends in the
// same 0 as malformed text. That 0 matches none of the tunnel cases in is_vpn_kind.
unsigned read_link_type(const std::string& name) {
  auto text = platform::read_whole_file("/sys/class/net/" + name + "/type", platform::kMaxSystemFileBytes);
  std::istringstream in(text ? std::move(text).value() : std::string());
  unsigned type = 0;
  if (!(in >> type)) return 0;
  return type;
}

}  // namespace

bool is_vpn_kind(const InterfaceAddress& entry) {
  if (entry.tun_device) return true;
  switch (entry.link_type) {
    case ARPHRD_PPP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE:  // tun in its IP mode, WireGuard
      return true;
    default:
      break;
  }
  // Reached when neither the tun flag nor the link type decided. The prefixes are lowercase, so
  // the name is lowered first: "WG0" matches "wg", while "eth0" matches nothing.
  const std::string name = text::ascii_lower(entry.interface);
  for (auto prefix : kVpnPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::optional<std::string> vpn_route(const std::string& primary, const std::vector<InterfaceAddress>& interfaces) {
  if (primary.empty() || primary == "127.0.0.1") return std::nullopt;
  for (const auto& entry : interfaces) {
    // An entry that fails one of the tests doesn't end the search, because another interface may
    // hold the same address.
    if (entry.up && entry.ip == primary && is_vpn_kind(entry)) return primary;
  }
  return std::nullopt;
}

Result<std::vector<InterfaceAddress>> ipv4_interfaces() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return Error(fmt::format("cannot read the network interfaces: {}", platform::os_error_text(errno)));
  }
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs can list an interface without an address, so the pointer is tested before its
    // family is read. The list has one node per address: an interface with two IPv4 addresses
    // gives two entries.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    // An alias ("eth0:1") is a label of its device.
    std::string device(it->ifa_name);
    // Only the sysfs lookups use the shortened name; the entry keeps the full label.
    if (auto colon = device.find(':'); colon != std::string::npos) device.resize(colon);
    InterfaceAddress entry{it->ifa_name, text, 0, false, (it->ifa_flags & IFF_UP) != 0};
    // The name becomes one component of a sysfs path, so a name that would lead to another
    // directory is not looked up. Its entry keeps link type 0.
    if (!device.empty() && device.find('/') == std::string::npos && device != "." && device != "..") {
      entry.link_type = read_link_type(device);
      std::error_code ec;
      // With an error code, a failed lookup answers false. The throwing form could leave the loop
      // before the list is freed.
      entry.tun_device = std::filesystem::exists("/sys/class/net/" + device + "/tun_flags", ec);
    }
    out.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace tvl::features::catalog_sync
