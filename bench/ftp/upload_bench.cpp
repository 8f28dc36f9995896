// Upload throughput: N files of M MB to a loopback vsftpd (our FTP client
// against curl -T) and to a loopback sshd (our SFTP client against sftp -b),
// each pair on the same files in the same run; the best of two rounds counts.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ftp/client.h"
#include "ftp/fixtures.h"
#include "ftp/known_hosts.h"
#include "ftp/sftp.h"

namespace fs = std::filesystem;
using namespace tvl::ftp;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(const std::function<bool()>& body, bool* ok) {
  const auto start = Clock::now();
  *ok = body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void clear(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int mb = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::size_t size = static_cast<std::size_t>(mb) << 20;
  const double total_mb = static_cast<double>(files) * static_cast<double>(size) / 1e6;

  test::TempDir src;
  std::vector<fs::path> paths;
  std::string data = test::pattern_bytes(size, 7);
  for (int i = 0; i < files; ++i) {
    data[0] = static_cast<char>(i);
    data[1] = static_cast<char>(i >> 8);
    paths.push_back(src.path() / ("photo" + std::to_string(i) + ".jpg"));
    test::write_file(paths.back(), data);
  }
  std::printf("%d files of %d MiB (%.0f MB)\n", files, mb, total_mb);

  // FTP.
  double ours_ftp = 1e9, curl_ftp = 1e9;
  {
    test::Vsftpd server(test::Vsftpd::Mode::Plain);
    if (!server.ok()) return std::fprintf(stderr, "vsftpd did not start\n"), 1;
    std::string glob = "{";
    for (std::size_t i = 0; i < paths.size(); ++i) glob += (i ? "," : "") + paths[i].string();
    glob += "}";
    for (int round = 0; round < 2; ++round) {
      bool ok = false;
      const double t = seconds_of(
          [&] {
            auto conn = client::connect("127.0.0.1", server.port(), "anonymous", "", false);
            if (!conn.ok() || !client::enter_remote_dir(conn.value(), "/upload/ours").ok()) return false;
            for (const auto& p : paths) {
              if (!client::stor_file(conn.value(), p.filename().string(), p, nullptr).ok()) return false;
            }
            return true;
          },
          &ok);
      if (!ok) return std::fprintf(stderr, "FTP upload failed\n"), 1;
      ours_ftp = std::min(ours_ftp, t);
      clear(server.upload_dir() / "ours");
      const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/upload/curl/";
      const double c = seconds_of(
          [&] { return test::run({"/usr/bin/curl", "-s", "-S", "--ftp-create-dirs", "-T", glob, url}, src.path() / "curl.log"); },
          &ok);
      if (!ok) return std::fprintf(stderr, "curl -T failed\n"), 1;
      curl_ftp = std::min(curl_ftp, c);
      clear(server.upload_dir() / "curl");
    }
  }
  std::printf("FTP   tvl %.0f MB/s   curl -T %.0f MB/s   ratio %.2f\n", total_mb / ours_ftp, total_mb / curl_ftp,
              curl_ftp / ours_ftp);

  // SFTP.
  double ours_sftp = 1e9, sftp_b = 1e9;
  {
    test::TempDir keys;
    const fs::path key = keys.path() / "id_ed25519";
    if (!test::run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()})) return 1;
    test::Sshd server("internal-sftp", key.string() + ".pub");
    if (!server.ok()) return std::fprintf(stderr, "sshd did not start\n"), 1;
    const fs::path batch = keys.path() / "batch";
    {
      std::string b = "-mkdir " + (server.home() / "sftp").string() + "\ncd " + (server.home() / "sftp").string() + "\n";
      for (const auto& p : paths) b += "put " + p.string() + "\n";
      test::write_file(batch, b);
    }
    MemoryKnownHosts hosts;
    for (int round = 0; round < 2; ++round) {
      bool ok = false;
      const double t = seconds_of(
          [&] {
            auto client = sftp::SftpClient::connect("127.0.0.1", server.port(), test::Sshd::kUser,
                                                    test::Sshd::kPassword, hosts);
            if (!client.ok()) return false;
            client->make_dirs((server.home() / "ours").string());
            for (const auto& p : paths) {
              if (!client->upload_file(p.filename().string(), p, nullptr).ok()) return false;
            }
            sftp::SftpClient::close(std::move(client).value());
            return true;
          },
          &ok);
      if (!ok) return std::fprintf(stderr, "SFTP upload failed\n"), 1;
      ours_sftp = std::min(ours_sftp, t);
      clear(server.home() / "ours");
      const double s = seconds_of(
          [&] {
            return test::run({"/usr/bin/sftp", "-q", "-b", batch.string(), "-P", std::to_string(server.port()), "-i",
                              key.string(), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                              std::string(test::Sshd::kUser) + "@127.0.0.1"},
                             keys.path() / "sftp.log");
          },
          &ok);
      if (!ok) return std::fprintf(stderr, "sftp -b failed (see %s)\n", (keys.path() / "sftp.log").c_str()), 1;
      sftp_b = std::min(sftp_b, s);
      clear(server.home() / "sftp");
    }
  }
  std::printf("SFTP  tvl %.0f MB/s   sftp -b %.0f MB/s   ratio %.2f\n", total_mb / ours_sftp, total_mb / sftp_b,
              sftp_b / ours_sftp);
  return 0;
}
