/*
 * Checks how FTP failures are turned into words for the user, in three stages that build on each
 * other. A probe of a known web page is judged first, giving a Connectivity value. That value and
 * a connection failure then go into connect_failure_message, which picks a headline and keeps the
 * full error chain as detail. Separately, failure_cause reads the text of a whole error chain and
 * reduces it to one cause constant. The probe tests talk to a fake HTTP server on the local
 * machine, while the other tests work on hand-built errors and strings, so their expected texts
 * must match the wording exactly.
 */
#include "ftp/diagnose.h"

#include <gtest/gtest.h>

#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"

namespace tvl::ftp::diagnose {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::HttpRoute;

// Turns the enum into text so that a failed EXPECT_STREQ prints readable words. The switch has no
// default, so a new enumerator needs its own case: two unnamed values would both become "?" and
// compare as equal.
const char* name(Connectivity c) {
  switch (c) {
    case Connectivity::Online:
      return "Online";
    case Connectivity::CaptivePortal:
      return "CaptivePortal";
    case Connectivity::Offline:
      return "Offline";
    case Connectivity::Unknown:
      return "Unknown";
  }
  return "?";
}

TEST(Diagnose, ProbeAnswers) {
  // The odd capitals in the title are deliberate: the probe has to recognise the success page
  // whatever its letter case.
  const std::string page = "<HTML><HEAD><TITLE>SucCess</TITLE></HEAD><BODY>Success</BODY></HTML>";
  const std::string other = "<html><head><title>Sign in to the hotel Wi-Fi</title></head></html>";
  // Each route isolates one rule. /missing and /broken carry a success body under an error status,
  // so the body alone must not count as online. /spaces wraps the word in a no-break space, a tab
  // and an em space, so trimming has to handle Unicode blanks as well as ASCII ones. /truncated
  // promises 100 bytes but sends the 7 of "success", so a cut-off body must not pass either.
  FakeHttpServer server({
      {"/word", {FakeHttpServer::response(200, "Success\n")}},
      {"/page", {FakeHttpServer::response(200, page)}},
      {"/spaces", {FakeHttpServer::response(200, "\xC2\xA0 \t success \xE2\x80\x83\r\n")}},
      {"/other", {FakeHttpServer::response(200, other)}},
      {"/missing", {FakeHttpServer::response(404, page)}},
      {"/broken", {FakeHttpServer::response(500, "success")}},
      {"/empty", {FakeHttpServer::response(200, "")}},
      {"/portal", {FakeHttpServer::response(302, "", "Location: /login\r\n")}},
      {"/login", {FakeHttpServer::response(200, other)}},
      {"/moved", {FakeHttpServer::response(301, "", "Location: /word\r\n")}},
      {"/slow", {FakeHttpServer::response(200, "success"), 6s}},
      {"/truncated", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nsuccess"}},
  });
  struct Case {
    std::string url;
    Connectivity expected;
  };
  // Any complete HTTP answer that isn't the success page counts as a portal, while no answer at
  // all counts as offline. Redirects are judged by where they lead: /moved ends at /word and is
  // Online, /portal ends at the sign-in page and is CaptivePortal. The free_port entry stands for
  // an address where nothing listens, and the gopher URL gives Unknown because the probe can't
  // draw a conclusion from it.
  const Case cases[] = {
      {server.url("/word"), Connectivity::Online},
      {server.url("/page"), Connectivity::Online},
      {server.url("/spaces"), Connectivity::Online},
      {server.url("/other"), Connectivity::CaptivePortal},
      {server.url("/missing"), Connectivity::CaptivePortal},
      {server.url("/broken"), Connectivity::CaptivePortal},
      {server.url("/empty"), Connectivity::CaptivePortal},
      {server.url("/portal"), Connectivity::CaptivePortal},
      {server.url("/moved"), Connectivity::Online},
      {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/hotspot-detect.html", Connectivity::Offline},
      {server.url("/slow"), Connectivity::Offline},
      {server.url("/truncated"), Connectivity::CaptivePortal},
      {"gopher://127.0.0.1/", Connectivity::Unknown},
  };
  for (const auto& c : cases) {
    // The clock starts before the probe, so the elapsed time covers the whole call, redirects
    // included.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_STREQ(name(diagnose_connection(ProbeSettings{c.url})), name(c.expected)) << c.url;
    // 5500 ms lies below the 6 s of /slow, so that case passes only if the probe gives up by
    // itself instead of waiting for the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5500ms) << "the probe is bounded by its limit: " << c.url;
  }
}

// Builds a failure that still carries its FtpError, so the message can depend on kind, wait and
// refusal. The cause text goes only into the wrapped Error; most cases pass "x" because the
// headline must not depend on it.
ConnectFailure typed(FtpErrorKind kind, std::optional<std::uint64_t> waited, const std::string& cause,
                     SecurityRefusal refusal = SecurityRefusal::None) {
  return ConnectFailure::typed(FtpError{kind, "ftp.example", 21, std::nullopt, waited, refusal}, Error(cause));
}

// Differs from typed(FtpErrorKind::Connect, ...) only in the refused flag and the cause text. The
// flag, not the words "Connection refused", marks this as an answer from the server.
ConnectFailure refused_connect() {
  FtpError e{FtpErrorKind::Connect, "ftp.example", 21, std::nullopt, std::nullopt};
  e.refused = true;
  return ConnectFailure::typed(std::move(e), Error("Connection refused"));
}

TEST(Diagnose, MessagesByKindAndConnectivity) {
  // Appended to the base message, hence the leading full stop. The portal and offline texts below
  // replace the base message entirely.
  const std::string online_hint =
      ". The internet is fine, so check the host and port, or whether a firewall is blocking FTP.";
  const std::string portal =
      "This Wi-Fi wants you to sign in. Open a browser, complete the splash page, then send again.";
  const std::string offline = "No internet connection right now. Check the Wi-Fi or cable, then send again.";
  // The 15 comes from the waited value given to typed; without one, the message ends after the
  // host and port.
  const std::string timed = "Couldn't connect to ftp.example:21: no answer within 15 s";
  struct Case {
    const char* label;
    ConnectFailure failure;
    Connectivity connectivity;
    std::string message;
  };
  // Connectivity changes the text only for failures the network could explain: connect, lookup,
  // greeting and TLS. Once the server has answered at login or later, the probe result is ignored,
  // as with the refused login behind a portal. A changed host key or damaged key list also keeps
  // its own text, without the online hint, but a certificate for another name behind a portal
  // yields the portal text, since a portal can answer in the server's place. LoginIncomplete is
  // given a wait of 20, yet its message shows no time.
  const Case cases[] = {
      {"silent server, internet fine", typed(FtpErrorKind::Connect, 15, "connect timed out"), Connectivity::Online,
       timed + online_hint},
      {"lookup behind a portal", typed(FtpErrorKind::Lookup, {}, "x"), Connectivity::CaptivePortal, portal},
      {"greeting while offline", typed(FtpErrorKind::NoGreeting, {}, "x"), Connectivity::Offline, offline},
      {"tls while online", typed(FtpErrorKind::TlsHandshake, {}, "x"), Connectivity::Online,
       "The secure (FTPS) handshake with ftp.example:21 failed" + online_hint},
      {"timed out, probe unknown", typed(FtpErrorKind::Connect, 15, "x"), Connectivity::Unknown,
       timed + ". Check the host and port, and that you are on a network that allows FTP."},
      {"refused connect, probe unknown", typed(FtpErrorKind::Connect, {}, "x"), Connectivity::Unknown,
       "Couldn't connect to ftp.example:21"},
      // The server's reset is its own answer: no probe result turns it into network trouble.
      {"refused by the server while the probe is offline", refused_connect(), Connectivity::Offline,
       "The server at ftp.example:21 refused the connection \u2014 check the port, and that the server is running "
       "and accepts connections on it"},
      {"refused by the server behind a portal", refused_connect(), Connectivity::CaptivePortal,
       "The server at ftp.example:21 refused the connection \u2014 check the port, and that the server is running "
       "and accepts connections on it"},
      {"lookup, probe unknown", typed(FtpErrorKind::Lookup, {}, "x"), Connectivity::Unknown,
       "Couldn't find the server ftp.example (name lookup failed or timed out)"},
      {"refused login behind a portal", typed(FtpErrorKind::LoginRefused, {}, "x"), Connectivity::CaptivePortal,
       "ftp.example refused the login \u2014 check the user name and password"},
      {"incomplete login offline", typed(FtpErrorKind::LoginIncomplete, 20, "x"), Connectivity::Offline,
       "Logging in to ftp.example didn't complete"},
      {"binary mode online", typed(FtpErrorKind::BinaryMode, {}, "x"), Connectivity::Online,
       "Logged in to ftp.example, but setting binary transfer mode failed"},
      {"changed host key while online", typed(FtpErrorKind::Connect, {}, "x", SecurityRefusal::HostKeyChanged),
       Connectivity::Online,
       "The server's SSH key has changed since the first connection \u2014 this can mean someone is intercepting the "
       "connection"},
      {"damaged known-hosts file while online",
       typed(FtpErrorKind::Connect, {}, "x", SecurityRefusal::KnownHostsUnreadable), Connectivity::Online,
       "The app's list of remembered SSH server keys (sftp_known_hosts.json in its data folder) is damaged, so the "
       "key of ftp.example:21 can't be checked and nothing was sent \u2014 move that file away to start a new list "
       "(each server's key is then trusted again on its next connection)"},
      {"certificate for another name behind a portal",
       typed(FtpErrorKind::TlsHandshake, {}, "x", SecurityRefusal::CertificateForAnotherName),
       Connectivity::CaptivePortal, portal},
      {"not an FtpError", ConnectFailure::plain(Error("channel refused").context("starting SFTP")),
       Connectivity::Online, "starting SFTP"},
  };
  for (const auto& c : cases) {
    const auto m = connect_failure_message(c.failure, c.connectivity);
    EXPECT_EQ(m.message, c.message) << c.label;
    // The detail must be the untouched error chain, whichever headline was chosen, so nothing is
    // lost when the portal or offline text takes over.
    EXPECT_EQ(m.detail, c.failure.error.full()) << c.label;
  }
  // A bare Error works too and has no kind to interpret, so being offline changes nothing: the
  // outermost context becomes the message, and the detail joins the chain with ": ".
  const auto plain = connect_failure_message(Error("refused").context("starting SFTP"), Connectivity::Offline);
  EXPECT_EQ(plain.message, "starting SFTP");
  EXPECT_EQ(plain.detail, "starting SFTP: refused");
}

// Each failure the transports report comes to one cause in the user's
// words, the most telling first: a full disk behind the broken pipe it
// caused, a lost session behind the refused reconnect that followed, and
// the rename advice only for a rename the server answered with a refusal.
TEST(FailureCause, TheTransportsFailuresComeToOneCauseEach) {
  // The same words can lead to different causes depending on what else the chain holds.
  // "Connection refused" after a disconnect gives kCauseClosed and after a timeout
  // kCauseUnanswered; only when no earlier loss is named, as in "opening a.jpg: reconnecting
  // failed", does it give kCauseRefused. Likewise "its disk has room, so a quota" must give
  // kCauseQuota although it mentions the disk. When rewording a transport error, update its chain
  // here as well.
  const struct {
    const char* chain;
    // Empty means that no cause was recognised, as for a cancelled transfer or a file that isn't a
    // JPEG.
    std::string_view cause;
  } cases[] = {
      {"writing /in/Lions_0001.jpg: the server did not answer in time", kCauseUnanswered},
      {"STOR Lions_0001.jpg: writing timed out", kCauseUnanswered},
      {"renaming the uploaded file to a.jpg: the server did not answer in time", kCauseUnanswered},
      {"STOR Lions_0007.jpg: 452 Transfer aborted. No space left on device: Broken pipe (os error 32)", kCauseDiskFull},
      {"STOR Lions_0003.jpg: 451 Failure writing to local file.", kCauseDiskFull},
      {"closing /in/a.jpg: the server's disk is full (no space left on it): the server refused: failure",
       kCauseDiskFull},
      {"checking /q/Lions_0001.jpg: the server reported the file as stored, but it is not there (the server removed "
       "it after the upload: its disk has room, so a quota of the account): the server refused: no such file",
       kCauseQuota},
      {"STOR a.jpg: 552 Quota exceeded: Broken pipe (os error 32)", kCauseQuota},
      {"writing /in/a.jpg: the server ended the SFTP session — reconnecting failed: The server at 127.0.0.1:2 refused "
       "the connection: Connection refused (os error 111)",
       kCauseClosed},
      {"STOR a.jpg: Connection reset by peer (os error 104)", kCauseClosed},
      // A server killed mid-file: its connection ended, then the reconnect was refused.
      {"writing killed/Lions_0001.jpg: Socket error: disconnected — reconnecting failed: The server at "
       "127.0.0.1:2 refused the connection — check the port: Connection refused (os error 111)",
       kCauseClosed},
      {"STOR a.jpg: the server did not answer in time — reconnecting failed: The server at 127.0.0.1:2 "
       "refused the connection: Connection refused (os error 111)",
       kCauseUnanswered},
      {"opening a.jpg: reconnecting failed: The server at 127.0.0.1:2 refused the connection \u2014 check the port: "
       "Connection refused (os error 111)",
       kCauseRefused},
      {"127.0.0.1 refused the login \u2014 check the user name and password (530 Login incorrect.)", kCauseLogin},
      {"the server refused to rename the uploaded file to a.jpg \u2014 if it never allows renames, choose \"Upload "
       "in place\" for this destination: RNFR a.jpg: 550 Permission denied.",
       kCauseRename},
      // The SFTP library's own texts: each step worded by what happened, its cause below it.
      {"the server closed the connection while writing kill/k.bin: Socket error: disconnected", kCauseClosed},
      {"the server closed the connection while writing in/a.jpg: the server ended the SFTP session", kCauseClosed},
      {"the server closed the connection while closing in/a.jpg: lost its disk", kCauseClosed},
      {"the server stopped answering while syncing stall/s.bin: the server did not answer in time", kCauseUnanswered},
      {"the server's disk is full while writing in/a.jpg: No space left on device", kCauseDiskFull},
      {"the server's disk is full while closing in/a.jpg: the folder has no space left: the server refused: failure",
       kCauseDiskFull},
      {"the account's quota is full while closing in/a.jpg: Disk quota exceeded", kCauseQuota},
      {"the account's quota is full: the server took /q-sftp/Lions_0001.jpg and then removed it: the server "
       "refused: no such file",
       kCauseQuota},
      {"Couldn't connect to 127.0.0.1:2: no answer within 20 s: SFTP connect timed out: the server accepted the "
       "connection but did not answer in time",
       kCauseUnanswered},
      // A refusal the server gave in its own words is its own headline.
      {"the server refused: permission denied while opening in/a.jpg", {}},
      {"transforming /photos/a.jpg: not a JPEG file", {}},
      {"cancelled", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_cause(c.chain), c.cause) << c.chain;
  // Unanswered and closed count as trouble with the connection itself; a refused rename or a full
  // disk comes from a server that was still reachable, so these must stay outside that group.
  EXPECT_TRUE(is_connection_cause(kCauseUnanswered));
  EXPECT_TRUE(is_connection_cause(kCauseClosed));
  EXPECT_FALSE(is_connection_cause(kCauseRename));
  EXPECT_FALSE(is_connection_cause(kCauseDiskFull));
}

}  // namespace
}  // namespace tvl::ftp::diagnose
