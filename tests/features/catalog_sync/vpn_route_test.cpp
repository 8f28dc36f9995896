// The VPN check of the sync diagnostics: a route counts as a VPN only when
// the interface holding the primary address is of a tunnel kind.
#include "features/catalog_sync/vpn_route.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>

namespace tvl::features::catalog_sync {
namespace {

TEST(VpnRoute, OnlyAnInterfaceOfATunnelKindCarryingTheRouteIsAVpn) {
  const InterfaceAddress ethernet{"enp3s0", "192.168.1.20", ARPHRD_ETHER, false};
  const InterfaceAddress bridge{"br-4f2a", "172.18.0.1", ARPHRD_ETHER, false};
  const InterfaceAddress wireguard{"wg0", "10.8.0.2", ARPHRD_NONE, false};
  const InterfaceAddress openvpn{"tun0", "10.9.0.6", ARPHRD_NONE, true};
  // The link type is the same as the Ethernet card's and the name gives no hint, so only the
  // fourth value marks this device as a tunnel.
  const InterfaceAddress tap{"corp", "10.10.0.3", ARPHRD_ETHER, true};
  const InterfaceAddress ppp{"ppp0", "100.64.1.9", ARPHRD_PPP, false};
  const InterfaceAddress named{"tailscale0", "100.101.1.2", 0, false};
  // The fifth value is the up flag. The other entries leave it out and count as up; wg0, of the
  // same link type, is reported as a VPN while this one is not.
  const InterfaceAddress down{"wg1", "10.7.0.2", ARPHRD_NONE, false, false};
  const std::vector<InterfaceAddress> all{ethernet, bridge, wireguard, openvpn, tap, ppp, named, down};
  struct Case {
    const char* label;
    std::string primary;
    std::vector<InterfaceAddress> interfaces;
    std::optional<std::string> route;
  };
  const Case cases[] = {
      {"route on the Ethernet card, VPN interfaces idle beside it", "192.168.1.20", all, std::nullopt},
      // The listen choice narrowed to another interface used to raise the alarm.
      {"route on an interface the listen choice leaves out", "192.168.1.20", {ethernet}, std::nullopt},
      {"route on a container bridge", "172.18.0.1", all, std::nullopt},
      {"no route at all", "127.0.0.1", all, std::nullopt},
      {"no primary address", "", all, std::nullopt},
      {"route on no interface of the list", "192.0.2.7", all, std::nullopt},
      {"WireGuard", "10.8.0.2", all, "10.8.0.2"},
      {"OpenVPN on tun", "10.9.0.6", all, "10.9.0.6"},
      {"a tap device, whatever its name", "10.10.0.3", all, "10.10.0.3"},
      {"PPP", "100.64.1.9", all, "100.64.1.9"},
      {"known by its name alone", "100.101.1.2", all, "100.101.1.2"},
      {"a tunnel that is down", "10.7.0.2", all, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vpn_route(c.primary, c.interfaces), c.route) << c.label;
  }
}

TEST(VpnRoute, TheMachinesLoopbackIsReadUpAndOfNoTunnelKind) {
  bool loopback = false;
  const auto interfaces = ipv4_interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message();
  for (const auto& entry : *interfaces) {
    if (entry.ip != "127.0.0.1") continue;
    loopback = true;
    EXPECT_TRUE(entry.up);
    EXPECT_EQ(entry.link_type, static_cast<unsigned>(ARPHRD_LOOPBACK));
    EXPECT_FALSE(is_vpn_kind(entry));
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace tvl::features::catalog_sync
