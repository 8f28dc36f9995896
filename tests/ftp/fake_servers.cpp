/*
 * Plays the far end of FTP and HTTP connections on loopback ports, including ends that delay,
 * stall or never answer. The servers and relays that accept do so on a background thread, through
 * accept_until, whose short polls let a destructor's stop flag be noticed. FTP commands then run
 * through serve, which logs a line, applies the script's deviations and only then acts on the
 * verb. A mutex guards the log and the stored files, because tests read them while the server
 * runs. Destructors set the flag, join the threads and close the listener last, since the
 * accepting thread still polls it until then.
 */
#include "ftp/fake_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include "support/raw_http.h"

namespace tvl::ftp::test {

namespace {

using ::tvl::test::listen_loopback;

// Accepts one connection, giving up when `stop` is set or `limit` passes.
int accept_until(int listener, const std::atomic<bool>& stop, std::chrono::milliseconds limit) {
  // The limit is checked between polls of 50 ms, so the call can overrun it by about one poll. A
  // negative result covers stop, time-out and a failed accept alike.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!stop && std::chrono::steady_clock::now() < end) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

// Appends the CRLF itself, so script replies carry none at their end. MSG_NOSIGNAL turns a
// vanished peer into a false result where SIGPIPE would otherwise end the test process.
bool send_text(int fd, const std::string& text) {
  const std::string wire = text + "\r\n";
  return ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
}

// Reads one line; false when the peer went or `stop` was set. With
// `first_only`, the rest of the read the line came in is dropped.
bool read_line(int fd, std::string& buffer, std::string& line, const std::atomic<bool>& stop, bool first_only) {
  for (;;) {
    // The buffer is searched before the socket is polled, because one read may bring several
    // commands; polling first could wait for bytes that have already arrived.
    const auto nl = buffer.find("\r\n");
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      // With "PASV\r\nSTOR a\r\n" buffered, nl is 4: normally 6 characters go and "STOR a\r\n"
      // stays for the next call, while first_only erases everything.
      buffer.erase(0, first_only ? std::string::npos : nl + 2);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (stop) return false;
    if (r <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// A loopback listener whose accept queue (room for one) is already taken:
// the kernel drops every later SYN, so connects hang until their time-out.
// Answers the listener; the connection that fills the queue goes to `filler`.
int listen_full(std::uint16_t* port, int* filler) {
  // The address leaves the port at 0, so the system picks a free one and getsockname reads it
  // back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    // On failure neither output is written, so callers must initialise both beforehand.
    return -1;
  }
  *port = ntohs(a.sin_port);
  *filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(*filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// An absolute argument ignores cwd. From "/a", "b" gives "/a/b"; the root is a case of its own so
// that "b" there gives "/b" and not "//b". Dots such as ".." are not resolved.
std::string join_path(const std::string& cwd, const std::string& arg) {
  if (arg.starts_with('/')) return arg;
  return cwd == "/" ? "/" + arg : cwd + "/" + arg;
}

// Folder names are compared as plain strings, so "/a/" must become "/a" before a lookup or insert.
// The size check keeps the root "/" from shrinking to nothing.
std::string strip_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

FakeFtpServer::FakeFtpServer(FakeFtpScript script) : script_(std::move(script)) {
  listener_ = listen_loopback(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      const int fd = accept_until(listener_, stop_, std::chrono::milliseconds(100));
      if (fd < 0) continue;
      if (script_.concurrent) {
        // Only the accepting thread touches served_ while it runs, so the vector needs no lock.
        served_.emplace_back([this, fd] { serve(fd); });
      } else {
        // Served on the accepting thread itself: a second client may connect, but it gets no
        // greeting until this connection ends.
        serve(fd);
      }
    }
  });
}

FakeFtpServer::~FakeFtpServer() {
  stop_ = true;
  // The accepting thread is joined first, so that served_ can no longer grow while the loop below
  // walks it.
  thread_.join();
  for (auto& t : served_) t.join();
  ::close(listener_);
}

std::vector<std::string> FakeFtpServer::commands() const {
  // Returns a copy made under the lock, so the caller's list stays unchanged while serving
  // continues.
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeFtpServer::commands_after_login() const {
  auto all = commands();
  auto it = std::find_if(all.begin(), all.end(), [](const std::string& c) {
    return c.starts_with("CWD") || c.starts_with("MKD") || c.starts_with("PASV") || c.starts_with("STOR");
  });
  // If none of the four verbs was received, the iterator is at the end and the result is empty.
  return {it, all.end()};
}

std::map<std::string, std::string> FakeFtpServer::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

// Runs one control connection to its end and closes fd. The working folder, pending rename and
// passive listener belong to this call, while the folders, stored files and log outlive it and are
// seen by later connections.
void FakeFtpServer::serve(int fd) {
  if (script_.greeting.empty()) {
    // Input is read and discarded, so the loop can notice the client closing as well as stop_.
    while (!stop_) {
      char c;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, &c, 1, 0) <= 0) break;
    }
    ::close(fd);
    return;
  }
  send_text(fd, script_.greeting);
  std::string buffer, line, cwd = "/";
  int data_listener = -1;
  std::string rename_from;
  std::size_t pasv_count = 0;
  bool drop_stor = false;
  bool stalled = false;
  while (read_line(fd, buffer, line, stop_, script_.one_command_per_read)) {
    {
      // Logged before any reply is sent, so a client that has its answer will find the command in
      // commands().
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
    }
    if (stalled) continue;
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    // Splits at the first space only, so further blanks stay in the name: "STOR  a" gives the
    // argument " a", which rename_leading_blank depends on.
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    // The exchange runs only for a STOR, so the mark survives other commands in between and is
    // used up by the next STOR.
    if (verb == "STOR" && std::exchange(drop_stor, false)) {
      std::lock_guard lock(mutex_);
      commands_.push_back("(no reply)");
      continue;
    }
    if (verb == "RNTO" && script_.drop_stor_after_rnto) {
      // Whatever the client wrote without waiting for this reply has come by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pollfd p{fd, POLLIN, 0};
      // Early input may sit in our buffer or still be in the socket, so both are checked; the poll
      // does not wait.
      drop_stor = buffer.find("STOR ") != std::string::npos || ::poll(&p, 1, 0) > 0;
    }
    if (verb == "RNTO") {
      bool stall = false;
      {
        std::lock_guard lock(mutex_);
        // The old count is compared: with stall_at_rnto 1, the first RNTO tests 0 and proceeds,
        // the second tests 1 and stalls.
        stall = rntos_++ >= script_.stall_at_rnto;
      }
      if (stall) {
        stalled = true;
        // Called after the lock is released, so the callback may itself call commands() or
        // stored() without deadlock.
        if (script_.on_stall) script_.on_stall();
        continue;
      }
    }
    // PASV is exempt because its own branch replaces the listener, and STOR because it needs it.
    if (script_.passive_for_next_command_only && verb != "PASV" && verb != "STOR" && data_listener >= 0) {
      ::close(data_listener);
      data_listener = -1;
    }
    if (verb == "USER") {
      send_text(fd, script_.user_reply);
    } else if (verb == "PASS") {
      send_text(fd, script_.pass_reply);
    } else if (verb == "AUTH") {
      send_text(fd, script_.auth_reply);
    } else if (verb == "TYPE") {
      send_text(fd, script_.type_reply);
    } else if (verb == "PWD") {
      send_text(fd, script_.pwd_reply);
    } else if (verb == "CWD") {
      const std::string target = strip_trailing_slash(join_path(cwd, arg));
      if (script_.dirs.count(target)) {
        cwd = target;
        send_text(fd, "250 Directory changed");
      } else {
        send_text(fd, "550 No such directory");
      }
    } else if (verb == "MKD") {
      if (script_.refuse_mkd) {
        send_text(fd, "550 Permission denied");
      } else if (script_.mkd_loses_race) {
        // The folder is added before the refusal goes out, so a CWD to it after the 550 succeeds.
        script_.dirs.insert(strip_trailing_slash(join_path(cwd, arg)));
        send_text(fd, "550 Create directory operation failed.");
      } else {
        script_.dirs.insert(strip_trailing_slash(join_path(cwd, arg)));
        send_text(fd, "257 \"" + join_path(cwd, arg) + "\" created");
      }
    } else if (verb == "PASV") {
      // One passive listener exists per connection; a repeated PASV closes the earlier port.
      if (data_listener >= 0) ::close(data_listener);
      std::uint16_t p = 0;
      if (pasv_count++ >= script_.blackhole_from_pasv) {
        int filler = -1;
        data_listener = listen_full(&p, &filler);
        std::lock_guard lock(mutex_);
        // The filler must stay open to keep the queue full, so it is parked here rather than
        // closed after the reply.
        open_fds_.push_back(filler);
      } else {
        data_listener = listen_loopback(&p);
      }
      // The port travels as two decimal bytes, high first: 50021 is sent as 195,101, since 195 *
      // 256 + 101 = 50021.
      send_text(fd, "227 Entering Passive Mode (" + script_.pasv_host + "," + std::to_string(p / 256) + "," +
                        std::to_string(p % 256) + ")");
    } else if (verb == "STOR") {
      if (data_listener < 0) {
        send_text(fd, "425 Use PASV first");
        continue;
      }
      send_text(fd, "150 Ok to send data");
      const int data = accept_until(data_listener, stop_, std::chrono::milliseconds(5000));
      ::close(data_listener);
      // A passive port serves one transfer; another STOR without a new PASV gets the 425.
      data_listener = -1;
      if (data < 0) continue;
      if (script_.stall_data) {
        // A small receive buffer fills quickly once nobody reads, so the client's writes block
        // sooner. The descriptor is parked, not closed, because closing would end the stall with
        // an error.
        const int small = 4096;
        ::setsockopt(data, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        {
          std::lock_guard lock(mutex_);
          open_fds_.push_back(data);
        }
        continue;
      }
      std::string body;
      char chunk[65536];
      // The client's closing of the data connection marks the end of the file. A receive error
      // ends the loop too, and what arrived until then is stored.
      for (ssize_t n; (n = ::recv(data, chunk, sizeof chunk, 0)) > 0;) body.append(chunk, static_cast<std::size_t>(n));
      if (script_.keep_data_open) {
        std::lock_guard lock(mutex_);
        open_fds_.push_back(data);
      } else {
        ::close(data);
      }
      std::string stored_name = arg;
      if (script_.rename_leading_blank && stored_name.starts_with(' ')) stored_name[0] = '_';
      // Rounds down: 5 received bytes leave 2.
      if (script_.store_half) body.resize(body.size() / 2);
      {
        std::lock_guard lock(mutex_);
        // The store precedes the final reply, so a client that has read the reply finds its file
        // in stored(). An existing file of that name is overwritten.
        stored_[join_path(cwd, stored_name)] = body;
      }
      if (script_.silent_after_data) continue;
      if (script_.hold_transfer_reply.count() > 0) {
        std::this_thread::sleep_for(script_.hold_transfer_reply);
        pollfd p{fd, POLLIN, 0};
        // A waiting command may already be buffered from an earlier read, so the socket alone
        // would not show it.
        if (!buffer.empty() || ::poll(&p, 1, 0) > 0) {
          {
            std::lock_guard lock(mutex_);
            commands_.push_back("(ahead of the transfer's reply)");
          }
          std::string early;
          // The early command is consumed here: it is logged and refused but not carried out.
          // Passing false keeps any commands behind it in the buffer.
          if (script_.answer_ahead_first && read_line(fd, buffer, early, stop_, false)) {
            {
              std::lock_guard lock(mutex_);
              commands_.push_back(early);
            }
            send_text(fd, "450 " + early.substr(0, early.find(' ')) + ": transfer in progress");
          }
        }
      }
      send_text(fd, script_.stored_reply);
    } else if (verb == "FEAT" && !script_.feat_reply.empty()) {
      send_text(fd, script_.feat_reply);
    } else if ((verb == "SIZE" || verb == "MLST") && !script_.feat_reply.empty()) {
      std::lock_guard lock(mutex_);
      auto it = stored_.find(join_path(cwd, arg));
      if (it == stored_.end()) {
        send_text(fd, "550 " + arg + ": No such file or directory");
      } else if (verb == "SIZE") {
        // Reports what was kept, not what was sent, so the effect of store_half shows in the size.
        send_text(fd, "213 " + std::to_string(it->second.size()));
      } else {
        send_text(fd, "250-Listing " + arg + "\r\n modify=20240101000000;perm=adfrw;Size=" +
                          std::to_string(it->second.size()) + ";type=file; " + arg + "\r\n250 End");
      }
    } else if (verb == "RNFR") {
      std::lock_guard lock(mutex_);
      // An empty rename_from means no rename is pending, so a failed RNFR also cancels an earlier
      // successful one.
      rename_from = stored_.count(join_path(cwd, arg)) ? join_path(cwd, arg) : "";
      send_text(fd, rename_from.empty() ? "550 No such file" : "350 Ready for RNTO");
    } else if (verb == "RNTO") {
      std::lock_guard lock(mutex_);
      // Compared with the argument exactly as sent, before it is joined to the working folder.
      if (script_.refused_renames.contains(arg)) {
        send_text(fd, "553 Rename refused by policy");
      } else if (rename_from.empty() || !stored_.count(rename_from)) {
        send_text(fd, "503 RNFR required first");
      } else {
        stored_[join_path(cwd, arg)] = std::move(stored_[rename_from]);
        stored_.erase(rename_from);
        send_text(fd, "250 Rename successful");
      }
      // Cleared whatever the outcome, so a client that retries a refused rename has to send RNFR
      // again.
      rename_from.clear();
    } else if (verb == "DELE" && !script_.feat_reply.empty()) {
      std::lock_guard lock(mutex_);
      send_text(fd, stored_.erase(join_path(cwd, arg)) > 0 ? "250 Deleted" : "550 No such file");
    } else if (verb == "NOOP") {
      send_text(fd, script_.noop_reply);
    } else if (verb == "QUIT") {
      if (!script_.quit_reply.empty()) send_text(fd, script_.quit_reply);
      break;
    } else {
      send_text(fd, "502 Command not implemented");
    }
  }
  if (data_listener >= 0) ::close(data_listener);
  std::lock_guard lock(mutex_);
  for (int d : open_fds_) ::close(d);
  // Cleared after closing, so that a later connection does not close the same descriptor numbers,
  // which may have been reused by then.
  open_fds_.clear();
  ::close(fd);
}

// Shared by the two threads that carry a connection, one for each direction. Both use both
// sockets, so neither may close them until ended shows that the other has finished.
struct DelayRelay::Pair {
  Pair(int c, int s) : client(c), server(s) {}
  int client, server;
  std::atomic<int> ended{0};
};

DelayRelay::DelayRelay(std::uint16_t target, std::chrono::milliseconds delay) : target_(target), delay_(delay) {
  listener_ = listen_loopback(&port_);
  accepting_ = std::thread([this] {
    while (!stop_) {
      const int client = accept_until(listener_, stop_, std::chrono::milliseconds(100));
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in t{};
      t.sin_family = AF_INET;
      t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      t.sin_port = htons(target_);
      // The target is contacted only after the client was accepted, so an unreachable target shows
      // to the client as a connection that closes, not as a refused connect.
      if (::connect(server, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // Each chunk leaves as it comes due, as a link carries it: no wait of
      // the relay's own for an acknowledgement.
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto pair = std::make_shared<Pair>(client, server);
      std::lock_guard lock(mutex_);
      // Both lambdas hold the shared_ptr, which keeps the Pair alive until the slower direction is
      // done.
      pipes_.emplace_back([this, pair] { pipe(pair->client, pair->server, *pair); });
      pipes_.emplace_back([this, pair] { pipe(pair->server, pair->client, *pair); });
    }
  });
}

DelayRelay::~DelayRelay() {
  stop_ = true;
  accepting_.join();
  std::lock_guard lock(mutex_);
  // The pipes do not look at stop_; they finish when their sockets end, so both peers must close
  // for this join to return. Holding the lock is harmless because pipe never takes mutex_.
  for (auto& t : pipes_) t.join();
  ::close(listener_);
}

// This thread reads and stamps chunks while a second one sends them when due, so the delay adds
// latency without slowing the flow. With 100 ms, chunks read at 0 and 10 ms leave at 100 and 110,
// where a single loop that slept would send the second at 200 or later.
void DelayRelay::pipe(int from, int to, Pair& pair) {
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the end
  };
  std::mutex m;
  std::condition_variable ready;
  std::deque<Chunk> queue;
  std::thread writer([&] {
    for (;;) {
      std::unique_lock lock(m);
      ready.wait(lock, [&] { return !queue.empty(); });
      Chunk c = std::move(queue.front());
      queue.pop_front();
      // Released before the sleep, or the reader could not queue further chunks during the delay.
      lock.unlock();
      std::this_thread::sleep_until(c.due);
      // The end waits its turn in the queue like data, so the shutdown comes after the last byte
      // and is delayed as well.
      if (c.bytes.empty()) break;
      for (std::size_t at = 0; at < c.bytes.size();) {
        const ssize_t n = ::send(to, c.bytes.data() + at, c.bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    // Taken after recv returns, so a quiet sender does not keep the writer from the queue.
    std::lock_guard lock(m);
    queue.push_back(Chunk{Clock::now() + delay_, n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : ""});
    ready.notify_one();
    if (n <= 0) break;
  }
  // The writer uses this call's locals and the `to` socket, so it must finish before either goes
  // away. fetch_add returns the earlier value: 0 for the first direction, 1 for the second, which
  // then closes both sockets.
  writer.join();
  // The last of the two directions to end closes the pair.
  if (pair.ended.fetch_add(1) == 1) {
    ::close(from);
    ::close(to);
  }
}

StallingRelay::StallingRelay(std::uint16_t target) : target_(target) {
  listener_ = listen_loopback(&port_);
  // Taken over by the accepted connections.
  const int small = 4096;
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  thread_ = std::thread([this] {
    while (!stop_) {
      const int fd = accept_until(listener_, stop_, std::chrono::milliseconds(100));
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, fd] { relay(fd); });
    }
  });
}

StallingRelay::~StallingRelay() {
  stop_ = true;
  thread_.join();
  // Each relay checks stop_ between waits of about 50 ms, so an idle or stalled one ends without
  // its peers closing.
  for (auto& t : relays_) t.join();
  ::close(listener_);
}

void StallingRelay::relay(int client) {
  // Read once at the start, so a later stall_new_connections() leaves this connection running.
  const bool stalled_from_start = stall_new_;
  if (stalled_from_start) held_new_ = true;
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(target_);
  // A connection held from its start still reaches the target, which sees a connect with no data.
  if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char chunk[16384];
    bool open = true;
    while (!stop_ && open) {
      if (stalled_ || stalled_from_start) {
        // Both sockets stay open and unread during a stall, which lasts until the relay is
        // destroyed, as nothing resets stalled_.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // Checked again because stall() may have been called during the poll; without this, one more
      // chunk would pass.
      if (::poll(p, 2, 50) <= 0 || stalled_) continue;
      for (int k = 0; k < 2 && open; ++k) {
        if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        // Asked before recv, so the chunk at which the stall falls stays in the socket and does
        // not reach the target.
        if (k == 0 && held_back()) break;
        const ssize_t n = ::recv(p[k].fd, chunk, sizeof chunk, 0);
        const int to = k == 0 ? server : client;
        // An end or error on either side, or a short send, closes both directions; half-closed
        // connections are not kept.
        open = n > 0 && ::send(to, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        if (open && k == 0) relayed_ += static_cast<std::uint64_t>(n);
      }
    }
  }
  ::close(server);
  ::close(client);
}

bool StallingRelay::held_back() {
  std::lock_guard lock(mutex_);
  // Counting happens only while armed, over the chunks of all connections together. With 2 set,
  // the first chunk raises the count to 1 and passes, the second makes it 2 and stalls.
  if (stall_at_chunk_ == 0 || ++client_chunks_ < stall_at_chunk_) return false;
  stall_at_chunk_ = 0;
  stalled_ = true;
  return true;
}

FullListener::FullListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // If any step fails, port_ stays 0 and no filler connection is made.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return;
  port_ = ntohs(a.sin_port);
  // The one connection the queue holds; later ones are dropped unanswered.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

FullListener::~FullListener() {
  ::close(filler_);
  ::close(listener_);
}

// Nothing calls accept: the kernel completes the handshake for a listening socket, so a client
// connects and then waits for bytes that do not come.
SilentListener::SilentListener() { listener_ = listen_loopback(&port_); }
SilentListener::~SilentListener() { ::close(listener_); }

FakeHttpServer::FakeHttpServer(std::map<std::string, HttpRoute> routes) : routes_(std::move(routes)) {
  listener_ = listen_loopback(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      const int fd = accept_until(listener_, stop_, std::chrono::milliseconds(100));
      if (fd < 0) continue;
      std::string request;
      char chunk[4096];
      // Reads up to the blank line that ends the headers; a request body is not waited for. Two
      // seconds of silence also end the loop, so an idle client cannot hold up the others for
      // long.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      const auto sp1 = request.find(' ');
      const auto sp2 = request.find(' ', sp1 + 1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 2 characters from position 4 give
      // "/a". A query string counts as part of the path and must match the route's key exactly.
      const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = routes_.find(path);
      const HttpRoute route = it != routes_.end() ? it->second : HttpRoute{response(404, "not here")};
      const auto until = std::chrono::steady_clock::now() + route.delay;
      // Waits in short slices so that the destructor need not sit through a long route delay.
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string out = route.response;
      const auto at = out.find("{port}");
      // Lets a route name the server's own port, which is unknown when the routes are written.
      // Only the first placeholder is replaced, and Content-Length is not recomputed, so it
      // belongs in a header.
      if (at != std::string::npos) out.replace(at, 6, std::to_string(port_));
      ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string FakeHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string FakeHttpServer::response(int status, const std::string& body, const std::string& extra_headers) {
  // Each extra header must bring its own CRLF, because the one after them is the blank line that
  // ends the headers.
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace tvl::ftp::test
