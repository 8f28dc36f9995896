/*
 * Fetches leagues, teams, rosters and a health answer from the roster feed through libcurl. Each
 * fetch builds a client with vps_client, which reads the base URL and key through the pool, then
 * sends one GET; except for health, the JSON body is then read into typed values. A failing step
 * ends the call with its error, so the order of steps decides which message is shown.
 */
#include "api/feed_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "api/wire.h"
#include "base/text.h"
#include "db/pool.h"
#include "db/settings.h"
#include "platform/curl_transfer.h"
#include "secrets/store.h"

namespace tvl::api {
namespace {

constexpr std::string_view kNoBase = "VPS Base URL not configured — set it in Settings";
constexpr std::string_view kNoKey = "Roster feed API key not configured — paste it in Settings";
constexpr std::string_view kServiceAddress = "https://vps.tarnsvale.com";
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Filled by on_body and on_header through libcurl's user pointer. It lives on the stack of
// VpsClient::get, which runs the transfer to its end before reading it.
struct Collect {
  std::string body;
  std::string status_line;
  bool too_big = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  const std::size_t n = size * count;
  // Returning less than n makes libcurl abort with a write error; the flag lets get() name the
  // size as the cause. A body of exactly 32 MiB still passes.
  if (c->body.size() + n > kMaxAnswerBytes) {
    c->too_big = true;
    return 0;
  }
  c->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  std::string_view line(data, size * count);
  // The data is not null-terminated, hence the explicit length. An interim answer such as 100 has
  // a status line of its own, so a later one replaces it and the final status remains.
  if (line.starts_with("HTTP/")) c->status_line = std::string(text::trim_ascii_space(line));
  return size * count;
}

// "404 Not Found" from "HTTP/1.1 404 Not Found" (HTTP/2 sends no phrase).
std::string status_text(long status, const std::string& line) {
  // "HTTP/2 404" leaves just "404", which is not longer than three characters, so the number
  // libcurl reports is used instead.
  const auto sp = line.find(' ');
  if (sp != std::string::npos) {
    auto rest = text::trim_ascii_space(std::string_view(line).substr(sp + 1));
    if (rest.size() > 3) return std::string(rest);
  }
  return std::to_string(status);
}

bool is_loopback_host_start(std::string_view rest) {
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    auto after = rest.substr(host.size());
    if (after.empty() || after.front() == ':' || after.front() == '/') return true;
  }
  return false;
}

bool has_control(std::string_view text) {
  // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative and
  // so count them as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The credential, moved once from the settings table into the secrets store.
Result<std::optional<std::string>> api_key(db::Connection& conn) {
  auto stored = secrets::get(kFeedApiKey);
  // A blank secret counts as absent, so the settings row gets its turn.
  if (stored && !text::trim_ascii_space(*stored).empty()) return stored;
  auto legacy = TRY(settings::get(conn, settings::keys::kVpsApiKey));
  if (legacy && !text::trim_ascii_space(*legacy).empty()) {
    // Stored before the row is deleted: if storing fails, the function returns with the key still
    // in settings.
    TRY(secrets::set(kFeedApiKey, *legacy));
    TRY(conn.execute("DELETE FROM settings WHERE key = ?1", {settings::keys::kVpsApiKey.key}));
    return legacy;
  }
  // A missing key is no error here; vps_client turns the empty value into kNoKey.
  return std::optional<std::string>{};
}

Result<FeedAnswer> checked_get(const VpsClient& client, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& query) {
  auto answer = client.get(path, query);
  if (!answer) return Error(fmt::format("VPS request failed: {}", answer.error().message()));
  // VpsClient::get succeeds with any status, so this is where a 404 becomes an error. Redirects
  // are not followed, so a 302 fails here too. The message carries base and path but not the
  // query.
  if (answer->status < 200 || answer->status > 299) {
    return Error(fmt::format("VPS returned {}: {}{}", answer->status_text, client.base_url(), path));
  }
  return std::move(answer).value();
}

Result<Json> parse_answer(const std::string& body) {
  auto j = parse_json(body);
  if (!j) return Error(fmt::format("parse failed: {}", j.error().message()));
  return std::move(j).value();
}

// Gives a wrong JSON shape the same prefix as a syntax error. A failure of parse_answer returns
// through TRY before reaching this, so the prefix is not added twice.
template <typename T>
Result<T> parsed(Result<T> r) {
  if (!r) return Error(fmt::format("parse failed: {}", r.error().message()));
  return r;
}

Result<SnapLeague> read_league(const Json& j) {
  RecordReader r(j, "SnapLeague", {"value", "label"});
  TRY(r.check());
  return SnapLeague{TRY(r.req<std::string>("value")), TRY(r.req<std::string>("label"))};
}

Result<std::vector<SnapLeague>> read_leagues(const Json& j) {
  RecordReader r(j, "SnapLeaguesResp", {"leagues"});
  TRY(r.check());
  const Json list = TRY(r.req<Json>("leagues"));
  if (!list.is_array()) return invalid_type(list, "a sequence");
  std::vector<SnapLeague> out;
  // One bad item fails the whole list; no partial result is returned.
  for (const auto& item : list) out.push_back(TRY(read_league(item)));
  return out;
}

Result<std::vector<std::string>> read_teams(const Json& j) {
  RecordReader r(j, "SnapTeamsResp", {"teams"});
  TRY(r.check());
  return r.req<std::vector<std::string>>("teams");
}

Result<std::vector<SnapRow>> read_roster(const Json& j) {
  RecordReader r(j, "SnapRosterResp", {"roster"});
  TRY(r.check());
  const Json list = TRY(r.req<Json>("roster"));
  if (!list.is_array()) return invalid_type(list, "a sequence");
  std::vector<SnapRow> out;
  for (const auto& item : list) {
    RecordReader row(item, "SnapRosterRow", {"jersey", "name", "position", "team", "conf", "league"});
    TRY(row.check());
    // Each column is read with opt, unlike the required fields of read_league, so a row without a
    // name is kept. An error in a column still discards the rows read so far.
    out.push_back(SnapRow{
        .jersey = TRY(row.opt<std::string>("jersey")),
        .name = TRY(row.opt<std::string>("name")),
        .position = TRY(row.opt<std::string>("position")),
        .team = TRY(row.opt<std::string>("team")),
        .conf = TRY(row.opt<std::string>("conf")),
        .league = TRY(row.opt<std::string>("league")),
    });
  }
  return out;
}

}  // namespace

Result<std::string> checked_base_url(std::string_view configured) {
  std::string_view base = text::trim_ascii_space(configured);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The lower-case copy serves the comparison; the result keeps the configured spelling.
  const std::string lower = text::ascii_lower(base);
  const bool ok = lower.starts_with("https://") ||
                  (lower.starts_with("http://") && is_loopback_host_start(std::string_view(lower).substr(7)));
  if (!ok) {
    return Error(fmt::format("VPS Base URL must use https:// (got '{}'). Update it in Settings — it should be {}.",
                             base, kServiceAddress));
  }
  return std::string(base);
}

Result<VpsClient> vps_client(db::DbPool& pool, const FeedOptions& options) {
  struct Config {
    std::optional<std::string> base;
    std::optional<std::string> key;
  };
  // A write access although this mostly reads, because api_key may delete the old settings row.
  auto config = TRY(pool.write([](db::Connection& c) -> Result<Config> {
    Config out;
    out.base = TRY(settings::get(c, settings::keys::kVpsBaseUrl));
    out.key = TRY(api_key(c));
    return out;
  }));
  // Blank text counts as not configured, and a missing base is reported ahead of a missing key.
  if (!config.base || text::trim_ascii_space(*config.base).empty()) return Error(std::string(kNoBase));
  if (!config.key || text::trim_ascii_space(*config.key).empty()) return Error(std::string(kNoKey));
  auto base = TRY(checked_base_url(*config.base));
  // api_key tests the trimmed text but returns it untrimmed. Without this trim, a newline pasted
  // after the key would make get() refuse it.
  return VpsClient(std::move(base), std::string(text::trim_ascii_space(*config.key)), options);
}

Result<FeedAnswer> VpsClient::get(std::string_view path,
                                  const std::vector<std::pair<std::string, std::string>>& query) const {
  // libcurl's global set-up has to come before the first handle; call_once makes concurrent first
  // calls wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The key goes into a header line as it is, where a line break would end that header and begin
  // another.
  if (has_control(api_key_)) return Error("the API key holds control characters");
  std::string url = base_url_ + std::string(path);
  // Pairs {league, a} and {teams, b} append "?league=a&teams=b". Encoding names and values
  // separately keeps an "&" inside a value from starting a new pair.
  for (std::size_t i = 0; i < query.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += form_encode(query[i].first) + "=" + form_encode(query[i].second);
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("building HTTP client");
  const std::string key_header = "x-api-key: " + api_key_;
  // libcurl keeps a pointer to this list rather than a copy, so it must outlive the transfer.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, key_header.c_str()));
  Collect collect;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The temporary string may end with this statement because libcurl copies string options.
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kFeedUserAgent).c_str());
  // This limit covers the whole transfer, connecting included; the next one bounds the connecting
  // phase alone.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect.count()));
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  platform::keep_curl_sockets_from_children(c);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collect);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collect);
  const CURLcode rc = platform::CurlTransfer(c).run().value_or(CURLE_ABORTED_BY_CALLBACK);
  // Tested before rc, since an oversized body also leaves a write error there, whose text would
  // hide the reason.
  if (collect.too_big) return Error(fmt::format("the answer is larger than {} MiB", kMaxAnswerBytes >> 20));
  if (rc != CURLE_OK) return Error(curl_easy_strerror(rc));
  FeedAnswer out;
  // libcurl writes a long through this pointer, so status must keep that type.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.status_text = status_text(out.status, collect.status_line);
  out.body = std::move(collect.body);
  return out;
}

Result<std::vector<SnapLeague>> fetch_snap_leagues(db::DbPool& pool, const FeedOptions& options) {
  auto client = TRY(vps_client(pool, options));
  auto answer = TRY(checked_get(client, "/api/local/v1/snap/leagues", {}));
  return parsed(read_leagues(TRY(parse_answer(answer.body))));
}

Result<std::vector<std::string>> fetch_snap_teams(db::DbPool& pool, const std::string& league,
                                                  const FeedOptions& options) {
  auto client = TRY(vps_client(pool, options));
  auto answer = TRY(checked_get(client, "/api/local/v1/snap/teams", {{"league", league}}));
  return parsed(read_teams(TRY(parse_answer(answer.body))));
}

Result<std::vector<SnapRow>> fetch_snap_roster(db::DbPool& pool, const std::string& league,
                                               const std::vector<std::string>& teams, const FeedOptions& options) {
  // Checked first, so an empty selection costs neither a settings read nor a request.
  if (teams.empty()) return Error("at least one team must be selected");
  auto client = TRY(vps_client(pool, options));
  std::string joined;
  // Teams "A" and "B" travel as the single parameter value "A,B".
  for (std::size_t i = 0; i < teams.size(); ++i) {
    if (i > 0) joined += ',';
    joined += teams[i];
  }
  auto answer = TRY(checked_get(client, "/api/local/v1/snap/roster", {{"league", league}, {"teams", joined}}));
  return parsed(read_roster(TRY(parse_answer(answer.body))));
}

Result<std::string> fetch_health(db::DbPool& pool, const FeedOptions& options) {
  auto client = TRY(vps_client(pool, options));
  // Calls get() directly instead of checked_get, because a bad status here should show the
  // answer's body. A transport failure is reported by path, without libcurl's text.
  auto answer = client.get("/api/local/v1/health", {});
  if (!answer) return Error("calling /api/local/v1/health");
  if (answer->status < 200 || answer->status > 299) {
    return Error(fmt::format("VPS health check returned {}: {}", answer->status_text, answer->body));
  }
  return std::move(answer->body);
}

}  // namespace tvl::api
