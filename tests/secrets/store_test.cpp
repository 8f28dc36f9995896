// The secrets store on real files with the key-file credential store.
#include "secrets/store.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/json.h"
#include "db/db_test_util.h"
#include "secrets/credential_store.h"
#include "secrets/seal.h"
#include "support/harness.h"

namespace tvl::secrets {
namespace {

namespace fs = std::filesystem;
using db::test::LogCapture;

// The text that must not leak: TearDown looks for it in the log, and tests look for it in files
// and error messages.
constexpr const char* kPlanted = "hunter2-planted-secret-Zq9";

// Binary mode keeps the bytes as they are, NULs included. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Drops the file type bits: a regular file with mode 0100600 gives 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class StoreTest : public ::testing::Test {
 protected:
  // The mark limits the search in TearDown to what was logged during this test.
  void SetUp() override { log_mark_ = LogCapture::get().mark(); }
  void TearDown() override {
    // Whatever a test did, the planted value never reached the log.
    EXPECT_EQ(LogCapture::get().since(log_mark_).find(kPlanted), std::string::npos);
  }
  fs::path data() const { return home_.path() / "data"; }
  fs::path keys() const { return home_.path() / "config"; }
  fs::path file() const { return data() / "secrets.dat"; }
  // A new object over the same folder each time, so every open() takes the key from disk as a new
  // start would.
  std::shared_ptr<CredentialStore> creds() { return key_file_store(keys()); }
  std::unique_ptr<SecretStore> open() {
    auto s = SecretStore::open(data(), creds());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().full());
    return s.ok() ? std::move(s).value() : nullptr;
  }
  // Reads the file and not an open store, so tests can tell what is saved from what is readable.
  Json entries() {
    auto doc = parse_json(slurp(file()));
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? (*doc)["entries"] : Json();
  }
  // The stream is a temporary, closed at the end of its statement, so the text is in the file when
  // this returns.
  void write_file(const std::string& text) {
    fs::create_directories(data());
    std::ofstream(file(), std::ios::binary) << text;
  }

  tvl::test::TempDir home_;
  std::size_t log_mark_ = 0;
};

// Copies left by writers killed half-way hold sealed secrets the user may
// have removed since: they go when the store opens (start-up), whatever name
// this version or an older one gave them, unless their writer still runs.
TEST_F(StoreTest, StaleCopiesOfTheFileAndTheKeyAreRemovedAtStart) {
  // A process id known to be dead: the child has exited and waitpid has reaped it, so a file name
  // carrying this id has no running writer.
  pid_t gone = 0;
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  ASSERT_EQ(posix_spawnp(&gone, "true", nullptr, nullptr, argv, environ), 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  fs::create_directories(data());
  fs::create_directories(keys());
  // Carries the id of this test process, so its writer counts as still running and the copy must
  // stay.
  const std::string live = ".secrets.dat." + std::to_string(::getpid()) + ".77.tvl-tmp";
  // One copy per naming scheme: a random suffix and a dead writer's id beside the data file, and a
  // random suffix beside the key file.
  const fs::path planted[] = {data() / ".secrets.dat.tmp-0a1b2c3d4e5f",
                              data() / (".secrets.dat." + std::to_string(gone) + ".3.tvl-tmp"),
                              keys() / (std::string(".") + std::string(kVaultKeyAccount) + ".tmp-00aa11bb22cc")};
  for (const auto& p : planted) std::ofstream(p) << kPlanted;
  std::ofstream(data() / live) << "in flight";
  // The store is dropped at once; opening it is enough to do the clearing.
  ASSERT_TRUE(open());
  for (const auto& p : planted) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(data() / live));
}

TEST_F(StoreTest, AFreshInstallMakesAKeyAndWritesNoFileUntilTheFirstSet) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(file()));
  auto key_text = key_file_store(keys())->read(kVaultKeyAccount);
  ASSERT_TRUE(key_text.ok() && key_text.value());
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
  // characters.
  EXPECT_EQ(key_text.value()->size(), 44u);
  EXPECT_EQ(base64_decode(*key_text.value())->size(), 32u);
  EXPECT_EQ(mode_of(keys() / kVaultKeyAccount), 0600u);

  ASSERT_TRUE(store->set("ftp/1", kPlanted).ok());
  EXPECT_EQ(store->get("ftp/1"), kPlanted);
  EXPECT_EQ(mode_of(file()), 0600u);
  std::string text = slurp(file());
  EXPECT_EQ(text.find(kPlanted), std::string::npos);
  // Neither the key nor base64 text holds a space, so one could come only from JSON formatting.
  EXPECT_EQ(text.find(' '), std::string::npos);  // compact
  Json e = entries();
  ASSERT_TRUE(e.is_object());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(e["ftp/1"].get<std::string>().rfind("v2:", 0), 0u);
}

TEST_F(StoreTest, ValuesSurviveAReopenWithTheSameKey) {
  {
    // The block ends the first store, so the reads after it depend on the file. The second
    // cloud/email must win over the first.
    auto store = open();
    ASSERT_TRUE(store->set("cloud/access_token", kPlanted).ok());
    ASSERT_TRUE(store->set("cloud/email", "ann@example.org").ok());
    ASSERT_TRUE(store->set("cloud/email", "bob@example.org").ok());
  }
  auto store = open();
  EXPECT_EQ(store->get("cloud/access_token"), kPlanted);
  EXPECT_EQ(store->get("cloud/email"), "bob@example.org");
  EXPECT_EQ(store->get("missing"), std::nullopt);
}

TEST_F(StoreTest, ALostVaultKeyMakesOldValuesUnreadableButKeepsThemInTheFile) {
  {
    auto store = open();
    ASSERT_TRUE(store->set("ftp/3", kPlanted).ok());
  }
  // With the key file gone, the next open() makes a new key, which cannot open the entry sealed
  // under the old one.
  ASSERT_TRUE(key_file_store(keys())->remove(kVaultKeyAccount).ok());
  auto store = open();
  EXPECT_EQ(store->get("ftp/3"), std::nullopt);
  // An entry that is in the file but cannot be opened does not count as a password.
  EXPECT_FALSE(store->has_ftp_password(3));
  EXPECT_TRUE(entries().contains("ftp/3"));
  // A new value under the new key is readable, and the old entry is untouched.
  ASSERT_TRUE(store->set("ftp/4", "fresh").ok());
  EXPECT_EQ(store->get("ftp/4"), "fresh");
  EXPECT_TRUE(entries().contains("ftp/3"));
}

TEST_F(StoreTest, ATamperedEntryReadsAsNothingAndLosesNoOtherEntry) {
  {
    auto store = open();
    ASSERT_TRUE(store->set("a", kPlanted).ok());
    ASSERT_TRUE(store->set("b", "second").ok());
  }
  Json e = entries();
  std::string a = e["a"].get<std::string>();
  // Index 10 is the eighth character after the "v2:" prefix. Swapping it for another letter leaves
  // valid base64 of the same length, so only the check made on opening the seal can notice.
  // Choosing between A and B makes sure the character really changes.
  a[10] = a[10] == 'A' ? 'B' : 'A';
  // 27 bytes is one short of 12 + 16 = 28, the size that sealing adds to a value, so no value can
  // be inside.
  auto short_text = std::string("v2:") + base64_encode(std::vector<std::uint8_t>(27, 7).data(), 27);
  e["a"] = a;
  e["short"] = short_text;
  // Has the right prefix, but '!' is not a base64 character.
  e["not_base64"] = "v2:!!!!";
  Json doc = Json::object();
  doc["entries"] = e;
  // An unknown member beside "entries" must not make the whole file count as unreadable, or "b"
  // would be lost too.
  doc["ignored_member"] = 1;
  write_file(doc.dump());
  auto store = open();
  EXPECT_EQ(store->get("a"), std::nullopt);
  EXPECT_EQ(store->get("short"), std::nullopt);
  EXPECT_EQ(store->get("not_base64"), std::nullopt);
  EXPECT_EQ(store->get("b"), "second");
}

TEST_F(StoreTest, RefusesAnEmptyValueAndKeepsTheOldOne) {
  auto store = open();
  ASSERT_TRUE(store->set("k", kPlanted).ok());
  // Empty is refused outright and is not a way to remove a key; remove() does that.
  auto st = store->set("k", "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "value is empty");
  EXPECT_EQ(store->get("k"), kPlanted);
}

TEST_F(StoreTest, RemoveRewritesTheFileEvenForAnAbsentKey) {
  auto store = open();
  // Opening wrote nothing, so the file seen next can only come from remove().
  ASSERT_FALSE(fs::exists(file()));
  ASSERT_TRUE(store->remove("never-set").ok());
  EXPECT_EQ(slurp(file()), R"({"entries":{}})");
  ASSERT_TRUE(store->set("x", "1").ok());
  ASSERT_TRUE(store->remove("x").ok());
  EXPECT_EQ(store->get("x"), std::nullopt);
  EXPECT_EQ(slurp(file()), R"({"entries":{}})");
}

TEST_F(StoreTest, RewritesReplaceTheFileAndLeaveNoTemporaryBehind) {
  auto store = open();
  ASSERT_TRUE(store->set("x", "1").ok());
  struct stat before {};
  ::stat(file().c_str(), &before);
  ASSERT_TRUE(store->set("y", "2").ok());
  struct stat after {};
  ::stat(file().c_str(), &after);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number. Equal numbers would mean that the file was overwritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"secrets.dat"});
}

TEST_F(StoreTest, AnUnparsableFileIsKeptAsideAndNeverOverwritten) {
  // Each text breaks a different rule: not JSON, a value that is no string, no "entries", text
  // after the document, a key given twice, a document cut short, and NUL bytes. The last gives its
  // length because a plain literal would end at the first NUL.
  const std::string cases[] = {
      "not json at all",
      R"({"entries": {"a": 5}})",
      R"({"other": {}})",
      R"({"entries": {}} trailing)",
      R"({"entries": {"a": "v2:x", "a": "v2:y"}})",
      R"({"entries":{"a":"v2:AAAA)",
      std::string("\0\0\0\0", 4),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Removes the kept-aside file of the case before, so that the count below is 1 for each case.
    fs::remove_all(data());
    write_file(text);
    auto store = open();
    // Such a file does not fail the open; the store starts empty.
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get("a"), std::nullopt);
    ASSERT_TRUE(store->set("a", "new").ok());
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(data())) {
      // Only the prefix is compared, since the rest of the name is not fixed here.
      if (e.path().filename().string().rfind("secrets.dat.unreadable-", 0) == 0) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // The kept file must match byte for byte, even after set() has written a new secrets.dat.
    EXPECT_EQ(slurp(aside[0]), text);
  }
}

TEST_F(StoreTest, AFailedWriteNamesTheFileButNeverTheValue) {
  auto store = open();
  ASSERT_TRUE(store->set("k", "old").ok());
  // A plain file in place of the folder makes the write fail for every user. Permission bits would
  // not stop root.
  fs::remove_all(data());
  std::ofstream(data()) << "a file where the folder was";
  auto st = store->set("k", kPlanted);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "writing " + file().string());
  // Searches full(), not just message(), so that an attached cause is covered as well.
  EXPECT_EQ(st.error().full().find(kPlanted), std::string::npos);
  // Memory keeps what the file holds, as a restart would.
  EXPECT_EQ(store->get("k"), "old");
}

TEST_F(StoreTest, AFileThatIsNotUtf8FailsInitialisationAndStaysUntouched) {
  // The bytes 0xff and 0xfe occur nowhere in UTF-8. Unlike text that merely does not parse, which
  // is moved aside, this stops the open with an error.
  write_file(std::string("{\"entries\":{\"a\":\"\xff\xfe\"}}"));
  auto s = SecretStore::open(data(), creds());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "reading secrets file " + file().string());
  EXPECT_EQ(slurp(file()), std::string("{\"entries\":{\"a\":\"\xff\xfe\"}}"));
}

TEST_F(StoreTest, OldFormatValuesAreDroppedAtInitialisation) {
  auto sealed_store = open();
  ASSERT_TRUE(sealed_store->set("keep", "kept").ok());
  Json e = entries();
  // None of the three starts with "v2:"; the last lacks only the colon.
  e["legacy_hex"] = "0a1b2c";
  e["odd"] = "abc";
  e["x"] = "v2";
  Json doc = Json::object();
  doc["entries"] = e;
  write_file(doc.dump());
  sealed_store.reset();
  auto store = open();
  EXPECT_EQ(store->get("keep"), "kept");
  Json after = entries();
  // The dropped entries leave the file as well, already at open. An entry with the prefix that
  // fails to open is kept instead.
  EXPECT_EQ(after.size(), 1u);
  EXPECT_TRUE(after.contains("keep"));
}

TEST_F(StoreTest, BadVaultKeysFailInitialisation) {
  struct Case {
    std::string key_text;
    std::string message;
  };
  // The first text is no base64 at all. The second decodes well but to 16 bytes, and the message
  // reports that decoded length.
  const Case cases[] = {
      {"not base64 at all!", "vault key is not valid base64"},
      {base64_encode(std::vector<std::uint8_t>(16, 1).data(), 16), "vault key must be 32 bytes, got 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(key_file_store(keys())->write(kVaultKeyAccount, c.key_text).ok());
    auto s = SecretStore::open(data(), creds());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full(), c.message);
  }
  // Surrounding white space around a good key is fine.
  std::vector<std::uint8_t> raw(32, 9);
  // Such white space can come from a key file edited by hand, so it is cut off before decoding.
  ASSERT_TRUE(key_file_store(keys())->write(kVaultKeyAccount, "  " + base64_encode(raw.data(), 32) + "\n").ok());
  EXPECT_TRUE(SecretStore::open(data(), creds()).ok());
}

TEST_F(StoreTest, LegacyFtpCredentialsMoveIntoTheStoreOnFirstUse) {
  // Plants the old entry directly, under "ftp_7"; the store uses "ftp/7" for the same destination.
  auto keyfiles = key_file_store(keys());
  ASSERT_TRUE(keyfiles->write("ftp_7", kPlanted).ok());
  auto store = open();
  // This read does the move: afterwards the old entry is gone and the file holds the new one.
  EXPECT_EQ(store->ftp_password(7), kPlanted);
  EXPECT_TRUE(store->has_ftp_password(7));
  EXPECT_EQ(keyfiles->read("ftp_7").value(), std::nullopt);
  EXPECT_TRUE(entries().contains("ftp/7"));

  EXPECT_EQ(store->require_ftp_password(7).value(), kPlanted);
  // Destination 8 has a password in neither place, so this is an error and not an empty value.
  auto none = store->require_ftp_password(8);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "password not configured — set it first");

  // The old entry went with the move, so nothing can bring the password back after this.
  ASSERT_TRUE(store->clear_ftp_password(7).ok());
  EXPECT_FALSE(store->has_ftp_password(7));
}

TEST_F(StoreTest, TheDeviceIdIsMadeOnceAndKept) {
  auto store = open();
  std::string id = store->catalog_sync_device_id();
  EXPECT_EQ(id.size(), 32u);
  // npos means that no character other than a lower-case hex digit was found.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store->catalog_sync_device_id(), id);
  store.reset();
  // The first store is gone, so the same id must have been saved when it was made.
  EXPECT_EQ(open()->catalog_sync_device_id(), id);
}

TEST_F(StoreTest, ConcurrentWritersLoseNoEntry) {
  auto store = open();
  std::vector<std::thread> threads;
  // 4 threads with 25 keys each give 100 different keys, k0_0 to k3_24. Each set() rewrites the
  // whole file, so a writer working from a stale copy would drop the entries of the others.
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while threads run. The store can be taken by
    // reference, since all threads are joined before it is reset.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) EXPECT_TRUE(store->set(fmt::format("k{}_{}", t, i), "v").ok());
    });
  }
  for (auto& th : threads) th.join();
  store.reset();
  auto reopened = open();
  EXPECT_EQ(entries().size(), 100u);
  EXPECT_EQ(reopened->get("k3_24"), "v");
}

TEST(Seal, RoundTripsAndRefusesAnotherKey) {
  std::vector<std::uint8_t> a(32, 1), b(32, 2);
  VaultKey ka(a.data()), kb(b.data());
  const std::string values[] = {"x", kPlanted, "ünïcødé ✓", std::string(1000, 'z')};
  for (const auto& v : values) {
    auto sealed = seal(ka, v);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->rfind("v2:", 0), 0u);
    // Sealing adds a fixed 28 bytes: "x" makes 29 and the thousand z's make 1028. size() counts
    // UTF-8 bytes, not characters.
    EXPECT_EQ(base64_decode(sealed->substr(3))->size(), 12 + v.size() + 16);
    EXPECT_EQ(open_sealed(ka, *sealed), v);
    // Another key gives nothing at all, never wrong text.
    EXPECT_EQ(open_sealed(kb, *sealed), std::nullopt);
    EXPECT_NE(*seal(ka, v), *sealed);  // a fresh nonce each time
  }
}

TEST(Base64, DecodesOnlyCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // "Zh==" is the subtle one: its first eight bits also spell "f", but h leaves 0001 in the four
  // unused bits, where g leaves 0000. Accepting it would give one value two spellings. The others
  // have missing or surplus padding, a line break, a character of the URL alphabet, or padding in
  // the middle.
  const Case cases[] = {
      {"", std::string()},    {"Zg==", std::string("f")}, {"Zm8=", std::string("fo")}, {"Zm9v", std::string("foo")},
      {"Zg=", std::nullopt},  {"Zh==", std::nullopt},     {"Zm9v\n", std::nullopt},    {"Z===", std::nullopt},
      {"Zm-v", std::nullopt}, {"Zg==Zg==", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = base64_decode(c.text);
    // No bytes here means that the text must be refused. The empty text is different: it is valid
    // and decodes to zero bytes.
    if (!c.bytes) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
    EXPECT_EQ(base64_encode(got->data(), got->size()), c.text);
  }
}

}  // namespace
}  // namespace tvl::secrets
