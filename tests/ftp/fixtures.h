// Test fixtures of the transport tests: a temporary folder, child processes
// with a time limit, free loopback ports, a throwaway CA, and the real
// servers (vsftpd and OpenSSH's sshd) started on loopback with their own
// configuration. Everything listens on 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvl::ftp::test {

namespace fs = std::filesystem;

// A password made at random for this test process: the servers' test users
// log in with it, so no password written down anywhere opens them.
std::string random_password();

class TempDir {
 public:
  // Under the system's temporary folder, or under `base`.
  explicit TempDir(const fs::path& base = {});
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child started from an argument vector; killed (by its own pid) and
// reaped when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The children of process `parent`, from /proc.
std::vector<pid_t> child_pids(pid_t parent);

// Runs a program to its end (at most 60 s); true on exit status 0.
bool run(const std::vector<std::string>& argv, const fs::path& log = "/dev/null", const fs::path& input = "/dev/null");

std::uint16_t free_port();
// Waits until something accepts on 127.0.0.1:port (or [::1]:port).
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                   bool ipv6 = false);

void write_file(const fs::path& path, const std::string& data);
std::string read_file(const fs::path& path);
// Bytes that differ from position to position, so that a shifted or dropped
// piece shows.
std::string pattern_bytes(std::size_t size, unsigned seed = 1);

// A CA and a server certificate for the given names, made with openssl.
struct Certs {
  fs::path ca;
  fs::path cert;
  fs::path key;
};
// `days` below zero gives a certificate that has already expired.
Certs make_certs(const fs::path& dir, const std::string& san, const std::string& name = "server", int days = 2);

// A small tmpfs (512 KiB, owned by nobody) mounted on a folder of a
// server's, so that the server meets a full disk itself; unmounted when the
// object goes. Needs root: mounted() says whether it worked.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at, const std::string& owner = "65534");
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The configuration lines of ProFTPD's mod_quotatab with a hard upload limit
// of `bytes` for Proftpd::kUser, its tables made in `dir` (which the
// sessions, running as nobody, must reach) with the server's ftpquota tool;
// empty when the tables cannot be made. The quota log is dir/quota.log.
std::string proftpd_quota_config(const fs::path& dir, std::uint64_t bytes);

// vsftpd with anonymous upload into root()/upload, plain or explicit FTPS.
class Vsftpd {
 public:
  enum class Mode { Plain, ExplicitTls, PlainIpv6 };
  // `extra` adds configuration lines (delay_successful_login=2, ...).
  explicit Vsftpd(Mode mode, const std::string& cert_san = "DNS:localhost,IP:127.0.0.1", const std::string& extra = {});
  // Ends the sessions with the listener: a session left waiting (for a data
  // connection a client gave up) would outlive the test.
  ~Vsftpd();
  std::uint16_t port() const { return port_; }
  fs::path upload_dir() const { return dir_.path() / "root" / "upload"; }
  const Certs& certs() const { return certs_; }
  bool ok() const { return ok_; }

 private:
  TempDir dir_;
  Certs certs_;
  std::uint16_t port_ = 0;
  std::optional<Child> child_;
  bool ok_ = false;
};

// OpenSSH's sshd on loopback with its own host key and configuration and a
// test user that logs in with a password. The user is no account of the
// machine's: it exists only in the server's own mount namespace, so no other
// server of the machine knows it, and it ends with the server (which ends
// with the test process). `subsystem` is the sftp subsystem line's command
// ("internal-sftp", empty for none).
class Sshd {
 public:
  static constexpr const char* kUser = "tvlsftptest";
  static inline const std::string kPassword = random_password();
  // The user's uid and gid (one number, unused by the machine's accounts):
  // outside the server, files are given to the user by this number.
  static std::uint32_t uid();

  // `authorized_keys`, when given, also lets the user in with those keys;
  // `extra` adds configuration lines (Ciphers, MACs, ...); the host key is
  // of `host_key_type` (for ssh-keygen -t).
  explicit Sshd(const std::string& subsystem = "internal-sftp", fs::path authorized_keys = {}, std::string extra = {},
                std::string host_key_type = "ed25519");
  ~Sshd();
  std::uint16_t port() const { return port_; }
  // The user's home: where relative paths start; writable by the user.
  fs::path home() const { return dir_.path() / "home"; }
  bool ok() const { return ok_; }
  // Restarts the server with a freshly generated host key on the same port.
  bool restart_with_new_key();
  // Kills (SIGKILL) the processes serving open sessions, as a crash would;
  // the listener goes on accepting.
  void kill_sessions();
  // Kills the sessions and the listener; start_again() brings it back with
  // the same host key on the same port. The server ends with the thread that
  // started it (the constructor's or start_again()'s).
  void stop();
  bool start_again();

 private:
  bool start();

  // In /var/tmp: the test user must reach its home, and /tmp may be closed to it.
  TempDir dir_{"/var/tmp"};
  std::string subsystem_;
  fs::path authorized_keys_;
  std::string extra_, host_key_type_;
  std::uint16_t port_ = 0;
  std::optional<Child> child_;
  bool home_mounted_ = false;
  bool ok_ = false;
};

// ProFTPD unpacked into the build folder by scripts/fetch-proftpd.sh, serving
// a virtual user from its own password file: explicit FTPS through mod_tls
// (TLS 1.2 and 1.3, session reuse required on data connections, as shipped)
// or SFTP through mod_sftp. The user's files live in home().
class Proftpd {
 public:
  static constexpr const char* kUser = "tvlpro";
  static inline const std::string kPassword = random_password();
  enum class Kind { Ftps, Sftp };
  struct Options {
    Kind kind = Kind::Ftps;
    std::string cert_san = "DNS:localhost,IP:127.0.0.1";
    int cert_days = 2;
    // Further configuration lines (SFTPCiphers, TLSProtocol, ...).
    std::string extra{};
    // The SFTP host key's type, for ssh-keygen -t.
    std::string host_key_type = "rsa";
  };

  // Where the unpacked server is; empty when it is missing (tests skip).
  static fs::path install_root();
  explicit Proftpd(Options options);
  Proftpd() : Proftpd(Options{}) {}
  std::uint16_t port() const { return port_; }
  fs::path home() const { return dir_.path() / "home"; }
  const Certs& certs() const { return certs_; }
  bool ok() const { return ok_; }
  // The processes serving open sessions (the daemon forks one for each).
  std::vector<pid_t> session_pids() const;
  // Restarts the server with a freshly generated host key on the same port.
  bool restart_with_new_key();
  std::string logs() const;

 private:
  bool start();

  Options options_;
  // In /var/tmp: the sessions run as nobody, and /tmp may be closed to it.
  TempDir dir_{"/var/tmp"};
  Certs certs_;
  std::uint16_t port_ = 0;
  std::optional<Child> child_;
  bool ok_ = false;
};

// Pure-FTPd unpacked into the build folder by scripts/fetch-proftpd.sh
// --pure-ftpd (its package conflicts with vsftpd's as ProFTPD's does),
// serving one virtual user from its own password database, shut in home()
// (which the user sees as "/").
class PureFtpd {
 public:
  static constexpr const char* kUser = "tvlpure";
  static inline const std::string kPassword = random_password();

  // Where the unpacked server is; empty when it is missing (tests skip).
  static fs::path install_root();
  PureFtpd();
  std::uint16_t port() const { return port_; }
  fs::path home() const { return dir_.path() / "home"; }
  bool ok() const { return ok_; }

 private:
  // In /var/tmp: the sessions run as nobody, and /tmp may be closed to it.
  TempDir dir_{"/var/tmp"};
  std::uint16_t port_ = 0;
  std::optional<Child> child_;
  bool ok_ = false;
};

}  // namespace tvl::ftp::test
