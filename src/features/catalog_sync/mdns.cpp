/*
 * Advertises the server on the local network through the Avahi daemon and renews the advertisement
 * when the computer's addresses change. A registration owns an Avahi event thread whose callbacks
 * fill and commit the records, so a successful start does not yet mean they are published. The
 * holder keeps the current registration, and replacing or clearing it withdraws the old records. A
 * watcher thread polls the addresses and puts a new registration in the holder. Failures are
 * logged and cost discovery, not the server.
 */
#include "features/catalog_sync/mdns.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/logging.h"
#include "secrets/store.h"

namespace tvl::features::catalog_sync {
namespace {

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

class AvahiRegistration final : public MdnsRegistration {
 public:
  AvahiRegistration(std::string instance, std::string host, std::string device_id, std::uint16_t port,
                    std::vector<std::string> addresses)
      : instance_(std::move(instance)),
        host_(std::move(host)),
        device_id_(std::move(device_id)),
        port_(port),
        addresses_(std::move(addresses)) {}

  // The order matters: stopping the thread first means no callback can run while the client is
  // freed, and the client uses the poll object until it is gone, so that goes last. The null
  // checks cover a start that failed halfway.
  ~AvahiRegistration() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its entry group, which withdraws the records.
    if (client_ != nullptr) avahi_client_free(client_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  bool start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
      logging::warn(kTarget, "catalog sync: mDNS daemon failed ({}) — discovery off, QR pairing unaffected",
                    "no event loop");
      return false;
    }
    int error = 0;
    // With no flags set, creation fails when the daemon is not running. Avahi may call on_client
    // before this returns, while client_ is still null, so the callbacks use the client they are
    // given.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &AvahiRegistration::on_client, this,
                               &error);
    if (client_ == nullptr) {
      logging::warn(kTarget, "catalog sync: mDNS daemon failed ({}) — discovery off, QR pairing unaffected",
                    avahi_strerror(error));
      return false;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
      logging::warn(kTarget, "catalog sync: mDNS daemon failed ({}) — discovery off, QR pairing unaffected",
                    "event loop did not start");
      return false;
    }
    return true;
  }

 private:
  static void on_client(AvahiClient* client, AvahiClientState state, void* user) {
    auto* self = static_cast<AvahiRegistration*>(user);
    if (state == AVAHI_CLIENT_S_RUNNING) {
      self->publish(client);
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      // The daemon's host name is not settled in these states. Emptying the group makes publish
      // fill it again once the daemon is running.
      if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
    } else if (state == AVAHI_CLIENT_FAILURE) {
      logging::warn(kTarget, "catalog sync: mDNS daemon failed ({}) — discovery off, QR pairing unaffected",
                    avahi_strerror(avahi_client_errno(client)));
    }
  }

  static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* user) {
    auto* self = static_cast<AvahiRegistration*>(user);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Another computer took the instance name: take the next free form.
      char* next = avahi_alternative_service_name(self->instance_.c_str());
      // The new name, such as Studio #2 after Studio, is kept in instance_, so a later fill uses
      // it too and a further collision goes on from there.
      self->instance_ = next;
      avahi_free(next);
      avahi_entry_group_reset(group);
      self->fill(group);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      logging::warn(kTarget, "catalog sync: mDNS register failed ({}) — discovery off",
                    avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
  }

  void publish(AvahiClient* client) {
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client, &AvahiRegistration::on_group, this);
      if (group_ == nullptr) {
        logging::warn(kTarget, "catalog sync: mDNS register failed ({}) — discovery off",
                      avahi_strerror(avahi_client_errno(client)));
        return;
      }
    }
    // The daemon can enter the running state more than once. A group that still has entries is
    // left alone, so they are not added twice.
    if (avahi_entry_group_is_empty(group_)) fill(group_);
  }

  // Entries are only gathered until the commit at the end; a return before it publishes nothing.
  void fill(AvahiEntryGroup* group) {
    const std::string fqdn = host_ + ".local";
    for (const auto& ip : addresses_) {
      AvahiAddress addr{};
      // Text that is not IPv4 is skipped and does not stop the rest.
      if (avahi_address_parse(ip.c_str(), AVAHI_PROTO_INET, &addr) == nullptr) continue;
      // No reverse record: the address's PTR belongs to the computer's own name.
      const int rc = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE,
                                                   fqdn.c_str(), &addr);
      if (rc < 0) {
        logging::warn(kTarget, "catalog sync: mDNS service info failed ({}) — discovery off", avahi_strerror(rc));
        return;
      }
    }
    const std::string txt = "id=" + device_id_;
    // A null host makes Avahi use the computer's own host name. With addresses given, the service
    // points at fqdn instead, which resolves to the addresses added above. The last nullptr ends
    // the variable list of TXT strings.
    int rc = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                           instance_.c_str(), std::string(kServiceType).c_str(), nullptr,
                                           addresses_.empty() ? nullptr : fqdn.c_str(), port_, txt.c_str(), nullptr);
    if (rc < 0) {
      logging::warn(kTarget, "catalog sync: mDNS service info failed ({}) — discovery off", avahi_strerror(rc));
      return;
    }
    rc = avahi_entry_group_commit(group);
    if (rc < 0) {
      logging::warn(kTarget, "catalog sync: mDNS register failed ({}) — discovery off", avahi_strerror(rc));
      return;
    }
    logging::info(kTarget, "catalog sync: advertising {} (id {})", kServiceType, device_id_);
  }

  std::string instance_;
  std::string host_;
  std::string device_id_;
  std::uint16_t port_;
  std::vector<std::string> addresses_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;  // owned by the client
};

Result<std::vector<std::string>> address_texts(const CatalogSyncNetwork& net) {
  std::vector<std::string> out;
  for (const auto& a : TRY(lan_addresses(net))) out.push_back(a.ip);
  return out;
}

std::unique_ptr<MdnsRegistration> register_for(std::uint16_t port, std::vector<std::string> addresses) {
  auto id = secrets::catalog_sync_device_id();
  const std::string device_id = id ? *id : std::string();
  auto reg = std::make_unique<AvahiRegistration>(instance_name(device_name()), mdns_host_label(device_id), device_id,
                                                 port, std::move(addresses));
  // On a failed start the destructor of reg frees whatever part was set up, and callers get null.
  if (!reg->start()) return nullptr;
  return reg;
}

}  // namespace

// Only the pointer swap is under the lock, because destroying a registration waits for its event
// thread to end. Passing null withdraws the current one without a successor.
void MdnsHolder::set(std::unique_ptr<MdnsRegistration> next) {
  std::unique_ptr<MdnsRegistration> old = current_.with_locked(
      [&](std::unique_ptr<MdnsRegistration>& current) { return std::exchange(current, std::move(next)); });
  // Withdrawn outside the lock: the daemon's goodbye needs no waiting here.
  old.reset();
}

std::string instance_name(std::string_view device) {
  std::string out(device);
  for (char& c : out) {
    // A dot separates labels in a DNS name, so studio.pc is announced as studio pc.
    if (c == '.') c = ' ';
  }
  return out;
}

// A shorter id is taken whole. At most 11 + 12 = 23 characters result, well below the 63 a DNS
// label allows.
std::string mdns_host_label(std::string_view device_id) { return "tvlcatalog-" + std::string(device_id.substr(0, 12)); }

std::unique_ptr<MdnsRegistration> register_mdns(const CatalogSyncNetwork& net, std::uint16_t port) {
  auto addresses = address_texts(net);
  if (!addresses) {
    logging::warn(kTarget, "catalog sync: mDNS register failed ({}) — discovery off", addresses.error().message());
    return nullptr;
  }
  return register_for(port, std::move(addresses).value());
}

bool addresses_changed(const CatalogSyncNetwork& net, AddressWatch& watch) {
  auto now = address_texts(net);
  if (!now) {
    // The failing flag lets one outage log one warning, not one at each look. The seen list stays,
    // so addresses that come back unchanged cause no new registration.
    if (!watch.failing) {
      logging::warn(kTarget, "catalog sync: cannot read this computer's addresses ({}) — keeping {}",
                    now.error().message(), quoted_list(watch.seen));
    }
    watch.failing = true;
    return false;
  }
  if (watch.failing) logging::info(kTarget, "catalog sync: this computer's addresses can be read again");
  watch.failing = false;
  if (*now == watch.seen) return false;
  logging::info(kTarget, "catalog sync: addresses changed {} -> {} — re-advertising Bonjour", quoted_list(watch.seen),
                quoted_list(*now));
  watch.seen = std::move(now).value();
  return true;
}

void watch_addresses(const CatalogSyncNetwork& net, AddressWatch watch, std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<MdnsHolder> holder, std::uint16_t port) {
  using namespace std::chrono_literals;
  for (;;) {
    // Five seconds, in steps, so a stop ends the thread promptly.
    for (int i = 0; i < 50; ++i) {
      if (stop->load()) return;
      std::this_thread::sleep_for(100ms);
    }
    // Catches a stop made during the last sleep, before another look is taken.
    if (stop->load()) return;
    // addresses_changed comes first so that watch and the log stay current even when nothing is
    // announced.
    if (!addresses_changed(net, watch) || !net.announce) continue;
    holder->set(register_for(port, watch.seen));
  }
}

}  // namespace tvl::features::catalog_sync
