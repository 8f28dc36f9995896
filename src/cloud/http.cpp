/*
 * Runs one HTTP exchange per send() on a libcurl easy handle made for that call and freed with it.
 * Client::open starts libcurl once for the process; send() then sets up the handle, lets
 * CurlTransfer run it and turns the outcome into a Response or an Error. During the run collect
 * takes the answer's bytes into the body or the caller's sink and counts them down from the cap.
 * What it leaves in the Collector then decides how send() reads libcurl's result code.
 */
#include "cloud/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/text.h"
#include "cloud/config.h"
#include "platform/curl_transfer.h"

namespace tvl::cloud::http {
namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// call_once makes threads that open clients at the same moment wait for a single curl_global_init.
// The result stays in ok, so a failed start is not tried again in this process.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// Where an answer's bytes go, and how many may still come.
struct Collector {
  std::string* body;
  const std::function<bool(std::string_view)>* sink;
  // Bytes still allowed, not bytes received. collect compares before it subtracts, so the unsigned
  // count cannot wrap.
  std::uint64_t left;
  bool over_cap = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* into = static_cast<Collector*>(user);
  const std::size_t bytes = size * n;
  // A short count makes libcurl stop the transfer with a write error.
  if (bytes > into->left) {
    // With 1000 bytes left, a 1200-byte chunk is dropped whole and the flag is set. send() needs
    // the flag because the same libcurl write error also follows a sink that answered false.
    into->over_cap = true;
    return 0;
  }
  into->left -= bytes;
  if (*into->sink) return (*into->sink)(std::string_view(data, bytes)) ? bytes : 0;
  into->body->append(data, bytes);
  return bytes;
}

constexpr long kMaxRedirects = 10;

// A redirect leads to https only, so it cannot reach a plain server on this
// machine; the test configuration, whose service is http on loopback, keeps
// http.
const char* redirect_protocols(const CloudConfig& conf) {
  for (const auto* base : {&conf.api_base, &conf.web_base, &conf.auth_base, &conf.photo_base}) {
    if (base->rfind("http://", 0) == 0) return "http,https";
  }
  return "https";
}

}  // namespace

Result<Client> Client::open(ClientOptions options) {
  if (!global_init()) return Error("building HTTP client");
  // The probe is freed on return: it shows that a handle can be made, while send() makes its own.
  Easy probe(curl_easy_init());
  if (!probe) return Error("building HTTP client");
  return Client(options);
}

Result<Response> Client::send(const Request& request, const Receive& receive, std::stop_token stop) const {
  if (!http_address(request.url)) return Error("Unsupported protocol");
  if (stop.stop_requested()) return Error(std::string(kRequestStopped));
  Easy easy(curl_easy_init());
  if (!easy) return Error("Out of memory");
  CURL* c = easy.get();
  const CloudConfig conf = config();
  const std::string agent = user_agent();

  HeaderList headers;
  for (const auto& h : request.headers) {
    // curl_slist_append answers the list's head, or null with the old list intact and still owned
    // by headers. For a non-empty list the head is the pointer headers already holds, so without
    // release() first, reset(next) would free the list it was just given.
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) return Error("Out of memory");
    (void)headers.release();
    headers.reset(next);
  }
  if (request.body) {
    // curl would otherwise announce a 100-continue wait before every body.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next == nullptr) return Error("Out of memory");
    (void)headers.release();
    headers.reset(next);
  }

  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(conf)) == CURLE_OK;
  if (!ok) return Error("Unsupported protocol");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  platform::keep_curl_sockets_from_children(c);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count() * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count() * 1000));
  // Keeps the request's headers, any credentials among them, out of the CONNECT request sent to a
  // proxy.
  curl_easy_setopt(c, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  if (options_.redirects == Redirects::Follow) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect is a libcurl error although a status has arrived, so send() answers
    // that 3xx status with body_failed set.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  if (conf.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, conf.ca_file->c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" && request.body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl keeps this pointer without copying the bytes, so the body must stay unchanged until
    // the run ends. The explicit size lets it contain zero bytes, as photo data does.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  Response out;
  // The client's own cap (a small document) lowers the request's.
  const std::uint64_t cap =
      options_.max_body != 0 ? std::min<std::uint64_t>(options_.max_body, receive.max_bytes) : receive.max_bytes;
  // With max_body 65536 and a request cap of 16777216, the smaller value counts. The collector
  // points into out and receive, which both outlive the run.
  Collector into{&out.body, &receive.sink, cap};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &into);
  // An announced length over the cap is refused before any byte is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  // Declared after the handle, the header list and the collector, so it is destroyed before them.
  platform::CurlTransfer transfer(c);
  const std::optional<CURLcode> done = transfer.run(stop);
  if (!done) return Error(std::string(kRequestStopped));
  const CURLcode rc = *done;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Tested before the general failure below: a status has usually arrived by now, and an oversized
  // answer would otherwise come back as a Response with body_failed.
  if (into.over_cap || rc == CURLE_FILESIZE_EXCEEDED) return Error(std::string(kAnswerTooLarge));
  if (rc != CURLE_OK) {
    if (status <= 0) return Error(curl_easy_strerror(rc));
    // A partial body is dropped so that no caller parses half a document. Bytes already given to a
    // sink cannot be taken back.
    out.body.clear();
    out.body_failed = true;
  }
  out.status = static_cast<std::uint16_t>(status);
  return out;
}

std::string status_text(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear search, so the table's order carries no meaning; 306 has no entry and gives "306
  // <unknown status code>".
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

bool http_address(std::string_view url) {
  const std::string lower = text::ascii_lower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace tvl::cloud::http
