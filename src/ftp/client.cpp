#include "ftp/client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <initializer_list>
#include <set>
#include <vector>

#include "base/guarded.h"
#include "base/logging.h"
#include "ftp/remote_path.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::ftp::client {

namespace {

using net::Clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr int kMaxReplyLines = 1000;
constexpr auto kMinAttempt = milliseconds(500);
constexpr auto kAttemptFloor = milliseconds(3000);
// Data are read from the file in these pieces and written in batches of
// several, so that TLS records are full-sized.
constexpr std::size_t kWriteBatch = 16 * kReadChunk;
constexpr std::size_t kAbortSlice = 65536;
// How long a reply may take after a data connection timed out: the server
// that stopped taking data is not likely to answer, and the caller's limit
// has already been spent.
constexpr auto kStalledReplyGrace = milliseconds(2000);
// How long the second of two replies to commands sent in one write may take
// after the first: a server that reads one command per packet never answers
// the second, and the login goes on one command at a time instead.
constexpr auto kPipelinedReplyGrace = milliseconds(5000);
// After a cancel: how long the server's answer to the aborted transfer may
// take, and each step of the new login that deletes the temporary when the
// control connection went with it. A cancel is done within about 2 s.
constexpr auto kCancelledReplyGrace = milliseconds(1000);
constexpr auto kCancelledLoginStep = milliseconds(500);

// Servers (host and port) with a habit that later logins in this process
// take into account from the start, instead of meeting its cost again on
// each connection of a send and each new login of a retry.
class ServerSet {
 public:
  bool has(const std::string& host, std::int64_t port) {
    return servers_.with_locked([&](const auto& all) { return all.count({host, port}) > 0; });
  }
  void add(const std::string& host, std::int64_t port) {
    servers_.with_locked([&](auto& all) { all.insert({host, port}); });
  }

 private:
  Guarded<std::set<std::pair<std::string, std::int64_t>>> servers_;
};

// Servers that refused a data connection for want of an unused TLS 1.3
// session to resume: logins start at TLS 1.2.
ServerSet& tls12_servers() {
  static ServerSet servers;
  return servers;
}

// Servers that mishandled commands sent together in one write: logins send
// one command at a time and wait for its reply.
ServerSet& one_at_a_time_servers() {
  static ServerSet servers;
  return servers;
}

// Servers that mishandled a size check sent as a transfer's data ended
// (answered it before the transfer's reply, or not at all): the size check
// waits for that reply.
ServerSet& size_after_transfer_servers() {
  static ServerSet servers;
  return servers;
}

// A failed protocol step: the text of its cause, whether it was a time-out,
// and the reply when the server answered with a code we did not expect.
struct ProtoError {
  std::string text;
  bool timed_out = false;
  std::optional<Reply> reply;

  ProtoError(net::NetError e) : text(std::move(e.text)), timed_out(e.timed_out) {}
  ProtoError(std::string t) : text(std::move(t)) {}
  static ProtoError unexpected(Reply r);
  Error to_error() const { return Error(text); }
};

// The command word of a command line, for logs (never its argument, which may be a name).
std::string_view verb_of(std::string_view line) { return line.substr(0, line.find(' ')); }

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

ProtoError ProtoError::unexpected(Reply r) {
  ProtoError e("unexpected reply from the server: " + shown(r.text));
  e.reply = std::move(r);
  return e;
}

// A reply on one line, for the outermost text of an error.
std::string one_line(const Reply& reply) {
  std::string out = reply.text;
  std::replace(out.begin(), out.end(), '\n', ' ');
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

// The replies with which servers refuse a data connection (425) or its TLS
// (522), as they do when it did not resume the login's session. A quota or
// disk-full refusal (452, 552, 451) is about the file: sending it again over
// another TLS version would only store it twice.
bool refuses_data_connection(const Reply& reply) { return reply.code == 425 || reply.code == 522; }

// Replies that end a transfer and never answer a size check: a failed data
// connection, the server closing, an aborted transfer, a local error, no
// space.
bool ends_a_transfer(const Reply& reply) {
  return refuses_data_connection(reply) || reply.code == 421 || reply.code == 426 || reply.code == 451 ||
         reply.code == 452 || reply.code == 552;
}

// What it takes to open the control connection again.
struct Login {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;
  bool secure = false;
  FtpTimeouts timeouts;
  TlsCeiling ceiling = TlsCeiling::None;
  // Whether commands whose replies do not depend on each other go in one
  // write (a rename's two, a size check and the next passive command);
  // off for good once the server mishandles it.
  bool pipelined = true;
  // Whether a stored file's size check (and the next passive command) goes
  // out as its data connection closes, ahead of the transfer's reply.
  bool size_ahead = true;
};

// Whether a size check also opens the next transfer's data connection.
enum class NextTransfer { Unknown, Expected };

// A failed upload: the reason for the outermost text (the server's reply when
// it gave one) over the chain of the local cause, and whether the server
// refused a data connection that did not resume the control's TLS session.
struct StorFailure {
  std::string reason;
  Error cause;
  bool reuse_refused = false;
  // The STOR sent behind a rename got no reply: the server drops commands
  // sent ahead, and the file goes again at once over a new login.
  bool dropped_ahead = false;
};

}  // namespace

struct FtpConnection::State {
  Login login;
  std::unique_ptr<Channel> control;
  net::Address peer;
  TlsContext tls;  // set in the TLS form
  // Held apart so that its address, which the TLS connections keep, stays put.
  std::unique_ptr<SessionPool> sessions = std::make_unique<SessionPool>();
  std::string base_dir = "/";
  std::string buffer;
  std::size_t buffer_pos = 0;
  // Where the server reports a stored file's size.
  bool has_size = false;
  bool has_mlst = false;
  // The control connection is out of step or gone; the next call logs in again.
  bool broken = false;
  // The folder last entered, entered again after a new login.
  std::optional<std::string> folder;
  // The server's refusal of the last upload, 0 when it gave none.
  int refusal_code = 0;
  std::string refusal_text;
  // Set by the caller to stop an upload in flight.
  const std::atomic<bool>* abort = nullptr;
  // A passive data connection opened ahead of the next transfer: its TCP
  // connect under way or done, its command not sent yet. Any later passive
  // command makes it void.
  std::optional<net::Socket> ready_data;
  // A rename sent whose replies are unread (no answer yet) or read and not
  // asked for; the reply read of any later command takes them first.
  struct SentRename {
    std::uint64_t serial = 0;
    std::string rnfr, rnto;
    std::optional<Status> answer;
  };
  std::optional<SentRename> rename_out;
  bool reading_rename = false;
  // Counts the renames sent, over new logins too, so that a ticket of an
  // earlier login never takes a later rename's answer.
  std::uint64_t rename_serial = 0;
  // A command sent behind another was answered on this login.
  bool ahead_answered = false;
  // The reply of the size check sent ahead of the last transfer's reply,
  // for verify_stored.
  std::optional<Reply> size_reply_ahead;
  // A new login for the clean-up after a cancel failed: no other is tried,
  // and the next send removes the temporaries.
  bool relogin_failed_after_cancel = false;
  bool aborted() const { return abort != nullptr && abort->load(std::memory_order_relaxed); }

  Result<std::string, ProtoError> read_line(net::Clock::time_point deadline) {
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
      auto got = control->read_some(chunk.data(), chunk.size(), deadline);
      if (!got) return ProtoError(std::move(got).error());
      if (*got == 0) return ProtoError("connection closed by the server");
      buffer.assign(chunk.data(), *got);
    }
  }

  Result<Reply, ProtoError> read_reply_within(milliseconds limit) {
    // The replies of a rename sent before come first.
    if (rename_out && !rename_out->answer && !reading_rename) {
      read_rename_replies();
      if (broken || !control) return ProtoError("the connection was lost while the rename before it was answered");
    }
    if (!control) {
      broken = true;
      return ProtoError("the control connection is closed");
    }
    auto reply = read_reply_until(Clock::now() + limit);
    // A reply that did not come whole leaves the connection out of step.
    if (!reply) broken = true;
    return reply;
  }

  Result<Reply, ProtoError> read_reply_until(net::Clock::time_point deadline) {
    auto first = read_line(deadline);
    if (!first) return std::move(first).error();
    if (!three_digits(*first)) return ProtoError("malformed reply: " + shown(scrub(*first, login.password)));
    Reply reply{std::stoi(first->substr(0, 3)), *first};
    if (first->size() > 3 && (*first)[3] == '-') {
      const std::string code = first->substr(0, 3);
      for (int lines = 1;; ++lines) {
        if (lines > kMaxReplyLines) return ProtoError("reply too long");
        auto next = read_line(deadline);
        if (!next) return std::move(next).error();
        reply.text += '\n';
        reply.text += *next;
        if (next->size() >= 3 && next->compare(0, 3, code) == 0 && (next->size() == 3 || (*next)[3] == ' ')) break;
      }
    }
    reply.text = scrub(trim_right(std::move(reply.text)), login.password);
    logging::trace(kLogTarget, "< {}", shown(reply.text));
    return reply;
  }

  Result<void, ProtoError> send_line(std::string_view line) {
    if (line.starts_with("PASS ")) {
      logging::trace(kLogTarget, "> PASS ****");
    } else {
      logging::trace(kLogTarget, "> {}", shown(line));
    }
    std::string wire(line);
    wire += "\r\n";
    auto sent = control->write_all(wire.data(), wire.size(), Clock::now() + login.timeouts.transfer);
    if (!sent) {
      broken = true;
      return ProtoError(std::move(sent).error());
    }
    return {};
  }

  Result<Reply, ProtoError> expect_within(std::initializer_list<int> codes, milliseconds limit) {
    auto reply = read_reply_within(limit);
    if (!reply) return reply;
    if (std::find(codes.begin(), codes.end(), reply->code) == codes.end())
      return ProtoError::unexpected(std::move(reply).value());
    return reply;
  }

  Result<Reply, ProtoError> expect(std::initializer_list<int> codes) {
    return expect_within(codes, login.timeouts.reply);
  }

  Result<Reply, ProtoError> command(std::string_view line, std::initializer_list<int> codes) {
    auto sent = send_line(line);
    if (!sent) return std::move(sent).error();
    return expect(codes);
  }

  Status cwd(const std::string& dir) {
    auto r = command("CWD " + dir, {250, 200});
    if (!r) return r.error().to_error();
    return {};
  }

  void note_refusal(const Reply& reply) {
    refusal_code = reply.code;
    refusal_text = reply.text;
  }
  // A command on the current folder, logging in again first when the
  // connection fell out of step; the server's reply in the error.
  Status file_command(const std::string& line, std::initializer_list<int> codes) {
    if (broken) TRY(reopen_soon().context("reconnecting"));
    auto r = command(line, codes);
    if (!r) return Error(r.error().reply ? one_line(*r.error().reply) : r.error().text);
    return {};
  }

  void read_features();
  // A cancel ends the new login at its next wait, unless it is the clean-up
  // after the cancel.
  Status reopen(bool enter_folder, bool cleanup = false);
  // reopen(true), each step held short once the caller cancelled: a clean-up
  // after a cancel must not wait on a server that stopped answering.
  Status reopen_soon();
  Result<net::Address, ProtoError> passive_address();
  std::string passive_command() const { return peer.family() == AF_INET6 ? "EPSV" : "PASV"; }
  Result<net::Address, ProtoError> parse_passive(const Reply& reply) const;
  // Sends `line` and a passive command in one write, answers the reply to
  // `line`, and keeps the data connection the passive reply names as
  // ready_data; a server that mishandles the pair turns the habit off.
  Result<Reply, ProtoError> command_opening_data(const std::string& line, std::initializer_list<int> codes);
  // Keeps the data connection named by `second`, the reply to a passive
  // command sent behind `line`, as ready_data.
  void keep_passive_reply(const Reply& second, const std::string& line);
  // The size check of `name` as sent: SIZE, or MLST.
  std::string size_line(const std::string& name) const { return (has_size ? "SIZE " : "MLST ") + name; }
  // After the transfer's reply: the replies to the size check and the
  // passive command sent as the data connection closed.
  void read_size_ahead(const std::string& line);
  // The reply to `second`, sent in one write behind `first` whose reply has
  // come: nothing when it does not come within the grace, which drops the
  // control connection (it may still come) and ends pipelining.
  std::optional<Reply> read_second_reply(std::string_view second, std::string_view first);
  // A habit that costs a wait (a reply that never comes) is remembered for
  // later logins to the server; a cheap one (a refusal) only for this login.
  enum class Remember { ThisLogin, LaterLogins };
  void give_up_pipelining(Remember remember) {
    login.pipelined = false;
    if (remember == Remember::LaterLogins) one_at_a_time_servers().add(login.host, login.port);
  }
  // The replies of RNFR and RNTO, sent in one write: the rename's result.
  Status read_rename_pair(const std::string& rnfr, const std::string& rnto);
  // Reads the replies of rename_out into its answer.
  void read_rename_replies();
  Status enter_remote_dir(std::string_view path);
  Status enter_folder(std::string_view path);
  StorFailure data_failure(std::unique_ptr<Channel> data, net::NetError cause, bool resumed, bool local = false);
  Result<std::uint64_t, StorFailure> store_once(const std::string& name, int fd,
                                                const std::function<void(std::uint64_t)>& report);
  Status verify_stored(const std::string& name, std::uint64_t sent, const std::string& context);
  // SIZE (or MLST) of `name`: the reply, and the size when it names one.
  Result<std::pair<Reply, std::optional<std::uint64_t>>, ProtoError> size_query(
      const std::string& name, NextTransfer next = NextTransfer::Unknown);
  Result<std::unique_ptr<Channel>, ProtoError> open_data();
  Result<std::uint64_t> stor_file(std::string_view remote_name, const std::filesystem::path& local_path,
                                  const std::function<void(std::uint64_t)>& on_progress);
  Result<std::uint64_t> stor_fd(std::string_view remote_name, int fd,
                                const std::function<void(std::uint64_t)>& on_progress);
};

FtpConnection::FtpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
FtpConnection::FtpConnection(FtpConnection&&) noexcept = default;
FtpConnection& FtpConnection::operator=(FtpConnection&&) noexcept = default;
FtpConnection::~FtpConnection() = default;
bool FtpConnection::is_secure() const { return state_ && state_->control && state_->control->is_tls(); }
std::string FtpConnection::tls_version() const {
  return state_ && state_->control ? state_->control->tls_version() : "none";
}

milliseconds per_attempt_budget(milliseconds total, std::size_t addresses) {
  const auto n = static_cast<long long>(std::max<std::size_t>(addresses, 1));
  return std::min(total, std::max(milliseconds(total.count() / n), kAttemptFloor));
}

namespace {

// The TCP phase: each address gets min(T, max(T / n, 3 s)), never more than
// what is left of T, and at least 0.5 s while anything is left.
Result<net::Socket, net::NetError> connect_any(const std::vector<net::Address>& addresses, milliseconds budget,
                                               const std::atomic<bool>* stop) {
  const milliseconds per_attempt = per_attempt_budget(budget, addresses.size());
  const auto deadline = Clock::now() + budget;
  std::optional<net::NetError> last;
  for (const auto& address : addresses) {
    auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return last ? *last : net::NetError{"connect timed out", true};
    remaining = std::max(remaining, kMinAttempt);
    auto socket = net::connect_to(address, std::min(per_attempt, remaining), stop);
    if (socket || (stop != nullptr && stop->load(std::memory_order_relaxed))) return socket;
    logging::debug(kLogTarget, "connect to {} port {} failed: {}", address.host_text(), address.port(),
                   socket.error().text);
    last = std::move(socket).error();
  }
  return *last;
}

std::uint64_t whole_seconds(milliseconds d) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(d.count() / 1000));
}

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

// Opens and logs in a control connection.
Result<std::unique_ptr<FtpConnection::State>, ConnectFailure> open_state(const Login& login,
                                                                         const LoginHooks& hooks = {}) {
  const auto& host = login.host;
  const auto port = login.port;
  const auto& timeouts = login.timeouts;
  using Opened = Result<std::unique_ptr<FtpConnection::State>, ConnectFailure>;
  auto fail = [&](FtpErrorKind kind, Error cause, bool timed_out = false, std::optional<std::string> detail = {},
                  bool refused = false) {
    FtpError e{kind, host, port, std::move(detail), std::nullopt};
    if (timed_out) e.waited_secs = whole_seconds(timeouts.connect);
    e.refused = refused;
    return Opened(ConnectFailure::typed(std::move(e), std::move(cause)));
  };
  if (port < 0 || port > 65535) return fail(FtpErrorKind::Connect, Error("invalid port " + std::to_string(port)));
  const auto port16 = static_cast<std::uint16_t>(port);
  if (hooks.cancelled()) return ConnectFailure::cancelled("connecting");

  std::vector<net::Address> addresses;
  if (auto literal = net::parse_ip_literal(host, port16)) {
    addresses.push_back(*literal);
  } else {
    auto found = net::resolve(host, port16, Clock::now() + timeouts.connect, hooks.cancel);
    if (hooks.cancelled()) return ConnectFailure::cancelled("looking up the server's name");
    if (!found) return fail(FtpErrorKind::Lookup, found.error().to_error(), found.error().timed_out);
    addresses = std::move(found).value();
  }

  auto socket = connect_any(addresses, timeouts.connect, hooks.cancel);
  if (hooks.cancelled()) return ConnectFailure::cancelled("connecting");
  if (!socket) {
    return fail(FtpErrorKind::Connect, socket.error().to_error(), socket.error().timed_out, std::nullopt,
                socket.error().refused);
  }
  auto peer = socket->peer();

  auto state = std::make_unique<FtpConnection::State>();
  state->login = login;
  // A command written behind others still unanswered goes out at once,
  // not after the server's delayed acknowledgement.
  const int one = 1;
  if (::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    logging::debug(kLogTarget, "TCP_NODELAY on the control connection: {}", platform::os_error_text(errno));
  state->control = std::make_unique<Channel>(std::move(socket).value());
  if (peer) state->peer = peer.value();
  // Until the login is done, every wait ends on the cancel; after it, the
  // caller's flag cuts waits short instead (set_abort_flag).
  state->control->stop_on(hooks.cancel);

  auto greeting = state->expect_within({220}, timeouts.read);
  if (hooks.cancelled()) return ConnectFailure::cancelled("waiting for the server's greeting");
  if (!greeting) {
    // An SSH server greets first too, with its identification line.
    if (greeting.error().text.starts_with("malformed reply: SSH-")) {
      FtpError e{FtpErrorKind::NoGreeting, host, port, std::nullopt, std::nullopt, SecurityRefusal::SshAnswered};
      return Opened(ConnectFailure::typed(std::move(e), greeting.error().to_error()));
    }
    FtpError e{FtpErrorKind::NoGreeting, host, port, std::nullopt, std::nullopt};
    if (greeting.error().timed_out) e.waited_secs = whole_seconds(timeouts.connect);
    e.accepted = true;
    return Opened(ConnectFailure::typed(std::move(e), greeting.error().to_error()));
  }

  if (login.secure) {
    auto ctx = make_tls_context(login.ceiling);
    if (!ctx) return ConnectFailure::plain(std::move(ctx).error());
    state->tls = std::move(ctx).value();
    std::optional<long> verify_result;
    bool no_tls = false;  // the server answered AUTH TLS with a refusal
    auto step = [&]() -> Result<void, ProtoError> {
      if (auto r = state->command("AUTH TLS", {234}); !r) {
        no_tls = r.error().reply.has_value();
        return std::move(r).error();
      }
      // Bytes already sent in the clear after 234 would be read as if they
      // came inside TLS.
      if (state->buffer_pos < state->buffer.size()) return ProtoError("unexpected data before the TLS handshake");
      auto started = state->control->start_tls(state->tls.get(), host, nullptr, Clock::now() + timeouts.transfer,
                                               state->sessions.get());
      if (!started) {
        verify_result = started.error().verify_result;
        return ProtoError(std::move(started).error());
      }
      if (auto r = state->command("PBSZ 0", {200}); !r) return std::move(r).error();
      if (auto r = state->command("PROT P", {200}); !r) return std::move(r).error();
      return {};
    }();
    if (hooks.cancelled()) return ConnectFailure::cancelled("the TLS handshake");
    if (!step) {
      FtpError e{FtpErrorKind::TlsHandshake, host, port, std::nullopt, std::nullopt};
      if (verify_result) e.refusal = refusal_of_verify_result(*verify_result);
      if (no_tls) e.refusal = SecurityRefusal::NoTls;
      return Opened(ConnectFailure::typed(std::move(e), step.error().to_error()));
    }
  }

  if (hooks.before && !hooks.before())
    return ConnectFailure::plain(Error("not logged in: the send's first connection did not log in"));
  if (hooks.cancelled()) return ConnectFailure::cancelled("logging in");
  auto logged_in = [&]() -> Result<void, ProtoError> {
    if (has_line_break_or_nul(login.user)) return ProtoError("the user name contains a line break or NUL character");
    if (has_line_break_or_nul(login.password)) return ProtoError("the password contains a line break or NUL character");
    auto r = state->command("USER " + login.user, {230, 331});
    if (!r) return std::move(r).error();
    if (r->code == 331) {
      auto p = state->command("PASS " + login.password, {230});
      if (!p) return std::move(p).error();
    }
    return {};
  }();
  if (hooks.cancelled()) return ConnectFailure::cancelled("logging in");
  if (!logged_in) {
    const auto& e = logged_in.error();
    std::optional<std::string> detail;
    // The reply's own lines start with its code; it is not repeated.
    if (e.reply) detail = e.reply->text;
    const bool refused = e.reply && e.reply->code == 530;
    return fail(refused ? FtpErrorKind::LoginRefused : FtpErrorKind::LoginIncomplete, e.to_error(), false,
                std::move(detail));
  }
  if (hooks.after) hooks.after();

  if (auto r = state->command("TYPE I", {200}); !r) {
    if (hooks.cancelled()) return ConnectFailure::cancelled("logging in");
    return fail(FtpErrorKind::BinaryMode, r.error().to_error());
  }

  // Relative remote folders are taken from where the login started.
  if (auto r = state->command("PWD", {257}); r) {
    if (auto dir = quoted_dir(r->text); dir && dir->starts_with('/') && !has_line_break_or_nul(*dir))
      state->base_dir = *dir;
  }
  state->read_features();
  if (state->broken && hooks.cancelled()) return ConnectFailure::cancelled("logging in");
  if (state->broken) return fail(FtpErrorKind::LoginIncomplete, Error("the connection was lost after the login"));
  state->control->stop_on(nullptr);
  logging::debug(kLogTarget, "logged in to {}:{}{}", host, port,
                 login.secure ? std::string(" over ") + state->control->tls_version() : std::string());
  return Opened(std::move(state));
}

}  // namespace

void FtpConnection::State::read_features() {
  auto r = command("FEAT", {211});
  if (!r) return;
  std::size_t start = 0;
  const std::string& text = r->text;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::toupper(c); });
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || first == 0) continue;  // the code lines start in column 0
    line.erase(0, first);
    if (line == "SIZE" || line.starts_with("SIZE ")) has_size = true;
    if ((line == "MLST" || line.starts_with("MLST ")) && line.find("SIZE") != std::string::npos) has_mlst = true;
  }
}

Result<FtpConnection, ConnectFailure> connect(const std::string& host, std::int64_t port, const std::string& user,
                                              const std::string& password, bool secure, const FtpTimeouts& timeouts,
                                              const LoginHooks& hooks) {
  const bool tls12 = secure && tls12_servers().has(host, port);
  if (tls12)
    logging::debug(kLogTarget, "{}:{} runs out of TLS 1.3 sessions to resume: logging in over TLS 1.2", host, port);
  auto state =
      open_state(Login{host, port, user, password, secure, timeouts, tls12 ? TlsCeiling::Tls12 : TlsCeiling::None,
                       !one_at_a_time_servers().has(host, port), !size_after_transfer_servers().has(host, port)},
                 hooks);
  if (!state) return std::move(state).error();
  return FtpConnection(std::move(state).value());
}

// A new login in place of a connection that fell out of step, back in the
// folder the caller entered last.
Status FtpConnection::State::reopen(bool enter_last_folder, bool cleanup) {
  if (rename_out && !rename_out->answer)
    rename_out->answer = Status(Error("the connection ended before the server answered the rename"));
  control.reset();
  LoginHooks hooks;
  if (!cleanup) hooks.cancel = abort;
  auto fresh = open_state(login, hooks);
  if (!fresh) return std::move(fresh).error().error;
  auto last = std::move(folder);
  const auto* flag = abort;
  const auto serial = rename_serial;
  // An answer read already stays for its ticket.
  auto renamed = std::move(rename_out);
  *this = std::move(*fresh.value());
  folder = std::move(last);
  abort = flag;
  rename_serial = serial;
  rename_out = std::move(renamed);
  if (control) control->cut_on(abort, kCancelledReplyGrace);
  if (enter_last_folder && folder) {
    if (auto r = enter_folder(*folder); !r) {
      broken = true;
      return r;
    }
  }
  return {};
}

Status FtpConnection::State::reopen_soon() {
  if (!aborted()) return reopen(true);
  if (relogin_failed_after_cancel)
    return Error("the server stopped answering after the cancel; the next send to the folder removes the temporary");
  const FtpTimeouts saved = login.timeouts;
  for (auto* t : {&login.timeouts.connect, &login.timeouts.read, &login.timeouts.reply, &login.timeouts.transfer})
    *t = std::min(*t, kCancelledLoginStep);
  auto reopened = reopen(true, true);
  login.timeouts = saved;
  if (!reopened) relogin_failed_after_cancel = true;
  return reopened;
}

Status FtpConnection::State::enter_remote_dir(std::string_view raw) {
  if (has_line_break_or_nul(raw)) return Error("the remote folder contains a line break or NUL character");
  if (broken) {
    logging::info(kLogTarget, "logging in to {}:{} again", login.host, login.port);
    TRY(reopen(false).context("reconnecting"));
  }
  TRY(enter_folder(raw));
  folder = std::string(raw);
  return {};
}

Status FtpConnection::State::enter_folder(std::string_view raw) {
  const std::string path = drop_dot_pieces(raw);
  const bool absolute = path.starts_with('/');
  const auto pieces = path_pieces(path);
  const std::string root = (absolute || raw.empty()) ? "/" : base_dir;
  if (pieces.empty()) return cwd(root).context("cwd " + root);

  const std::string whole = absolute ? path : (base_dir.ends_with('/') ? base_dir : base_dir + "/") + path;
  if (cwd(whole)) return {};
  if (auto r = cwd(root); !r) return std::move(r).context("cwd " + root);
  for (const auto& piece : pieces) {
    if (cwd(piece)) continue;
    if (auto r = command("MKD " + piece, {257}); !r) {
      // Another connection of the same send may have made it a moment ago.
      if (!broken && cwd(piece)) continue;
      return r.error().to_error().context("mkdir " + piece);
    }
    if (auto r = cwd(piece); !r) return std::move(r).context("cwd into newly-created " + piece);
  }
  return {};
}

// Where the data connection goes: always the control connection's peer, at
// the port of the PASV (IPv4) or EPSV (IPv6) reply; the address a server
// names in its PASV reply is not followed.
Result<net::Address, ProtoError> FtpConnection::State::passive_address() {
  // The server listens on one passive port at a time.
  ready_data.reset();
  auto r = command(passive_command(), {peer.family() == AF_INET6 ? 229 : 227});
  if (!r) return std::move(r).error();
  return parse_passive(*r);
}

Result<net::Address, ProtoError> FtpConnection::State::parse_passive(const Reply& reply) const {
  net::Address target = peer;
  const Reply* r = &reply;
  if (peer.family() == AF_INET6) {
    const auto open = r->text.find('(');
    if (open == std::string::npos || open + 4 >= r->text.size()) return ProtoError("malformed EPSV reply");
    std::size_t pos = open + 4;
    auto p = read_number(r->text, pos);
    if (!p || *p <= 0 || *p > 65535) return ProtoError("malformed EPSV reply");
    target.set_port(static_cast<std::uint16_t>(*p));
    return target;
  }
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
    logging::debug(kLogTarget, "PASV named {}; connecting to the server's own address {} instead", named,
                   peer.host_text());
  }
  const long data_port = n[4] * 256 + n[5];
  if (data_port == 0) return ProtoError("malformed PASV reply");
  target.set_port(static_cast<std::uint16_t>(data_port));
  return target;
}

Status FtpConnection::State::read_rename_pair(const std::string& rnfr, const std::string& rnto) {
  auto failed = [](const ProtoError& e) { return Error(e.reply ? one_line(*e.reply) : e.text); };
  auto from_reply = expect({350});
  if (!from_reply && !from_reply.error().reply) return Error(from_reply.error().text);
  auto to_reply = read_second_reply(rnto, rnfr);
  if (!to_reply) return Error("no reply to RNTO");
  if (!from_reply) return failed(from_reply.error());
  if (to_reply->code != 250 && to_reply->code != 200) return failed(ProtoError::unexpected(std::move(*to_reply)));
  return {};
}

void FtpConnection::State::read_rename_replies() {
  if (!rename_out || rename_out->answer || reading_rename) return;
  reading_rename = true;
  rename_out->answer = read_rename_pair(rename_out->rnfr, rename_out->rnto);
  reading_rename = false;
}

std::optional<Reply> FtpConnection::State::read_second_reply(std::string_view second, std::string_view first) {
  auto reply = read_reply_within(std::min(kPipelinedReplyGrace, login.timeouts.reply));
  if (reply) {
    ahead_answered = true;
    return std::move(reply).value();
  }
  logging::info(kLogTarget, "{}:{} did not answer {} sent behind {} ({}); sending one command at a time from now on",
                login.host, login.port, verb_of(second), verb_of(first), reply.error().text);
  give_up_pipelining(Remember::LaterLogins);
  control.reset();
  broken = true;
  return std::nullopt;
}

Result<Reply, ProtoError> FtpConnection::State::command_opening_data(const std::string& line,
                                                                     std::initializer_list<int> codes) {
  ready_data.reset();
  if (!login.pipelined) return command(line, codes);
  const std::string passive = passive_command();
  if (auto sent = send_line(line + "\r\n" + passive); !sent) return std::move(sent).error();
  auto first = expect(codes);
  // Only a reply that did not come leaves the second unread for good.
  if (!first && !first.error().reply) return first;
  auto second = read_second_reply(passive, line);
  if (second) keep_passive_reply(*second, line);
  return first;
}

void FtpConnection::State::keep_passive_reply(const Reply& second, const std::string& line) {
  const std::string passive = passive_command();
  if (second.code != (peer.family() == AF_INET6 ? 229 : 227)) {
    logging::info(kLogTarget, "{}:{} refused {} sent behind {}: {}; opening each data connection when needed",
                  login.host, login.port, passive, verb_of(line), shown(second.text));
    give_up_pipelining(Remember::ThisLogin);
    return;
  }
  auto address = parse_passive(second);
  if (!address) {
    logging::info(kLogTarget, "{}:{} answered {} sent behind {} with {}; opening each data connection when needed",
                  login.host, login.port, passive, verb_of(line), address.error().text);
    give_up_pipelining(Remember::ThisLogin);
    return;
  }
  // Its round trip overlaps the rename that comes next; the STOR waits for its end.
  auto socket = net::start_connect(*address);
  if (!socket) {
    logging::info(kLogTarget,
                  "opening the next data connection to {}:{} ahead: {}; opening each data connection when needed",
                  login.host, login.port, socket.error().text);
    give_up_pipelining(Remember::ThisLogin);
    return;
  }
  ready_data = std::move(socket).value();
}

void FtpConnection::State::read_size_ahead(const std::string& line) {
  auto size = read_reply_within(std::min(kPipelinedReplyGrace, login.timeouts.reply));
  if (!size) {
    logging::info(kLogTarget,
                  "{}:{} did not answer {} sent as the transfer ended ({}); checking sizes after the transfer's reply "
                  "from now on",
                  login.host, login.port, verb_of(line), size.error().text);
    login.size_ahead = false;
    size_after_transfer_servers().add(login.host, login.port);
    control.reset();
    broken = true;
    return;
  }
  size_reply_ahead = std::move(size).value();
  if (auto second = read_second_reply(passive_command(), line)) keep_passive_reply(*second, line);
}

// After a data connection failed: the connection is reset (so that the
// server sees an aborted transfer, not a complete one), then the reply the
// server owes for the STOR is read. When none comes, the control connection
// is dropped and the next call logs in again.
StorFailure FtpConnection::State::data_failure(std::unique_ptr<Channel> data, net::NetError cause, bool resumed,
                                               bool local) {
  if (data) {
    const linger reset{1, 0};
    (void)::setsockopt(data->socket().fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    data.reset();
  }
  StorFailure failure{cause.text, Error(cause.text)};
  const bool cancelled = aborted();
  local = local || cancelled;
  const milliseconds grace = cancelled                  ? kCancelledReplyGrace
                             : cause.timed_out || local ? kStalledReplyGrace
                                                        : login.timeouts.reply;
  auto reply = read_reply_within(std::min(grace, login.timeouts.reply));
  if (!reply) {
    logging::info(kLogTarget, "no reply from {}:{} after a failed transfer ({}); closing the control connection",
                  login.host, login.port, reply.error().text);
    control.reset();
    broken = true;
    return failure;
  }
  // The server's answer to an abort of our own says nothing new.
  if (reply->code >= 400 && !local) {
    note_refusal(*reply);
    failure.reason = one_line(*reply);
    // A secure data connection that did not resume the control connection's
    // session, refused by the server: it demands resumption.
    failure.reuse_refused = tls && !resumed && refuses_data_connection(*reply);
  }
  return failure;
}

Result<std::uint64_t, StorFailure> FtpConnection::State::store_once(const std::string& name, int fd,
                                                                    const std::function<void(std::uint64_t)>& report) {
  size_reply_ahead.reset();
  auto protocol_failure = [&](const ProtoError& e) {
    if (e.reply) note_refusal(*e.reply);
    return StorFailure{e.reply ? one_line(*e.reply) : e.text, e.to_error()};
  };
  auto open_now = [&]() -> Result<std::unique_ptr<Channel>, StorFailure> {
    auto address = passive_address();
    if (!address) return protocol_failure(address.error());
    auto socket = net::connect_to(*address, login.timeouts.transfer, abort);
    if (!socket) {
      // Nothing is owed for a data connection never opened: the control connection stays in step.
      const std::string text = "opening the data connection: " + socket.error().text;
      return StorFailure{text, socket.error().to_error().context("opening the data connection")};
    }
    return std::make_unique<Channel>(std::move(socket).value());
  };
  std::unique_ptr<Channel> data;
  if (ready_data) {
    net::Socket socket = std::move(*ready_data);
    ready_data.reset();
    if (auto connected = net::finish_connect(socket, Clock::now() + login.timeouts.transfer, abort); connected) {
      data = std::make_unique<Channel>(std::move(socket));
    } else if (aborted()) {
      return StorFailure{"opening the data connection: cancelled", Error(net::kCancelledText)};
    } else {
      // A passive port that could not be reached now will not be at the next file either.
      logging::info(kLogTarget,
                    "the data connection to {}:{} opened ahead for {} failed ({}); opening each data connection when "
                    "needed",
                    login.host, login.port, shown(name), connected.error().text);
      give_up_pipelining(Remember::ThisLogin);
    }
  }
  const bool ahead = data != nullptr;
  if (!data) {
    auto opened = open_now();
    if (!opened) return std::move(opened).error();
    data = std::move(opened).value();
  }
  // A cancel ends the handshake and the writes at their next wait.
  data->stop_on(abort);
  // Cancelled while connecting: no STOR went out, so no file was started.
  if (aborted()) return StorFailure{"cancelled", Error(net::kCancelledText)};

  // Servers that demand resumption accept the sessions they issued to this
  // login; a TLS 1.3 ticket only once (a server that never read the hello
  // below has not taken it).
  TlsSession offer = tls ? sessions->take_newest() : nullptr;
  // The first flight of the data connection's handshake goes out with the
  // STOR, so that their round trips overlap; the server reads it once it
  // has taken the STOR.
  const bool early_hello = tls && login.pipelined;
  // Behind the rename of the file before, whose replies are read first: the
  // STOR's own reply then has the grace of a command sent ahead.
  const bool behind_rename = rename_out && !rename_out->answer;
  auto send_stor = [&]() -> Result<Reply, ProtoError> {
    if (early_hello) {
      if (auto begun = data->begin_tls(tls.get(), login.host, offer.get(), sessions.get()); !begun)
        logging::debug(kLogTarget, "starting the data connection's handshake early: {}", begun.error().text);
    }
    if (auto sent = send_line("STOR " + name); !sent) return std::move(sent).error();
    return expect_within({125, 150},
                         behind_rename ? std::min(kPipelinedReplyGrace, login.timeouts.reply) : login.timeouts.reply);
  };
  auto stor = send_stor();
  if (!stor && behind_rename && stor.error().timed_out && !aborted()) {
    logging::info(kLogTarget,
                  "{}:{} did not answer STOR sent behind RNTO ({}); sending one command at a time from now on",
                  login.host, login.port, stor.error().text);
    give_up_pipelining(Remember::LaterLogins);
    control.reset();
    broken = true;
    StorFailure failure{"no reply to STOR sent behind the rename before it", Error(stor.error().text)};
    failure.dropped_ahead = true;
    return failure;
  }
  if (!stor && ahead && stor.error().reply && refuses_data_connection(*stor.error().reply)) {
    // The server let go of the passive port it named while the last file was checked.
    logging::info(
        kLogTarget,
        "{}:{} refused the data connection opened ahead for {} ({}); opening each data connection when needed",
        login.host, login.port, shown(name), one_line(*stor.error().reply));
    give_up_pipelining(Remember::ThisLogin);
    data.reset();
    auto opened = open_now();
    if (!opened) return std::move(opened).error();
    data = std::move(opened).value();
    data->stop_on(abort);
    stor = send_stor();
  }
  if (!stor) {
    // The server never read the hello: its session is still good for the next file.
    if (offer) sessions->give_back(std::move(offer));
    return protocol_failure(stor.error());
  }
  bool resumed = false;
  if (tls) {
    const auto deadline = Clock::now() + login.timeouts.transfer;
    auto started = data->is_tls() ? data->finish_tls(deadline)
                                  : data->start_tls(tls.get(), login.host, offer.get(), deadline, sessions.get());
    if (!started) {
      if (early_hello) {
        // Perhaps a server that reads the data connection only from the STOR on: later tries go in the old order.
        logging::info(kLogTarget,
                      "{}:{} failed the data connection's handshake begun with the STOR; one command at a "
                      "time from now on",
                      login.host, login.port);
        give_up_pipelining(Remember::LaterLogins);
      }
      return data_failure(std::move(data), std::move(started).error(), false);
    }
    resumed = data->session_reused();
    logging::debug(kLogTarget, "data connection for {}: {}{}", shown(name), data->tls_version(),
                   resumed ? ", session resumed" : (offer ? ", offered session not resumed" : ", no session to offer"));
  }

  std::uint64_t total = 0;
  std::vector<char> batch(kWriteBatch);
  std::vector<std::uint64_t> marks;  // the running total at the end of each piece in the batch
  bool end = false;
  while (!end) {
    std::size_t fill = 0;
    marks.clear();
    while (fill + kReadChunk <= batch.size()) {
      const ssize_t n = ::read(fd, batch.data() + fill, kReadChunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        const std::string text = "reading the local file: " + platform::os_error_text(errno);
        return data_failure(std::move(data), net::NetError{text}, resumed, true);
      }
      if (n == 0) {
        end = true;
        break;
      }
      fill += static_cast<std::size_t>(n);
      total += static_cast<std::uint64_t>(n);
      marks.push_back(total);
    }
    if (fill == 0) break;
    // In slices, so that a cancel on a slow line waits for one slice at most.
    for (std::size_t at = 0; at < fill; at += kAbortSlice) {
      if (aborted()) return data_failure(std::move(data), net::NetError{net::kCancelledText}, resumed, true);
      auto written =
          data->write_all(batch.data() + at, std::min(kAbortSlice, fill - at), Clock::now() + login.timeouts.transfer);
      if (!written) return data_failure(std::move(data), std::move(written).error(), resumed);
    }
    for (const auto mark : marks) report(mark);
  }
  // The size check and the next passive command go out as the data ends,
  // where the server has read commands sent ahead on this login: a server
  // that reads its control connection between transfers answers them after
  // the transfer's reply, whose round trip they share.
  const bool size_ahead = login.size_ahead && login.pipelined && ahead_answered && (has_size || has_mlst) && !aborted();
  const std::string check = size_line(name);
  if (size_ahead) {
    if (auto sent = send_line(check + "\r\n" + passive_command()); !sent) return protocol_failure(sent.error());
  }
  // Replies sent behind the transfer's are owed: a failure drops the connection.
  auto out_of_step = [&](StorFailure failure) {
    if (size_ahead) {
      control.reset();
      broken = true;
    }
    return failure;
  };
  // From the last byte on, the data connection's close and the transfer's
  // reply share one limit: a server that stops there fails once, not after
  // each wait's limit in turn.
  const auto settle_by = Clock::now() + std::max(login.timeouts.transfer, login.timeouts.reply);
  if (auto f = data->finish(settle_by); !f) {
    return out_of_step(data_failure(std::move(data), std::move(f).error(), resumed));
  }
  data.reset();
  const auto left = std::clamp(std::chrono::duration_cast<milliseconds>(settle_by - Clock::now()), milliseconds(0),
                               login.timeouts.reply);
  if (auto r = expect_within({226, 250}, left); !r) {
    if (size_ahead && r.error().reply && !ends_a_transfer(*r.error().reply)) {
      // It may be the size check's: the server answered it during the
      // transfer, and neither reply can be trusted. The file goes again.
      logging::info(kLogTarget,
                    "{}:{} answered {} before the end of the transfer it was sent behind ({}); checking sizes after "
                    "the transfer's reply from now on",
                    login.host, login.port, verb_of(check), shown(r.error().reply->text));
      login.size_ahead = false;
      size_after_transfer_servers().add(login.host, login.port);
      StorFailure failure{one_line(*r.error().reply), Error(r.error().text)};
      failure.dropped_ahead = true;
      return out_of_step(std::move(failure));
    }
    auto failure = protocol_failure(r.error());
    failure.reuse_refused = tls && !resumed && r.error().reply && refuses_data_connection(*r.error().reply);
    return out_of_step(std::move(failure));
  }
  if (size_ahead) read_size_ahead(check);
  return total;
}

// A server may report a file as stored that is missing or short, or stored
// under another name (some replace characters they do not like).
Result<std::pair<Reply, std::optional<std::uint64_t>>, ProtoError> FtpConnection::State::size_query(
    const std::string& name, NextTransfer next) {
  const std::string line = size_line(name);
  const std::initializer_list<int> codes = {has_size ? 213 : 250};
  auto r = [&]() -> Result<Reply, ProtoError> {
    if (next == NextTransfer::Expected && size_reply_ahead) {
      Reply got = std::move(*size_reply_ahead);
      size_reply_ahead.reset();
      if (std::find(codes.begin(), codes.end(), got.code) == codes.end()) return ProtoError::unexpected(std::move(got));
      return got;
    }
    return next == NextTransfer::Expected ? command_opening_data(line, codes) : command(line, codes);
  }();
  if (!r) return std::move(r).error();
  std::optional<std::uint64_t> size;
  if (has_size) {
    std::size_t pos = 3;
    while (pos < r->text.size() && r->text[pos] == ' ') ++pos;
    std::uint64_t v = 0;
    bool any = false;
    for (; pos < r->text.size() && std::isdigit(static_cast<unsigned char>(r->text[pos])); ++pos, any = true) {
      v = v * 10 + static_cast<std::uint64_t>(r->text[pos] - '0');
    }
    if (any) size = v;
  } else {
    std::string lower = r->text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t at = lower.find("size="); at != std::string::npos; at = lower.find("size=", at + 1)) {
      if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ') continue;
      std::size_t pos = at + 5;
      std::uint64_t v = 0;
      bool any = false;
      for (; pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])); ++pos, any = true) {
        v = v * 10 + static_cast<std::uint64_t>(lower[pos] - '0');
      }
      if (any) size = v;
      break;
    }
  }
  return std::pair<Reply, std::optional<std::uint64_t>>(std::move(r).value(), size);
}

// A server may report a file as stored that is missing or short, or stored
// under another name (some replace characters they do not like).
Status FtpConnection::State::verify_stored(const std::string& name, std::uint64_t sent, const std::string& context) {
  if (!has_size && !has_mlst) return {};
  // The size check sent ahead got no reply: it is asked again over a new login.
  if (broken) TRY(reopen_soon().context(context + ": reconnecting to check the stored size"));
  auto r = size_query(name, NextTransfer::Expected);
  if (!r) {
    const auto& e = r.error();
    if (e.reply && e.reply->code == 550) {
      note_refusal(*e.reply);
      return Error(one_line(*e.reply))
          .context(context +
                   ": the server reported the file as stored, but it is not there under that name (the "
                   "server may have changed the name)");
    }
    // The server offered the command and then failed it: the upload stands.
    logging::warn(kLogTarget, "could not check the size of {} on {}:{}: {}", shown(name), login.host, login.port,
                  e.text);
    return {};
  }
  const auto& [reply, size] = *r;
  if (!size) {
    logging::warn(kLogTarget, "no size in the reply for {}: {}", shown(name), shown(reply.text));
    return {};
  }
  if (*size != sent) {
    return Error(one_line(reply))
        .context(fmt::format("{}: the server reported the file as stored, but it holds {} of the {} bytes sent",
                             context, *size, sent));
  }
  return {};
}

// A passive data connection, in TLS where the login is; the command that
// uses it is sent by the caller before the handshake.
Result<std::unique_ptr<Channel>, ProtoError> FtpConnection::State::open_data() {
  auto address = passive_address();
  if (!address) return std::move(address).error();
  auto socket = net::connect_to(*address, login.timeouts.transfer, abort);
  if (!socket) return ProtoError("opening the data connection: " + socket.error().text);
  auto channel = std::make_unique<Channel>(std::move(socket).value());
  channel->stop_on(abort);
  return channel;
}

Result<std::uint64_t> FtpConnection::State::stor_file(std::string_view raw_name,
                                                      const std::filesystem::path& local_path,
                                                      const std::function<void(std::uint64_t)>& on_progress) {
  const std::string context = "STOR " + shown(raw_name);
  if (has_line_break_or_nul(raw_name))
    return Error("the remote name contains a line break or NUL character").context(context);
  const std::string name = drop_dot_pieces(raw_name);
  if (path_pieces(name).empty()) return Error("the remote name is empty").context(context);

  auto file = TRY(platform::UniqueFd::open(local_path, O_RDONLY).context("opening " + local_path.string()));
  return stor_fd(raw_name, file.get(), on_progress);
}

Result<std::uint64_t> FtpConnection::State::stor_fd(std::string_view raw_name, int fd,
                                                    const std::function<void(std::uint64_t)>& on_progress) {
  const std::string context = "STOR " + shown(raw_name);
  const std::string name = drop_dot_pieces(raw_name);

  refusal_code = 0;
  refusal_text.clear();
  // A retry starts the file again; progress goes on from the highest total reported.
  std::uint64_t reported = 0;
  auto report = [&](std::uint64_t total) {
    if (total <= reported) return;
    reported = total;
    if (on_progress) on_progress(total);
  };
  auto attempt = [&]() -> Result<std::uint64_t, StorFailure> {
    if (broken) {
      logging::info(kLogTarget, "logging in to {}:{} again for {}", login.host, login.port, shown(name));
      if (auto r = reopen_soon(); !r) return StorFailure{"reconnecting failed: " + r.error().message(), r.error()};
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      const std::string text = "reading the local file: " + platform::os_error_text(errno);
      return StorFailure{text, Error(text)};
    }
    return store_once(name, fd, report);
  };
  auto stored = attempt();
  // Nothing of it was taken: the same temporary goes again, one command at a time.
  if (!stored && stored.error().dropped_ahead) stored = attempt();
  if (!stored && stored.error().reuse_refused && login.ceiling == TlsCeiling::None) {
    // Under TLS 1.3 a server issues a few tickets, each good for one data
    // connection; a TLS 1.2 session can be resumed on every one.
    logging::warn(kLogTarget,
                  "{}:{} refused the data connection of {} ({}): it demands that the TLS session be resumed and has "
                  "no unused session left to resume under {}; trying again once over a new connection limited to "
                  "TLS 1.2",
                  login.host, login.port, shown(name), stored.error().reason, control ? control->tls_version() : "TLS");
    login.ceiling = TlsCeiling::Tls12;
    tls12_servers().add(login.host, login.port);
    control.reset();
    broken = true;
    stored = attempt();
  }
  if (!stored) {
    auto failure = std::move(stored).error();
    // Each step said once: a cause that only frames the reason adds nothing,
    // and a reason that ends with the cause's first step leaves it to the cause.
    std::string reason = failure.reason;
    const std::string head = failure.cause.message();
    if (!head.empty() && reason.size() > head.size() && reason.ends_with(head) &&
        failure.cause.full().starts_with(head)) {
      reason.erase(reason.size() - head.size());
      while (!reason.empty() && (reason.back() == ' ' || reason.back() == ':')) reason.pop_back();
    }
    if (failure.cause.full().ends_with(reason)) return Error(context + ": " + reason);
    return std::move(failure.cause).context(context + ": " + reason);
  }
  TRY(verify_stored(name, stored.value(), context));
  logging::info(kLogTarget, "FTP STOR {}: {} bytes sent", shown(name), stored.value());
  return stored.value();
}

Status enter_remote_dir(FtpConnection& connection, std::string_view path) {
  return connection.state_->enter_remote_dir(path);
}

Result<std::uint64_t> stor_file(FtpConnection& connection, std::string_view remote_name,
                                const std::filesystem::path& local_path,
                                const std::function<void(std::uint64_t)>& on_progress) {
  return connection.state_->stor_file(remote_name, local_path, on_progress);
}

Result<std::uint64_t> stor_bytes(FtpConnection& connection, std::string_view remote_name,
                                 std::span<const std::uint8_t> data,
                                 const std::function<void(std::uint64_t)>& on_progress) {
  const std::string context = "STOR " + shown(remote_name);
  if (has_line_break_or_nul(remote_name))
    return Error("the remote name contains a line break or NUL character").context(context);
  if (path_pieces(drop_dot_pieces(remote_name)).empty()) return Error("the remote name is empty").context(context);
  // The bytes go through the same read loop as a file, so progress and the
  // retries behave alike; the memory file never touches a disk.
  const int raw = ::memfd_create("tvl-stor", MFD_CLOEXEC);
  if (raw < 0) return Error(platform::os_error_text(errno)).context(context + ": holding the rendered file");
  platform::UniqueFd fd(raw);
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t n = ::write(fd.get(), data.data() + at, data.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(platform::os_error_text(errno)).context(context + ": holding the rendered file");
    }
    at += static_cast<std::size_t>(n);
  }
  return connection.state_->stor_fd(remote_name, fd.get(), on_progress);
}

Status rename_file(FtpConnection& connection, std::string_view from, std::string_view to) {
  auto& state = *connection.state_;
  const std::string context = fmt::format("renaming {} to {}", shown(from), shown(to));
  if (has_line_break_or_nul(from) || has_line_break_or_nul(to))
    return Error("a name contains a line break or NUL character").context(context);
  if (state.broken) TRY(state.reopen_soon().context("reconnecting").context(context));
  const std::string rnfr = "RNFR " + drop_dot_pieces(from), rnto = "RNTO " + drop_dot_pieces(to);
  auto failed = [&](const ProtoError& e) { return Error(e.reply ? one_line(*e.reply) : e.text).context(context); };
  if (!state.login.pipelined) {
    if (auto r = state.command(rnfr, {350}); !r) return failed(r.error());
    if (auto r = state.command(rnto, {250, 200}); !r) return failed(r.error());
    return {};
  }
  // Both lines go in one write, a round trip a file fewer: the server takes
  // RNTO only after its RNFR succeeded (else it answers 503), and both
  // replies are read so that the connection stays in step.
  if (auto sent = state.send_line(rnfr + "\r\n" + rnto); !sent) return Error(sent.error().text).context(context);
  return state.read_rename_pair(rnfr, rnto).context(context);
}

Result<std::optional<RenameTicket>> start_rename(FtpConnection& connection, std::string_view from,
                                                 std::string_view to) {
  auto& state = *connection.state_;
  const std::string context = fmt::format("renaming {} to {}", shown(from), shown(to));
  if (has_line_break_or_nul(from) || has_line_break_or_nul(to))
    return Error("a name contains a line break or NUL character").context(context);
  // Only behind a server that has read commands sent ahead on this login,
  // one rename at a time, and never into a cancel.
  if (state.broken || !state.control || !state.login.pipelined || !state.ahead_answered || state.rename_out ||
      state.aborted())
    return std::optional<RenameTicket>();
  const std::string rnfr = "RNFR " + drop_dot_pieces(from), rnto = "RNTO " + drop_dot_pieces(to);
  if (auto sent = state.send_line(rnfr + "\r\n" + rnto); !sent) return Error(sent.error().text).context(context);
  state.rename_out = FtpConnection::State::SentRename{++state.rename_serial, rnfr, rnto, std::nullopt};
  return std::optional<RenameTicket>(RenameTicket{state.rename_serial, std::string(from), std::string(to)});
}

Status finish_rename(FtpConnection& connection, const RenameTicket& ticket) {
  auto& state = *connection.state_;
  const std::string context = fmt::format("renaming {} to {}", shown(ticket.from), shown(ticket.to));
  if (!state.rename_out || state.rename_out->serial != ticket.serial)
    return Error("the connection the rename went out on ended before its answer came").context(context);
  state.read_rename_replies();
  Status answer = state.rename_out->answer ? std::move(*state.rename_out->answer)
                                           : Status(Error("the rename's replies were not read"));
  state.rename_out.reset();
  return std::move(answer).context(context);
}

Status delete_file(FtpConnection& connection, std::string_view name) {
  auto& state = *connection.state_;
  const std::string context = "deleting " + shown(name);
  if (has_line_break_or_nul(name)) return Error("the name contains a line break or NUL character").context(context);
  return state.file_command("DELE " + drop_dot_pieces(name), {250, 200}).context(context);
}

Result<std::optional<std::uint64_t>> remote_size(FtpConnection& connection, std::string_view name) {
  auto& state = *connection.state_;
  const std::string context = "checking the size of " + shown(name);
  if (has_line_break_or_nul(name)) return Error("the name contains a line break or NUL character").context(context);
  if (!state.has_size && !state.has_mlst) return Error("the server cannot report file sizes").context(context);
  if (state.broken) TRY(state.reopen_soon().context("reconnecting").context(context));
  auto r = state.size_query(drop_dot_pieces(name));
  if (!r) {
    if (r.error().reply && r.error().reply->code == 550) return std::optional<std::uint64_t>{};
    return Error(r.error().reply ? one_line(*r.error().reply) : r.error().text).context(context);
  }
  if (!r->second) return Error("no size in the reply: " + shown(r->first.text)).context(context);
  return std::optional<std::uint64_t>(*r->second);
}

Result<std::optional<std::int64_t>> remote_mtime(FtpConnection& connection, std::string_view name) {
  auto& state = *connection.state_;
  const std::string context = "checking the time of " + shown(name);
  if (has_line_break_or_nul(name)) return Error("the name contains a line break or NUL character").context(context);
  if (state.broken) TRY(state.reopen_soon().context("reconnecting").context(context));
  auto r = state.command("MDTM " + drop_dot_pieces(name), {213});
  if (!r) {
    if (r.error().reply && r.error().reply->code == 550) return std::optional<std::int64_t>{};
    return Error(r.error().reply ? one_line(*r.error().reply) : r.error().text).context(context);
  }
  // "213 YYYYMMDDHHMMSS[.sss]", in UTC.
  std::string_view t = std::string_view(r->text).substr(std::min<std::size_t>(4, r->text.size()));
  if (t.size() < 14) return Error("malformed MDTM reply: " + shown(r->text)).context(context);
  int v[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int k = 0; k < 6; ++k) {
    for (int d = 0; d < widths[k]; ++d, ++at) {
      if (!std::isdigit(static_cast<unsigned char>(t[at])))
        return Error("malformed MDTM reply: " + shown(r->text)).context(context);
      v[k] = v[k] * 10 + (t[at] - '0');
    }
  }
  std::tm tm{};
  tm.tm_year = v[0] - 1900, tm.tm_mon = v[1] - 1, tm.tm_mday = v[2], tm.tm_hour = v[3], tm.tm_min = v[4];
  tm.tm_sec = v[5];
  return std::optional<std::int64_t>(static_cast<std::int64_t>(timegm(&tm)));
}

Result<std::vector<std::string>> list_names(FtpConnection& connection) {
  constexpr std::size_t kMaxListing = 32 * 1024 * 1024;
  constexpr std::size_t kMaxNames = 200000;
  auto& state = *connection.state_;
  const std::string context = "listing the folder";
  if (state.broken) TRY(state.reopen_soon().context("reconnecting").context(context));
  std::unique_ptr<Channel> data;
  for (const std::string_view line : {"NLST -a", "NLST"}) {
    auto opened = state.open_data();
    if (!opened) return Error(opened.error().text).context(context);
    data = std::move(opened).value();
    auto r = state.command(line, {125, 150});
    if (r) break;
    data.reset();
    // A server that takes "-a" for a name refuses it; its plain listing is the next best.
    if (!r.error().reply || r.error().reply->code < 500 || line == "NLST")
      return Error(r.error().reply ? one_line(*r.error().reply) : r.error().text).context(context);
  }
  if (state.tls) {
    const TlsSession offer = state.sessions->take_newest();
    auto started = data->start_tls(state.tls.get(), state.login.host, offer.get(),
                                   Clock::now() + state.login.timeouts.transfer, state.sessions.get());
    if (!started) {
      (void)state.data_failure(std::move(data), std::move(started).error(), false, true);
      return Error("the data connection's TLS handshake failed").context(context);
    }
  }
  std::string listing;
  std::array<char, kReadChunk> chunk;
  const auto deadline = Clock::now() + state.login.timeouts.transfer;
  for (;;) {
    auto got = data->read_some(chunk.data(), chunk.size(), deadline);
    if (!got) {
      (void)state.data_failure(std::move(data), std::move(got).error(), false, true);
      return Error("the listing did not come whole").context(context);
    }
    if (*got == 0) break;
    listing.append(chunk.data(), *got);
    if (listing.size() > kMaxListing) {
      (void)state.data_failure(std::move(data), net::NetError{"too long"}, false, true);
      return Error("the listing is too long").context(context);
    }
  }
  // A TLS data connection closed without its close_notify spoils the
  // session for the data connections that resume it.
  // One limit for the close and the reply, as after an upload's last byte.
  const auto settle_by = Clock::now() + std::max(state.login.timeouts.transfer, state.login.timeouts.reply);
  (void)data->finish(settle_by);
  data.reset();
  const auto left = std::clamp(std::chrono::duration_cast<milliseconds>(settle_by - Clock::now()), milliseconds(0),
                               state.login.timeouts.reply);
  if (auto r = state.expect_within({226, 250}, left); !r) {
    return Error(r.error().reply ? one_line(*r.error().reply) : r.error().text).context(context);
  }
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < listing.size() && names.size() < kMaxNames) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Some servers answer with paths.
    if (const auto slash = line.rfind('/'); slash != std::string::npos) line.erase(0, slash + 1);
    if (!line.empty() && line != "." && line != "..") names.push_back(std::move(line));
  }
  return names;
}

void set_abort_flag(FtpConnection& connection, const std::atomic<bool>* flag) {
  auto& state = *connection.state_;
  state.abort = flag;
  if (state.control) state.control->cut_on(flag, kCancelledReplyGrace);
}

bool upload_refused_for_good(const FtpConnection& connection) {
  const auto& state = *connection.state_;
  const int code = state.refusal_code;
  if (code == 452 || code == 552 || code == 553 || code == 550 || code == 532) return true;
  if (code < 400) return false;
  std::string lower = state.refusal_text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("no space") != std::string::npos || lower.find("quota") != std::string::npos ||
         lower.find("disk full") != std::string::npos;
}

Result<Reply> command(FtpConnection& connection, std::string_view line) {
  auto& state = *connection.state_;
  if (state.broken || !state.control) return Error("the control connection is closed");
  if (has_line_break_or_nul(line)) return Error("the command contains a line break or NUL character");
  if (auto sent = state.send_line(line); !sent) return sent.error().to_error();
  auto reply = state.read_reply_within(state.login.timeouts.reply);
  if (!reply) return reply.error().to_error();
  return std::move(reply).value();
}

}  // namespace tvl::ftp::client
