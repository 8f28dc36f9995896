/*
 * Probes a URL over HTTP to judge the state of the network, and turns a failed connect into text
 * for the user. The probe gathers the answer's body in memory, and the status and body are then
 * classified: a 2xx success page means online, and another answer counts as a sign-in page.
 * Transfers that fail are sorted by their curl code instead. The resulting Connectivity value is
 * what the message builder takes to choose its hint, so the probe has to run first.
 */
#include "ftp/diagnose.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/curl_transfer.h"

namespace tvl::ftp::diagnose {

namespace {

// A captive portal's page is small; more than this is not read.
constexpr std::size_t kMaxBody = 1 << 20;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Returning fewer bytes than were delivered makes curl stop with CURLE_WRITE_ERROR, which
// diagnose_connection handles as its own case. A body of exactly kMaxBody bytes still passes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;
  body->append(data, n);
  return n;
}

// One UTF-8 code point: its value (-1 for a malformed sequence) and its length in bytes.
struct CodePoint {
  long value = -1;
  std::size_t length = 1;
};

// A malformed or cut-off sequence gives -1 with length 1, so callers step over one byte and always
// move forward. The caller keeps i below s.size().
CodePoint decode_at(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return {};
  // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for one, two or three
  // continuation bytes. C2 A0 gives 2, then (2 << 6) | 0x20 = 0xa0, the no-break space.
  long cp = extra == 0 ? c : c & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((d >> 6) != 2) return {};
    cp = (cp << 6) | (d & 0x3f);
  }
  return {cp, static_cast<std::size_t>(extra) + 1};
}

// Unicode White_Space.
bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

std::string trim_white_space(const std::string& s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const CodePoint cp = decode_at(s, begin);
    if (!is_white_space(cp.value)) break;
    begin += cp.length;
  }
  std::size_t end = begin;
  // Scans forward because code points vary in length, moving end past each one that is not white
  // space. For " ok " begin is 1 and end stops at 3; if all is white space, both equal the size
  // and the result is empty.
  for (std::size_t i = begin; i < s.size();) {
    const CodePoint cp = decode_at(s, i);
    i += cp.length;
    if (!is_white_space(cp.value)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string s) {
  // The cast matters: passing tolower a negative char is undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// An empty 2xx answer, such as a 204, also counts as a portal. The bare word must be the whole
// trimmed text, while the title may stand anywhere in the page.
Connectivity classify_answer(long status, const std::string& body) {
  if (status < 200 || status > 299) return Connectivity::CaptivePortal;
  const std::string text = trim_white_space(body);
  if (text.empty()) return Connectivity::CaptivePortal;
  const std::string lower = ascii_lower(text);
  if (lower == "success") return Connectivity::Online;
  return lower.find("<title>success</title>") != std::string::npos ? Connectivity::Online : Connectivity::CaptivePortal;
}

Connectivity diagnose_connection(const ProbeSettings& settings) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Connectivity::Unknown;
  std::string body;
  CURL* c = curl.get();
  // Without the protocol limits a redirect could lead to another scheme, so no request is made if
  // they cannot be set.
  if (curl_easy_setopt(c, CURLOPT_URL, settings.url.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return Connectivity::Unknown;
  }
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, settings.timeout_ms);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for time-outs, which would affect the whole multi-threaded
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  platform::keep_curl_sockets_from_children(c);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // A run that yields no curl code is treated as aborted, which ends as Unknown below.
  const CURLcode rc = platform::CurlTransfer(c).run().value_or(CURLE_ABORTED_BY_CALLBACK);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The status stays 0 when no response arrived, which separates a silent network from an answer
  // that broke off.
  if (rc != CURLE_OK) {
    // Headers came but the body did not: the body counts as empty.
    if (status != 0 && (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE)) {
      return classify_answer(status, std::string());
    }
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return Connectivity::Offline;
      case CURLE_WRITE_ERROR:
        // The body was too big to be a probe answer: it is not the success page.
        return status != 0 ? Connectivity::CaptivePortal : Connectivity::Unknown;
      default:
        return Connectivity::Unknown;
    }
  }
  return classify_answer(status, body);
}

FailureMessage connect_failure_message(const Error& error, Connectivity) { return {error.message(), error.full()}; }

// The full error text is kept as the detail in every case; only the message shown first changes.
// Without an FtpError there is nothing to base a hint on.
FailureMessage connect_failure_message(const ConnectFailure& failure, Connectivity connectivity) {
  FailureMessage out{failure.error.message(), failure.error.full()};
  if (!failure.ftp) return out;
  const FtpError& e = *failure.ftp;
  const std::string text = e.text();
  out.message = text;
  if (!e.is_connect_level()) return out;
  // A refusal is the server's own answer, so whatever the probe found, the network is not the trouble.
  if (e.refused) return out;
  // A refused certificate or host key is no network trouble and needs no
  // network hint, unless a sign-in page is what answered in the server's place.
  if (e.refusal != SecurityRefusal::None && connectivity != Connectivity::CaptivePortal) return out;
  const std::string_view protocol = e.over_ssh ? "SSH" : "FTP";
  switch (connectivity) {
    case Connectivity::Online:
      // The format adds the full stop after the text.
      out.message =
          fmt::format("{}. The internet is fine, so check the host and port, or whether a firewall is blocking {}.",
                      text, protocol);
      break;
    case Connectivity::CaptivePortal:
      out.message = "This Wi-Fi wants you to sign in. Open a browser, complete the splash page, then send again.";
      break;
    case Connectivity::Offline:
      out.message = "No internet connection right now. Check the Wi-Fi or cable, then send again.";
      break;
    case Connectivity::Unknown:
      // Any other Unknown case keeps the plain error text set above.
      if (e.kind == FtpErrorKind::Connect && e.waited_secs) {
        out.message =
            fmt::format("{}. Check the host and port, and that you are on a network that allows {}.", text, protocol);
      }
      break;
  }
  return out;
}

}  // namespace tvl::ftp::diagnose
