#include "ftp/sftp.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "base/logging.h"
#include "ftp/net.h"
#include "ftp/remote_path.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::ftp::sftp {

namespace {

using net::Clock;
using std::chrono::milliseconds;

// Data handed to the SFTP layer at once; its writer keeps all of it in flight.
constexpr std::size_t kWindow = 16 * kUploadChunk;
constexpr int kDisconnectByApplication = 11;
// How long a clean-up (closing a handle after a failure, the disconnect) may wait.
constexpr auto kCleanupGrace = milliseconds(1000);
constexpr long kFileMode = 0644;
constexpr long kDirMode = 0755;

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

std::string base64(const unsigned char* data, std::size_t size, bool pad) {
  std::string out = base64_encode(data, size);
  if (!pad) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

std::string sha256_fingerprint(const unsigned char* blob, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(blob, size, digest, &len, EVP_sha256(), nullptr);
  return "SHA256:" + base64(digest, len, false);
}

std::string fingerprint_of(const HostKey& key) {
  auto blob = base64_decode(key.key);
  return blob ? sha256_fingerprint(blob->data(), blob->size()) : "an unreadable key";
}

struct KeyType {
  int type;
  const char* name;
  const char* preference;  // host-key methods that yield this key
};
constexpr KeyType kKeyTypes[] = {
    {LIBSSH2_HOSTKEY_TYPE_RSA, "ssh-rsa", "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, "ssh-dss", ""},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_ED25519, "ssh-ed25519", "ssh-ed25519"},
};

bool has_piece(std::string_view name, std::initializer_list<std::string_view> pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](std::string_view p) { return name.find(p) != std::string_view::npos; });
}

// Ciphers: counter mode only. CBC (open to padding-oracle and plaintext
// recovery attacks), RC4, 3DES, Blowfish and CAST stay out, as in OpenSSH.
bool weak_cipher(std::string_view name) {
  return has_piece(name, {"cbc", "arcfour", "3des", "blowfish", "cast128", "none"});
}
// Key exchange: the SHA-1 groups (group1 with its 1024-bit prime, group14
// and group exchange over SHA-1) stay out, as in current OpenSSH.
bool weak_kex(std::string_view name) { return name.ends_with("-sha1"); }
bool weak_mac(std::string_view name) { return has_piece(name, {"md5", "ripemd", "none"}); }
// Taken only when the server offers nothing better.
bool last_resort_mac(std::string_view name) { return name.starts_with("hmac-sha1"); }
bool weak_host_key(std::string_view name) { return name == "ssh-dss"; }
bool last_resort_host_key(std::string_view name) { return name == "ssh-rsa"; }

// The methods of this libssh2 for `method`, without the weak ones and with
// the last-resort ones at the end; `first` (a comma list) leads.
std::string method_preference(LIBSSH2_SESSION* ssh, int method, bool (*weak)(std::string_view),
                              bool (*last_resort)(std::string_view), const std::string& first = {}) {
  const char** algs = nullptr;
  const int n = libssh2_session_supported_algs(ssh, method, &algs);
  std::vector<std::string> good, late;
  for (int i = 0; i < n; ++i) {
    const std::string a = algs[i];
    if (weak(a) || ("," + first + ",").find("," + a + ",") != std::string::npos) continue;
    (last_resort != nullptr && last_resort(a) ? late : good).push_back(a);
  }
  if (n > 0) libssh2_free(ssh, algs);
  std::string out;
  for (std::size_t start = 0; start < first.size();) {
    const std::size_t end = std::min(first.find(',', start), first.size());
    const std::string a = first.substr(start, end - start);
    if (!a.empty() && !weak(a)) out += (out.empty() ? "" : ",") + a;
    start = end + 1;
  }
  for (const auto* list : {&good, &late}) {
    for (const auto& a : *list) out += (out.empty() ? "" : ",") + a;
  }
  return out;
}

// Sets every method preference; false when libssh2 refuses one.
bool set_method_preferences(LIBSSH2_SESSION* ssh, const std::string& host_key_first) {
  const std::string kex = method_preference(ssh, LIBSSH2_METHOD_KEX, weak_kex, nullptr);
  const std::string crypt = method_preference(ssh, LIBSSH2_METHOD_CRYPT_CS, weak_cipher, nullptr);
  const std::string mac = method_preference(ssh, LIBSSH2_METHOD_MAC_CS, weak_mac, last_resort_mac);
  const std::string host_key =
      method_preference(ssh, LIBSSH2_METHOD_HOSTKEY, weak_host_key, last_resort_host_key, host_key_first);
  return libssh2_session_method_pref(ssh, LIBSSH2_METHOD_KEX, kex.c_str()) == 0 &&
         libssh2_session_method_pref(ssh, LIBSSH2_METHOD_CRYPT_CS, crypt.c_str()) == 0 &&
         libssh2_session_method_pref(ssh, LIBSSH2_METHOD_CRYPT_SC, crypt.c_str()) == 0 &&
         libssh2_session_method_pref(ssh, LIBSSH2_METHOD_MAC_CS, mac.c_str()) == 0 &&
         libssh2_session_method_pref(ssh, LIBSSH2_METHOD_MAC_SC, mac.c_str()) == 0 &&
         libssh2_session_method_pref(ssh, LIBSSH2_METHOD_HOSTKEY, host_key.c_str()) == 0;
}

std::string fx_text(unsigned long code) {
  switch (code) {
    case LIBSSH2_FX_EOF:
      return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
      return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED:
      return "permission denied";
    case LIBSSH2_FX_FAILURE:
      return "failure";
    case LIBSSH2_FX_BAD_MESSAGE:
      return "bad message";
    case LIBSSH2_FX_NO_CONNECTION:
      return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST:
      return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED:
      return "operation unsupported";
    case LIBSSH2_FX_NO_SUCH_PATH:
      return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
      return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT:
      return "write protected";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
      return "no space on the file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED:
      return "quota exceeded";
    default:
      return "status " + std::to_string(code);
  }
}

std::uint64_t whole_seconds(milliseconds d) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(d.count() / 1000));
}

unsigned int timeout_ms(milliseconds d) {
  return static_cast<unsigned int>(std::clamp<long long>(d.count(), 1, std::numeric_limits<int>::max()));
}

}  // namespace

struct SftpClient::Session {
  net::Socket socket;
  LIBSSH2_SESSION* ssh = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;
  // Each wait of the session ends after this long without an answer.
  milliseconds limit{0};
  // Set when a failure ended the session: the next upload logs in again.
  bool lost = false;

  ~Session() {
    // A dead socket makes libssh2's farewell messages fail at once instead of waiting.
    if (socket.valid()) ::shutdown(socket.fd(), SHUT_RDWR);
    if (sftp != nullptr) libssh2_sftp_shutdown(sftp);
    if (ssh != nullptr) libssh2_session_free(ssh);
  }

  int last_errno() const { return libssh2_session_last_errno(ssh); }

  Error error() const {
    char* msg = nullptr;
    int len = 0;
    const int code = libssh2_session_last_error(ssh, &msg, &len, 0);
    std::string text = (msg != nullptr && len > 0) ? std::string(msg, static_cast<std::size_t>(len)) : "SSH failure";
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp != nullptr)
      text += " (" + fx_text(libssh2_sftp_last_error(sftp)) + ")";
    if (code == LIBSSH2_ERROR_TIMEOUT) text = "the server did not answer in time";
    return Error(text);
  }

  // The error of a failed call; a failure other than the server's refusal
  // of one request leaves the session unusable.
  Error failure() {
    if (last_errno() != LIBSSH2_ERROR_SFTP_PROTOCOL) {
      lost = true;
    } else {
      last_status = libssh2_sftp_last_error(sftp);
    }
    return error();
  }

  // The status of the server's last refusal, 0 when it gave none.
  unsigned long last_status = 0;
};

// Refusals that the same upload meets again when it is sent again.
bool refused_for_good(unsigned long status) {
  return status == LIBSSH2_FX_PERMISSION_DENIED || status == LIBSSH2_FX_WRITE_PROTECT ||
         status == LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM || status == LIBSSH2_FX_QUOTA_EXCEEDED ||
         status == LIBSSH2_FX_NO_MEDIA;
}

// How long the first bytes of the server may take to tell which protocol it speaks.
constexpr auto kBannerPeek = milliseconds(1500);

// Whether the server greets with an FTP reply line ("220 ...") instead of an
// SSH identification: both speak first, so a peek at its first bytes tells.
bool greets_as_ftp(int fd, milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0 || (p.revents & POLLIN) == 0) return false;
  char head[4] = {};
  const ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  return n >= 4 && std::isdigit(static_cast<unsigned char>(head[0])) &&
         std::isdigit(static_cast<unsigned char>(head[1])) && std::isdigit(static_cast<unsigned char>(head[2])) &&
         (head[3] == ' ' || head[3] == '-');
}

namespace {

// Whether a handshake with the library's own choice of algorithms, weak ones
// included, succeeds with the server at `address`; nothing is sent after it.
bool handshakes_with_library_defaults(const net::Address& address, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  auto socket = net::connect_to(address, left);
  if (!socket) return false;
  LIBSSH2_SESSION* ssh = libssh2_session_init();
  if (ssh == nullptr) return false;
  libssh2_session_set_blocking(ssh, 1);
  const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  libssh2_session_set_timeout(ssh, static_cast<long>(timeout_ms(std::max(remaining, milliseconds(1)))));
  const bool ok = libssh2_session_handshake(ssh, socket->fd()) == 0;
  ::shutdown(socket->fd(), SHUT_RDWR);
  libssh2_session_free(ssh);
  return ok;
}

}  // namespace

SftpClient::SftpClient(std::unique_ptr<Session> session, std::string fingerprint)
    : session_(std::move(session)), fingerprint_(std::move(fingerprint)) {}
SftpClient::SftpClient(SftpClient&&) noexcept = default;
SftpClient& SftpClient::operator=(SftpClient&&) noexcept = default;
SftpClient::~SftpClient() = default;

Result<SftpClient, ConnectFailure> SftpClient::connect(const std::string& host, std::uint16_t port,
                                                       const std::string& user, const std::string& password) {
  auto store = default_known_hosts();
  if (!store) {
    FtpError e{FtpErrorKind::Connect, host, port, std::nullopt, std::nullopt, SecurityRefusal::KnownHostsUnreadable};
    return ConnectFailure::typed(std::move(e), std::move(store).error());
  }
  return connect(host, port, user, password, *store.value());
}

Result<SftpClient, ConnectFailure> SftpClient::connect(const std::string& host, std::uint16_t port,
                                                       const std::string& user, const std::string& password,
                                                       KnownHosts& known_hosts, const SftpLimits& limits) {
  init_library_once();
  auto typed = [&](FtpErrorKind kind, Error cause, std::optional<std::uint64_t> waited = std::nullopt) {
    return Result<SftpClient, ConnectFailure>(
        ConnectFailure::typed(FtpError{kind, host, port, std::nullopt, waited}, std::move(cause)));
  };
  auto connect_timed_out = [&] {
    return typed(FtpErrorKind::Connect, Error("SFTP connect timed out"), whole_seconds(limits.connect));
  };
  const auto deadline = Clock::now() + limits.connect;

  std::vector<net::Address> addresses;
  if (auto literal = net::parse_ip_literal(host, port)) {
    addresses.push_back(*literal);
  } else {
    auto found = net::resolve(host, port, deadline);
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
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return connect_timed_out();
    auto attempt = net::connect_to(address, remaining);
    if (attempt) {
      socket = std::move(attempt).value();
      break;
    }
    last = std::move(attempt).error();
  }
  if (!socket) {
    if (last->timed_out && Clock::now() >= deadline) return connect_timed_out();
    FtpError e{FtpErrorKind::Connect, host, port, std::nullopt, std::nullopt};
    e.refused = last->refused;
    return ConnectFailure::typed(std::move(e), last->to_error());
  }

  {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (greets_as_ftp(socket->fd(), std::clamp(left, milliseconds(0), kBannerPeek))) {
      FtpError e{FtpErrorKind::Connect, host, port, std::nullopt, std::nullopt, SecurityRefusal::FtpAnswered};
      return ConnectFailure::typed(std::move(e), Error("the server greeted with an FTP reply"));
    }
  }

  auto session = std::make_unique<Session>();
  session->socket = std::move(*socket);
  session->ssh = libssh2_session_init();
  if (session->ssh == nullptr) return typed(FtpErrorKind::Connect, Error("cannot start an SSH session"));
  libssh2_session_set_blocking(session->ssh, 1);

  // Prefer the host-key method of a recorded key, so that a server with
  // several keys shows the one we know.
  auto recorded = known_hosts.find(host, port);
  if (!recorded) {
    FtpError unreadable{FtpErrorKind::Connect, host,         port,
                        std::nullopt,          std::nullopt, SecurityRefusal::KnownHostsUnreadable};
    return ConnectFailure::typed(std::move(unreadable), std::move(recorded).error());
  }
  std::string host_key_first;
  if (recorded.value()) {
    for (const auto& t : kKeyTypes) {
      if (recorded.value()->algorithm == t.name) host_key_first = t.preference;
    }
  }
  if (!set_method_preferences(session->ssh, host_key_first)) {
    return typed(FtpErrorKind::Connect, session->error().context("setting the SSH algorithms"));
  }

  const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) return connect_timed_out();
  libssh2_session_set_timeout(session->ssh, static_cast<long>(timeout_ms(remaining)));
  if (libssh2_session_handshake(session->ssh, session->socket.fd()) != 0) {
    if (session->last_errno() == LIBSSH2_ERROR_TIMEOUT) return connect_timed_out();
    if (session->last_errno() == LIBSSH2_ERROR_KEX_FAILURE) {
      // No network trouble: a firewall hint would mislead. A server that
      // this library cannot reach even with the weak algorithms allowed
      // speaks only newer ones.
      FtpError e{FtpErrorKind::Connect, host, port, std::nullopt, std::nullopt};
      const auto peer = session->socket.peer();
      const bool weak_only = peer && handshakes_with_library_defaults(*peer, deadline);
      e.refusal = weak_only ? SecurityRefusal::SshAlgorithms : SecurityRefusal::SshAlgorithmsNewer;
      return Result<SftpClient, ConnectFailure>(ConnectFailure::typed(
          std::move(e),
          session->error().context(
              weak_only ? "no cipher, MAC, host key or key exchange in common (the server offers only weak ones)"
                        : "no cipher, MAC, host key or key exchange in common: this program's SSH library (libssh2 "
                          "1.10) takes AES-CTR ciphers, SHA-2 MACs without ETM, Ed25519, ECDSA or RSA host keys and "
                          "no chacha20-poly1305, AES-GCM or sntrup761")));
    }
    return typed(FtpErrorKind::Connect, session->error());
  }

  // Host key: trusted on first use, refused when it differs from the record.
  std::size_t key_len = 0;
  int key_type = 0;
  const char* key_blob = libssh2_session_hostkey(session->ssh, &key_len, &key_type);
  if (key_blob == nullptr) return typed(FtpErrorKind::Connect, Error("the server sent no host key"));
  const auto* blob = reinterpret_cast<const unsigned char*>(key_blob);
  const char* algorithm = "unknown";
  for (const auto& t : kKeyTypes) {
    if (t.type == key_type) algorithm = t.name;
  }
  const HostKey offered{algorithm, base64(blob, key_len, true)};
  std::string fingerprint = sha256_fingerprint(blob, key_len);
  auto entry = known_hosts.add_if_absent(host, port, offered);
  if (!entry) return typed(FtpErrorKind::Connect, std::move(entry).error());
  if (entry.value().second) {
    logging::info(kLogTarget, "recorded the host key of {}:{} on first use: {} {}", host, port, algorithm, fingerprint);
  } else if (!(entry.value().first == offered)) {
    logging::warn(kLogTarget, "host key of {}:{} changed: offered {} {}, recorded {} {}; refused", host, port,
                  algorithm, fingerprint, entry.value().first.algorithm, fingerprint_of(entry.value().first));
    FtpError changed{FtpErrorKind::Connect, host, port, std::nullopt, std::nullopt, SecurityRefusal::HostKeyChanged};
    return ConnectFailure::typed(
        std::move(changed),
        Error(fmt::format("the server's host key differs from the one recorded (offered {} {}, recorded {} {})",
                          algorithm, fingerprint, entry.value().first.algorithm, fingerprint_of(entry.value().first))));
  }

  libssh2_session_set_timeout(session->ssh, static_cast<long>(timeout_ms(limits.login)));
  const int auth = libssh2_userauth_password_ex(session->ssh, user.data(), static_cast<unsigned int>(user.size()),
                                                password.data(), static_cast<unsigned int>(password.size()), nullptr);
  if (auth != 0 || libssh2_userauth_authenticated(session->ssh) != 1) {
    switch (session->last_errno()) {
      case LIBSSH2_ERROR_TIMEOUT:
        return typed(FtpErrorKind::LoginIncomplete, Error("SFTP login timed out"), whole_seconds(limits.login));
      case LIBSSH2_ERROR_SOCKET_SEND:
      case LIBSSH2_ERROR_ALLOC:
        return typed(FtpErrorKind::LoginIncomplete, session->error());
      default:
        // A failure answer, or the session ended before one came. The
        // server's own words stay out of the message.
        return typed(FtpErrorKind::LoginRefused, Error("the server rejected the password"));
    }
  }

  session->limit = limits.inactivity;
  libssh2_session_set_timeout(session->ssh, static_cast<long>(timeout_ms(limits.inactivity)));
  session->sftp = libssh2_sftp_init(session->ssh);
  if (session->sftp == nullptr) {
    Error cause = session->error();
    // libssh2 opens the channel and requests the subsystem itself; only a
    // channel that cannot be opened is told apart.
    if (cause.message().starts_with("Unable to startup channel"))
      return ConnectFailure::plain(std::move(cause).context("opening SFTP session"));
    return ConnectFailure::plain(std::move(cause).context("starting SFTP"));
  }
  logging::debug(kLogTarget, "SFTP session open on {}:{}", host, port);
  SftpClient client(std::move(session), std::move(fingerprint));
  client.login_ = Login{host, port, user, password, &known_hosts, limits};
  return client;
}

Status SftpClient::reopen_if_lost() {
  if (!session_->lost) return {};
  logging::info(kLogTarget, "logging in to {}:{} again", login_.host, login_.port);
  auto fresh = connect(login_.host, login_.port, login_.user, login_.password, *login_.known_hosts, login_.limits);
  // The session stays marked lost: the next upload tries once more.
  if (!fresh) return std::move(fresh).error().error.context("reconnecting failed");
  session_ = std::move(fresh.value().session_);
  fingerprint_ = std::move(fresh.value().fingerprint_);
  return make_dirs(current_folder_);
}

Status SftpClient::make_dirs(const std::string& raw) {
  std::string path = drop_dot_pieces(raw.empty() ? "/" : raw);
  if (path.empty()) path = ".";
  std::string prefix = path.starts_with('/') ? "" : ".";
  current_folder_ = path;
  // A lost session skips the folders; the next login creates them.
  if (session_->lost || path.find('\0') != std::string::npos) return {};
  for (const auto& piece : path_pieces(path)) {
    prefix += "/" + piece;
    const int rc =
        libssh2_sftp_mkdir_ex(session_->sftp, prefix.data(), static_cast<unsigned int>(prefix.size()), kDirMode);
    if (rc == 0) continue;
    Error refused = session_->failure();
    if (session_->lost) return {};
    // It may exist already, or another connection may have made it a moment ago.
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat_ex(session_->sftp, prefix.data(), static_cast<unsigned int>(prefix.size()), LIBSSH2_SFTP_STAT,
                             &attrs) == 0) {
      if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0 || LIBSSH2_SFTP_S_ISDIR(attrs.permissions)) continue;
      return Error("it exists and is not a folder").context("mkdir " + prefix);
    }
    (void)session_->failure();
    if (session_->lost) return {};
    return std::move(refused).context("mkdir " + prefix);
  }
  return {};
}

Status SftpClient::rename(const std::string& from, const std::string& to) {
  const std::string source = remote_path_for(from);
  const std::string target = remote_path_for(to);
  const std::string context = fmt::format("renaming {} to {}", source, target);
  if (source.find('\0') != std::string::npos || target.find('\0') != std::string::npos)
    return Error("a name contains a NUL character").context(context);
  TRY(reopen_if_lost().context(context));
  constexpr long kFlags = LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
  auto attempt = [&] {
    return libssh2_sftp_rename_ex(session_->sftp, source.data(), static_cast<unsigned int>(source.size()),
                                  target.data(), static_cast<unsigned int>(target.size()), kFlags);
  };
  if (attempt() == 0) return {};
  Error first = session_->failure();
  if (session_->lost) return std::move(first).context(context);
  // SFTP version 3 renames never replace a file: the earlier one goes first,
  // but only when the file to rename is there to take its place.
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(session_->sftp, source.data(), static_cast<unsigned int>(source.size()), LIBSSH2_SFTP_STAT,
                           &attrs) != 0 ||
      libssh2_sftp_stat_ex(session_->sftp, target.data(), static_cast<unsigned int>(target.size()), LIBSSH2_SFTP_STAT,
                           &attrs) != 0) {
    (void)session_->failure();
    return std::move(first).context(context);
  }
  if (libssh2_sftp_unlink_ex(session_->sftp, target.data(), static_cast<unsigned int>(target.size())) != 0) {
    (void)session_->failure();
    return std::move(first).context(context);
  }
  if (attempt() != 0) return session_->failure().context(context);
  return {};
}

Status SftpClient::remove(const std::string& name) {
  const std::string path = remote_path_for(name);
  if (path.find('\0') != std::string::npos)
    return Error("the name contains a NUL character").context("deleting " + path);
  TRY(reopen_if_lost().context("deleting " + path));
  if (libssh2_sftp_unlink_ex(session_->sftp, path.data(), static_cast<unsigned int>(path.size())) != 0)
    return session_->failure().context("deleting " + path);
  return {};
}

bool SftpClient::last_upload_refused_for_good() const { return refused_for_good_; }

Error SftpClient::storage_failure(Error e) {
  if (session_->lost) return e;
  if (refused_for_good(session_->last_status)) {
    refused_for_good_ = true;
    return e;
  }
  // Servers speaking version 3 say only "failure" when their disk or the
  // account's quota is full; the free space of the folder tells.
  LIBSSH2_SFTP_STATVFS fs{};
  const std::string folder = current_folder_.empty() ? "." : current_folder_;
  if (libssh2_sftp_statvfs(session_->sftp, folder.data(), folder.size(), &fs) == 0 && fs.f_bavail == 0) {
    refused_for_good_ = true;
    return std::move(e).context("the server's disk is full (no space left on it)");
  }
  return e;
}

std::string SftpClient::remote_path_for(const std::string& remote_name) const {
  std::string name = drop_dot_pieces(remote_name);
  name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
  std::string folder = current_folder_;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return "/" + name;
  return folder + "/" + name;
}

Status SftpClient::upload(const std::string& remote_name, const Source& source, const Progress& progress) {
  const std::string remote = remote_path_for(remote_name);
  if (remote.find('\0') != std::string::npos)
    return Error("the remote name contains a NUL character").context("opening " + remote);
  if (path_pieces(remote_name).empty()) return Error("the remote name is empty").context("opening " + remote);
  TRY(reopen_if_lost().context("opening " + remote));
  refused_for_good_ = false;
  session_->last_status = 0;
  LIBSSH2_SFTP_HANDLE* handle =
      libssh2_sftp_open_ex(session_->sftp, remote.data(), static_cast<unsigned int>(remote.size()),
                           LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, kFileMode, LIBSSH2_SFTP_OPENFILE);
  if (handle == nullptr) return storage_failure(session_->failure().context("opening " + remote));
  // The clean-up after a failure waits no longer than a short grace: a
  // server that let the write time out has had its whole limit already.
  auto abandon = [&](Error e) -> Status {
    libssh2_session_set_timeout(session_->ssh, static_cast<long>(timeout_ms(kCleanupGrace)));
    libssh2_sftp_close_handle(handle);
    libssh2_session_set_timeout(session_->ssh, static_cast<long>(timeout_ms(session_->limit)));
    return e;
  };

  std::vector<std::uint8_t> buffer(kWindow);
  std::size_t start = 0;  // first byte the writer has not taken in
  std::size_t fill = 0;   // end of the bytes read so far
  bool eof = false;
  std::uint64_t total = 0;
  std::uint64_t next_mark = kUploadChunk;
  for (;;) {
    while (!eof && fill < buffer.size()) {
      auto got = source(buffer.data() + fill, buffer.size() - fill);
      if (!got) return abandon(std::move(got).error());
      if (*got == 0) eof = true;
      fill += *got;
    }
    if (start == fill) break;
    if (abort_ != nullptr && abort_->load(std::memory_order_relaxed)) return abandon(Error("cancelled"));
    const ssize_t n = libssh2_sftp_write(handle, reinterpret_cast<const char*>(buffer.data() + start), fill - start);
    if (n < 0) return abandon(storage_failure(session_->failure().context("writing " + remote)));
    start += static_cast<std::size_t>(n);
    total += static_cast<std::uint64_t>(n);
    for (; total >= next_mark; next_mark += kUploadChunk) {
      if (progress) progress(next_mark);
    }
    if (start == fill) {
      start = fill = 0;
    } else if (start >= buffer.size() / 2) {
      std::memmove(buffer.data(), buffer.data() + start, fill - start);
      fill -= start;
      start = 0;
    }
  }
  if (total % kUploadChunk != 0 && progress) progress(total);

  // A server without the fsync extension refuses it, which is no failure;
  // any other refusal means the data may not have reached the disk.
  if (libssh2_sftp_fsync(handle) != 0) {
    const bool unsupported = session_->last_errno() == LIBSSH2_ERROR_SFTP_PROTOCOL &&
                             libssh2_sftp_last_error(session_->sftp) == LIBSSH2_FX_OP_UNSUPPORTED;
    if (!unsupported) return abandon(storage_failure(session_->failure().context("syncing " + remote)));
  }
  // Servers report quota and disk-full failures on CLOSE.
  if (libssh2_sftp_close_handle(handle) != 0) return storage_failure(session_->failure().context("closing " + remote));
  // Some report them not at all and drop the file afterwards: what counts
  // is the size the server holds.
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(session_->sftp, remote.data(), static_cast<unsigned int>(remote.size()), LIBSSH2_SFTP_STAT,
                           &attrs) != 0) {
    Error gone = session_->failure();
    if (session_->lost) return std::move(gone).context("checking " + remote);
    // A quota that the server enforces after the fact: sending it again would meet it again.
    refused_for_good_ = true;
    return std::move(gone).context(
        fmt::format("checking {}: the server reported the file as stored, but it is not there (the server removed "
                    "it after the upload: its disk or this account's quota may be full)",
                    remote));
  }
  if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 && attrs.filesize != total) {
    return Error(fmt::format("the server reported the file as stored, but it holds {} of the {} bytes sent",
                             attrs.filesize, total))
        .context("checking " + remote);
  }
  logging::info(kLogTarget, "SFTP upload {}: {} bytes sent", remote, total);
  return {};
}

Status SftpClient::upload_file(const std::string& remote_name, const std::filesystem::path& local_path,
                               const Progress& progress) {
  const std::string context = "reading " + local_path.string();
  const auto file = TRY(platform::UniqueFd::open(local_path, O_RDONLY).context(context));
  const int fd = file.get();
  return upload(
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

Status SftpClient::upload_bytes(const std::string& remote_name, std::span<const std::uint8_t> data,
                                const Progress& progress) {
  std::size_t offset = 0;
  return upload(
      remote_name,
      [&](std::uint8_t* out, std::size_t capacity) -> Result<std::size_t> {
        const std::size_t n = std::min(capacity, data.size() - offset);
        std::memcpy(out, data.data() + offset, n);
        offset += n;
        return n;
      },
      progress);
}

Result<std::optional<std::uint64_t>> SftpClient::size_of(const std::string& name) {
  const std::string path = remote_path_for(name);
  if (path.find('\0') != std::string::npos)
    return Error("the name contains a NUL character").context("checking " + path);
  TRY(reopen_if_lost().context("checking " + path));
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(session_->sftp, path.data(), static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                           &attrs) != 0) {
    Error e = session_->failure();
    if (!session_->lost &&
        (session_->last_status == LIBSSH2_FX_NO_SUCH_FILE || session_->last_status == LIBSSH2_FX_NO_SUCH_PATH))
      return std::optional<std::uint64_t>{};
    return std::move(e).context("checking " + path);
  }
  if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) == 0) return Error("the server gave no size").context("checking " + path);
  return std::optional<std::uint64_t>(attrs.filesize);
}

Result<std::vector<SftpClient::Entry>> SftpClient::list_folder() {
  constexpr std::size_t kMaxEntries = 200000;
  const std::string folder = current_folder_.empty() ? "." : current_folder_;
  const std::string context = "listing " + folder;
  if (folder.find('\0') != std::string::npos) return Error("the folder contains a NUL character").context(context);
  TRY(reopen_if_lost().context(context));
  LIBSSH2_SFTP_HANDLE* dir = libssh2_sftp_open_ex(session_->sftp, folder.data(),
                                                  static_cast<unsigned int>(folder.size()), 0, 0, LIBSSH2_SFTP_OPENDIR);
  if (dir == nullptr) return session_->failure().context(context);
  std::vector<Entry> out;
  std::vector<char> name(1024);
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int n = libssh2_sftp_readdir_ex(dir, name.data(), name.size(), nullptr, 0, &attrs);
    if (n == 0) break;
    if (n < 0) {
      // A name too long for the buffer is not one of ours; anything else ends the listing.
      if (n == LIBSSH2_ERROR_BUFFER_TOO_SMALL) continue;
      Error e = session_->failure();
      libssh2_sftp_close_handle(dir);
      return std::move(e).context(context);
    }
    std::string entry(name.data(), static_cast<std::size_t>(n));
    if (entry == "." || entry == "..") continue;
    const std::int64_t mtime =
        (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0 ? static_cast<std::int64_t>(attrs.mtime) : 0;
    out.push_back(Entry{std::move(entry), mtime});
    if (out.size() >= kMaxEntries) break;
  }
  libssh2_sftp_close_handle(dir);
  return out;
}

void SftpClient::close(SftpClient client) {
  if (!client.session_) return;
  libssh2_session_set_timeout(client.session_->ssh, static_cast<long>(timeout_ms(kCleanupGrace)));
  libssh2_session_disconnect_ex(client.session_->ssh, kDisconnectByApplication, "", "en");
}

}  // namespace tvl::ftp::sftp
