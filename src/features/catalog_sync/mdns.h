// The companion server's DNS-SD announcement over the Avahi daemon
// (_tvlcatalog._tcp with the host "tvlcatalog-" + 12 characters of the
// device id and the TXT property id), and the thread that announces anew
// when the LAN addresses change. Discovery is optional: every failure is
// one warning and the server runs on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "features/catalog_sync/server.h"

namespace tvl::features::catalog_sync {

inline constexpr std::string_view kServiceType = "_tvlcatalog._tcp";

// One live announcement with its own Avahi client and thread; withdrawn
// (the daemon sends the goodbye records) when destroyed.
class MdnsRegistration {
 public:
  virtual ~MdnsRegistration() = default;
};

class MdnsHolder {
 public:
  // Replaces the held registration; the old one is withdrawn.
  void set(std::unique_ptr<MdnsRegistration> next);

 private:
  Guarded<std::unique_ptr<MdnsRegistration>> current_;
};

// The instance name: the device name with every "." as a space.
std::string instance_name(std::string_view device);
// "tvlcatalog-" followed by the first 12 characters of the device id.
std::string mdns_host_label(std::string_view device_id);

std::unique_ptr<MdnsRegistration> register_mdns(const CatalogSyncNetwork& net, std::uint16_t port);

// What the address watcher last saw, and whether its last look failed.
struct AddressWatch {
  std::vector<std::string> seen;
  bool failing = false;
};

// One look at the addresses: true when they changed, `watch.seen` then
// being the new list. A look that fails (no descriptor free, say) keeps the
// last list and is logged once, however often it fails in a row.
bool addresses_changed(const CatalogSyncNetwork& net, AddressWatch& watch);

// Every 5 s until the stop flag: announces anew when the address list
// changed.
void watch_addresses(const CatalogSyncNetwork& net, AddressWatch watch, std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<MdnsHolder> holder, std::uint16_t port);

}  // namespace tvl::features::catalog_sync
