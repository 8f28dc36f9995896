// The fixture of the cloud command tests: a fresh database, the real
// dispatcher and the fake online gallery service with no session stored.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/fake_service.h"
#include "cloud/session.h"
#include "db/pool.h"
#include "exif/write_fixtures.h"
#include "secrets/store.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace tvl::features::cloud {

namespace fs = std::filesystem;

using test::ensure_secrets;

// Gives each test its own temporary folder, database, command harness and fake service. `SetUp`
// clears the stored session, which lives outside the fixture, then opens the pool and hands it to
// the harness, so commands and direct reads through `pool_` see the same data. Tests send commands
// through `call` and read the service's request log back through `last_path` and `last_body`.
class CloudCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_secrets();
    ASSERT_TRUE(::tvl::cloud::clear_session().ok());
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
  }
  test::Answer call(const std::string& cmd, Json args = Json::object()) {
    return harness_.invoke(cmd, std::move(args));
  }
  void sign_in() {
    auto a = call("cloud_sign_in", {{"input", {{"email", " Pat@Example.ORG "}, {"password", "secret"}}}});
    ASSERT_TRUE(a.ok) << a.error();
  }
  std::string last_path(const std::string& method, const std::string& prefix) {
    auto r = service_.requests(method, prefix);
    // With no matching request the result is an empty string, so a comparison fails cleanly where
    // `back()` on an empty list would be undefined.
    return r.empty() ? "" : r.back()["path"].get<std::string>();
  }
  // The body of the last such request as it was sent.
  std::string last_body(const std::string& method, const std::string& prefix) {
    auto r = service_.requests(method, prefix);
    return r.empty() ? "" : r.back()["raw"].get<std::string>();
  }
  std::optional<std::string> mark(const std::string& gallery) {
    auto v = pool_->write([&](db::Connection& c) -> Result<std::optional<std::string>> {
      auto row = TRY(c.query_row("SELECT mark FROM cloud_unfinished_sends WHERE gallery_id = ?1", {gallery}));
      return row ? row->text_at(0) : std::nullopt;
    });
    // A gallery without a row and a query that fails both come out as nullopt.
    return v.ok() ? *v : std::nullopt;
  }
  std::vector<std::string> photos(int n, const std::string& prefix) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      // Names count from zero, so `photos(3, "u")` makes u0.jpg to u2.jpg, which tests name in
      // their expected errors.
      const fs::path p = dir_.path() / (prefix + std::to_string(i) + ".jpg");
      exif::test::make_jpeg(p, 16, 12);
      out.push_back(p.string());
    }
    return out;
  }
  // Declared first and so destroyed last: the folder holding the database outlives the pool and
  // the harness.
  test::TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_;
  ::tvl::cloud::test::FakeService service_;
};

}  // namespace tvl::features::cloud
