// Host keys of SFTP servers, trusted on first use: at most one key per pair
// of host text (as configured) and port. KnownHosts is the store; a file
// store (a small JSON file in the application data folder) keeps them across
// runs and a memory store serves tests. Both are thread-safe: lookups and
// writes of one store are serialised, and add_if_absent decides a first use
// atomically, so two connects racing to a new server cannot both record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/guarded.h"

namespace tvl::ftp {

struct HostKey {
  std::string algorithm;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string key;        // the public key blob, base64
  bool operator==(const HostKey&) const = default;
};

class KnownHosts {
 public:
  virtual ~KnownHosts() = default;

  virtual Result<std::optional<HostKey>> find(const std::string& host, std::uint16_t port) = 0;
  // Records `key` when the pair has no entry yet; answers the entry in force
  // afterwards and whether it was added now.
  virtual Result<std::pair<HostKey, bool>> add_if_absent(const std::string& host, std::uint16_t port,
                                                         const HostKey& key) = 0;
  // Drops the entry of a server whose key changed for a good reason.
  virtual Status forget(const std::string& host, std::uint16_t port) = 0;
};

class MemoryKnownHosts final : public KnownHosts {
 public:
  Result<std::optional<HostKey>> find(const std::string& host, std::uint16_t port) override;
  Result<std::pair<HostKey, bool>> add_if_absent(const std::string& host, std::uint16_t port,
                                                 const HostKey& key) override;
  Status forget(const std::string& host, std::uint16_t port) override;

 private:
  Guarded<std::map<std::pair<std::string, std::uint16_t>, HostKey>> entries_;
};

// Entries in one JSON file, replaced whole (temporary file, fsync, rename)
// on every change. An unreadable or malformed file is an error, never read
// as empty, so a damaged store cannot turn into silent trust of a new key.
class FileKnownHosts final : public KnownHosts {
 public:
  explicit FileKnownHosts(std::filesystem::path path) : path_(std::move(path)) {}

  Result<std::optional<HostKey>> find(const std::string& host, std::uint16_t port) override;
  Result<std::pair<HostKey, bool>> add_if_absent(const std::string& host, std::uint16_t port,
                                                 const HostKey& key) override;
  Status forget(const std::string& host, std::uint16_t port) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  using Entries = std::map<std::pair<std::string, std::uint16_t>, HostKey>;
  Result<Entries> load() const;
  Status save(const Entries& entries) const;

  std::filesystem::path path_;
  std::mutex file_order_;  // guards no value: serialises every read-modify-write of the file
};

// The process-wide store: sftp_known_hosts.json in the roaming application
// data folder. Fails when that folder cannot be named.
Result<KnownHosts*> default_known_hosts();

}  // namespace tvl::ftp
