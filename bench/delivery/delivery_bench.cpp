// Delivery job throughput, each against the standard tool on the same files
// in the same run (one round each; the inputs are large):
//   zip:    write_zip_export of 200 photos of 8 MiB (photo-like bytes
//           that deflate poorly) against zip -r -6 and zip -r -0, medians
//           of three alternated rounds, each archive checked with unzip -t;
//   zip64:  one sparse 4 GiB + 1 MiB file, checked with unzip -t;
//   sftp:   run_ftp_send of 200 files of 8 MiB to loopback sshd on one and
//           on four connections, and the SFTP client alone on one, against
//           sftp -b, medians of three alternated rounds;
//   send:   run_ftp_send of 200 files of 1 MiB to loopback vsftpd on one
//           connection (and on four) against curl -T on one;
//   ftps:   the same to ProFTPD over explicit FTPS against curl --ssl-reqd -T.
//   scale:  sends of 250, 500, 1,000 and 2,000 files of 1 KiB through the
//           send command itself (its database records and all, on a
//           database file of its own), four parallel uploads, to vsftpd and
//           sshd: the time per file at each size, which must stay flat;
//   game:   the sets of a game, 500 x 137 KB, 20 x 8 MB and 5 x 200 MB, to
//           FTP (vsftpd), FTPS (ProFTPD) and SFTP (sshd), the servers'
//           folders on tmpfs, through the send command as the Send dialog
//           starts it: ours with four parallel uploads (one against a
//           single sftp -b) against curl -T
//           (one process; its own waits of about a second on a transfer
//           taken out, from its per-transfer times) and sftp -b (one
//           process, and four in parallel with a quarter of the files
//           each); medians of the rounds. The 500-file set goes to SFTP
//           once more through a relay that holds each byte 10 ms each way
//           (TVL_BENCH_GAME_DELAY_MS), as a link of a 20 ms round trip
//           does, against four sftp -b through the same relay: there the
//           round trips of each file are what cost.
// TVL_BENCH_ROUNDS sets the number of alternated rounds (3); run.sh with
// TVL_BENCH_PIN=0,1,2 pins the program, the servers and the peers to those
// processors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "db/pool.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/send_engine.h"
#include "features/delivery/zip_export.h"
#include "ftp/fake_servers.h"
#include "ftp/fixtures.h"
#include "ftp/known_hosts.h"
#include "ftp/sftp.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace fs = std::filesystem;
using namespace tvl;
using namespace tvl::features::delivery;
using Clock = std::chrono::steady_clock;

namespace {

double timed(const std::function<bool()>& body, bool* ok) {
  const auto start = Clock::now();
  *ok = body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool sh(const std::string& line) { return std::system(line.c_str()) == 0; }

// Bytes like a JPEG's entropy-coded data: mostly random, a little structure.
std::string photo_like(std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng();
    if ((i >> 12) % 8 == 0) v &= 0x0F0F0F0F0F0F0F0FULL;  // some compressible stretches
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Sends through the program's send command on a database file of its own,
// as the Send dialog starts one: every file's outcome recorded as it lands
// and the send settled at its end. One destination per server, folder and
// number of parallel uploads, made outside the clock by `destination`.
class CommandSender {
 public:
  struct Target {
    std::string transport, host;
    std::uint16_t port = 0;
    std::string user, password, folder;
    std::int64_t parallel = 4;
  };

  explicit CommandSender(ftp::KnownHosts& hosts) {
    test::ensure_secrets();
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    if (!pool) {
      std::printf("the send command's database: %s\n", pool.error().full().c_str());
      return;
    }
    harness_.state().manage(pool.value());
    auto network = std::make_shared<DeliveryNetwork>();
    network->known_hosts = &hosts;
    harness_.state().manage(network);
    ok_ = true;
  }
  bool ok() const { return ok_; }

  std::optional<std::int64_t> destination(const Target& t) {
    const std::string key = fmt::format("{} {}:{} {} {}", t.transport, t.host, t.port, t.folder, t.parallel);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    const auto made = harness_.invoke("ftp_destinations_create", {{"input",
                                                                   {{"name", key},
                                                                    {"host", t.host},
                                                                    {"port", t.port},
                                                                    {"username", t.user},
                                                                    {"transport", t.transport},
                                                                    {"remote_path", t.folder},
                                                                    {"parallel_uploads", t.parallel},
                                                                    {"embed_metadata", false}}}});
    if (!made.ok) {
      std::printf("destination %s: %s\n", key.c_str(), made.error().c_str());
      return std::nullopt;
    }
    const auto id = made.value.get<std::int64_t>();
    if (!harness_.invoke("ftp_destinations_set_password", {{"id", id}, {"password", t.password}}).ok)
      return std::nullopt;
    ids_[key] = id;
    return id;
  }

  bool send(std::int64_t destination, const std::vector<std::string>& files) {
    const auto sent = harness_.invoke("ftp_send", {{"destinationId", destination}, {"filePaths", files}});
    if (!sent.ok || sent.value["status"] != "success") {
      std::printf("send: %s\n", sent.ok ? sent.value.dump().substr(0, 300).c_str() : sent.error().c_str());
      return false;
    }
    return true;
  }

 private:
  test::TempDir dir_;
  test::CommandHarness harness_;
  std::map<std::string, std::int64_t> ids_;
  bool ok_ = false;
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // TVL_LOG (a filter such as "debug") shows the program's log on stderr.
  if (std::getenv(logging::kFilterVar) != nullptr) logging::init_from_environment(std::nullopt);
  const char* only = std::getenv("TVL_BENCH_DELIVERY_ONLY");
  auto wanted = [&](const char* part) { return only == nullptr || std::string(only) == part; };
  // TVL_BENCH_PARTS (a list of one, four, raw, peer) narrows a send's run, e.g. for a profile.
  const char* parts_env = std::getenv("TVL_BENCH_PARTS");
  auto part = [&](const char* name) { return parts_env == nullptr || std::strstr(parts_env, name) != nullptr; };
  // Alternated rounds per comparison (3 unless TVL_BENCH_ROUNDS says; 1 for a quick look or a profile).
  const char* rounds_env = std::getenv("TVL_BENCH_ROUNDS");
  const int rounds = rounds_env != nullptr && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 3;

  if (wanted("zip")) {
    // 200 photos of 8 MiB; three alternated rounds of ours, zip -6 and zip -0,
    // medians compared.
    ftp::test::TempDir dir("/var/tmp");
    const fs::path set = dir.path() / "set";
    fs::create_directories(set);
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
      files.push_back((set / ("IMG_" + std::to_string(i) + ".jpg")).string());
      ftp::test::write_file(files.back(), photo_like(8u << 20, static_cast<unsigned>(i)));
    }
    sh("sync");
    const double mb = 200.0 * 8 * 1048576 / 1e6;
    std::vector<double> ours, six, zero;
    bool all_ok = true;
    for (int round = 0; round < 3; ++round) {
      bool ok = false;
      ZipExportOptions o;
      o.output = dir.path() / ("ours" + std::to_string(round) + ".zip");
      ours.push_back(timed([&] { return write_zip_export(o, files, {}, {}).ok(); }, &ok));
      all_ok = all_ok && ok && sh("unzip -tq '" + o.output.string() + "' >/dev/null");
      fs::remove(o.output);
      for (auto [level, times] : {std::pair{"-6", &six}, std::pair{"-0", &zero}}) {
        const fs::path out = dir.path() / (std::string("zip") + level + ".zip");
        times->push_back(timed(
            [&] { return sh("cd '" + set.string() + "' && zip -q -r " + level + " '" + out.string() + "' ."); }, &ok));
        all_ok = all_ok && ok;
        fs::remove(out);
      }
    }
    const double m_ours = median(ours), m_six = median(six), m_zero = median(zero);
    std::printf(
        "zip export of 200 photos, %.0f MB, medians of 3: ours %.2f s (%.0f MB/s), zip -6 %.2f s (%.2fx ours), "
        "zip -0 %.2f s (%.2fx ours)%s\n",
        mb, m_ours, mb / m_ours, m_six, m_six / m_ours, m_zero, m_zero / m_ours, all_ok ? "" : " — a run FAILED");
  }

  if (wanted("zip64")) {
    ftp::test::TempDir dir("/var/tmp");
    const fs::path huge = dir.path() / "huge.tif";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, (off_t{4} << 30) + (1 << 20)) != 0) return 1;
    ::close(fd);
    ZipExportOptions o;
    o.output = dir.path() / "big.zip";
    bool ok = false;
    const double secs = timed([&] { return write_zip_export(o, {huge.string()}, {}, {}).ok(); }, &ok);
    bool tested = false;
    const double check = timed([&] { return sh("unzip -tq '" + o.output.string() + "' >/dev/null"); }, &tested);
    std::printf("zip64 of a sparse 4 GiB file: %.1f s (%s), archive %.1f MB, unzip -t %s in %.1f s\n", secs,
                ok ? "ok" : "FAILED", static_cast<double>(fs::file_size(o.output)) / 1e6, tested ? "passed" : "FAILED",
                check);
  }

  if (wanted("sftp")) {
    // 200 files of 8 MiB to loopback sshd: the send engine on one connection
    // and on four against sftp -b (put -f syncs each file, as ours does),
    // three alternated rounds, medians compared.
    ftp::test::TempDir keys("/var/tmp");  // sshd reads the authorized key as the test user
    const fs::path key = keys.path() / "id_ed25519";
    if (!ftp::test::run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()})) return 1;
    ftp::test::Sshd server("internal-sftp", key.string() + ".pub");
    if (!server.ok()) return 1;
    ftp::test::TempDir src("/var/tmp");
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
      files.push_back((src.path() / ("photo" + std::to_string(i) + ".jpg")).string());
      ftp::test::write_file(files.back(), photo_like(8u << 20, 2000u + static_cast<unsigned>(i)));
    }
    const double mb = 200.0 * 8 * 1048576 / 1e6;
    const fs::path batch = keys.path() / "batch";
    {
      std::string b =
          "-mkdir " + (server.home() / "peer").string() + "\ncd " + (server.home() / "peer").string() + "\n";
      for (const auto& f : files) b += "put -f " + f + "\n";
      ftp::test::write_file(batch, b);
    }
    ftp::MemoryKnownHosts hosts;
    auto send = [&](std::int64_t connections) {
      SendSettings s;
      s.host = "127.0.0.1";
      s.port = server.port();
      s.username = ftp::test::Sshd::kUser;
      s.password = ftp::test::Sshd::kPassword;
      s.transport = "sftp";
      s.remote_path = (server.home() / "ours").string();
      s.parallel_uploads = connections;
      s.known_hosts = &hosts;
      auto r = run_ftp_send(s, {}, {}, files, std::nullopt, std::nullopt, SendOptions{});
      return r.ok() && r->status == "success";
    };
    // The client alone, without the engine: one connection, each file under its final name.
    auto raw = [&] {
      auto c = ftp::sftp::SftpClient::connect("127.0.0.1", server.port(), ftp::test::Sshd::kUser,
                                              ftp::test::Sshd::kPassword, hosts);
      if (!c || !c->make_dirs((server.home() / "raw").string())) return false;
      bool good = true;
      for (std::size_t i = 0; i < files.size() && good; ++i) {
        good = c->upload_file("photo" + std::to_string(i) + ".jpg", files[i], {}).ok();
      }
      ftp::sftp::SftpClient::close(std::move(c).value());
      return good;
    };
    std::vector<double> one, four, bare, peer;
    bool all_ok = true;
    for (int round = 0; round < rounds; ++round) {
      bool ok = true;
      // Each copy is deleted after its clock stops, as the peer's is.
      if (part("one")) one.push_back(timed([&] { return send(1); }, &ok));
      all_ok = all_ok && ok;
      fs::remove_all(server.home() / "ours");
      if (part("four")) four.push_back(timed([&] { return send(4); }, &ok));
      all_ok = all_ok && ok;
      fs::remove_all(server.home() / "ours");
      if (part("raw")) bare.push_back(timed(raw, &ok));
      all_ok = all_ok && ok;
      fs::remove_all(server.home() / "raw");
      if (part("peer"))
        peer.push_back(timed(
            [&] {
              return ftp::test::run(
                  {"/usr/bin/sftp", "-q", "-b", batch.string(), "-P", std::to_string(server.port()), "-i", key.string(),
                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                   std::string(ftp::test::Sshd::kUser) + "@127.0.0.1"},
                  keys.path() / "sftp.log");
            },
            &ok));
      all_ok = all_ok && ok;
      fs::remove_all(server.home() / "peer");
    }
    const double m1 = median(one), m4 = median(four), mr = median(bare), mp = median(peer);
    std::printf(
        "sftp send of 200 x 8 MiB (%.0f MB), medians of %d: ours on 1 connection %.2f s (%.0f MB/s, %.2fx sftp -b), "
        "on 4 %.2f s (%.0f MB/s, %.2fx), the client alone on 1 %.2f s (%.2fx), sftp -b %.2f s (%.0f MB/s)%s\n",
        mb, rounds, m1, mb / m1, mp / m1, m4, mb / m4, mp / m4, mr, mp / mr, mp, mb / mp,
        all_ok ? "" : " — a run FAILED");
  }

  if (wanted("send") || wanted("ftps")) {
    // 200 files of 1 MiB on one connection (and on four) against curl -T,
    // which sends them all on one: to vsftpd in the clear, and to ProFTPD over
    // explicit FTPS (which requires the TLS session to be resumed on every
    // data connection) against curl --ssl-reqd. Alternated rounds, medians.
    ftp::test::TempDir src;
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
      files.push_back((src.path() / ("photo" + std::to_string(i) + ".jpg")).string());
      ftp::test::write_file(files.back(), photo_like(1u << 20, 1000u + static_cast<unsigned>(i)));
    }
    std::string list;
    for (const auto& f : files) list += (list.empty() ? "" : ",") + f;
    const double mb = 200.0 * 1048576 / 1e6;
    struct Target {
      std::uint16_t port;
      std::string user, password, folder, url_host, curl_flags;
      bool secure;
      std::function<void()> empty;  // clears the server's copy between runs, outside the clock
    };
    auto compare = [&](const char* label, const Target& t) {
      auto send = [&](std::int64_t connections) {
        SendSettings s;
        s.host = "127.0.0.1";
        s.port = t.port;
        s.username = t.user;
        s.password = t.password;
        s.transport = "ftp";
        s.secure = t.secure;
        s.remote_path = t.folder;
        s.parallel_uploads = connections;
        auto r = run_ftp_send(s, {}, {}, files, std::nullopt, std::nullopt, SendOptions{});
        return r.ok() && r->status == "success";
      };
      const std::string curl_line = "curl -sS " + t.curl_flags + " -T '{" + list + "}' --user " + t.user + ":" +
                                    t.password + " 'ftp://" + t.url_host + ":" + std::to_string(t.port) + t.folder +
                                    "/'";
      std::vector<double> one, four, curl;
      bool all_ok = true;
      for (int round = 0; round < rounds; ++round) {
        bool ok = true;
        if (part("one")) one.push_back(timed([&] { return send(1); }, &ok));
        all_ok = all_ok && ok;
        t.empty();
        if (part("four")) four.push_back(timed([&] { return send(4); }, &ok));
        all_ok = all_ok && ok;
        t.empty();
        if (part("peer")) curl.push_back(timed([&] { return sh(curl_line); }, &ok));
        all_ok = all_ok && ok;
        t.empty();
      }
      const double m1 = median(one), m4 = median(four), mc = median(curl);
      // curl now and then waits about a second for a reply; its best round shows it without.
      const double b1 = least(one), bc = least(curl);
      std::printf(
          "%s send of 200 x 1 MiB (%.0f MB), medians of %d: ours on 1 connection %.2f s (%.2fx curl), on 4 %.2f s "
          "(%.2fx), curl %.2f s; best rounds: ours on 1 %.2f s, curl %.2f s (%.2fx)%s\n",
          label, mb, rounds, m1, mc / m1, m4, mc / m4, mc, b1, bc, bc / b1, all_ok ? "" : " — a run FAILED");
      std::fflush(stdout);
    };
    if (wanted("send")) {
      ftp::test::Vsftpd server(ftp::test::Vsftpd::Mode::Plain);
      if (!server.ok()) return 1;
      auto empty = [&] {
        fs::remove_all(server.upload_dir());
        fs::create_directories(server.upload_dir());
        sh("chown ftp '" + server.upload_dir().string() + "'");
      };
      compare("ftp (vsftpd)", Target{server.port(), "anonymous", "guest", "/upload", "127.0.0.1", "", false, empty});
    }
    if (wanted("ftps")) {
      ftp::test::Proftpd server;
      if (!server.ok()) {
        std::printf("ftps: ProFTPD is not unpacked in this build (scripts/fetch-proftpd.sh)\n");
        return 1;
      }
      // Our client and curl trust the server's test CA.
      ::setenv("SSL_CERT_FILE", server.certs().ca.c_str(), 1);
      auto empty = [&] {
        for (const auto& e : fs::directory_iterator(server.home())) fs::remove_all(e.path());
      };
      compare("ftps (ProFTPD)",
              Target{server.port(), ftp::test::Proftpd::kUser, ftp::test::Proftpd::kPassword, "", "localhost",
                     "--ssl-reqd --tls-max 1.2 --cacert '" + server.certs().ca.string() + "'", true, empty});
    }
  }
  if (wanted("scale")) {
    // The cost of one file must not grow with the send: 250 to 2,000 files
    // of 1 KiB through the send command, side by side in one run.
    ftp::test::TempDir keys("/var/tmp");
    ftp::test::Sshd sshd("internal-sftp");
    ftp::test::Vsftpd vsftpd(ftp::test::Vsftpd::Mode::Plain);
    if (!sshd.ok() || !vsftpd.ok()) return 1;
    ftp::MemoryKnownHosts hosts;
    CommandSender sender(hosts);
    if (!sender.ok()) return 1;
    ftp::test::TempDir src("/var/tmp");
    std::vector<std::string> all;
    for (int i = 0; i < 2000; ++i) {
      all.push_back((src.path() / fmt::format("IMG_{:04}.jpg", i)).string());
      ftp::test::write_file(all.back(), photo_like(1024, 9000u + static_cast<unsigned>(i)));
    }
    // TVL_BENCH_SCALE_SIZES (a comma list of the sizes) and TVL_BENCH_SCALE_ROWS ("FTP", "SFTP") narrow the
    // table, e.g. for a count of system calls.
    std::vector<int> sizes = {250, 500, 1000, 2000};
    if (const char* sizes_env = std::getenv("TVL_BENCH_SCALE_SIZES")) {
      sizes.clear();
      for (const char* p = sizes_env; *p != '\0';) {
        if (const int n = std::atoi(p); n > 0 && n <= 2000) sizes.push_back(n);
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
      }
    }
    const char* scale_rows = std::getenv("TVL_BENCH_SCALE_ROWS");
    std::printf(
        "| protocol | 250 files | 500 | 1,000 | 2,000 | per-file cost at 2,000 / at 250 "
        "|\n|---|---|---|---|---|---|\n");
    struct Row {
      const char* label;
      CommandSender::Target target;
      std::function<void()> empty;
    };
    const Row rows[] = {
        {"FTP (vsftpd)",
         {"ftp", "127.0.0.1", vsftpd.port(), "anonymous", "guest", "/upload/scale", 4},
         [&] {
           fs::remove_all(vsftpd.upload_dir() / "scale");
           fs::create_directories(vsftpd.upload_dir() / "scale");
           sh("chown ftp '" + (vsftpd.upload_dir() / "scale").string() + "'");
         }},
        {"SFTP (sshd)",
         {"sftp", "127.0.0.1", sshd.port(), ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword,
          (sshd.home() / "scale").string(), 4},
         [&] {
           fs::remove_all(sshd.home() / "scale");
           fs::create_directories(sshd.home() / "scale");
           // The test user is no account of the machine's: the folder is given by its number.
           if (::chown((sshd.home() / "scale").c_str(), ftp::test::Sshd::uid(), ftp::test::Sshd::uid()) != 0)
             std::printf("(the scale folder is not the test user's: %s)\n", std::strerror(errno));
         }},
    };
    for (const auto& row : rows) {
      if (scale_rows != nullptr && !std::string(row.label).starts_with(scale_rows)) continue;
      row.empty();
      const auto id = sender.destination(row.target);
      if (!id) return 1;
      std::vector<double> per_file;
      bool all_ok = true;
      std::string cells;
      for (const int n : sizes) {
        const std::vector<std::string> files(all.begin(), all.begin() + n);
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
          bool ok = false;
          times.push_back(timed([&] { return sender.send(*id, files); }, &ok));
          all_ok = all_ok && ok;
          row.empty();
        }
        const double m = median(times);
        per_file.push_back(m / n * 1000);
        cells += fmt::format(" {:.2f} s ({:.2f} ms/file) |", m, per_file.back());
      }
      std::printf("| %s |%s %.2fx%s |\n", row.label, cells.c_str(), per_file.back() / per_file.front(),
                  all_ok ? "" : " (a run FAILED)");
      std::fflush(stdout);
    }
  }

  if (only != nullptr && std::string(only) == "game") {
    struct Set {
      const char* label;
      int count;
      std::size_t size;
    };
    const Set sets[] = {{"500 x 137 KB", 500, 137u * 1024}, {"20 x 8 MB", 20, 8u << 20}, {"5 x 200 MB", 5, 200u << 20}};
    ftp::test::TempDir keys("/var/tmp");
    const fs::path key = keys.path() / "id_ed25519";
    if (!ftp::test::run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()})) return 1;
    ftp::test::Sshd sshd("internal-sftp", key.string() + ".pub");
    ftp::test::Vsftpd vsftpd(ftp::test::Vsftpd::Mode::Plain);
    ftp::test::Proftpd proftpd;
    if (!sshd.ok() || !vsftpd.ok() || !proftpd.ok()) return 1;
    ::setenv("SSL_CERT_FILE", proftpd.certs().ca.c_str(), 1);
    // Each server's folder on tmpfs, so that the disk is not what is measured.
    struct Mount {
      fs::path at;
      explicit Mount(fs::path p) : at(std::move(p)) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=3g,mode=1777") != 0)
          std::printf("(%s not on tmpfs: %s)\n", at.c_str(), std::strerror(errno));
      }
      ~Mount() { ::umount2(at.c_str(), MNT_DETACH); }
      void empty() const {
        for (const auto& e : fs::directory_iterator(at)) fs::remove_all(e.path());
      }
    };
    const Mount ftp_dir(vsftpd.upload_dir() / "game"), ftps_dir(proftpd.home() / "game"),
        sftp_dir(sshd.home() / "game");
    ftp::MemoryKnownHosts hosts;
    CommandSender sender(hosts);
    if (!sender.ok()) return 1;
    // TVL_BENCH_GAME_PARALLEL sets the destination's parallel uploads (4), e.g. 1 to see one connection.
    const char* parallel_env = std::getenv("TVL_BENCH_GAME_PARALLEL");
    const std::int64_t parallel = parallel_env != nullptr && std::atoi(parallel_env) > 0 ? std::atoi(parallel_env) : 4;
    std::printf(
        "| set | protocol | ours (%lld parallel uploads allowed; 1 against one sftp -b) | peer | peer time | peer time "
        "net of its waits | "
        "ratio "
        "(peer net / ours) |\n|---|---|---|---|---|---|---|\n",
        static_cast<long long>(parallel));
    // TVL_BENCH_GAME_SETS (a comma list of "500", "20", "5") and TVL_BENCH_GAME_ROWS ("FTP", "FTPS", "SFTP")
    // narrow the table.
    const char* sets_env = std::getenv("TVL_BENCH_GAME_SETS");
    const char* rows_env = std::getenv("TVL_BENCH_GAME_ROWS");
    for (const auto& set : sets) {
      // Whole numbers of the list: "500" is not the set of 5.
      if (sets_env != nullptr &&
          ("," + std::string(sets_env) + ",").find("," + std::to_string(set.count) + ",") == std::string::npos)
        continue;
      ftp::test::TempDir src("/var/tmp");
      std::vector<std::string> files;
      for (int i = 0; i < set.count; ++i) {
        files.push_back((src.path() / ("photo" + std::to_string(i) + ".jpg")).string());
        ftp::test::write_file(files.back(), photo_like(set.size, 5000u + static_cast<unsigned>(i)));
      }
      // Through the send command; the destination is made before the clock
      // starts. TVL_BENCH_GAME_ENGINE=1 sends through the engine alone
      // instead, to show what the command adds.
      const bool engine_alone = std::getenv("TVL_BENCH_GAME_ENGINE") != nullptr;
      auto ours_with = [&](std::int64_t uploads, const std::string& transport, std::uint16_t port,
                           const std::string& user, const std::string& password, const std::string& host,
                           const std::string& folder) -> std::function<bool()> {
        if (engine_alone) {
          return [&, uploads, transport, port, user, password, host, folder] {
            SendSettings s;
            s.host = host;
            s.port = port;
            s.username = user;
            s.password = password;
            s.transport = transport == "ftps" ? "ftp" : transport;
            s.secure = transport == "ftps";
            s.remote_path = folder;
            s.parallel_uploads = uploads;
            s.known_hosts = &hosts;
            auto r = run_ftp_send(s, {}, {}, files, std::nullopt, std::nullopt, SendOptions{});
            return r.ok() && r->status == "success";
          };
        }
        const auto id = sender.destination({transport, host, port, user, password, folder, uploads});
        if (!id) return [] { return false; };
        return [&, id = *id] { return sender.send(id, files); };
      };
      auto ours = [&](const std::string& transport, std::uint16_t port, const std::string& user,
                      const std::string& password, const std::string& host, const std::string& folder) {
        return ours_with(parallel, transport, port, user, password, host, folder);
      };
      std::string list;
      for (const auto& f : files) list += (list.empty() ? "" : ",") + f;
      // curl now and then holds one transfer for about a second (a wait of its
      // own, not the server's): each transfer's time is written, and what a
      // transfer took past half a second over the median one is its wait.
      double peer_waits = 0;
      const fs::path curl_times = keys.path() / "curl_times";
      auto curl = [&](const std::string& flags, const std::string& user, const std::string& password,
                      const std::string& host, std::uint16_t port, const std::string& folder) {
        const bool ok =
            sh("curl -sS -w '%{time_total}\\n' " + flags + " -T '{" + list + "}' --user " + user + ":" + password +
               " 'ftp://" + host + ":" + std::to_string(port) + folder + "/' > '" + curl_times.string() + "'");
        std::vector<double> each;
        if (FILE* f = std::fopen(curl_times.c_str(), "r")) {
          for (double t; std::fscanf(f, "%lf", &t) == 1;) each.push_back(t);
          std::fclose(f);
        }
        const double typical = median(each);
        peer_waits = 0;
        for (const double t : each) {
          if (t > typical + 0.5) peer_waits += t - typical;
        }
        return ok;
      };
      // sftp -b with `processes` batches, each a share of the files, run side by side.
      auto sftp_b = [&](int processes, std::uint16_t port) {
        std::string line;
        for (int k = 0; k < processes; ++k) {
          const fs::path batch = keys.path() / ("batch" + std::to_string(k));
          std::string b = "cd " + sftp_dir.at.string() + "\n";
          for (std::size_t i = static_cast<std::size_t>(k); i < files.size(); i += static_cast<std::size_t>(processes))
            b += "put -f " + files[i] + "\n";
          ftp::test::write_file(batch, b);
          line += "/usr/bin/sftp -q -b '" + batch.string() + "' -P " + std::to_string(port) + " -i '" + key.string() +
                  "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null " + ftp::test::Sshd::kUser +
                  "@127.0.0.1 >/dev/null & ";
        }
        return sh("(" + line + "wait) && test $(ls '" + sftp_dir.at.string() + "' | wc -l) -eq " +
                  std::to_string(files.size()));
      };
      struct Row {
        const char* protocol;
        const char* peer;
        std::function<bool()> mine, theirs;
        const Mount* dir;
      };
      std::vector<Row> rows = {
          {"FTP", "curl -T", ours("ftp", vsftpd.port(), "anonymous", "guest", "127.0.0.1", "/upload/game"),
           [&] { return curl("", "anonymous", "guest", "127.0.0.1", vsftpd.port(), "/upload/game"); }, &ftp_dir},
          {"FTPS", "curl --ssl-reqd -T",
           ours("ftps", proftpd.port(), ftp::test::Proftpd::kUser, ftp::test::Proftpd::kPassword, "localhost", "/game"),
           [&] {
             return curl("--ssl-reqd --tls-max 1.2 --cacert '" + proftpd.certs().ca.string() + "'",
                         ftp::test::Proftpd::kUser, ftp::test::Proftpd::kPassword, "localhost", proftpd.port(),
                         "/game");
           },
           &ftps_dir},
          // One session against one sftp -b.
          {"SFTP", "sftp -b, 1 process",
           ours_with(1, "sftp", sshd.port(), ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword, "127.0.0.1",
                     sftp_dir.at.string()),
           [&] { return sftp_b(1, sshd.port()); }, &sftp_dir},
          {"SFTP", "sftp -b, 4 processes",
           ours("sftp", sshd.port(), ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword, "127.0.0.1",
                sftp_dir.at.string()),
           [&] { return sftp_b(4, sshd.port()); }, &sftp_dir},
      };
      const char* delay_env = std::getenv("TVL_BENCH_GAME_DELAY_MS");
      const int delay_ms = delay_env != nullptr ? std::atoi(delay_env) : 10;
      std::optional<ftp::test::DelayRelay> far;
      if (set.count == 500 && delay_ms > 0) {
        far.emplace(sshd.port(), std::chrono::milliseconds(delay_ms));
        const std::uint16_t far_port = far->port();
        static const std::string label = fmt::format("SFTP, {} ms round trip", 2 * delay_ms);
        auto mine = ours("sftp", far_port, ftp::test::Sshd::kUser, ftp::test::Sshd::kPassword, "127.0.0.1",
                         sftp_dir.at.string());
        rows.push_back(
            {label.c_str(), "sftp -b, 4 processes", mine, [&, far_port] { return sftp_b(4, far_port); }, &sftp_dir});
      }
      // FTP through a relay of its own: the control connection's round trips
      // are held, the data connections go to the server's passive ports.
      std::optional<ftp::test::DelayRelay> far_ftp;
      if (set.count == 500 && delay_ms > 0) {
        far_ftp.emplace(vsftpd.port(), std::chrono::milliseconds(delay_ms));
        const std::uint16_t far_port = far_ftp->port();
        static const std::string label = fmt::format("FTP, {} ms round trip", 2 * delay_ms);
        rows.push_back({label.c_str(), "curl -T",
                        ours("ftp", far_port, "anonymous", "guest", "127.0.0.1", "/upload/game"),
                        [&, far_port] { return curl("", "anonymous", "guest", "127.0.0.1", far_port, "/upload/game"); },
                        &ftp_dir});
      }
      for (const auto& row : rows) {
        if (rows_env != nullptr && !std::string(row.protocol).starts_with(rows_env)) continue;
        std::vector<double> mine, theirs, theirs_net;
        bool all_ok = true;
        for (int round = 0; round < rounds; ++round) {
          bool ok = true;
          mine.push_back(timed(row.mine, &ok));
          all_ok = all_ok && ok;
          row.dir->empty();
          peer_waits = 0;
          theirs.push_back(timed(row.theirs, &ok));
          theirs_net.push_back(theirs.back() - peer_waits);
          all_ok = all_ok && ok;
          row.dir->empty();
        }
        const double m = median(mine), t = median(theirs), tn = median(theirs_net);
        std::printf("| %s | %s | %.2f s | %s | %.2f s | %.2f s | %.2fx%s |\n", set.label, row.protocol, m, row.peer, t,
                    tn, tn / m, all_ok ? "" : " (a run FAILED)");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
