// The roster-feed client: built afresh for every call from the setting
// vps_base_url and the secret vps_api_key (https, or plain http to a
// loopback host only), and the four calls the program makes of the feed.
// Every failure is one text for the caller to show. Blocking; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::api {

inline constexpr std::string_view kFeedUserAgent = "Tarnsvale-Local/0.1";
inline constexpr std::string_view kFeedApiKey = "vps_api_key";

// The client's time-outs; shared state of this type replaces the defaults.
struct FeedOptions {
  std::chrono::milliseconds request = std::chrono::seconds(120);
  std::chrono::milliseconds connect = std::chrono::seconds(10);
};

struct FeedAnswer {
  long status = 0;
  std::string status_text;  // "404 Not Found"
  std::string body;
};

class VpsClient {
 public:
  VpsClient(std::string base_url, std::string api_key, FeedOptions options)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)), options_(options) {}
  const std::string& base_url() const { return base_url_; }
  // GET base + path with the form-encoded query; fails only on transport.
  Result<FeedAnswer> get(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) const;

 private:
  std::string base_url_;
  std::string api_key_;
  FeedOptions options_;
};

Result<VpsClient> vps_client(db::DbPool& pool, const FeedOptions& options = {});

struct SnapLeague {
  std::string value;
  std::string label;
};

Result<std::vector<SnapLeague>> fetch_snap_leagues(db::DbPool& pool, const FeedOptions& options = {});
Result<std::vector<std::string>> fetch_snap_teams(db::DbPool& pool, const std::string& league,
                                                  const FeedOptions& options = {});
// One roster row of the feed; a key it leaves out or sends as null is empty.
struct SnapRow {
  std::optional<std::string> jersey;
  std::optional<std::string> name;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
};
// The rows in the feed's order.
Result<std::vector<SnapRow>> fetch_snap_roster(db::DbPool& pool, const std::string& league,
                                               const std::vector<std::string>& teams, const FeedOptions& options = {});
// The health path's body as received.
Result<std::string> fetch_health(db::DbPool& pool, const FeedOptions& options = {});

// The base URL check alone: the trimmed base without trailing "/", or the
// "must use https://" text.
Result<std::string> checked_base_url(std::string_view configured);

}  // namespace tvl::api
