#include "ftp/sftp.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/base64.h"
#include "base/logging.h"
#include "base/text.h"
#include "ftp/net.h"
#include "ftp/remote_path.h"
#include "ftp/sftp_wire.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::ftp::sftp {

namespace {

using net::Clock;
using std::chrono::milliseconds;

// How long a clean-up (closing a handle after a failure, the disconnect) may wait.
constexpr auto kCleanupGrace = milliseconds(1000);
// How often a wait looks at the cancel flag.
constexpr auto kSlice = milliseconds(50);
// Reads of answers between two looks at the server's error stream.
constexpr unsigned kReadsBetweenErrorReads = 32;
constexpr std::uint32_t kFileMode = 0644;
constexpr std::uint32_t kDirMode = 0755;
// Writes in flight on one handle: enough to keep a long link full, few
// enough that a cancel or a failure has little to drain. The bytes are
// twice OpenSSH's channel window (2 MiB): what is past the window only
// waits in memory, each connection holding a copy.
constexpr std::size_t kMaxWritesInFlight = 64;
constexpr std::size_t kMaxBytesInFlight = 4u << 20;
// The most handed to the channel in one call.
constexpr std::size_t kWritePiece = 128 * 1024;
// The write size without the server's limits: what every server takes.
constexpr std::size_t kDefaultWrite = 32768;
constexpr std::size_t kLargestWrite = 256 * 1024;
// A WRITE's header: length, type, id, handle length, offset, data length.
constexpr std::size_t kWriteHeader = 4 + 1 + 4 + 4 + 8 + 4;

// A connect failure of this transport: its network hints name SSH.
FtpError ssh_failure(FtpErrorKind kind, const std::string& host, std::uint16_t port,
                     SecurityRefusal refusal = SecurityRefusal::None, std::optional<std::uint64_t> waited = {}) {
  FtpError e{kind, host, port, std::nullopt, waited, refusal};
  e.over_ssh = true;
  return e;
}

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

std::string sha256_fingerprint(const unsigned char* blob, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(blob, size, digest, &len, EVP_sha256(), nullptr);
  std::string out = base64_encode(digest, len);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return "SHA256:" + out;
}

std::string fingerprint_of(const HostKey& key) {
  auto blob = base64_decode(key.key);
  return blob ? sha256_fingerprint(blob->data(), blob->size()) : "an unreadable key";
}

// The algorithms asked for, best first. Ciphers: AEAD and counter mode
// only; CBC (open to padding-oracle and plaintext recovery attacks), RC4,
// 3DES, Blowfish and CAST stay out, as in OpenSSH. AES-GCM leads, as the
// fastest where the processor has AES instructions. Key exchange: the SHA-1
// groups stay out. MACs: SHA-2, with SHA-1 only as a last resort.
constexpr const char* kKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group14-sha256";
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1-etm@openssh.com,hmac-sha1";
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// Host-key methods that yield a key of the recorded algorithm.
std::string host_key_methods_for(const std::string& algorithm) {
  if (algorithm == "ssh-rsa") return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
  if (algorithm == "ssh-ed25519" || algorithm.starts_with("ecdsa-sha2-")) return algorithm;
  return {};
}

// `first` (a comma list) ahead of `all`, each name once.
std::string with_first(const std::string& first, const std::string& all) {
  if (first.empty()) return all;
  std::string out = first;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find(',', start), all.size());
    const std::string a = all.substr(start, end - start);
    if (("," + first + ",").find("," + a + ",") == std::string::npos) out += "," + a;
    start = end + 1;
  }
  return out;
}

bool has_piece(std::string_view name, std::initializer_list<std::string_view> pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](std::string_view p) { return name.find(p) != std::string_view::npos; });
}

// The algorithms this program refuses as unsafe, which some old servers offer alone.
bool known_weak(std::string_view name) {
  return has_piece(name, {"cbc", "arcfour", "3des", "blowfish", "cast128", "md5", "ripemd", "ssh-dss"}) ||
         name == "none" || name.ends_with("-sha1") || name == "hmac-sha1-96";
}

// What the server offers in its first key-exchange message: key exchange,
// host keys, ciphers and MACs (each way), as name lists.
using Offer = std::array<std::vector<std::string>, 6>;
constexpr std::array<const char*, 6> kAsked = {kKex, kHostKeys, kCiphers, kCiphers, kMacs, kMacs};

std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t s = 0; s <= list.size();) {
    const std::size_t e = std::min(list.find(',', s), list.size());
    if (e > s) out.emplace_back(list.substr(s, e - s));
    s = e + 1;
  }
  return out;
}

// Reads the server's identification and its KEXINIT packet on a fresh
// connection; nothing when the server sends no readable one in time.
std::optional<Offer> read_server_offer(const net::Address& address, Clock::time_point deadline) {
  const auto left = [&] { return std::chrono::duration_cast<milliseconds>(deadline - Clock::now()); };
  if (left().count() <= 0) return std::nullopt;
  auto socket = net::connect_to(address, left());
  if (!socket) return std::nullopt;
  net::set_read_timeout(*socket, std::max(left(), milliseconds(1)));
  net::set_write_timeout(*socket, std::max(left(), milliseconds(1)));
  constexpr std::string_view kHello = "SSH-2.0-TarnsvaleProbe\r\n";
  if (::send(socket->fd(), kHello.data(), kHello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kHello.size()))
    return std::nullopt;
  std::vector<std::uint8_t> in;
  auto read_more = [&]() {
    std::uint8_t buffer[4096];
    if (in.size() > 64 * 1024 || left().count() <= 0) return false;
    const ssize_t n = ::recv(socket->fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    in.insert(in.end(), buffer, buffer + n);
    return true;
  };
  // Lines before the identification are allowed; the packets start after it.
  std::size_t at = 0;
  for (;;) {
    const auto nl = std::find(in.begin() + static_cast<std::ptrdiff_t>(at), in.end(), '\n');
    if (nl == in.end()) {
      if (!read_more()) return std::nullopt;
      continue;
    }
    const std::string_view line(reinterpret_cast<const char*>(in.data()) + at,
                                static_cast<std::size_t>(nl - in.begin()) - at);
    at = static_cast<std::size_t>(nl - in.begin()) + 1;
    if (line.starts_with("SSH-")) break;
  }
  while (in.size() < at + 5) {
    if (!read_more()) return std::nullopt;
  }
  const std::uint32_t length = (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
                               (std::uint32_t{in[at + 2]} << 8) | std::uint32_t{in[at + 3]};
  if (length < 2 || length > 35000) return std::nullopt;
  while (in.size() < at + 4 + length) {
    if (!read_more()) return std::nullopt;
  }
  const std::uint8_t padding = in[at + 4];
  if (std::size_t{padding} + 1 > length) return std::nullopt;
  // The payload: message 20, a 16-byte cookie, then the name lists.
  std::span<const std::uint8_t> payload(in.data() + at + 5, length - 1 - padding);
  if (payload.size() < 17 || payload[0] != 20) return std::nullopt;
  wire::Reader r(payload.subspan(17));
  Offer offer;
  for (auto& list : offer) {
    auto names = r.str();
    if (!names) return std::nullopt;
    list = split_names(*names);
  }
  return offer;
}

// Whether a server that shares no algorithm of some kind with this client
// offers only known weak ones there: nothing when every kind has one in
// common (the failure lies elsewhere), false when the server offers names
// this client does not know (newer ones).
std::optional<bool> offers_only_weak(const Offer& offer) {
  std::optional<bool> out;
  for (std::size_t i = 0; i < offer.size(); ++i) {
    const auto asked = split_names(kAsked[i]);
    const bool common = std::any_of(offer[i].begin(), offer[i].end(), [&](const std::string& a) {
      return std::find(asked.begin(), asked.end(), a) != asked.end();
    });
    // An AEAD cipher brings its own integrity: no MAC is then needed.
    if (common || (i >= 4 && offer[i].empty())) continue;
    // Markers in the key-exchange list ("ext-info-s", "kex-strict-...") name no method.
    std::vector<std::string> methods;
    for (const auto& a : offer[i]) {
      if (!a.starts_with("ext-info-") && !a.starts_with("kex-strict-")) methods.push_back(a);
    }
    const bool weak = !methods.empty() && std::all_of(methods.begin(), methods.end(), known_weak);
    out = out.value_or(true) && weak;
  }
  return out;
}

std::uint64_t whole_seconds(milliseconds d) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(d.count() / 1000));
}

void set_timeout(ssh_session ssh, milliseconds d) {
  const long ms = std::max<long>(1, static_cast<long>(d.count()));
  long secs = ms / 1000;
  long usec = (ms % 1000) * 1000;
  ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &secs);
  ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

constexpr std::string_view kServerRefused = "the server refused: ";

// A server's own words, kept short and printable for the log and the cause.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return out;
}

// What a failure status means, in the same words as FTP's failures.
std::string status_meaning(std::uint32_t code) {
  switch (code) {
    case wire::kNoSpaceOnFilesystem:
      return std::string(kCauseDiskFull);
    case wire::kQuotaExceeded:
      return std::string(kCauseQuota);
    case wire::kNoConnection:
    case wire::kConnectionLost:
      return std::string(kCauseClosed);
    default:
      return std::string(kServerRefused) + wire::status_text(code);
  }
}

Error rebuilt(const std::vector<std::string>& chain, std::size_t count) {
  Error e;
  for (std::size_t k = 0; k < count; ++k) e.context(chain[k]);
  return e;
}

// A step's failure ("writing in/a.jpg" over its technical cause) worded as
// what happened, as FTP's are: "the server closed the connection while
// writing in/a.jpg", the cause kept below it and said once.
Error plainly(Error e) {
  std::vector<std::string> chain = e.chain();
  if (chain.size() < 2 || chain.front() == "cancelled") return e;
  const std::string step = chain.back();
  chain.pop_back();
  const Error inner = rebuilt(chain, chain.size());
  std::string what(failure_cause(inner.full()));
  if (what.empty() && inner.message().starts_with(kServerRefused) &&
      inner.message().find(" while ") == std::string::npos)
    what = inner.message();
  if (what.empty()) return e;
  // The cause's own entry goes into the step's; the server's words said
  // beside it stay, and a step inside this one keeps only its name.
  std::string& next = chain.back();
  if (next == what) {
    chain.pop_back();
  } else if (next.starts_with(what + " (") && next.ends_with(")")) {
    next = next.substr(what.size() + 2, next.size() - what.size() - 3);
  } else if (next.starts_with(what + " while ")) {
    next.erase(0, what.size() + 7);
  }
  return rebuilt(chain, chain.size()).context(fmt::format("{} while {}", what, step));
}

// Refusals that the same upload meets again when it is sent again.
bool refused_for_good(std::uint32_t status) {
  return status == wire::kPermissionDenied || status == wire::kWriteProtect || status == wire::kNoSpaceOnFilesystem ||
         status == wire::kQuotaExceeded || status == wire::kNoMedia;
}

// How long the first bytes of the server may take to tell which protocol it speaks.
constexpr auto kBannerPeek = milliseconds(1500);

// Whether the server greets with an FTP reply line ("220 ...") instead of an
// SSH identification: both speak first, so a peek at its first bytes tells.
// Waits in slices, so that a cancel ends the wait soon.
bool greets_as_ftp(int fd, milliseconds wait, const LoginHooks& hooks) {
  const auto until = Clock::now() + wait;
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    if (hooks.cancelled()) return false;
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return false;
  }
  if ((p.revents & POLLIN) == 0) return false;
  char head[4] = {};
  const ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  return n >= 4 && std::isdigit(static_cast<unsigned char>(head[0])) &&
         std::isdigit(static_cast<unsigned char>(head[1])) && std::isdigit(static_cast<unsigned char>(head[2])) &&
         (head[3] == ' ' || head[3] == '-');
}

// How a step of the SSH connect ended.
enum class Step { Answered, TimedOut, Cancelled };

// Runs `call`, a libssh step on a non-blocking session that answers `again`
// while it waits for the server, until it answers anything else (kept in
// `rc`), `deadline` passes or the cancel is raised. Between calls the socket
// is polled in slices, so that the cancel is seen within one.
template <typename F>
Step run_step(ssh_session ssh, F&& call, int again, Clock::time_point deadline, const LoginHooks& hooks, int& rc) {
  for (;;) {
    rc = call();
    if (rc != again) return Step::Answered;
    if (hooks.cancelled()) return Step::Cancelled;
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Step::TimedOut;
    const bool writing = (ssh_get_poll_flags(ssh) & SSH_WRITE_PENDING) != 0;
    pollfd p{ssh_get_fd(ssh), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count())) < 0 && errno != EINTR) {
      rc = SSH_ERROR;
      return Step::Answered;
    }
  }
}

}  // namespace

// One SSH connection with one SFTP channel, and the requests in flight on
// it. Requests are written into the channel as far as its window allows and
// answers are read as they come; an answer that arrives ahead of the one
// waited for is kept until asked for, and the answers to requests given up
// (after a failure or a cancel) are dropped when they come.
struct SftpClient::Session {
  net::Socket socket;
  ssh_session ssh = nullptr;
  ssh_channel channel = nullptr;
  // A wait ends after this long without a byte moving.
  milliseconds limit{0};
  // Set when a failure ended the session: the next upload logs in again.
  bool lost = false;
  // The status of the server's last refusal, 0 when it gave none.
  std::uint32_t last_status = 0;
  // While set, a wait stops when it is raised.
  const std::atomic<bool>* abort = nullptr;
  // The send's cancel: once raised, any other wait gives its answer the
  // clean-up grace and no more, so that a server that stops answering at
  // that moment (a rename's answer to come) holds the cancel no longer.
  const std::atomic<bool>* send_cancel = nullptr;

  wire::Framer framer;
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, wire::Answer> arrived;
  std::set<std::uint32_t> outstanding;
  std::set<std::uint32_t> abandoned;
  struct Unsent {
    std::uint32_t id;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Unsent> pending;        // requests not yet all taken by the channel
  std::size_t pending_at = 0;        // bytes of the first one taken
  std::vector<std::uint8_t> joined;  // short requests gathered for one channel write
  unsigned reads_since_errors = 0;   // reads of answers since the error stream was read
  // The library holds bytes the socket has not taken yet.
  bool backlog = false;

  std::size_t write_length = kDefaultWrite;
  bool posix_rename = false;
  bool fsync = false;
  bool statvfs = false;

  ~Session() {
    // A dead socket makes the library's farewell messages fail at once instead of waiting.
    if (socket.valid()) ::shutdown(socket.fd(), SHUT_RDWR);
    if (channel != nullptr) ssh_channel_free(channel);
    if (ssh != nullptr) ssh_free(ssh);
  }

  Error ssh_error() const {
    const char* text = ssh != nullptr ? ssh_get_error(ssh) : nullptr;
    return Error(text != nullptr && *text != '\0' ? printable(text) : "SSH failure");
  }

  Error end(Error e) {
    lost = true;
    return e;
  }

  std::uint32_t send(wire::Request request) {
    const std::uint32_t id = request.id();
    pending.push_back(Unsent{id, std::move(request).finish()});
    outstanding.insert(id);
    return id;
  }
  wire::Request request(wire::Type type) { return wire::Request(type, next_id++); }

  // Hands the channel what its window takes now, and the socket what it
  // takes of the library's own buffer; true when anything moved. Nothing
  // here waits for the socket: the library's write would wait until a chunk
  // left its buffer, which a stalled server holds up past any cancel. Short
  // requests queued together (a file's last write, its sync, close and size
  // check) go into one channel write: one packet and one send instead of
  // one each.
  Result<bool> flush() {
    bool moved = false;
    for (;;) {
      const int drained = ssh_blocking_flush(ssh, 0);
      if (drained == SSH_ERROR) return end(ssh_error());
      backlog = drained == SSH_AGAIN;
      if (backlog || pending.empty()) break;
      const auto& front = pending.front().bytes;
      const std::uint32_t window = ssh_channel_window_size(channel);
      if (window == 0) break;
      if (cancelled()) break;
      const std::size_t most = std::min<std::size_t>(window, kWritePiece);
      const std::uint8_t* data = front.data() + pending_at;
      std::size_t n = std::min(most, front.size() - pending_at);
      if (n < most && pending.size() > 1) {
        joined.assign(data, data + n);
        for (auto it = std::next(pending.begin()); it != pending.end() && joined.size() < most; ++it) {
          const std::size_t take = std::min(most - joined.size(), it->bytes.size());
          joined.insert(joined.end(), it->bytes.begin(), it->bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
        data = joined.data();
        n = joined.size();
      }
      ssh_set_blocking(ssh, 0);
      const int wrote = ssh_channel_write(channel, data, static_cast<std::uint32_t>(n));
      ssh_set_blocking(ssh, 1);
      if (wrote == SSH_ERROR) return end(ssh_error());
      if (wrote <= 0) break;
      moved = true;
      for (auto left = static_cast<std::size_t>(wrote); left > 0;) {
        const std::size_t rest = pending.front().bytes.size() - pending_at;
        if (left < rest) {
          pending_at += left;
          break;
        }
        left -= rest;
        pending.pop_front();
        pending_at = 0;
      }
    }
    return moved;
  }

  // Takes in the answers that have come, waiting up to `wait` for the first
  // bytes; true when anything moved. With nothing queued for the channel
  // the wait is the library's own, which reads what woke it at once; else
  // the socket's, which also wakes when the server opens the window or the
  // socket takes the library's backlog.
  // The server's own messages on the error stream are read and dropped:
  // when a wait found no answer, and every kReadsBetweenErrorReads reads, so
  // that what the library keeps of them stays small.
  void drop_errors() {
    std::uint8_t scratch[4096];
    reads_since_errors = 0;
    while (ssh_channel_poll(channel, 1) > 0) {
      if (ssh_channel_read_nonblocking(channel, scratch, sizeof scratch, 1) <= 0) break;
    }
  }

  Result<bool> pump(milliseconds wait) {
    std::uint8_t buffer[65536];
    const std::uint32_t window_before = ssh_channel_window_size(channel);
    auto took = [&](int n) -> Result<bool> {
      if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(channel) != 0))
        return end(Error("the server ended the SFTP session"));
      if (n < 0) return end(ssh_error());
      if (n == 0) return false;
      framer.feed(buffer, static_cast<std::size_t>(n));
      TRY(take_answers());
      // A server that never falls quiet has its error stream read now and then.
      if (++reads_since_errors >= kReadsBetweenErrorReads) drop_errors();
      return true;
    };
    if (wait.count() > 0 && pending.empty() && !backlog) {
      if (TRY(took(ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, static_cast<int>(wait.count())))))
        return true;
      drop_errors();
      return ssh_channel_window_size(channel) != window_before;
    }
    if (TRY(took(ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0)))) return true;
    if (ssh_channel_window_size(channel) != window_before) return true;
    if (wait.count() == 0) return false;
    drop_errors();
    // A backlog wakes the caller as the socket takes bytes again, to hand it more.
    pollfd p{ssh_get_fd(ssh), static_cast<short>(POLLIN | (backlog ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    if (TRY(took(ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0)))) return true;
    return ssh_channel_window_size(channel) != window_before;
  }

  Status take_answers() {
    for (;;) {
      auto next = framer.next();
      if (!next) return end(std::move(next).error());
      if (!next.value()) return {};
      wire::Answer a = std::move(*next.value());
      if (abandoned.erase(a.id) > 0) continue;
      if (outstanding.erase(a.id) == 0) return end(Error("the server answered a request that was not made"));
      arrived.emplace(a.id, std::move(a));
    }
  }

  bool cancelled() const { return abort != nullptr && abort->load(std::memory_order_relaxed); }
  // Stops watching the cancel flag when a step of an upload ends.
  struct Unwatch {
    Session& s;
    ~Unwatch() { s.abort = nullptr; }
  };

  // Waits for the answer to `id` within the inactivity limit, or `limit_now`.
  Result<wire::Answer> answer(std::uint32_t id, std::optional<milliseconds> limit_now = std::nullopt) {
    milliseconds quiet_limit = limit_now.value_or(limit);
    auto last_move = Clock::now();
    bool cut = false;
    for (;;) {
      if (auto it = arrived.find(id); it != arrived.end()) {
        wire::Answer a = std::move(it->second);
        arrived.erase(it);
        return a;
      }
      // Taken back unsent, or its session ended: no answer will come.
      if (!outstanding.contains(id) || lost) return Error("the session ended before the server answered");
      if (cancelled()) {
        give_up(id);
        return Error("cancelled");
      }
      if (!cut && send_cancel != nullptr && send_cancel->load(std::memory_order_relaxed)) {
        cut = true;
        quiet_limit = std::min(quiet_limit, kCleanupGrace);
        last_move = Clock::now();
      }
      const bool wrote = TRY(flush());
      const bool read = TRY(pump(std::min(kSlice, quiet_limit)));
      if (wrote || read) {
        last_move = Clock::now();
      } else if (Clock::now() - last_move >= quiet_limit) {
        return end(Error("the server did not answer in time"));
      }
    }
  }

  // Takes back the requests from `first` on that the channel has not begun
  // to take: after a cancel, the close need not wait behind megabytes of
  // writes. Earlier requests (a rename still to answer) stay.
  void drop_unsent(std::uint32_t first) {
    while (pending.size() > (pending_at > 0 ? 1u : 0u) && pending.back().id >= first) {
      outstanding.erase(pending.back().id);
      pending.pop_back();
    }
  }

  // Drops the answers of requests given up.
  void give_up(std::uint32_t id) {
    if (outstanding.contains(id)) abandoned.insert(id);
    arrived.erase(id);
  }

  // The result of a request answered by a status: a refusal is kept in last_status.
  Status status_of(const wire::Answer& a) {
    if (a.type != wire::kStatus) return end(Error("the server sent an answer of the wrong kind"));
    auto s = TRY(wire::parse_status(a).context("reading the server's answer"));
    if (s.code == wire::kOk) return {};
    last_status = s.code;
    std::string text = status_meaning(s.code);
    const std::string said = printable(s.message);
    if (!said.empty() && !tvl::text::ascii_iequals(said, wire::status_text(s.code))) text += " (" + said + ")";
    return Error(std::move(text));
  }

  Status wait_status(std::uint32_t id) {
    auto a = TRY(answer(id));
    return status_of(a);
  }

  // A refusal, or an error, unless `a` is an answer of `type`: a STATUS in
  // its place is the server's refusal, anything else breaks the session.
  Status expect(const wire::Answer& a, wire::Type type) {
    if (a.type == type) return {};
    if (a.type != wire::kStatus) return end(Error("the server sent an answer of the wrong kind"));
    TRY(status_of(a));
    return end(Error("the server answered with success and none of what was asked"));
  }

  // The ATTRS answer to a STAT.
  Result<wire::Attrs> attrs_of(const wire::Answer& a) {
    TRY(expect(a, wire::kAttrs));
    auto attrs = wire::Reader(a.body).attrs();
    if (!attrs) return end(Error("the server sent malformed file details"));
    return *attrs;
  }

  std::uint32_t send_stat(const std::string& path) { return send(std::move(request(wire::kStat).str(path))); }

  Result<wire::Attrs> stat(const std::string& path) {
    auto a = TRY(answer(send_stat(path)));
    return attrs_of(a);
  }

  Result<std::string> handle_of(const wire::Answer& a) {
    TRY(expect(a, wire::kHandle));
    auto handle = wire::Reader(a.body).str();
    if (!handle || handle->size() > 256) return end(Error("the server sent a malformed handle"));
    return std::move(*handle);
  }

  Status simple(wire::Request req) { return wait_status(send(std::move(req))); }

  // Closes a handle after a failure, waiting no longer than a short grace:
  // a server that let a write time out has had its whole limit already.
  void close_quietly(const std::string& handle) {
    if (lost) return;
    const std::uint32_t id = send(std::move(request(wire::kClose).str(handle)));
    const auto* saved = abort;
    abort = nullptr;
    auto a = answer(id, kCleanupGrace);
    abort = saved;
    if (!a) give_up(id);
  }

  Result<wire::Answer> extended(std::string_view name, const std::string& arg) {
    return answer(send(std::move(request(wire::kExtended).str(name).str(arg))));
  }
};

SftpClient::SftpClient(std::unique_ptr<Session> session, std::string fingerprint)
    : session_(std::move(session)), fingerprint_(std::move(fingerprint)) {}
SftpClient::SftpClient(SftpClient&&) noexcept = default;
SftpClient& SftpClient::operator=(SftpClient&&) noexcept = default;
SftpClient::~SftpClient() = default;

Result<SftpClient, ConnectFailure> SftpClient::connect(const std::string& host, std::uint16_t port,
                                                       const std::string& user, const std::string& password,
                                                       const LoginHooks& hooks) {
  auto store = default_known_hosts();
  if (!store) {
    FtpError e = ssh_failure(FtpErrorKind::Connect, host, port, SecurityRefusal::KnownHostsUnreadable);
    return ConnectFailure::typed(std::move(e), std::move(store).error());
  }
  return connect(host, port, user, password, *store.value(), {}, hooks);
}

Result<SftpClient, ConnectFailure> SftpClient::connect(const std::string& host, std::uint16_t port,
                                                       const std::string& user, const std::string& password,
                                                       KnownHosts& known_hosts, const SftpLimits& limits,
                                                       const LoginHooks& hooks) {
  init_library_once();
  auto typed = [&](FtpErrorKind kind, Error cause, std::optional<std::uint64_t> waited = std::nullopt) {
    return Result<SftpClient, ConnectFailure>(
        ConnectFailure::typed(ssh_failure(kind, host, port, SecurityRefusal::None, waited), std::move(cause)));
  };
  // Past the TCP connect, the server took the connection and then went silent.
  auto connect_timed_out = [&](bool accepted = false) {
    Error cause("SFTP connect timed out");
    if (accepted)
      cause = Error("the server accepted the connection but did not answer in time").context(cause.message());
    FtpError e = ssh_failure(FtpErrorKind::Connect, host, port, SecurityRefusal::None, whole_seconds(limits.connect));
    e.accepted = accepted;
    return Result<SftpClient, ConnectFailure>(ConnectFailure::typed(std::move(e), std::move(cause)));
  };
  const auto deadline = Clock::now() + limits.connect;
  auto left = [&] { return std::chrono::duration_cast<milliseconds>(deadline - Clock::now()); };
  if (hooks.cancelled()) return ConnectFailure::cancelled("connecting");

  std::vector<net::Address> addresses;
  if (auto literal = net::parse_ip_literal(host, port)) {
    addresses.push_back(*literal);
  } else {
    auto found = net::resolve(host, port, deadline, hooks.cancel);
    if (hooks.cancelled()) return ConnectFailure::cancelled("looking up the server's name");
    if (!found) {
      // The same words as the FTP client's: the name, not the server or a firewall, is the trouble.
      if (found.error().timed_out)
        return typed(FtpErrorKind::Lookup, Error("the name lookup timed out"), whole_seconds(limits.connect));
      if (found.error().not_found) return typed(FtpErrorKind::Lookup, Error("could not resolve to any address"));
      return typed(FtpErrorKind::Lookup, found.error().to_error());
    }
    addresses = std::move(found).value();
  }

  std::optional<net::Socket> socket;
  std::optional<net::NetError> last;
  for (const auto& address : addresses) {
    if (left().count() <= 0) return connect_timed_out();
    auto attempt = net::connect_to(address, left(), hooks.cancel);
    if (hooks.cancelled()) return ConnectFailure::cancelled("connecting");
    if (attempt) {
      socket = std::move(attempt).value();
      break;
    }
    last = std::move(attempt).error();
  }
  if (!socket) {
    if (last->timed_out && Clock::now() >= deadline) return connect_timed_out();
    FtpError e = ssh_failure(FtpErrorKind::Connect, host, port);
    e.refused = last->refused;
    return ConnectFailure::typed(std::move(e), last->to_error());
  }

  const bool ftp_answered = greets_as_ftp(socket->fd(), std::clamp(left(), milliseconds(0), kBannerPeek), hooks);
  if (hooks.cancelled()) return ConnectFailure::cancelled("waiting for the server's identification");
  if (ftp_answered) {
    FtpError e = ssh_failure(FtpErrorKind::Connect, host, port, SecurityRefusal::FtpAnswered);
    return ConnectFailure::typed(std::move(e), Error("the server greeted with an FTP reply"));
  }

  auto session = std::make_unique<Session>();
  session->socket = std::move(*socket);
  // Requests go out behind others whose answers are still to come: Nagle's
  // algorithm would hold each small one until the last was acknowledged.
  const int one = 1;
  if (::setsockopt(session->socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    logging::debug(kLogTarget, "TCP_NODELAY on the SFTP connection: {}", platform::os_error_text(errno));
  session->ssh = ssh_new();
  if (session->ssh == nullptr) return typed(FtpErrorKind::Connect, Error("cannot start an SSH session"));
  ssh_session ssh = session->ssh;
  // The library closes the descriptor it is given; the session keeps its own.
  int fd = ::fcntl(session->socket.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return typed(FtpErrorKind::Connect, Error(platform::os_error_text(errno)));

  // Prefer the host-key method of a recorded key, so that a server with
  // several keys shows the one we know.
  auto recorded = known_hosts.find(host, port);
  if (!recorded) {
    ::close(fd);
    FtpError unreadable = ssh_failure(FtpErrorKind::Connect, host, port, SecurityRefusal::KnownHostsUnreadable);
    return ConnectFailure::typed(std::move(unreadable), std::move(recorded).error());
  }
  const std::string host_keys =
      with_first(recorded.value() ? host_key_methods_for(recorded.value()->algorithm) : std::string(), kHostKeys);
  // No ssh_config of the machine or the user may change what is spoken.
  bool no = false;
  const bool options_ok = ssh_options_set(ssh, SSH_OPTIONS_FD, &fd) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_USER, user.c_str()) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_KEY_EXCHANGE, kKex) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_HMAC_C_S, kMacs) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_HMAC_S_C, kMacs) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_HOSTKEYS, host_keys.c_str()) == 0 &&
                          ssh_options_set(ssh, SSH_OPTIONS_COMPRESSION, "no") == 0;
  if (!options_ok) return typed(FtpErrorKind::Connect, session->ssh_error().context("setting the SSH algorithms"));
  // Every step up to the SFTP channel runs without blocking, under this
  // side's own limits, so that a cancel is seen while the server is silent.
  ssh_set_blocking(ssh, 0);

  if (left().count() <= 0) return connect_timed_out(true);
  int rc = SSH_ERROR;
  const Step connected = run_step(
      ssh, [&] { return ssh_connect(ssh); }, SSH_AGAIN, deadline, hooks, rc);
  if (connected == Step::Cancelled) return ConnectFailure::cancelled("the SSH key exchange");
  if (connected == Step::TimedOut) return connect_timed_out(true);
  if (rc != SSH_OK) {
    const bool timed_out = Clock::now() >= deadline;
    const auto peer = session->socket.peer();
    const auto offer = !timed_out && peer ? read_server_offer(*peer, deadline) : std::nullopt;
    if (auto weak = offer ? offers_only_weak(*offer) : std::nullopt) {
      // No network trouble: a firewall hint would mislead.
      FtpError e = ssh_failure(FtpErrorKind::Connect, host, port);
      e.refusal = *weak ? SecurityRefusal::SshAlgorithms : SecurityRefusal::SshAlgorithmsNewer;
      return Result<SftpClient, ConnectFailure>(ConnectFailure::typed(
          std::move(e),
          session->ssh_error().context(
              *weak ? "no cipher, MAC, host key or key exchange in common (the server offers only weak ones)"
                    : "no cipher, MAC, host key or key exchange in common: this program's SSH library (libssh 0.10) "
                      "takes AES-GCM, chacha20-poly1305 and AES-CTR ciphers, SHA-2 MACs with or without ETM, "
                      "Ed25519, ECDSA or RSA host keys and curve25519, ECDH or SHA-2 Diffie-Hellman key exchange, "
                      "but no sntrup761")));
    }
    if (timed_out) return connect_timed_out(true);
    return typed(FtpErrorKind::Connect, session->ssh_error());
  }

  // Host key: trusted on first use, refused when it differs from the record.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(ssh, &key) != SSH_OK || key == nullptr)
    return typed(FtpErrorKind::Connect, Error("the server sent no host key"));
  const char* type_name = ssh_key_type_to_char(ssh_key_type(key));
  const std::string algorithm = type_name != nullptr ? type_name : "unknown";
  char* key_text = nullptr;
  const int exported = ssh_pki_export_pubkey_base64(key, &key_text);
  ssh_key_free(key);
  if (exported != SSH_OK || key_text == nullptr)
    return typed(FtpErrorKind::Connect, Error("the server's host key cannot be read"));
  const HostKey offered{algorithm, key_text};
  ssh_string_free_char(key_text);
  std::string fingerprint = fingerprint_of(offered);
  auto entry = known_hosts.add_if_absent(host, port, offered);
  if (!entry) return typed(FtpErrorKind::Connect, std::move(entry).error());
  if (entry.value().second) {
    logging::info(kLogTarget, "recorded the host key of {}:{} on first use: {} {}", host, port, algorithm, fingerprint);
  } else if (!(entry.value().first == offered)) {
    logging::warn(kLogTarget, "host key of {}:{} changed: offered {} {}, recorded {} {}; refused", host, port,
                  algorithm, fingerprint, entry.value().first.algorithm, fingerprint_of(entry.value().first));
    FtpError changed = ssh_failure(FtpErrorKind::Connect, host, port, SecurityRefusal::HostKeyChanged);
    return ConnectFailure::typed(
        std::move(changed),
        Error(fmt::format("the server's host key differs from the one recorded (offered {} {}, recorded {} {})",
                          algorithm, fingerprint, entry.value().first.algorithm, fingerprint_of(entry.value().first))));
  }

  if (hooks.before && !hooks.before())
    return ConnectFailure::plain(Error("not logged in: the send's first connection did not log in"));
  if (hooks.cancelled()) return ConnectFailure::cancelled("logging in");
  int auth = SSH_AUTH_ERROR;
  const Step answered = run_step(
      ssh, [&] { return ssh_userauth_password(ssh, nullptr, password.c_str()); }, SSH_AUTH_AGAIN,
      Clock::now() + limits.login, hooks, auth);
  if (answered == Step::Cancelled) return ConnectFailure::cancelled("logging in");
  if (answered == Step::TimedOut)
    return typed(FtpErrorKind::LoginIncomplete, Error("SFTP login timed out"), whole_seconds(limits.login));
  if (auth != SSH_AUTH_SUCCESS) {
    // A refusal, or the session ended before an answer came. The server's
    // own words stay out of the message.
    return typed(FtpErrorKind::LoginRefused, Error("the server rejected the password"));
  }
  if (hooks.after) hooks.after();

  session->limit = limits.inactivity;
  set_timeout(ssh, limits.inactivity);
  // Opening the channel and starting SFTP: each answer within the inactivity limit.
  auto channel_step = [&](auto&& call, const char* step) -> std::optional<ConnectFailure> {
    int done = SSH_ERROR;
    const Step ended = run_step(ssh, call, SSH_AGAIN, Clock::now() + limits.inactivity, hooks, done);
    if (ended == Step::Cancelled) return ConnectFailure::cancelled(step);
    if (ended == Step::TimedOut) return ConnectFailure::plain(Error("the server did not answer in time").context(step));
    if (done != SSH_OK) return ConnectFailure::plain(session->ssh_error().context(step));
    return std::nullopt;
  };
  session->channel = ssh_channel_new(ssh);
  if (session->channel == nullptr) return ConnectFailure::plain(session->ssh_error().context("opening SFTP session"));
  if (auto failed = channel_step([&] { return ssh_channel_open_session(session->channel); }, "opening SFTP session"))
    return std::move(*failed);
  if (auto failed =
          channel_step([&] { return ssh_channel_request_subsystem(session->channel, "sftp"); }, "starting SFTP"))
    return std::move(*failed);
  ssh_set_blocking(ssh, 1);
  // The SFTP answers below stop at once on the cancel.
  session->abort = hooks.cancel;
  auto version = [&]() -> Result<wire::Version> {
    const std::uint32_t init = session->send(std::move(wire::Request(wire::kInit, std::nullopt).u32(3)));
    auto a = TRY(session->answer(init, limits.login));
    return wire::parse_version(a);
  }();
  if (hooks.cancelled()) return ConnectFailure::cancelled("waiting for the SFTP version");
  if (!version) return ConnectFailure::plain(std::move(version).error().context("starting SFTP"));
  if (version->version < 3)
    return ConnectFailure::plain(
        Error(fmt::format("the server speaks SFTP version {}, older than the version 3 this program needs",
                          version->version))
            .context("starting SFTP"));
  session->posix_rename = version->has("posix-rename@openssh.com");
  session->fsync = version->has("fsync@openssh.com");
  session->statvfs = version->has("statvfs@openssh.com");
  if (version->has("limits@openssh.com")) {
    auto a = session->extended("limits@openssh.com", {});
    if (hooks.cancelled()) return ConnectFailure::cancelled("waiting for the SFTP version");
    if (!a) return ConnectFailure::plain(std::move(a).error().context("starting SFTP"));
    if (a->type == wire::kExtendedReply) {
      wire::Reader r(a->body);
      const auto packet = r.u64();
      (void)r.u64();
      const auto write = r.u64();
      std::uint64_t n = kLargestWrite;
      if (write && *write > 0) n = std::min<std::uint64_t>(n, *write);
      if (packet && *packet > kWriteHeader + 256) n = std::min<std::uint64_t>(n, *packet - kWriteHeader - 256);
      session->write_length = static_cast<std::size_t>(std::max<std::uint64_t>(n, 4096));
    }
  }
  session->abort = nullptr;
  logging::debug(kLogTarget, "SFTP session open on {}:{} ({}, {}, writes of {} bytes)", host, port,
                 ssh_get_kex_algo(ssh) != nullptr ? ssh_get_kex_algo(ssh) : "?",
                 ssh_get_cipher_out(ssh) != nullptr ? ssh_get_cipher_out(ssh) : "?", session->write_length);
  SftpClient client(std::move(session), std::move(fingerprint));
  client.login_ = Login{host, port, user, password, &known_hosts, limits};
  return client;
}

Status SftpClient::reopen_if_lost() {
  if (!session_->lost) return {};
  // After a cancel the clean-up waits briefly, and a server that stopped
  // answering keeps the temporary for the next send's sweep.
  if (abort_ != nullptr && abort_->load(std::memory_order_relaxed))
    return Error("cancelled").context("the session ended with the cancel; the next send removes the file");
  logging::info(kLogTarget, "logging in to {}:{} again", login_.host, login_.port);
  LoginHooks hooks;
  hooks.cancel = abort_;
  auto fresh =
      connect(login_.host, login_.port, login_.user, login_.password, *login_.known_hosts, login_.limits, hooks);
  // The session stays marked lost: the next upload tries once more.
  if (!fresh) return std::move(fresh).error().error.context("reconnecting failed");
  session_ = std::move(fresh.value().session_);
  session_->send_cancel = abort_;
  fingerprint_ = std::move(fresh.value().fingerprint_);
  ++login_count_;
  return make_dirs(current_folder_);
}

Status SftpClient::make_dirs(const std::string& raw) {
  std::string path = drop_dot_pieces(raw.empty() ? "/" : raw);
  if (path.empty()) path = ".";
  std::string prefix = path.starts_with('/') ? "" : ".";
  current_folder_ = path;
  // A lost session skips the folders; the next login creates them.
  if (session_->lost || path.find('\0') != std::string::npos) return {};
  Session& s = *session_;
  for (const auto& piece : path_pieces(path)) {
    prefix += "/" + piece;
    auto made = s.simple(std::move(s.request(wire::kMkdir).str(prefix).attrs(kDirMode)));
    if (made) continue;
    Error refused = std::move(made).error();
    if (s.lost) return {};
    // It may exist already, or another connection may have made it a moment ago.
    auto attrs = s.stat(prefix);
    if (attrs) {
      if (!attrs->permissions || attrs->is_dir()) continue;
      return Error("it exists and is not a folder").context("creating the folder " + prefix);
    }
    if (s.lost) return {};
    return plainly(std::move(refused).context("creating the folder " + prefix));
  }
  return {};
}

namespace {

std::string rename_context(const std::string& source, const std::string& target) {
  return fmt::format("renaming {} to {}", source, target);
}

}  // namespace

Status SftpClient::rename(const std::string& from, const std::string& to) {
  auto ticket = TRY(start_rename(from, to));
  return finish_rename(ticket);
}

Result<SftpClient::RenameTicket> SftpClient::start_rename(const std::string& from, const std::string& to) {
  RenameTicket ticket{0, 0, remote_path_for(from), remote_path_for(to)};
  const std::string context = rename_context(ticket.source, ticket.target);
  if (ticket.source.find('\0') != std::string::npos || ticket.target.find('\0') != std::string::npos)
    return Error("a name contains a NUL character").context(context);
  if (auto reopened = reopen_if_lost(); !reopened) return plainly(std::move(reopened).error().context(context));
  Session& s = *session_;
  // OpenSSH's extension replaces the target in one step, as rename(2) does.
  ticket.id =
      s.posix_rename
          ? s.send(std::move(
                s.request(wire::kExtended).str("posix-rename@openssh.com").str(ticket.source).str(ticket.target)))
          : s.send(std::move(s.request(wire::kRename).str(ticket.source).str(ticket.target)));
  ticket.login = login_count_;
  // It goes out with the next request (a file's open, or this answer's
  // wait): one packet for both.
  return ticket;
}

Status SftpClient::finish_rename(const RenameTicket& ticket) {
  const std::string context = rename_context(ticket.source, ticket.target);
  if (ticket.login != login_count_)
    return plainly(Error("the session ended before the server answered").context(context));
  Session& s = *session_;
  auto first = s.wait_status(ticket.id);
  if (first) return {};
  if (s.lost) return plainly(std::move(first).error().context(context));
  // SFTP version 3 renames never replace a file: the earlier one goes first,
  // but only when the file to rename is there to take its place.
  const std::uint32_t source_id = s.send_stat(ticket.source);
  const std::uint32_t target_id = s.send_stat(ticket.target);
  auto source_attrs = s.answer(source_id);
  auto target_attrs = s.answer(target_id);
  if (!source_attrs || !target_attrs || !s.attrs_of(*source_attrs) || !s.attrs_of(*target_attrs))
    return plainly(std::move(first).error().context(context));
  if (!s.simple(std::move(s.request(wire::kRemove).str(ticket.target))))
    return plainly(std::move(first).error().context(context));
  Status again =
      s.posix_rename
          ? s.simple(std::move(
                s.request(wire::kExtended).str("posix-rename@openssh.com").str(ticket.source).str(ticket.target)))
          : s.simple(std::move(s.request(wire::kRename).str(ticket.source).str(ticket.target)));
  if (!again) return plainly(std::move(again).error().context(context));
  return {};
}

Status SftpClient::remove(const std::string& name) {
  const std::string path = remote_path_for(name);
  if (path.find('\0') != std::string::npos)
    return Error("the name contains a NUL character").context("deleting " + path);
  const bool cancelled = abort_ != nullptr && abort_->load(std::memory_order_relaxed);
  if (auto reopened = reopen_if_lost(); !reopened)
    return plainly(std::move(reopened).error().context("deleting " + path));
  Session& s = *session_;
  const std::uint32_t id = s.send(std::move(s.request(wire::kRemove).str(path)));
  auto a = s.answer(id, cancelled ? std::optional(kCleanupGrace) : std::nullopt);
  if (!a) return plainly(std::move(a).error().context("deleting " + path));
  if (auto st = s.status_of(*a); !st) return plainly(std::move(st).error().context("deleting " + path));
  return {};
}

bool SftpClient::last_upload_refused_for_good() const { return refused_for_good_; }

void SftpClient::set_abort_flag(const std::atomic<bool>* flag) {
  abort_ = flag;
  if (session_) session_->send_cancel = flag;
}

Error SftpClient::storage_failure(Error e) {
  if (session_->lost || e.chain().front() == "cancelled") return plainly(std::move(e));
  if (refused_for_good(session_->last_status)) {
    refused_for_good_ = true;
    return plainly(std::move(e));
  }
  // Servers speaking version 3 say only "failure" when their disk or the
  // account's quota is full; the free space of the folder tells.
  if (free_space() == std::optional<std::uint64_t>(0)) {
    refused_for_good_ = true;
    std::vector<std::string> chain = e.chain();
    const std::string step = chain.back();
    chain.pop_back();
    return plainly(rebuilt(chain, chain.size()).context("the folder has no space left").context(step));
  }
  return plainly(std::move(e));
}

std::optional<std::uint64_t> SftpClient::free_space() {
  if (!session_->statvfs || session_->lost) return std::nullopt;
  const std::string folder = current_folder_.empty() ? "." : current_folder_;
  auto a = session_->extended("statvfs@openssh.com", folder);
  if (!a || a->type != wire::kExtendedReply) return std::nullopt;
  wire::Reader r(a->body);
  for (int i = 0; i < 4; ++i) (void)r.u64();  // block size, fragment size, blocks, free blocks
  return r.u64();
}

std::string SftpClient::remote_path_for(const std::string& remote_name) const {
  std::string name = drop_dot_pieces(remote_name);
  name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
  std::string folder = current_folder_;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return "/" + name;
  return folder + "/" + name;
}

SftpClient::Session& SftpClient::begin_upload_step() {
  refused_for_good_ = false;
  session_->last_status = 0;
  session_->abort = abort_;
  return *session_;
}

Result<SftpClient::UploadTicket> SftpClient::start_upload(const std::string& remote_name, const Source& source,
                                                          const Progress& progress) {
  const std::string remote = remote_path_for(remote_name);
  if (remote.find('\0') != std::string::npos)
    return Error("the remote name contains a NUL character").context("opening " + remote);
  if (path_pieces(remote_name).empty()) return Error("the remote name is empty").context("opening " + remote);
  if (auto reopened = reopen_if_lost(); !reopened)
    return plainly(std::move(reopened).error().context("opening " + remote));
  Session& s = begin_upload_step();
  const Session::Unwatch unwatch{s};
  if (s.cancelled()) return Error("cancelled").context("opening " + remote);

  const std::uint32_t open_id = s.send(std::move(s.request(wire::kOpen)
                                                     .str(remote)
                                                     .u32(wire::kOpenWrite | wire::kOpenCreate | wire::kOpenTruncate)
                                                     .attrs(kFileMode)));
  // The first data is read while the open is on its way.
  const std::size_t chunk = s.write_length;
  std::vector<std::uint8_t> buffer(chunk);
  auto fill = [&]() -> Result<std::size_t> {
    std::size_t got = 0;
    while (got < buffer.size()) {
      const std::size_t n = TRY(source(buffer.data() + got, buffer.size() - got));
      if (n == 0) break;
      got += n;
    }
    return got;
  };
  auto first = fill();
  auto opened = s.answer(open_id);
  if (!opened) return storage_failure(std::move(opened).error().context("opening " + remote));
  auto handle_result = s.handle_of(*opened);
  if (!handle_result) return storage_failure(std::move(handle_result).error().context("opening " + remote));
  const std::string handle = std::move(handle_result).value();

  UploadTicket ticket;
  ticket.remote = remote;
  auto& in_flight = ticket.writes;
  std::size_t bytes_in_flight = 0;
  auto abandon = [&](Error e) -> Error {
    s.drop_unsent(open_id);
    for (const auto& w : in_flight) s.give_up(w.first);
    s.close_quietly(handle);
    return e;
  };
  auto collect_oldest = [&]() -> Status {
    const auto [id, bytes] = in_flight.front();
    auto a = s.answer(id);
    in_flight.pop_front();
    bytes_in_flight -= bytes;
    if (!a) return std::move(a).error();
    return s.status_of(*a);
  };
  if (!first) return abandon(std::move(first).error());

  std::uint64_t& total = ticket.total;
  std::uint64_t next_mark = kUploadChunk;
  std::size_t n = first.value();
  while (n > 0) {
    if (s.cancelled()) return abandon(Error("cancelled"));
    while (in_flight.size() >= kMaxWritesInFlight || bytes_in_flight + n > kMaxBytesInFlight) {
      if (auto st = collect_oldest(); !st)
        return abandon(storage_failure(std::move(st).error().context("writing " + remote)));
    }
    const std::uint32_t id = s.send(std::move(
        s.request(wire::kWrite).str(handle).u64(total).bytes(std::span<const std::uint8_t>(buffer.data(), n))));
    in_flight.emplace_back(id, n);
    bytes_in_flight += n;
    total += n;
    // Hand the channel what it takes now, and take in any answers, before
    // reading on. A short piece is the file's last (the source is at its
    // end): it goes out with the requests that end the file.
    if (n == buffer.size()) {
      if (auto moved = s.flush(); !moved)
        return abandon(plainly(std::move(moved).error().context("writing " + remote)));
      if (auto got = s.pump(milliseconds(0)); !got)
        return abandon(plainly(std::move(got).error().context("writing " + remote)));
    }
    for (; total >= next_mark; next_mark += kUploadChunk) {
      if (progress) progress(next_mark);
    }
    auto more = fill();
    if (!more) return abandon(std::move(more).error());
    n = more.value();
  }
  if (s.cancelled()) return abandon(Error("cancelled"));

  // The sync, the close and the size check go out behind the last writes,
  // before their answers: the server takes them in order, so the size it
  // reports is after every write, and a small file costs one round trip
  // less. A write it refused still fails the file.
  if (s.fsync) ticket.sync_id = s.send(std::move(s.request(wire::kExtended).str("fsync@openssh.com").str(handle)));
  ticket.close_id = s.send(std::move(s.request(wire::kClose).str(handle)));
  ticket.stat_id = s.send_stat(remote);
  // Into the channel now: the caller may take a while before its next request.
  if (auto moved = s.flush(); !moved) return plainly(std::move(moved).error().context("writing " + remote));
  if (total % kUploadChunk != 0 && progress) progress(total);
  ticket.login = login_count_;
  return ticket;
}

Status SftpClient::finish_upload(UploadTicket& ticket) {
  const std::string& remote = ticket.remote;
  if (ticket.login != login_count_)
    return plainly(Error("the session ended before the server answered").context("writing " + remote));
  Session& s = begin_upload_step();
  const Session::Unwatch unwatch{s};
  auto& in_flight = ticket.writes;
  const std::uint64_t total = ticket.total;
  const auto sync_id = ticket.sync_id;
  const std::uint32_t close_id = ticket.close_id, stat_id = ticket.stat_id;
  auto collect_oldest = [&]() -> Status {
    const auto id = in_flight.front().first;
    auto a = s.answer(id);
    in_flight.pop_front();
    if (!a) return std::move(a).error();
    return s.status_of(*a);
  };
  auto skip_rest = [&](std::initializer_list<std::uint32_t> ids) {
    for (auto id : ids) s.give_up(id);
  };
  while (!in_flight.empty()) {
    if (auto st = collect_oldest(); !st) {
      for (const auto& w : in_flight) s.give_up(w.first);
      skip_rest({close_id, stat_id});
      if (sync_id) s.give_up(*sync_id);
      return storage_failure(std::move(st).error().context("writing " + remote));
    }
  }
  if (sync_id) {
    auto a = s.answer(*sync_id);
    Status synced = a ? s.status_of(*a) : Status(std::move(a).error());
    // A server without the fsync extension refuses it, which is no failure;
    // any other refusal means the data may not have reached the disk.
    if (!synced && (s.lost || s.last_status != wire::kOpUnsupported)) {
      skip_rest({close_id, stat_id});
      return storage_failure(std::move(synced).error().context("syncing " + remote));
    }
    s.last_status = 0;
  }
  {
    // Servers report quota and disk-full failures on CLOSE.
    auto a = s.answer(close_id);
    Status closed = a ? s.status_of(*a) : Status(std::move(a).error());
    if (!closed) {
      skip_rest({stat_id});
      return storage_failure(std::move(closed).error().context("closing " + remote));
    }
  }
  // Some report them not at all and drop the file afterwards: what counts
  // is the size the server holds.
  auto a = s.answer(stat_id);
  Result<wire::Attrs> attrs = a ? s.attrs_of(*a) : Result<wire::Attrs>(std::move(a).error());
  if (!attrs) {
    Error gone = std::move(attrs).error();
    if (s.lost || gone.chain().front() == "cancelled") return plainly(std::move(gone).context("checking " + remote));
    // A quota that the server enforces after the fact: sending it again would
    // meet it again. A disk with room left says which of the two it is.
    refused_for_good_ = true;
    const auto room = free_space();
    const std::string removed = fmt::format("the server took {} and then removed it", remote);
    if (!room) return std::move(gone).context(removed + ": its disk or the account's quota may be full");
    return std::move(gone).context(fmt::format("{}: {}", *room == 0 ? kCauseDiskFull : kCauseQuota, removed));
  }
  if (attrs->size && *attrs->size != total) {
    return Error(fmt::format("the server reported the file as stored, but it holds {} of the {} bytes sent",
                             *attrs->size, total))
        .context("checking " + remote);
  }
  logging::info(kLogTarget, "SFTP upload {}: {} bytes sent", remote, total);
  return {};
}

Result<SftpClient::UploadTicket> SftpClient::start_upload_file(const std::string& remote_name,
                                                               const std::filesystem::path& local_path,
                                                               const Progress& progress) {
  const std::string context = "reading " + local_path.string();
  const auto file = TRY(platform::UniqueFd::open(local_path, O_RDONLY).context(context));
  const int fd = file.get();
  return start_upload(
      remote_name,
      [&](std::uint8_t* out, std::size_t capacity) -> Result<std::size_t> {
        for (;;) {
          const ssize_t n = ::read(fd, out, capacity);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return Error(platform::os_error_text(errno)).context(context);
        }
      },
      progress);
}

Result<SftpClient::UploadTicket> SftpClient::start_upload_bytes(const std::string& remote_name,
                                                                std::span<const std::uint8_t> data,
                                                                const Progress& progress) {
  std::size_t offset = 0;
  return start_upload(
      remote_name,
      [&](std::uint8_t* out, std::size_t capacity) -> Result<std::size_t> {
        const std::size_t n = std::min(capacity, data.size() - offset);
        std::memcpy(out, data.data() + offset, n);
        offset += n;
        return n;
      },
      progress);
}

Status SftpClient::upload_file(const std::string& remote_name, const std::filesystem::path& local_path,
                               const Progress& progress) {
  auto ticket = TRY(start_upload_file(remote_name, local_path, progress));
  return finish_upload(ticket);
}

Status SftpClient::upload_bytes(const std::string& remote_name, std::span<const std::uint8_t> data,
                                const Progress& progress) {
  auto ticket = TRY(start_upload_bytes(remote_name, data, progress));
  return finish_upload(ticket);
}

Result<std::optional<std::uint64_t>> SftpClient::size_of(const std::string& name) {
  const std::string path = remote_path_for(name);
  if (path.find('\0') != std::string::npos)
    return Error("the name contains a NUL character").context("checking " + path);
  if (auto reopened = reopen_if_lost(); !reopened)
    return plainly(std::move(reopened).error().context("checking " + path));
  auto attrs = session_->stat(path);
  if (!attrs) {
    if (!session_->lost && (session_->last_status == wire::kNoSuchFile || session_->last_status == wire::kNoSuchPath))
      return std::optional<std::uint64_t>{};
    return plainly(std::move(attrs).error().context("checking " + path));
  }
  if (!attrs->size) return Error("the server gave no size").context("checking " + path);
  return std::optional<std::uint64_t>(*attrs->size);
}

Result<std::vector<SftpClient::Entry>> SftpClient::list_folder() {
  constexpr std::size_t kMaxEntries = 200000;
  const std::string folder = current_folder_.empty() ? "." : current_folder_;
  const std::string context = "listing " + folder;
  if (folder.find('\0') != std::string::npos) return Error("the folder contains a NUL character").context(context);
  if (auto reopened = reopen_if_lost(); !reopened) return plainly(std::move(reopened).error().context(context));
  Session& s = *session_;
  s.last_status = 0;
  auto opened = TRY(s.answer(s.send(std::move(s.request(wire::kOpendir).str(folder)))).context(context));
  const std::string dir = TRY(s.handle_of(opened).context(context));
  std::vector<Entry> out;
  for (;;) {
    auto a = s.answer(s.send(std::move(s.request(wire::kReaddir).str(dir))));
    if (!a) return plainly(std::move(a).error().context(context));
    if (a->type == wire::kStatus) {
      auto st = s.status_of(*a);
      if (!st && s.last_status == wire::kEof) break;
      s.close_quietly(dir);
      if (st) return Error("the server sent an empty answer to a folder read").context(context);
      return plainly(std::move(st).error().context(context));
    }
    if (a->type != wire::kName) return s.end(Error("the server sent an answer of the wrong kind")).context(context);
    auto names = wire::parse_names(*a, kMaxEntries - out.size());
    if (!names) return s.end(std::move(names).error()).context(context);
    for (auto& e : names.value()) {
      if (e.name == "." || e.name == "..") continue;
      out.push_back(Entry{std::move(e.name), e.attrs.mtime ? static_cast<std::int64_t>(*e.attrs.mtime) : 0});
    }
    if (out.size() >= kMaxEntries) break;
  }
  s.last_status = 0;
  s.close_quietly(dir);
  return out;
}

void SftpClient::close(SftpClient client) {
  // A session that ended has nobody to say goodbye to, and a stalled one would hold the farewell.
  if (!client.session_ || client.session_->lost) return;
  set_timeout(client.session_->ssh, kCleanupGrace);
  ssh_disconnect(client.session_->ssh);
  // The disconnect frees the session's channels.
  client.session_->channel = nullptr;
}

}  // namespace tvl::ftp::sftp
