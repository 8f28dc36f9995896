// Query parameters as the phone sends them, form encoding for the feed,
// the token check and the request log.
#include "api/wire.h"

#include <gtest/gtest.h>

#include "api/request_log.h"

namespace tvl::api {
namespace {

TEST(QueryParam, DecodesTheFirstMatchOnly) {
  struct Case {
    const char* target;
    const char* key;
    std::optional<std::string> want;
  };
  // Only the value is decoded, and what cannot be read stays: in `%41%zz+b%4` the `%41` becomes A
  // and `+` a space, while `%zz` and the cut-off `%4` are kept. The key is matched as sent, so
  // `li%6Dit` is not `limit`. The byte E9 is not valid UTF-8 here and comes out as U+FFFD; the
  // expected literal is split because `\xBD` would otherwise take the b as another hex digit.
  const Case cases[] = {
      {"/manifest?limit=5&limit=9", "limit", "5"},
      {"/a?flag&limit=7", "limit", "7"},
      {"/a?flag&limit=7", "flag", std::nullopt},
      {"/a?v=%41%zz+b%4", "v", "A%zz b%4"},
      {"/a?v=a%E9b", "v",
       "a\xEF\xBF\xBD"
       "b"},
      {"/a?li%6Dit=3", "limit", std::nullopt},
      {"/a?x=", "x", ""},
      {"/a?x=1=2", "x", "1=2"},
      {"/a", "x", std::nullopt},
      {"/a?&&x=%2", "x", "%2"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.target, c.key), c.want) << c.target << " " << c.key;
}

TEST(QueryParam, PathStopsAtTheQuery) {
  EXPECT_EQ(path_of("/ping?x=1"), "/ping");
  EXPECT_EQ(path_of("/ping"), "/ping");
}

TEST(FormEncode, SpacesAndSeparators) {
  EXPECT_EQ(form_encode("A,B C"), "A%2CB+C");
  EXPECT_EQ(form_encode("U12 Boys & Girls"), "U12+Boys+%26+Girls");
  EXPECT_EQ(form_encode("a-b._*~"), "a-b._*%7E");
}

TEST(Token, HeaderNameFoldsValueDoesNot) {
  const std::string token(64, 'a');
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(token_matches(H{{"X-Catalog-Token", token}}, token));
  EXPECT_FALSE(token_matches(H{{"x-catalog-token", std::string(64, 'A')}}, token));
  EXPECT_FALSE(token_matches(H{}, token));
  // The first header of that name decides, so a right token behind a wrong one does not match.
  EXPECT_FALSE(token_matches(H{{"x-catalog-token", "b"}, {"x-catalog-token", token}}, token));
  EXPECT_FALSE(token_matches(H{{"x-catalog-token", token + "a"}}, token));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

TEST(ParseI64, SignsAndRefusals) {
  EXPECT_EQ(parse_i64("+7"), 7);
  EXPECT_EQ(parse_i64("-5"), -5);
  // The last text is beyond the 64-bit range and is refused, not wrapped or clamped.
  for (const char* bad : {"", "+", "-", "12abc", " 7", "+-5", "99999999999999999999"}) {
    EXPECT_EQ(parse_i64(bad), std::nullopt) << bad;
  }
}

TEST(ErrorBody, QuotesBecomeApostrophes) {
  EXPECT_EQ(error_body("no \"such\" table\\x"), R"({"error":"no 'such' table\\x"})");
}

TEST(RequestLog, KeepsTheLastFiftyAndCountsRejections) {
  // The log outlives a single test, so the totals are compared as differences from this snapshot.
  const auto before = request_log_snapshot();
  // One request more than the log holds: /p0 falls out, /p1 to /p50 remain, and only the last is a
  // 401.
  for (int i = 0; i < 51; ++i) {
    record_request(
        {"2026-01-01 00:00:00", "127.0.0.1", "/p" + std::to_string(i), std::uint16_t(i == 50 ? 401 : 200), 0});
  }
  const auto after = request_log_snapshot();
  ASSERT_EQ(after.requests.size(), kRequestLogCapacity);
  EXPECT_EQ(after.requests.front().path, "/p1");
  EXPECT_EQ(after.requests.back().path, "/p50");
  EXPECT_EQ(after.total_requests, before.total_requests + 51);
  EXPECT_EQ(after.unauthorized_requests, before.unauthorized_requests + 1);
}

}  // namespace
}  // namespace tvl::api
