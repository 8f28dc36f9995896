// Ejecting through udisks2: the daemon that owns removable drives on a Linux
// desktop and lets the logged-in user unmount and eject them.
#include <fmt/format.h>
#include <gio/gio.h>

#include <string>

#include "platform/glib_ptr.h"
#include "platform/volumes.h"

namespace tvl::platform {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kUdisksRoot = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kEncrypted = "org.freedesktop.UDisks2.Encrypted";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
// Unmounting flushes the card's write cache, which can take a while.
constexpr int kCallTimeoutMs = 120'000;

std::string error_text(const GError* e) {
  if (e == nullptr) return "unknown error";
  // Strip GDBus's "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: "
  // so the user reads udisks's own sentence.
  GTextPtr remote(g_dbus_error_get_remote_error(e));
  // The message is copied before the prefix is cut, so the GError itself stays unchanged.
  std::string text = e->message;
  if (remote) {
    const std::string prefix = fmt::format("GDBus.Error:{}: ", remote.get());
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  }
  return text;
}

// A connection of our own, closed after the eject, so a daemon that was
// restarted is found again next time.
Result<GConnectionPtr> connect(const UdisksBus& bus) {
  GError* raw = nullptr;
  std::string address = bus.address;
  if (address.empty()) {
    GTextPtr system(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    GErrorPtr err(raw);
    if (!system) return Error(fmt::format("no system bus: {}", error_text(err.get())));
    address = system.get();
    // GLib expects the error slot to be null when a call begins, and the slot is used again for
    // the connection below.
    raw = nullptr;
  }
  // Connecting by address leaves the bus handshake to us: the first flag authenticates as a
  // client, and the second sends the Hello that a message bus requires before other calls.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GConnectionPtr connection(g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw));
  GErrorPtr err(raw);
  if (!connection) return Error(fmt::format("cannot reach udisks: {}", error_text(err.get())));
  return connection;
}

Result<GVariantPtr> call(GDBusConnection* bus, const std::string& object, const char* interface, const char* method,
                         GVariant* parameters, const GVariantType* reply_type) {
  GError* raw = nullptr;
  // Blocks the calling thread until the reply or the timeout. A reply that does not match
  // reply_type comes back as an error, and a null type accepts whatever arrives. The call takes
  // over floating parameters, so callers build them inline and do not free them.
  GVariantPtr reply(g_dbus_connection_call_sync(bus, kService, object.c_str(), interface, method, parameters,
                                                reply_type, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  GErrorPtr err(raw);
  if (!reply) return Error(error_text(err.get()));
  return reply;
}

// Empty options: udisks then asks the user through polkit when it must.
GVariant* no_options() { return g_variant_new("(a{sv})", nullptr); }

// The interfaces of one udisks object, as the object manager lists them.
struct BlockObject {
  std::string path;
  bool has_filesystem = false;
  bool has_encrypted = false;
  std::string drive;           // "/" when none
  std::string crypto_backing;  // "/" when none
  guint64 device_number = 0;
};

std::string object_path_property(GVariant* properties, const char* name) {
  // A property that is missing or has another type gives "/", the path udisks itself uses for "no
  // object", so callers have one value to test.
  GVariantPtr value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_OBJECT_PATH));
  return value ? g_variant_get_string(value.get(), nullptr) : "/";
}

Result<std::vector<BlockObject>> block_objects(GDBusConnection* bus) {
  // One call brings every object with its interfaces and their properties, so the lookups below
  // need no further trips over the bus.
  auto reply = TRY(call(bus, kUdisksRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                        G_VARIANT_TYPE("(a{oa{sa{sv}}})")));
  std::vector<BlockObject> blocks;
  GVariantPtr objects(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, objects.get());
  const gchar* path = nullptr;
  GVariant* interfaces_raw = nullptr;
  // "&o" lends the path from the reply, so it is copied into the object below. "@" hands out a new
  // reference to the interfaces, which is wrapped at once so that each turn, including one that
  // continues, releases it.
  while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces_raw)) {
    GVariantPtr interfaces(interfaces_raw);
    GVariantPtr block(g_variant_lookup_value(interfaces.get(), kBlock, G_VARIANT_TYPE("a{sv}")));
    // Drives and other objects without a block device are left out; a drive is reached later
    // through its path.
    if (!block) continue;
    BlockObject object;
    object.path = path;
    GVariantPtr filesystem(g_variant_lookup_value(interfaces.get(), kFilesystem, nullptr));
    GVariantPtr encrypted(g_variant_lookup_value(interfaces.get(), kEncrypted, nullptr));
    object.has_filesystem = filesystem != nullptr;
    object.has_encrypted = encrypted != nullptr;
    object.drive = object_path_property(block.get(), "Drive");
    object.crypto_backing = object_path_property(block.get(), "CryptoBackingDevice");
    GVariantPtr number(g_variant_lookup_value(block.get(), "DeviceNumber", G_VARIANT_TYPE_UINT64));
    // Without the property the number stays 0.
    if (number) object.device_number = g_variant_get_uint64(number.get());
    blocks.push_back(std::move(object));
  }
  return blocks;
}

const BlockObject* find_by_path(const std::vector<BlockObject>& blocks, const std::string& path) {
  for (const auto& block : blocks) {
    // The pointer refers into the vector, which has to outlive it.
    if (block.path == path) return &block;
  }
  return nullptr;
}

Result<bool> drive_flag(GDBusConnection* bus, const std::string& drive, const char* name) {
  auto reply = TRY(call(bus, drive, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kDrive, name),
                        G_VARIANT_TYPE("(v)")));
  // Properties.Get answers with a tuple holding a variant that holds the value, hence two steps of
  // unwrapping. A value that is not a boolean counts as false.
  GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr value(g_variant_get_variant(boxed.get()));
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

}  // namespace

// Works from one listing taken before anything changes, because the mapped block of an encrypted
// card may be gone once its container is locked. The order matters: a mounted file system keeps
// the container in use, and an open container keeps the drive in use. A failing step ends the
// eject with the earlier steps left done, so a volume can be unmounted although an error is
// returned.
Status udisks_eject(dev_t device, const UdisksBus& bus_address) {
  auto bus = TRY(connect(bus_address));
  auto blocks = TRY(block_objects(bus.get()).context("cannot list the drives of udisks"));
  const BlockObject* block = nullptr;
  for (const auto& candidate : blocks) {
    // Compares whole device numbers: 8:17 is 8 * 256 + 17 = 2065 on both sides. Blocks without a
    // file system are skipped, since Unmount belongs to the Filesystem interface.
    if (candidate.has_filesystem && candidate.device_number == static_cast<guint64>(device)) block = &candidate;
  }
  if (!block) return Error("udisks does not know this volume");

  TRY(call(bus.get(), block->path, kFilesystem, "Unmount", no_options(), nullptr).context("cannot unmount"));

  // For a plain card this is already the right drive; the block below replaces it only after
  // locking a container.
  std::string drive = block->drive;
  // An encrypted card: its file system sits on a mapped device with no
  // drive; lock the container, whose block belongs to the drive.
  if (block->crypto_backing != "/") {
    // Null when the listing lacks the backing block; the lock is then skipped and the drive stays
    // as it was.
    const BlockObject* backing = find_by_path(blocks, block->crypto_backing);
    if (backing && backing->has_encrypted) {
      TRY(call(bus.get(), backing->path, kEncrypted, "Lock", no_options(), nullptr).context("cannot lock"));
      drive = backing->drive;
    }
  }
  // A volume with no drive behind it is finished once it is unmounted, and that counts as success.
  if (drive == "/") return {};

  const bool ejectable = TRY(drive_flag(bus.get(), drive, "Ejectable").context("cannot read the drive"));
  if (ejectable) {
    TRY(call(bus.get(), drive, kDrive, "Eject", no_options(), nullptr).context("cannot eject"));
    // Returns here so that a drive that was ejected is not powered off as well.
    return {};
  }
  const bool can_power_off = TRY(drive_flag(bus.get(), drive, "CanPowerOff").context("cannot read the drive"));
  // A drive that can do neither is left unmounted but powered, which is also reported as success.
  if (can_power_off) {
    TRY(call(bus.get(), drive, kDrive, "PowerOff", no_options(), nullptr).context("cannot power off"));
  }
  return {};
}

}  // namespace tvl::platform
