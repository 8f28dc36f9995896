// Whether this computer's default route leaves through a VPN: the interface
// that holds the primary address is of a tunnel kind (by its link type or
// its name). A pure decision over a list of interfaces, and one reader of
// the machine's interfaces; both may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::features::catalog_sync {

struct InterfaceAddress {
  std::string interface;
  std::string ip;
  // The kernel's link type (ARPHRD_*), 0 when it could not be read.
  unsigned link_type = 0;
  // A tun or tap device (it has tun_flags).
  bool tun_device = false;
  bool up = true;
};

bool is_vpn_kind(const InterfaceAddress& entry);

// The primary address when an interface of a VPN kind that is up holds it;
// nullopt otherwise, and for no route at all ("127.0.0.1" or empty).
std::optional<std::string> vpn_route(const std::string& primary, const std::vector<InterfaceAddress>& interfaces);

// The IPv4 addresses of the machine's interfaces, with their kinds; fails
// when the kernel cannot be asked (no descriptor free).
Result<std::vector<InterfaceAddress>> ipv4_interfaces();

}  // namespace tvl::features::catalog_sync
