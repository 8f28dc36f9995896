// A private HOME (ScopedHome) whose program folders hold a stand-in of each
// private file (database, secrets, search index, vault key, log), so that a
// test can show (with snapshot_tree) that a refused command changed nothing
// outside the place the user chose.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "support/harness.h"
#include "support/tree_snapshot.h"

namespace tvl::test {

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
