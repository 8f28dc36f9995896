// Scripted loopback servers for the transport tests: a small FTP server
// that logs every command line it receives and answers from its script, a
// listener that accepts and stays silent, a relay that stalls on demand,
// and an HTTP server with fixed routes. Each runs on its own thread and
// stops when the object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvl::ftp::test {

struct FakeFtpScript {
  // Empty: accept and never greet.
  std::string greeting = "220 fake ready";
  std::string user_reply = "331 Password required";
  std::string pass_reply = "230 Logged in";
  std::string auth_reply = "500 AUTH not understood";
  std::string type_reply = "200 Type set to I";
  std::string pwd_reply = "257 \"/\" is the current directory";
  // Absolute folders that exist; MKD adds to it unless refused.
  std::set<std::string> dirs = {"/"};
  bool refuse_mkd = false;
  // MKD fails as if another connection had just made the folder: it exists
  // afterwards, and the reply is a refusal.
  bool mkd_loses_race = false;
  // The host part of the PASV reply, as the server names it.
  std::string pasv_host = "127,0,0,1";
  // Accept the data connection and never read from it.
  bool stall_data = false;
  // From this PASV on (counted from 0 over the whole run), the passive port
  // named drops every connect attempt, as a firewall that swallows it does.
  std::size_t blackhole_from_pasv = SIZE_MAX;
  // The reply to FEAT; empty: not understood (and SIZE, MLST and DELE with it).
  std::string feat_reply{};
  // Store a name that starts with a blank with "_" in its place, as some
  // servers do, and still report success.
  bool rename_leading_blank = false;
  // Keep only the first half of what a STOR receives.
  bool store_half = false;
  // Answer the end of a transfer with this instead of 226.
  std::string stored_reply = "226 Transfer complete";
  std::string noop_reply = "200 NOOP ok";
  // Close the passive port at any command but STOR, as if it lived for the
  // next command only.
  bool passive_for_next_command_only = false;
  // Handle only the first command of each read and drop the rest, as a
  // server that reads one command per packet does.
  bool one_command_per_read = false;
  // Empty: close the connection without a reply.
  std::string quit_reply = "221 Bye";
  // Serve each connection on a thread of its own, as real servers do, so a
  // connection that waits does not hold the next one's greeting. Only for
  // scripts that change nothing as they serve (folders, stores).
  bool concurrent = false;
  // RNTO to these names (as sent) is refused.
  std::set<std::string> refused_renames{};
  // A STOR that had come in before the reply to the RNTO before it went
  // out gets no reply, as a server that drops a command sent ahead of its
  // answers does; the log shows "(no reply)" after it.
  bool drop_stor_after_rnto = false;
  // From this RNTO on (counted from 0 over the whole run), the connection
  // that sent it reads on and never answers again, and the rename is not
  // done; `on_stall` is called at that moment. Other connections are served.
  std::size_t stall_at_rnto = SIZE_MAX;
  std::function<void()> on_stall{};
  // The reply that ends a transfer waits this long after its data; the log
  // shows "(ahead of the transfer's reply)" when the next command had come
  // by then. With `answer_ahead_first`, that command is answered first,
  // "450 ...: transfer in progress", as a server that reads its control
  // connection during transfers does.
  std::chrono::milliseconds hold_transfer_reply{0};
  bool answer_ahead_first = false;
  // After a STOR's last byte: never answer the transfer, and with
  // `keep_data_open` never close the data connection either, as a server
  // that hangs once it has the file does.
  bool silent_after_data = false;
  bool keep_data_open = false;
};

class FakeFtpServer {
 public:
  explicit FakeFtpServer(FakeFtpScript script);
  ~FakeFtpServer();
  std::uint16_t port() const { return port_; }
  // Command lines received so far, as sent (without CRLF).
  std::vector<std::string> commands() const;
  // Commands after the login and TYPE I (from the first CWD, PASV or MKD on).
  std::vector<std::string> commands_after_login() const;
  // Bytes received by STOR, by name.
  std::map<std::string, std::string> stored() const;

 private:
  void serve(int fd);

  FakeFtpScript script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;          // guarded by mutex_
  std::map<std::string, std::string> stored_;  // guarded by mutex_
  std::vector<int> open_fds_;                  // guarded by mutex_
  std::vector<std::thread> served_;            // the concurrent connections' threads
  std::size_t rntos_ = 0;                      // guarded by mutex_
  std::thread thread_;
};

// Relays each connection to a loopback port until stall() is called; from
// then on it moves no byte either way and keeps the connections open, as a
// server that hangs mid-transfer does. Its side of each connection takes
// little into its buffers, so that a sender's writes soon block.
class StallingRelay {
 public:
  explicit StallingRelay(std::uint16_t target);
  ~StallingRelay();
  std::uint16_t port() const { return port_; }
  void stall() { stalled_ = true; }
  // Stalls just before relaying the `nth` chunk (from 1) that a client
  // sends after this call, so that its request never reaches the server. A
  // client that waits for each answer before it writes again sends each
  // request as a chunk of its own.
  void stall_at_client_chunk(std::size_t nth) {
    std::lock_guard lock(mutex_);
    client_chunks_ = 0;
    stall_at_chunk_ = nth;
  }
  // Every connection accepted from now on moves no byte, as a server that
  // accepts and hangs does; those open already go on.
  void stall_new_connections() { stall_new_ = true; }
  // Whether any connection has stalled.
  bool stalled() const { return stalled_ || held_new_; }
  // Bytes relayed towards the target so far.
  std::uint64_t relayed() const { return relayed_; }

 private:
  void relay(int client);
  // Whether the client's chunk about to be read is the one to stall at (and stalls if so).
  bool held_back();

  std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stall_new_{false};
  std::atomic<bool> held_new_{false};
  std::atomic<std::uint64_t> relayed_{0};
  std::mutex mutex_;
  std::vector<std::thread> relays_;  // guarded by mutex_
  std::size_t client_chunks_ = 0;    // guarded by mutex_
  std::size_t stall_at_chunk_ = 0;   // guarded by mutex_; 0: none
  std::thread thread_;
};

// A listener whose queue of connections not yet accepted is full: a TCP
// connect to it gets no answer, as one to a host that drops it does.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// Relays each connection to a loopback port, each chunk held `delay` on its
// way in either direction, as a long link holds it (its speed is left alone).
class DelayRelay {
 public:
  DelayRelay(std::uint16_t target, std::chrono::milliseconds delay);
  ~DelayRelay();
  std::uint16_t port() const { return port_; }

 private:
  struct Pair;
  // Carries `from` to `to` until `from` ends, then ends `to`'s sending side.
  void pipe(int from, int to, Pair& pair);

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> pipes_;  // guarded by mutex_
  std::thread accepting_;
};

// Accepts connections and never sends a byte.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// Cancels (calls `cancel`) once `stalled()` holds and a moment has passed,
// so that the client is waiting on the silent server by then.
class CancelOnStall {
 public:
  CancelOnStall(std::function<void()> cancel, std::function<bool()> stalled)
      : thread_([this, cancel = std::move(cancel), stalled = std::move(stalled)] {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!stalled() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          at_ = std::chrono::steady_clock::now().time_since_epoch().count();
          cancel();
        }) {}
  CancelOnStall(std::atomic<bool>& flag, std::function<bool()> stalled)
      : CancelOnStall([&flag] { flag = true; }, std::move(stalled)) {}
  ~CancelOnStall() {
    if (thread_.joinable()) thread_.join();
  }
  // How long after the cancel the call that waited ended (call it at once
  // after that call); the thread is joined.
  std::chrono::steady_clock::duration took_after_cancel() {
    const auto done = std::chrono::steady_clock::now().time_since_epoch().count();
    thread_.join();
    return std::chrono::steady_clock::duration(done - at_.load());
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> at_{0};
  std::thread thread_;
};

struct HttpRoute {
  std::string response;  // the whole response: status line, headers, body
  std::chrono::milliseconds delay{0};
};

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::map<std::string, HttpRoute> routes);
  ~FakeHttpServer();
  std::string url(const std::string& path) const;

  static std::string response(int status, const std::string& body, const std::string& extra_headers = "");

 private:
  std::map<std::string, HttpRoute> routes_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tvl::ftp::test
