#include "ftp/client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include "base/logging.h"
#include "ftp/remote_path.h"
#include "platform/os_error.h"

namespace tvl::ftp::client {

namespace {

using net::Clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr int kMaxReplyLines = 1000;
constexpr auto kMinAttempt = milliseconds(500);
constexpr auto kAttemptFloor = milliseconds(3000);
// How long a finished TLS data connection waits for the server to close it.
constexpr auto kTicketDrainLimit = milliseconds(5000);

// A failed protocol step: the text of its cause, whether it was a time-out,
// and the reply when the server answered with a code we did not expect.
struct ProtoError {
  std::string text;
  bool timed_out = false;
  std::optional<Reply> reply;

  ProtoError(net::NetError e) : text(std::move(e.text)), timed_out(e.timed_out) {}
  ProtoError(std::string t) : text(std::move(t)) {}
  Error to_error() const { return Error(text); }
};

template <typename T>
using ProtoResult = Expected<T, ProtoError>;

std::string trim_right(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Display form of a remote name in errors and logs: control characters shown as '?'.
std::string shown(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// Replaces every occurrence of `secret` in `text`, so that a server echoing
// the password never puts it into an error.
std::string scrub(std::string text, const std::string& secret) {
  if (secret.size() < 4) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "****");
  }
  return text;
}

bool three_digits(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

}  // namespace

struct FtpConnection::State {
  std::string host;
  std::int64_t port = 0;
  FtpTimeouts timeouts;
  Channel control;
  net::Address peer;
  TlsContext tls;  // set in the TLS form
  // The session the next data connection resumes: servers may demand it, and
  // may accept each session only once.
  TlsSession resume;
  std::string base_dir = "/";
  std::string password;  // only for scrubbing server replies
  std::string buffer;
  std::size_t buffer_pos = 0;

  explicit State(net::Socket socket) : control(std::move(socket)) {}

  ProtoResult<std::string> read_line() {
    std::string line;
    for (;;) {
      const auto nl = buffer.find('\n', buffer_pos);
      if (nl != std::string::npos) {
        line.append(buffer, buffer_pos, nl - buffer_pos);
        buffer_pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      line.append(buffer, buffer_pos, std::string::npos);
      buffer.clear();
      buffer_pos = 0;
      if (line.size() > kMaxLine) return ProtoError("reply line too long");
      std::array<char, kReadChunk> chunk;
      auto got = control.read_some(chunk.data(), chunk.size());
      if (!got) return ProtoError(std::move(got).error());
      if (*got == 0) return ProtoError("connection closed by the server");
      buffer.assign(chunk.data(), *got);
    }
  }

  ProtoResult<Reply> read_reply() {
    auto first = read_line();
    if (!first) return std::move(first).error();
    if (!three_digits(*first)) return ProtoError("malformed reply: " + shown(scrub(*first, password)));
    Reply reply{std::stoi(first->substr(0, 3)), *first};
    if (first->size() > 3 && (*first)[3] == '-') {
      const std::string code = first->substr(0, 3);
      for (int lines = 1;; ++lines) {
        if (lines > kMaxReplyLines) return ProtoError("reply too long");
        auto next = read_line();
        if (!next) return std::move(next).error();
        reply.text += '\n';
        reply.text += *next;
        if (next->size() >= 3 && next->compare(0, 3, code) == 0 && (next->size() == 3 || (*next)[3] == ' ')) break;
      }
    }
    reply.text = scrub(trim_right(std::move(reply.text)), password);
    logging::trace(kLogTarget, "< {}", shown(reply.text));
    return reply;
  }

  ProtoResult<Done> send_line(std::string_view line) {
    if (line.starts_with("PASS ")) {
      logging::trace(kLogTarget, "> PASS ****");
    } else {
      logging::trace(kLogTarget, "> {}", line);
    }
    std::string wire(line);
    wire += "\r\n";
    auto sent = control.write_all(wire.data(), wire.size());
    if (!sent) return ProtoError(std::move(sent).error());
    return Done{};
  }

  ProtoResult<Reply> expect(std::initializer_list<int> codes) {
    auto reply = read_reply();
    if (!reply) return reply;
    if (std::find(codes.begin(), codes.end(), reply->code) == codes.end()) {
      ProtoError e("unexpected reply from the server: " + shown(reply->text));
      e.reply = std::move(reply.value());
      return e;
    }
    return reply;
  }

  ProtoResult<Reply> command(std::string_view line, std::initializer_list<int> codes) {
    auto sent = send_line(line);
    if (!sent) return std::move(sent).error();
    return expect(codes);
  }

  Status cwd(const std::string& dir) {
    auto r = command("CWD " + dir, {250, 200});
    if (!r) return r.error().to_error();
    return {};
  }

  ProtoResult<net::Address> passive_address();
  Status enter_remote_dir(std::string_view path);
  Result<std::uint64_t> stor_file(std::string_view remote_name, const std::filesystem::path& local_path,
                                  const std::function<void(std::uint64_t)>& on_progress);
};

FtpConnection::FtpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
FtpConnection::FtpConnection(FtpConnection&&) noexcept = default;
FtpConnection& FtpConnection::operator=(FtpConnection&&) noexcept = default;
FtpConnection::~FtpConnection() = default;
bool FtpConnection::is_secure() const { return state_ && state_->control.is_tls(); }

milliseconds per_attempt_budget(milliseconds total, std::size_t addresses) {
  const auto n = static_cast<long long>(std::max<std::size_t>(addresses, 1));
  return std::min(total, std::max(milliseconds(total.count() / n), kAttemptFloor));
}

namespace {

// The TCP phase: each address gets min(T, max(T / n, 3 s)), never more than
// what is left of T, and at least 0.5 s while anything is left.
net::NetResult<net::Socket> connect_any(const std::vector<net::Address>& addresses, milliseconds budget) {
  const milliseconds per_attempt = per_attempt_budget(budget, addresses.size());
  const auto deadline = Clock::now() + budget;
  std::optional<net::NetError> last;
  for (const auto& address : addresses) {
    auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return last ? *last : net::NetError{"connect timed out", true};
    remaining = std::max(remaining, kMinAttempt);
    auto socket = net::connect_to(address, std::min(per_attempt, remaining));
    if (socket) return socket;
    logging::debug(kLogTarget, "connect to {} port {} failed: {}", address.host_text(), address.port(), socket.error().text);
    last = std::move(socket).error();
  }
  return *last;
}

std::uint64_t whole_seconds(milliseconds d) { return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(d.count() / 1000)); }

// Reads the first number of a text from `pos`, advancing past it.
std::optional<long> read_number(const std::string& text, std::size_t& pos) {
  while (pos < text.size() && !std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos >= text.size()) return std::nullopt;
  long v = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    v = v * 10 + (text[pos] - '0');
    if (v > 1'000'000) return std::nullopt;
    ++pos;
  }
  return v;
}

// The folder of a 257 reply: the text between the first pair of quotes,
// with doubled quotes meaning one.
std::optional<std::string> quoted_dir(const std::string& reply) {
  const auto open = reply.find('"');
  if (open == std::string::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = open + 1; i < reply.size(); ++i) {
    if (reply[i] == '"') {
      if (i + 1 < reply.size() && reply[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      return out;
    }
    out += reply[i];
  }
  return std::nullopt;
}

}  // namespace

ConnectResult<FtpConnection> connect(const std::string& host, std::int64_t port, const std::string& user,
                                     const std::string& password, bool secure, const FtpTimeouts& timeouts) {
  auto fail = [&](FtpErrorKind kind, Error cause, bool timed_out = false, std::optional<std::string> detail = {}) {
    FtpError e{kind, host, port, std::move(detail), std::nullopt};
    if (timed_out) e.waited_secs = whole_seconds(timeouts.connect);
    return ConnectResult<FtpConnection>(ConnectFailure::typed(std::move(e), std::move(cause)));
  };
  if (port < 0 || port > 65535) return fail(FtpErrorKind::Connect, Error("invalid port " + std::to_string(port)));
  const auto port16 = static_cast<std::uint16_t>(port);

  std::vector<net::Address> addresses;
  if (auto literal = net::parse_ip_literal(host, port16)) {
    addresses.push_back(*literal);
  } else {
    auto found = net::resolve(host, port16, Clock::now() + timeouts.connect);
    if (!found) return fail(FtpErrorKind::Lookup, found.error().to_error(), found.error().timed_out);
    addresses = std::move(found).value();
  }

  auto socket = connect_any(addresses, timeouts.connect);
  if (!socket) return fail(FtpErrorKind::Connect, socket.error().to_error(), socket.error().timed_out);
  net::set_read_timeout(*socket, timeouts.read);
  net::set_write_timeout(*socket, timeouts.transfer);
  auto peer = socket->peer();

  auto state = std::make_unique<FtpConnection::State>(std::move(socket).value());
  state->host = host;
  state->port = port;
  state->timeouts = timeouts;
  state->password = password;
  if (peer) state->peer = peer.value();

  auto greeting = state->expect({220});
  if (!greeting) return fail(FtpErrorKind::NoGreeting, greeting.error().to_error(), greeting.error().timed_out);
  net::set_read_timeout(state->control.socket(), timeouts.reply);

  if (secure) {
    auto ctx = make_tls_context();
    if (!ctx) return ConnectFailure::plain(std::move(ctx).error());
    state->tls = std::move(ctx).value();
    auto step = [&]() -> ProtoResult<Done> {
      if (auto r = state->command("AUTH TLS", {234}); !r) return std::move(r).error();
      // Bytes already sent in the clear after 234 would be read as if they
      // came inside TLS.
      if (state->buffer_pos < state->buffer.size()) return ProtoError("unexpected data before the TLS handshake");
      if (auto r = state->control.start_tls(state->tls.get(), host, nullptr); !r) return ProtoError(std::move(r).error());
      if (auto r = state->command("PBSZ 0", {200}); !r) return std::move(r).error();
      if (auto r = state->command("PROT P", {200}); !r) return std::move(r).error();
      return Done{};
    }();
    if (!step) return fail(FtpErrorKind::TlsHandshake, step.error().to_error());
  }

  auto login = [&]() -> ProtoResult<Done> {
    if (has_line_break_or_nul(user)) return ProtoError("the user name contains a line break or NUL character");
    if (has_line_break_or_nul(password)) return ProtoError("the password contains a line break or NUL character");
    auto r = state->command("USER " + user, {230, 331});
    if (!r) return std::move(r).error();
    if (r->code == 331) {
      auto p = state->command("PASS " + password, {230});
      if (!p) return std::move(p).error();
    }
    return Done{};
  }();
  if (!login) {
    const auto& e = login.error();
    std::optional<std::string> detail;
    if (e.reply) detail = "[" + std::to_string(e.reply->code) + "] " + e.reply->text;
    const bool refused = e.reply && e.reply->code == 530;
    return fail(refused ? FtpErrorKind::LoginRefused : FtpErrorKind::LoginIncomplete, e.to_error(), false,
                std::move(detail));
  }

  if (auto r = state->command("TYPE I", {200}); !r) return fail(FtpErrorKind::BinaryMode, r.error().to_error());

  // Relative remote folders are taken from where the login started.
  if (auto r = state->command("PWD", {257}); r) {
    if (auto dir = quoted_dir(r->text); dir && dir->starts_with('/') && !has_line_break_or_nul(*dir)) state->base_dir = *dir;
  }
  logging::debug(kLogTarget, "logged in to {}:{}{}", host, port, secure ? " over TLS" : "");
  return FtpConnection(std::move(state));
}

Status FtpConnection::State::enter_remote_dir(std::string_view raw) {
  if (has_line_break_or_nul(raw)) return Error("the remote folder contains a line break or NUL character");
  const std::string path = drop_dot_pieces(raw);
  const bool absolute = path.starts_with('/');
  const auto pieces = path_pieces(path);
  const std::string root = (absolute || raw.empty()) ? "/" : base_dir;
  if (pieces.empty()) return cwd(root).context("cwd " + root);

  const std::string whole =
      absolute ? path : (base_dir.ends_with('/') ? base_dir : base_dir + "/") + path;
  if (cwd(whole)) return {};
  if (auto r = cwd(root); !r) return std::move(r).context("cwd " + root);
  for (const auto& piece : pieces) {
    if (cwd(piece)) continue;
    if (auto r = command("MKD " + piece, {257}); !r) return r.error().to_error().context("mkdir " + piece);
    if (auto r = cwd(piece); !r) return std::move(r).context("cwd into newly-created " + piece);
  }
  return {};
}

// Where the data connection goes: always the control connection's peer, at
// the port of the PASV (IPv4) or EPSV (IPv6) reply; the address a server
// names in its PASV reply is not followed.
ProtoResult<net::Address> FtpConnection::State::passive_address() {
  net::Address target = peer;
  if (peer.family() == AF_INET6) {
    auto r = command("EPSV", {229});
    if (!r) return std::move(r).error();
    const auto open = r->text.find('(');
    if (open == std::string::npos || open + 4 >= r->text.size()) return ProtoError("malformed EPSV reply");
    std::size_t pos = open + 4;
    auto p = read_number(r->text, pos);
    if (!p || *p <= 0 || *p > 65535) return ProtoError("malformed EPSV reply");
    target.set_port(static_cast<std::uint16_t>(*p));
    return target;
  }
  auto r = command("PASV", {227});
  if (!r) return std::move(r).error();
  std::size_t pos = r->text.find('(');
  pos = pos == std::string::npos ? 4 : pos;
  std::array<long, 6> n{};
  for (auto& v : n) {
    auto x = read_number(r->text, pos);
    if (!x || *x > 255) return ProtoError("malformed PASV reply");
    v = *x;
  }
  const std::string named = fmt::format("{}.{}.{}.{}", n[0], n[1], n[2], n[3]);
  if (named != peer.host_text()) {
    logging::debug(kLogTarget, "PASV named {}; connecting to the server's own address {} instead", named, peer.host_text());
  }
  const long data_port = n[4] * 256 + n[5];
  if (data_port == 0) return ProtoError("malformed PASV reply");
  target.set_port(static_cast<std::uint16_t>(data_port));
  return target;
}

namespace {
struct FileFd {
  int fd = -1;
  ~FileFd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<std::uint64_t> FtpConnection::State::stor_file(std::string_view raw_name, const std::filesystem::path& local_path,
                                                      const std::function<void(std::uint64_t)>& on_progress) {
  const std::string context = "STOR " + shown(raw_name);
  if (has_line_break_or_nul(raw_name)) return Error("the remote name contains a line break or NUL character").context(context);
  const std::string name = drop_dot_pieces(raw_name);
  if (path_pieces(name).empty()) return Error("the remote name is empty").context(context);

  FileFd file{::open(local_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Error(platform::os_error_text(errno)).context("opening " + local_path.string());

  auto address = passive_address();
  if (!address) return address.error().to_error().context(context);
  auto socket = net::connect_to(*address, timeouts.transfer);
  if (!socket) return socket.error().to_error().context("opening the data connection").context(context);
  net::set_read_timeout(*socket, timeouts.transfer);
  net::set_write_timeout(*socket, timeouts.transfer);
  std::optional<Channel> data;
  data.emplace(std::move(socket).value());

  if (auto r = command("STOR " + name, {125, 150}); !r) return r.error().to_error().context(context);
  if (tls) {
    if (!resume) resume = control.session();
    auto started = data->start_tls(tls.get(), host, resume.get());
    resume.reset();
    if (!started) return started.error().to_error().context(context);
  }

  std::uint64_t total = 0;
  std::array<char, kReadChunk> chunk;
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(platform::os_error_text(errno)).context(context);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (on_progress) on_progress(total);
    if (auto w = data->write_all(chunk.data(), static_cast<std::size_t>(n)); !w) return w.error().to_error().context(context);
  }
  if (auto f = data->finish(std::min(timeouts.transfer, kTicketDrainLimit)); !f) return f.error().to_error().context(context);
  if (tls) resume = data->session();
  data.reset();
  if (auto r = expect({226, 250}); !r) return r.error().to_error().context(context);
  logging::info(kLogTarget, "FTP STOR {}: {} bytes sent", shown(name), total);
  return total;
}

Status enter_remote_dir(FtpConnection& connection, std::string_view path) { return connection.state_->enter_remote_dir(path); }

Result<std::uint64_t> stor_file(FtpConnection& connection, std::string_view remote_name,
                                const std::filesystem::path& local_path,
                                const std::function<void(std::uint64_t)>& on_progress) {
  return connection.state_->stor_file(remote_name, local_path, on_progress);
}

}  // namespace tvl::ftp::client
