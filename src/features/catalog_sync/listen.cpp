/*
 * Turns the stored listen choice into the address the server binds. Words from a setting or a
 * caller are parsed into a mode, and network_for applies that mode to a copy of the configured
 * network, looking up the address of a named interface at that moment. An unknown mode or an
 * interface without an address gives an error and does not fall back to every interface.
 */
#include "features/catalog_sync/listen.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>

#include "base/text.h"
#include "contract/features/catalog_sync/records.h"
#include "db/pool.h"
#include "db/settings.h"
#include "platform/os_error.h"

namespace tvl::features::catalog_sync {

std::string_view listen_mode_name(ListenMode mode) {
  switch (mode) {
    case ListenMode::All:
      return "all";
    case ListenMode::Interface:
      return "interface";
    case ListenMode::Loopback:
      return "loopback";
  }
  return "all";
}

Result<ListenChoice> parse_listen_choice(std::string_view mode, std::string_view interface) {
  if (mode.empty() || mode == "all") return ListenChoice{};
  // An interface name that comes with loopback or all is ignored.
  if (mode == "loopback") return ListenChoice{ListenMode::Loopback, {}};
  if (mode == "interface") {
    if (interface.empty()) return Error("choose the interface the sync server listens on");
    return ListenChoice{ListenMode::Interface, std::string(interface)};
  }
  return Error(fmt::format("unknown listen choice `{}`: expected all, interface or loopback", mode));
}

Result<ListenChoice> read_listen_choice(db::DbPool& pool) {
  return pool.read([](db::Connection& c) -> Result<ListenChoice> {
    const auto mode = TRY(settings::get(c, kListenSetting)).value_or("");
    const auto interface = TRY(settings::get(c, kListenInterfaceSetting)).value_or("");
    return parse_listen_choice(mode, interface);
  });
}

Status store_listen_choice(db::DbPool& pool, const ListenChoice& choice) {
  return pool.write([&](db::Connection& c) -> Status {
    TRY(settings::set_text(c, kListenSetting, listen_mode_name(choice.mode)));
    // The other modes pass no interface name, so the name from an earlier choice is not stored
    // beside them.
    return settings::set_text(
        c, kListenInterfaceSetting,
        choice.mode == ListenMode::Interface ? std::optional<std::string_view>(choice.interface) : std::nullopt);
  });
}

Result<std::optional<std::string>> interface_ipv4(std::string_view name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return Error(fmt::format("cannot read the network interfaces: {}", platform::os_error_text(errno)));
  }
  std::optional<std::string> out;
  for (ifaddrs* it = list; it != nullptr && !out; it = it->ifa_next) {
    // Entries can come without an address, and an interface has separate entries for each address
    // family, so the loop looks only at the IPv4 ones.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
    // Case is ignored, and the first match ends the loop: with two IPv4 addresses on an interface,
    // the one listed first is used.
    if (!text::ascii_iequals(name, it->ifa_name)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) out = text;
  }
  ::freeifaddrs(list);
  return out;
}

Result<CatalogSyncNetwork> network_for(const ListenChoice& choice, const CatalogSyncNetwork& net) {
  CatalogSyncNetwork out = net;
  switch (choice.mode) {
    case ListenMode::All:
      return out;
    case ListenMode::Loopback:
      out.bind_address = std::string(kLoopbackAddress);
      out.addresses = std::vector<LanAddress>{{"lo", std::string(kLoopbackAddress)}};
      // Other computers cannot reach the loopback address, so an announcement would lead them
      // nowhere.
      out.announce = false;
      return out;
    case ListenMode::Interface: {
      // Looked up anew on each call, so a changed address is picked up the next time this runs.
      const auto ip = TRY(interface_ipv4(choice.interface));
      if (!ip) return Error(fmt::format("the interface {} has no IPv4 address", choice.interface));
      out.bind_address = *ip;
      // Only the address list narrows here; announce keeps its value from net.
      out.addresses = std::vector<LanAddress>{{choice.interface, *ip}};
      return out;
    }
  }
  return out;
}

Result<CatalogSyncListen> listen_record(const ListenChoice& choice) {
  CatalogSyncListen out{.mode = std::string(listen_mode_name(choice.mode)),
                        .interface = std::nullopt,
                        .interfaces = TRY(interface_addresses())};
  if (choice.mode == ListenMode::Interface) out.interface = choice.interface;
  return out;
}

}  // namespace tvl::features::catalog_sync
