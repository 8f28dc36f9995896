/*
 * Keeps the first key seen for a host and port, in memory or in a JSON file. The file store holds
 * no entries between calls: an operation takes file_order_, loads the whole file, works on that
 * map and saves it only when it changed. Load failures are passed up, so a caller can tell a
 * server without an entry from a list that cannot be read. default_known_hosts() hands out one
 * shared store per path, which makes its callers share that lock.
 */
#include "ftp/known_hosts.h"

#include <cerrno>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_file.h"

namespace tvl::ftp {
namespace {

// Far more servers than anyone records.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 20;

}  // namespace

Result<std::optional<HostKey>> MemoryKnownHosts::find(const std::string& host, std::uint16_t port) {
  return entries_.with_locked([&](const auto& entries) {
    auto it = entries.find({host, port});
    // Copies the key while the lock is held; a pointer into the map could dangle after a forget().
    return it == entries.end() ? std::optional<HostKey>() : std::optional<HostKey>(it->second);
  });
}

Result<std::pair<HostKey, bool>> MemoryKnownHosts::add_if_absent(const std::string& host, std::uint16_t port,
                                                                 const HostKey& key) {
  return entries_.with_locked([&](auto& entries) {
    // try_emplace leaves an existing entry alone. With key A stored and B offered, the answer is A
    // and false, from which the caller can see that the keys differ.
    auto [it, added] = entries.try_emplace({host, port}, key);
    return std::pair<HostKey, bool>(it->second, added);
  });
}

Status MemoryKnownHosts::forget(const std::string& host, std::uint16_t port) {
  entries_.with_locked([&](auto& entries) { entries.erase({host, port}); });
  return {};
}

Result<FileKnownHosts::Entries> FileKnownHosts::load() const {
  std::error_code ec;
  // Only a file known to be missing counts as empty. If the check itself fails, the read below
  // decides.
  if (!std::filesystem::exists(path_, ec) && !ec) return Entries{};
  auto text = platform::read_whole_file(path_, kMaxFileBytes);
  if (!text) return Error(text.error().text()).context("reading " + path_.string());
  auto doc = parse_json(*text);
  if (!doc) return std::move(doc).error().context("reading " + path_.string());
  Entries out;
  // A missing "hosts" becomes a null value, which the array test then rejects.
  const Json& hosts = doc.value().contains("hosts") ? doc.value()["hosts"] : Json();
  if (!hosts.is_array()) return Error("malformed known-hosts file").context("reading " + path_.string());
  for (const auto& e : hosts) {
    // One bad entry fails the whole load. Presence is tested before type, and the port's range
    // before the cast below, which would turn 65558 into 22.
    if (!e.is_object() || !e.contains("host") || !e["host"].is_string() || !e.contains("port") ||
        !e["port"].is_number_unsigned() || e["port"].get<std::uint64_t>() > 65535 || !e.contains("algorithm") ||
        !e["algorithm"].is_string() || !e.contains("key") || !e["key"].is_string()) {
      return Error("malformed known-hosts entry").context("reading " + path_.string());
    }
    // If the file lists a pair twice, the later entry wins.
    out[{e["host"].get<std::string>(), static_cast<std::uint16_t>(e["port"].get<std::uint64_t>())}] =
        HostKey{e["algorithm"].get<std::string>(), e["key"].get<std::string>()};
  }
  return out;
}

Status FileKnownHosts::save(const Entries& entries) const {
  Json hosts = Json::array();
  for (const auto& [where, key] : entries) {
    hosts.push_back(
        Json{{"host", where.first}, {"port", where.second}, {"algorithm", key.algorithm}, {"key", key.key}});
  }
  const std::string text = dump_json(Json{{"hosts", hosts}}) + "\n";
  const std::string context = "writing " + path_.string();
  std::error_code ec;
  // An existing folder is no error here, so this serves the first save and later ones alike.
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return Error(platform::os_error_text(ec)).context(context);
  if (auto written = platform::write_file_atomic(path_, text); !written.ok()) {
    return std::move(written).error().context(context);
  }
  return {};
}

// Reads the file afresh, so the answer reflects what is on disk now.
Result<std::optional<HostKey>> FileKnownHosts::find(const std::string& host, std::uint16_t port) {
  std::lock_guard order(file_order_);
  auto entries = TRY(load());
  auto it = entries.find({host, port});
  if (it == entries.end()) return std::optional<HostKey>();
  return std::optional<HostKey>(it->second);
}

Result<std::pair<HostKey, bool>> FileKnownHosts::add_if_absent(const std::string& host, std::uint16_t port,
                                                               const HostKey& key) {
  // Held from load to save; otherwise two first uses could both find no entry, and the later save
  // would drop the earlier key.
  std::lock_guard order(file_order_);
  auto entries = TRY(load());
  auto [it, added] = entries.try_emplace({host, port}, key);
  // A failed save is returned as the error, so a key that was not written is never reported as
  // added.
  if (added) TRY(save(entries));
  return std::pair<HostKey, bool>(it->second, added);
}

Status FileKnownHosts::forget(const std::string& host, std::uint16_t port) {
  std::lock_guard order(file_order_);
  auto entries = TRY(load());
  // Forgetting an unknown pair succeeds without rewriting the file.
  if (entries.erase({host, port}) == 0) return {};
  return save(entries);
}

Result<KnownHosts*> default_known_hosts() {
  static Guarded<std::map<std::filesystem::path, std::unique_ptr<FileKnownHosts>>> stores;
  auto dir = paths::roaming_data_dir();
  if (!dir) return Error("the application data folder cannot be named").context("opening the known host keys");
  const auto path = *dir / "sftp_known_hosts.json";
  return stores.with_locked([&](auto& all) {
    // The map owns the stores through unique_ptr and nothing here removes one, so the pointer
    // handed out stays valid as other paths are added.
    auto& store = all[path];
    if (!store) store = std::make_unique<FileKnownHosts>(path);
    return static_cast<KnownHosts*>(store.get());
  });
}

}  // namespace tvl::ftp
