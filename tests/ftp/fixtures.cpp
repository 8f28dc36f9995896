/*
 * Starts real FTP and SFTP servers as child processes for the transport tests and clears up after
 * them. A server's constructor fills a temporary folder with its configuration, password hash and
 * keys, takes a port from free_port(), starts the server as a Child, and sets ok_ from
 * wait_for_port(). An early return leaves ok_ false, so a test has to look at ok() before it
 * connects. Short-lived tools such as openssl and ssh-keygen go through run(), which shares
 * spawn() and wait_exit() with Child. Teardown order matters: sessions are found through the
 * listener's pid, so they go before it, and the folder goes last, after the processes and mounts
 * that use it.
 */
#include "ftp/fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/build_paths.h"

extern char** environ;

namespace tvl::ftp::test {

TempDir::TempDir(const fs::path& base) {
  // mkdtemp writes the final name over the six X's in place, so it needs a writable buffer. The
  // "tvl-ftp-" prefix is also what remove_homes_left_earlier() looks for, so the two must change
  // together.
  std::string tmpl = ((base.empty() ? fs::temp_directory_path() : base) / "tvl-ftp-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  // mkdtemp creates the folder with mode 0700; the permissions call below widens it to 0755.
  path_ = tmpl;
  // The servers' unprivileged processes must reach files in here.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
}

// The error_code form keeps a failed removal from throwing out of a destructor. Anything mounted
// inside has to be unmounted before this runs, because a mount point cannot be removed.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {
// Starts argv[0] with `input` as standard input and both output streams appended to `log`; returns
// -1 if the start fails. posix_spawn does not search PATH, so argv[0] must be a full path. The
// caller has to reap the pid.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, const fs::path& input = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  // O_APPEND lets several runs share one log, as the three openssl calls of make_certs() do,
  // without one overwriting another.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order added: descriptor 1 must already be the log when it is copied to
  // 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call; posix_spawn takes char* but
  // does not change the text.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Polls every 10 ms until the child has ended or `limit` has passed; false means it is still
// running. A true result has normally reaped the child, so its pid must not be signalled
// afterwards.
bool wait_exit(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    // An error here means there is no such child to wait for, so further polling could not
    // succeed; `status` keeps the caller's value.
    if (r < 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace

Child::Child(const std::vector<std::string>& argv, const fs::path& log) : pid_(spawn(argv, log)) {}

Child::~Child() {
  // A failed spawn() leaves -1 here, and kill(-1, ...) would signal every process the test may
  // signal.
  if (pid_ <= 0) return;
  int status = 0;
  ::kill(pid_, SIGTERM);
  // SIGTERM gives the process three seconds to end by itself. After that SIGKILL ends it, and the
  // second wait reaps it so that no zombie stays behind.
  if (!wait_exit(pid_, std::chrono::milliseconds(3000), &status)) {
    ::kill(pid_, SIGKILL);
    wait_exit(pid_, std::chrono::milliseconds(3000), &status);
  }
}

// waitpid with WNOHANG returns 0 only while the child is still running. Once it has ended, this
// call reaps it.
bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

// Twelve random bytes become 24 hex digits after "Tv-", 27 characters in all. None of them is a
// colon or a line break, so the password fits the one-line input that sha512_crypt() writes.
std::string random_password() {
  unsigned char bytes[12] = {};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted, so the loop goes on from
  // `got` until the array is full.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "Tv-";
  // The high four bits come first: a byte of 0xA7 gives index 10, 'a', and then index 7, '7'.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A program that outlasts the minute is killed and reaped, and counts as a failure, as does one
// ended by a signal or one that could not be started.
bool run(const std::vector<std::string>& argv, const fs::path& log, const fs::path& input) {
  const pid_t pid = spawn(argv, log, input);
  if (pid <= 0) return false;
  int status = 0;
  if (!wait_exit(pid, std::chrono::milliseconds(60000), &status)) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, std::chrono::milliseconds(3000), &status);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The address is zeroed, so bind() asks for port 0 and the kernel picks an unused one, which
// getsockname() then reads back. The socket is closed before the return so that the server can
// bind the number itself.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The kernel keeps this list per thread; this reads the main thread's, so children forked by
// another thread of `parent` are not in it. A process that is gone gives an empty list.
std::vector<pid_t> child_pids(pid_t parent) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit, bool ipv6) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Each try uses a new socket, since one whose connect() failed cannot be relied on for another
    // attempt. The try that succeeds is a real connection, which the server sees opened and closed
    // at once.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    bool up = false;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(port);
      up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A file that is missing or empty gives an empty string, which lets Proftpd::logs() join logs that
// may not exist.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A linear congruential generator modulo 2^32, so the same size and seed give the same bytes on
// each run, and a test can rebuild the expected data instead of keeping it. With seed 1, x starts
// at 2654435762, the first step makes it 1109331305, and the first byte is 0x42.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// File names start with `name`, so several sets can share a folder: "ftps" gives ftps-ca.pem,
// ftps.pem and ftps.key. The steps build on each other: a self-signed CA, then a key and signing
// request for the server, then the CA's signature on that request.
Certs make_certs(const fs::path& dir, const std::string& san, const std::string& name, int days) {
  Certs c{dir / (name + "-ca.pem"), dir / (name + ".pem"), dir / (name + ".key")};
  const fs::path ca_key = dir / (name + "-ca.key");
  const fs::path csr = dir / (name + ".csr");
  const fs::path ext = dir / (name + ".ext");
  const fs::path log = dir / "openssl.log";
  write_file(ext, "subjectAltName=" + san + "\n");
  run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       ca_key, "-out", c.ca, "-days", "2", "-subj", "/CN=tvl test ca " + name},
      log);
  run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", c.key,
       "-out", csr, "-subj", "/CN=tvl test server"},
      log);
  // `days` applies to the server certificate only; the CA keeps its two days, so an expired
  // certificate still comes from a CA that is in date.
  run({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", c.ca, "-CAkey", ca_key, "-CAcreateserial", "-out", c.cert,
       "-days", std::to_string(days), "-extfile", ext},
      log);
  return c;
}

Vsftpd::Vsftpd(Mode mode, const std::string& cert_san, const std::string& extra) {
  const fs::path root = dir_.path() / "root";
  // Only the upload folder is handed to the ftp user. The anonymous root stays with the test's
  // user, since vsftpd refuses a root that its anonymous user can write to.
  fs::create_directories(root / "upload");
  run({"/bin/chown", "ftp", (root / "upload").string()});
  port_ = free_port();
  const bool ipv6 = mode == Mode::PlainIpv6;
  // vsftpd listens through either `listen` or `listen_ipv6`, not both, so each mode turns the
  // other off. background=NO keeps the listener in the process that was spawned, whose pid the
  // destructor uses to find the sessions.
  std::string conf = std::string(ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                                      : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n") +
                     "background=NO\nlisten_port=" + std::to_string(port_) +
                     "\n"
                     "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                     "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\nno_anon_password=YES\n"
                     "anon_root=" +
                     root.string() +
                     "\n"
                     "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nconnect_from_port_20=NO\nxferlog_enable=NO\n"
                     "secure_chroot_dir=/var/run/vsftpd/empty\nmax_per_ip=0\nmax_clients=0\n";
  if (mode == Mode::ExplicitTls) {
    certs_ = make_certs(dir_.path(), cert_san, "ftps");
    conf +=
        "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
        "require_ssl_reuse=YES\n"
        "rsa_cert_file=" +
        certs_.cert.string() + "\nrsa_private_key_file=" + certs_.key.string() + "\n";
  }
  // Added last, so that a caller's line comes after the default for the same setting.
  conf += extra;
  const fs::path conf_path = dir_.path() / "vsftpd.conf";
  write_file(conf_path, conf);
  child_.emplace(std::vector<std::string>{"/usr/sbin/vsftpd", conf_path.string()}, dir_.path() / "vsftpd.log");
  ok_ = wait_for_port(port_, std::chrono::milliseconds(5000), ipv6);
}

namespace {
// The SHA-512 crypt hash of `password` (openssl passwd -6), made in `dir`; empty on failure.
// The password goes in on standard input, never on a command line others can read.
std::string sha512_crypt(const fs::path& dir, const std::string& password) {
  // Both files lie in the caller's folder. The hash file doubles as the log of run(), which is how
  // openssl's standard output gets back here.
  const fs::path in = dir / "passwd.in";
  const fs::path out = dir / "passwd.hash";
  write_file(in, password + "\n");
  fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write);
  const bool made = run({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, out, in);
  std::error_code ec;
  // The plain password is deleted whether or not openssl worked; only the hash stays on disk.
  fs::remove(in, ec);
  if (!made) return {};
  std::string hash = read_file(out);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}
}  // namespace

// The test user exists only for the test's own sshd: the server runs in a
// mount namespace of its own, where copies of /etc/passwd, /etc/group and
// /etc/shadow that add the user are mounted over the system's. No account is
// made on the machine, so no other server takes its password, and the
// namespace ends with the server. The server gets SIGKILL when the test
// process dies, so a killed run leaves no server either. The user's home is
// a shared mount that the namespace receives mounts from (a test's small
// disk mounted in it later), and sends none back.
namespace {

// A uid and gid (the same number) that no account or group of the machine has.
std::uint32_t unused_id() {
  // Worked out once per process, so the account files, the chown of the home and callers of
  // Sshd::uid() agree on one number. The search starts at 61400 and moves up while either a user
  // or a group has the number.
  static const std::uint32_t id = [] {
    std::uint32_t candidate = 61'400;
    while (::getpwuid(candidate) != nullptr || ::getgrgid(candidate) != nullptr) ++candidate;
    return candidate;
  }();
  return id;
}

// The lines of `file` but any entry of the test user, then `entry`.
std::string with_entry(const fs::path& file, const std::string& entry) {
  std::ifstream in(file);
  std::string out;
  // The colon makes this match the whole name: an entry for "tvlsftptest2" would be kept.
  const std::string prefix = std::string(Sshd::kUser) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) out += line + "\n";
  }
  return out + entry + "\n";
}

// Earlier versions of these tests made the user as a system account, which a
// killed run never removed: it goes once no live test process of theirs
// holds it (their bookkeeping, under their lock, lists the holders).
void remove_system_account_left_earlier() {
  static std::once_flag once;
  std::call_once(once, [] {
    const fs::path lock_path = "/tmp/tvl-ftp-test-user.lock";
    const fs::path pids_path = "/tmp/tvl-ftp-test-user.pids";
    // With neither a lock file nor the account there is nothing to remove, and returning here
    // avoids creating the lock file.
    if (!fs::exists(lock_path) && ::getpwnam(Sshd::kUser) == nullptr) return;
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return;
    if (::flock(lock, LOCK_EX) == 0) {
      bool held = false;
      std::ifstream in(pids_path);
      // Signal 0 only tests whether the process exists. EPERM also means it does, under another
      // user, so it counts as a holder.
      for (pid_t p; in >> p;) held = held || ::kill(p, 0) == 0 || errno == EPERM;
      if (!held) {
        if (::getpwnam(Sshd::kUser) != nullptr) run({"/usr/sbin/userdel", Sshd::kUser});
        std::error_code ec;
        fs::remove(pids_path, ec);
        fs::remove(lock_path, ec);
      }
    }
    ::close(lock);
  });
}

// The home mounts of servers of killed test processes: a server's folder
// whose owner file names a process that is gone.
void remove_homes_left_earlier() {
  std::ifstream in("/proc/self/mountinfo");
  // Folders are collected first and unmounted afterwards, so the mount table is not changed while
  // it is being read.
  std::vector<fs::path> stale;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, at;
    // The fifth field of a mountinfo line is the mount point, such as
    // /var/tmp/tvl-ftp-Ab12Cd/home; the four before it are read only to get there.
    fields >> id >> parent >> device >> root >> at;
    const fs::path home = at;
    if (home.filename() != "home" || !home.parent_path().filename().string().starts_with("tvl-ftp-")) continue;
    std::ifstream owner(home.parent_path() / "owner");
    pid_t pid = 0;
    // Only ESRCH shows that the owner is gone. A missing or unreadable owner file leaves the mount
    // alone, and so do the homes of this process's own servers, whose pid is alive.
    if (owner >> pid && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(home);
  }
  for (const auto& home : stale) {
    ::umount2(home.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(home.parent_path(), ec);
  }
}

}  // namespace

std::uint32_t Sshd::uid() { return unused_id(); }

Sshd::Sshd(const std::string& subsystem, fs::path authorized_keys, std::string extra, std::string host_key_type)
    : subsystem_(subsystem),
      authorized_keys_(std::move(authorized_keys)),
      extra_(std::move(extra)),
      host_key_type_(std::move(host_key_type)) {
  remove_system_account_left_earlier();
  remove_homes_left_earlier();
  // Written before the mount, so that a home mount has its owner on record even if the process is
  // killed during the setup that follows.
  write_file(dir_.path() / "owner", std::to_string(::getpid()));
  fs::create_directories(home());
  // Binding the folder onto itself turns it into a mount point, which it must be before its
  // propagation can be set to shared.
  if (::mount(home().c_str(), home().c_str(), nullptr, MS_BIND, nullptr) != 0) return;
  // Set before the next step can return, so that the destructor undoes the bind mount even when
  // making it shared fails.
  home_mounted_ = true;
  if (::mount(nullptr, home().c_str(), nullptr, MS_SHARED, nullptr) != 0) return;
  fs::create_directories("/run/sshd");
  const std::string id = std::to_string(uid());
  const fs::path accounts = dir_.path() / "accounts";
  fs::create_directories(accounts);
  // Closed to everyone else before sha512_crypt() puts the plain password and its hash in here.
  fs::permissions(accounts, fs::perms::owner_all);
  const std::string hash = sha512_crypt(accounts, kPassword);
  if (hash.empty()) return;
  // With id 61400 the added line is tvlsftptest:x:61400:61400::<home>:/bin/sh. The machine's other
  // entries stay, because sshd also needs its own accounts inside the namespace.
  write_file(accounts / "passwd", with_entry("/etc/passwd", std::string(kUser) + ":x:" + id + ":" + id +
                                                                "::" + home().string() + ":/bin/sh"));
  write_file(accounts / "group", with_entry("/etc/group", std::string(kUser) + ":x:" + id + ":"));
  // No ageing fields: the password never expires inside the run.
  write_file(accounts / "shadow", std::string(kUser) + ":" + hash + ":::::::\n");
  for (const char* name : {"passwd", "group"}) {
    fs::permissions(accounts / name,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  fs::permissions(accounts / "shadow", fs::perms::owner_read | fs::perms::owner_write);
  if (!run({"/bin/chown", id + ":" + id, home().string()})) return;
  port_ = free_port();
  ok_ = start();
}

Sshd::~Sshd() {
  // The sessions first: each runs in a session of its own, which the
  // listener's end does not reach.
  kill_sessions();
  // The server must be gone before the home is unmounted, and the mount before dir_ is destroyed,
  // or the folder could not be removed.
  child_.reset();
  if (home_mounted_) ::umount2(home().c_str(), MNT_DETACH);
}

bool Sshd::start() {
  const fs::path key = dir_.path() / ("host_" + host_key_type_);
  // An existing key is used again. That is how start_again() keeps the server's identity, while
  // restart_with_new_key() deletes the files to get a new one.
  if (!fs::exists(key) && !run({"/usr/bin/ssh-keygen", "-q", "-t", host_key_type_, "-N", "", "-f", key.string()},
                               dir_.path() / "keygen.log")) {
    return false;
  }
  // sshd keeps the first value it reads for most keywords, so `extra_`, coming later, can add
  // settings but not replace those written before it, such as LogLevel.
  std::string conf =
      "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + key.string() + "\nPidFile " +
      (dir_.path() / "sshd.pid").string() + "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n" +
      (authorized_keys_.empty() ? std::string("PubkeyAuthentication no\nAuthorizedKeysFile none\n")
                                : "PubkeyAuthentication yes\nAuthorizedKeysFile " + authorized_keys_.string() + "\n") +
      "UsePAM no\nPermitRootLogin no\nStrictModes no\n"
      "AllowUsers " +
      kUser + "\nLogLevel ERROR\nMaxStartups 100\nMaxSessions 100\n" + extra_ + (extra_.empty() ? "" : "\n");
  // A session starts with an environment of sshd's making, without the
  // suite's mark that lets the runner find what a test left running.
  if (const char* mark = std::getenv("TVL_TEST_SUITE_MARK"); mark != nullptr && *mark != '\0') {
    conf += std::string("SetEnv TVL_TEST_SUITE_MARK=\"") + mark + "\"\n";
  }
  if (subsystem_ == "internal-sftp") {
    conf += "Subsystem sftp internal-sftp -d " + home().string() + "\n";
  } else if (!subsystem_.empty()) {
    std::string line = subsystem_;
    // The 6 is the length of "{home}"; only the first occurrence is replaced.
    if (auto at = line.find("{home}"); at != std::string::npos) line.replace(at, 6, home().string());
    conf += "Subsystem sftp " + line + "\n";
  }
  const fs::path conf_path = dir_.path() / "sshd_config";
  write_file(conf_path, conf);
  // The shell gets "sshd" as $0, this folder as $1 and conf_path as $2. Its commands are joined by
  // &&, so if one of the mounts fails, sshd is not started with the machine's own accounts, and
  // the wait at the end returns false.
  const fs::path accounts = dir_.path() / "accounts";
  // setpriv and unshare exec in place, and so does the shell: the child's pid
  // is the listener's.
  child_.emplace(
      std::vector<std::string>{"/usr/bin/setpriv", "--pdeathsig", "KILL", "/usr/bin/unshare", "--mount",
                               "--propagation", "slave", "/bin/sh", "-c",
                               "mount --bind \"$1/passwd\" /etc/passwd && mount --bind \"$1/group\" /etc/group && "
                               "mount --bind \"$1/shadow\" /etc/shadow && exec /usr/sbin/sshd -D -e -f \"$2\"",
                               "sshd", accounts.string(), conf_path.string()},
      dir_.path() / "sshd.log");
  return wait_for_port(port_);
}

bool Sshd::restart_with_new_key() {
  // The old listener has to end first, because the new one binds the same port_.
  child_.reset();
  fs::remove(dir_.path() / ("host_" + host_key_type_));
  fs::remove(dir_.path() / ("host_" + host_key_type_ + ".pub"));
  ok_ = start();
  return ok_;
}

namespace {
// SIGKILL to every process below `parent`, found before each is killed (a
// killed one's children go to init, out of reach).
void kill_descendants(pid_t parent) {
  // Works down the tree with a stack: for a listener with child A and grandchild B, A's children
  // are read and B is queued before A is killed. `parent` itself is left running.
  std::vector<pid_t> pending = child_pids(parent);
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    for (pid_t grandchild : child_pids(pid)) pending.push_back(grandchild);
    ::kill(pid, SIGKILL);
  }
}
}  // namespace

Vsftpd::~Vsftpd() {
  if (child_) kill_descendants(child_->pid());
}

void Sshd::kill_sessions() {
  // Each connection is served by a monitor and its unprivileged child, which
  // both hold the socket.
  if (child_) kill_descendants(child_->pid());
}

void Sshd::stop() {
  kill_sessions();
  // port_ and the host key file stay as they are, which is what start_again() needs.
  child_.reset();
}

bool Sshd::start_again() {
  child_.reset();
  ok_ = start();
  return ok_;
}

SmallDisk::SmallDisk(const fs::path& at, const std::string& owner) : at_(at) {
  fs::create_directories(at_);
  // The size makes the disk fill after 512 KiB; uid and gid make its top folder writable for the
  // account that the server's sessions run under.
  const std::string options = "size=512k,uid=" + owner + ",gid=" + owner + ",mode=0755";
  mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree at once even if a server process still has a file
  // open on it; a plain unmount would fail as busy.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

fs::path Proftpd::install_root() {
#ifdef TVL_PROFTPD_ROOT
  // The path is fixed when the tests are built, but the program is looked for at run time, so a
  // build folder without the unpacked server also gives an empty path.
  const fs::path root = tvl::test::build_path(TVL_PROFTPD_ROOT);
  if (fs::exists(root / "usr/sbin/proftpd")) return root;
#endif
  return {};
}

Proftpd::Proftpd(Options options) : options_(std::move(options)) {
  if (install_root().empty()) return;
  fs::create_directories(home());
  // The sessions run as nobody, whose files these are.
  run({"/bin/chown", "65534:65534", home().string()});
  if (options_.kind == Kind::Ftps) certs_ = make_certs(dir_.path(), options_.cert_san, "proftpd", options_.cert_days);
  const std::string hash = sha512_crypt(dir_.path(), kPassword);
  if (hash.empty()) return;
  const fs::path passwd = dir_.path() / "passwd";
  // Uid and gid 65534 match the chown of the home above, so files a test places there for that
  // number and files the sessions upload have the same owner.
  write_file(passwd, std::string(kUser) + ":" + hash + ":65534:65534::" + home().string() + ":/bin/sh\n");
  fs::permissions(passwd, fs::perms::owner_read | fs::perms::owner_write);
  port_ = free_port();
  ok_ = start();
}

bool Proftpd::start() {
  const fs::path d = dir_.path();
  const fs::path modules = install_root() / "usr/lib/proftpd";
  std::string conf = "ServerType standalone\nServerName \"tvl test\"\nPort " + std::to_string(port_) +
                     "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\nUseReverseDNS off\n"
                     "User nobody\nGroup nogroup\nUmask 022\nMaxInstances 100\n"
                     "PidFile " +
                     (d / "proftpd.pid").string() + "\nScoreboardFile " + (d / "scoreboard").string() +
                     "\nDelayTable none\nWtmpLog off\nTransferLog none\nSystemLog " + (d / "system.log").string() +
                     "\nAuthOrder mod_auth_file.c\nAuthUserFile " + (d / "passwd").string() +
                     "\nRequireValidShell off\nDefaultRoot ~\nAllowOverwrite on\nModulePath " + modules.string() + "\n";
  if (options_.kind == Kind::Ftps) {
    conf += "LoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\nTLSLog " + (d / "tls.log").string() +
            "\nTLSECCertificateFile " + certs_.cert.string() + "\nTLSECCertificateKeyFile " + certs_.key.string() +
            "\nTLSProtocol TLSv1.2 TLSv1.3\n";
  } else {
    // The file is called host_rsa whatever options_.host_key_type says; restart_with_new_key()
    // removes it by that name.
    const fs::path key = d / "host_rsa";
    if (!fs::exists(key) &&
        !run({"/usr/bin/ssh-keygen", "-q", "-t", options_.host_key_type, "-m", "PEM", "-N", "", "-f", key.string()},
             d / "keygen.log")) {
      return false;
    }
    conf += "LoadModule mod_sftp.c\nSFTPEngine on\nSFTPLog " + (d / "sftp.log").string() + "\nSFTPHostKey " +
            key.string() + "\nSFTPAuthMethods password\n";
  }
  conf += options_.extra + "\n";
  const fs::path conf_path = d / "proftpd.conf";
  write_file(conf_path, conf);
  // -n keeps the daemon in the foreground, so child_ holds the pid whose children session_pids()
  // lists.
  child_.emplace(
      std::vector<std::string>{(install_root() / "usr/sbin/proftpd").string(), "-n", "-q", "-c", conf_path.string()},
      d / "proftpd.out");
  return wait_for_port(port_);
}

fs::path PureFtpd::install_root() {
#ifdef TVL_PUREFTPD_ROOT
  const fs::path root = tvl::test::build_path(TVL_PUREFTPD_ROOT);
  if (fs::exists(root / "usr/sbin/pure-ftpd") && fs::exists(root / "usr/bin/pure-pw")) return root;
#endif
  return {};
}

PureFtpd::PureFtpd() {
  if (install_root().empty()) return;
  const fs::path d = dir_.path();
  fs::create_directories(home());
  run({"/bin/chown", "65534:65534", home().string()});
  // The user's line as pure-pw writes it, with a SHA-512 crypt hash: pure-pw's
  // own (argon2id at 511 passes) would cost each login about a second.
  const std::string hash = sha512_crypt(d, kPassword);
  if (hash.empty()) return;
  // The text file is only the source: pure-pw mkdb turns it into the .pdb database, which is the
  // one the server is given.
  const fs::path passwd = d / "pureftpd.passwd", db = d / "pureftpd.pdb";
  write_file(passwd, std::string(kUser) + ":" + hash + ":65534:65534::" + home().string() + "/./::::::::::::\n");
  if (!run({(install_root() / "usr/bin/pure-pw").string(), "mkdb", db.string(), "-f", passwd.string()},
           d / "pure-pw.log")) {
    return;
  }
  port_ = free_port();
  // -E: no anonymous logins; -H: no name lookups of clients.
  child_.emplace(
      std::vector<std::string>{(install_root() / "usr/sbin/pure-ftpd").string(), "-S",
                               "127.0.0.1," + std::to_string(port_), "-l", "puredb:" + db.string(), "-E", "-H"},
      d / "pure-ftpd.out");
  ok_ = wait_for_port(port_);
}

std::string proftpd_quota_config(const fs::path& dir, std::uint64_t bytes) {
  const fs::path tool = Proftpd::install_root() / "usr/sbin/ftpquota";
  const fs::path limit = dir / "limit.tab";
  const fs::path tally = dir / "tally.tab";
  const fs::path log = dir / "ftpquota.log";
  // The steps stop at the first failure. The chown comes last because the tables are created by
  // the test's user, while the sessions must update the tally as nobody.
  const bool made =
      run({"/usr/bin/perl", tool.string(), "--create-table", "--type=limit", "--table-path=" + limit.string()}, log) &&
      run({"/usr/bin/perl", tool.string(), "--create-table", "--type=tally", "--table-path=" + tally.string()}, log) &&
      run({"/usr/bin/perl", tool.string(), "--add-record", "--type=limit", "--table-path=" + limit.string(),
           "--name=" + std::string(Proftpd::kUser), "--quota-type=user", "--bytes-upload=" + std::to_string(bytes),
           "--limit-type=hard"},
          log) &&
      run({"/bin/chown", "-R", "65534:65534", dir.string()});
  if (!made) return {};
  // Meant for Proftpd::Options::extra: the last line has no line break because Proftpd::start()
  // adds one.
  return "LoadModule mod_quotatab.c\nLoadModule mod_quotatab_file.c\nQuotaEngine on\nQuotaLog " +
         (dir / "quota.log").string() + "\nQuotaLimitTable file:" + limit.string() +
         "\nQuotaTallyTable file:" + tally.string();
}

std::vector<pid_t> Proftpd::session_pids() const { return child_ ? child_pids(child_->pid()) : std::vector<pid_t>{}; }

bool Proftpd::restart_with_new_key() {
  // The daemon must end before start() runs again, since both use port_; with the key files gone,
  // start() generates new ones.
  child_.reset();
  fs::remove(dir_.path() / "host_rsa");
  fs::remove(dir_.path() / "host_rsa.pub");
  ok_ = start();
  return ok_;
}

std::string Proftpd::logs() const {
  // Only one of tls.log and sftp.log belongs to a given kind of server; the other reads as empty.
  return read_file(dir_.path() / "proftpd.out") + read_file(dir_.path() / "system.log") +
         read_file(dir_.path() / "tls.log") + read_file(dir_.path() / "sftp.log");
}

}  // namespace tvl::ftp::test
