// A private HOME (ScopedHome) whose program folders hold a stand-in of each
// private file (database, secrets, search index, vault key, log), and the
// bytes and mode of every entry below a folder, so that a test can show that
// a refused command changed nothing outside the place the user chose.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "platform/paths.h"
#include "support/harness.h"

namespace tvl::test {

// Path → (bytes of a regular file, else empty; st_mode), links not followed.
using TreeSnapshot = std::map<std::string, std::pair<std::string, mode_t>>;

inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
  TreeSnapshot out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path().string()] = {S_ISREG(st.st_mode) ? read_file(it->path()) : std::string(), st.st_mode};
  }
  return out;
}

class PrivateHome {
 public:
  PrivateHome() : data_(*paths::roaming_data_dir()), config_(*paths::config_dir()), state_(*paths::local_data_dir()) {
    for (const auto& d : {data_, config_, state_ / "logs"}) std::filesystem::create_directories(d);
    put(data_ / "tarnsvale-local.db", "SQLite format 3");
    put(data_ / "secrets.dat", "sealed secrets");
    put(data_ / "tarnsvale-local.search", "search index");
    put(data_ / "tarnsvale-local.search-wal", "search wal");
    put(config_ / "vault.key", "a2V5");
    put(state_ / "logs" / "desktop.log", "log line");
  }

  const std::filesystem::path& home() const { return home_.home(); }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& config() const { return config_; }
  const std::filesystem::path& state() const { return state_; }

 private:
  static void put(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), 0600);
  }

  ScopedHome home_;
  std::filesystem::path data_, config_, state_;
};

}  // namespace tvl::test
