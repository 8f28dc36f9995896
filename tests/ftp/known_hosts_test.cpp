/*
 * Puts the file-backed host key store through its file: entries written by one store object are
 * read through another, a malformed file is handed to it, and eight threads add to one store at
 * once. add_if_absent returns the key now on record, paired with a flag that is true when this
 * very call put it there; the checks on duplicates and on the race rest on that pair.
 */
#include "ftp/known_hosts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ftp/fixtures.h"

namespace tvl::ftp {
namespace {

using test::TempDir;

TEST(FileKnownHosts, EntriesSurviveANewStoreAndArePerHostTextAndPort) {
  TempDir dir;
  const auto path = dir.path() / "data" / "known.json";
  const HostKey a{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA=="};
  const HostKey b{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIB=="};
  {
    // The inner scope ends this store before the path is opened again, so the later lookups go
    // through a new object.
    FileKnownHosts store(path);
    auto first = store.add_if_absent("sftp.example", 22, a);
    ASSERT_TRUE(first.ok()) << first.error().full();
    EXPECT_TRUE(first.value().second);
    auto again = store.add_if_absent("sftp.example", 22, b);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value().second);
    EXPECT_EQ(again.value().first, a) << "an existing entry is never replaced";
    ASSERT_TRUE(store.add_if_absent("sftp.example", 2222, b).ok());
    ASSERT_TRUE(store.add_if_absent("192.0.2.7", 22, b).ok());
  }
  FileKnownHosts reopened(path);
  EXPECT_EQ(reopened.find("sftp.example", 22).value(), a);
  EXPECT_EQ(reopened.find("sftp.example", 2222).value(), b);
  EXPECT_EQ(reopened.find("192.0.2.7", 22).value(), b);
  // An unknown host is a successful find holding an empty optional, hence value() before
  // has_value().
  EXPECT_FALSE(reopened.find("SFTP.example", 22).value().has_value());
  ASSERT_TRUE(reopened.forget("sftp.example", 22).ok());
  EXPECT_FALSE(FileKnownHosts(path).find("sftp.example", 22).value().has_value());
}

TEST(FileKnownHosts, ADamagedFileIsAnErrorNotAnEmptyStore) {
  TempDir dir;
  const auto path = dir.path() / "known.json";
  // This parses as JSON but has a number where the host text belongs, so the entry's shape is at
  // fault, not the syntax.
  test::write_file(path, "{\"hosts\": [ {\"host\": 5} ]}");
  FileKnownHosts store(path);
  EXPECT_FALSE(store.find("h", 22).ok());
  EXPECT_FALSE(store.add_if_absent("h", 22, HostKey{"ssh-rsa", "AAAA"}).ok());
  EXPECT_EQ(test::read_file(path), "{\"hosts\": [ {\"host\": 5} ]}") << "the damaged file is left for the user";
}

TEST(FileKnownHosts, RacingFirstUsesAgreeOnOneKey) {
  TempDir dir;
  FileKnownHosts store(dir.path() / "known.json");
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  std::vector<HostKey> seen(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run. Each thread writes
    // its own element of seen, sized beforehand, so the vector needs no lock, and it is read after
    // the joins.
    threads.emplace_back([&, i] {
      auto r = store.add_if_absent("h", 22, HostKey{"ssh-ed25519", "key" + std::to_string(i)});
      ASSERT_TRUE(r.ok());
      if (r.value().second) ++added;
      seen[static_cast<std::size_t>(i)] = r.value().first;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  for (const auto& k : seen) EXPECT_EQ(k, seen[0]);
  EXPECT_EQ(store.find("h", 22).value(), seen[0]);
}

}  // namespace
}  // namespace tvl::ftp
