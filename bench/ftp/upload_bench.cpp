// Upload throughput: N files of M MB to a loopback vsftpd (our FTP client
// against curl -T), one file of 1 GiB over explicit FTPS to vsftpd (against
// curl -T --ssl-reqd), and N files to a loopback sshd (our SFTP client
// against sftp -b with put -f, which syncs each file as ours does), each pair
// on the same files in the same run; the best of two rounds counts.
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

// The clock stops only after the whole body has run, so everything inside the lambda counts,
// connecting and logging in included, and cleanup must stay outside it. The body's success goes to
// *ok, which callers check before they use the time.
double seconds_of(const std::function<bool()>& body, bool* ok) {
  const auto start = Clock::now();
  *ok = body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The error_code overload reports a missing path or a failed removal through ec, so cleanup
// doesn't throw and end the run. remove_all takes single files as well as directories, and the
// FTPS part relies on that.
void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a socket the server has closed raises SIGPIPE, which would kill the process by
  // default; ignored, the write fails with EPIPE instead and can be reported as an error.
  std::signal(SIGPIPE, SIG_IGN);
  // TVL_BENCH_FTP_ONLY=ftp, ftps or sftp runs that part alone.
  const char* only = std::getenv("TVL_BENCH_FTP_ONLY");
  // With the variable unset, every part runs. The std::string makes == compare characters rather
  // than pointers. A value that matches no part still creates the source files, runs none of the
  // three and returns 0.
  auto wanted = [&](const char* part) { return only == nullptr || std::string(only) == part; };
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int mb = argc > 2 ? std::atoi(argv[2]) : 8;
  // The cast comes before the shift because 2048 << 20 would already overflow an int. Sizes are in
  // MiB but rates in units of 1e6 bytes, so the default 200 files of 8 MiB count as about 1678 MB.
  const std::size_t size = static_cast<std::size_t>(mb) << 20;
  const double total_mb = static_cast<double>(files) * static_cast<double>(size) / 1e6;

  test::TempDir src;
  std::vector<fs::path> paths;
  std::string data = test::pattern_bytes(size, 7);
  for (int i = 0; i < files; ++i) {
    // One buffer serves all files, and only its first two bytes change, holding the low 16 bits of
    // i: file 300 starts with 0x2C 0x01. Contents therefore differ for up to 65536 files without
    // generating the pattern again.
    data[0] = static_cast<char>(i);
    data[1] = static_cast<char>(i >> 8);
    paths.push_back(src.path() / ("photo" + std::to_string(i) + ".jpg"));
    test::write_file(paths.back(), data);
  }
  std::printf("%d files of %d MiB (%.0f MB)\n", files, mb, total_mb);

  // FTP.
  double ours_ftp = 1e9, curl_ftp = 1e9;
  if (wanted("ftp")) {
    test::Vsftpd server(test::Vsftpd::Mode::Plain);
    // The comma operator prints the message and then yields 1. Returning from main, rather than
    // calling std::exit, lets the destructors of the server and the temporary directory run.
    if (!server.ok()) return std::fprintf(stderr, "vsftpd did not start\n"), 1;
    // curl itself expands {a,b,c} after -T, so one process uploads the whole list, as our client
    // does over one connection. A comma or brace inside a path would split the list wrongly.
    std::string glob = "{";
    for (std::size_t i = 0; i < paths.size(); ++i) glob += (i ? "," : "") + paths[i].string();
    glob += "}";
    for (int round = 0; round < 2; ++round) {
      bool ok = false;
      const double t = seconds_of(
          [&] {
            // Connecting and entering the directory are timed on purpose: the curl figure includes
            // its process start, login and directory creation too.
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
      // Removed outside the timed body, so that the next round again uploads into a fresh
      // directory instead of replacing files, and the disk doesn't fill with copies.
      remove_quietly(server.upload_dir() / "ours");
      // The trailing slash makes curl append each local file name to the URL; without it the last
      // part would be taken as the name of the remote file.
      const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/upload/curl/";
      const double c = seconds_of(
          [&] {
            return test::run({"/usr/bin/curl", "-s", "-S", "--ftp-create-dirs", "-T", glob, url},
                             src.path() / "curl.log");
          },
          &ok);
      if (!ok) return std::fprintf(stderr, "curl -T failed\n"), 1;
      curl_ftp = std::min(curl_ftp, c);
      remove_quietly(server.upload_dir() / "curl");
    }
  }
  // The ratio divides times, not rates, so above 1 means ours is faster: with 1678 MB, 4 s for
  // ours and 6 s for curl print 419 MB/s, 280 MB/s and 1.50.
  if (wanted("ftp"))
    std::printf("FTP   tvl %.0f MB/s   curl -T %.0f MB/s   ratio %.2f\n", total_mb / ours_ftp, total_mb / curl_ftp,
                curl_ftp / ours_ftp);

  // FTPS, one large file.
  if (wanted("ftps")) {
    const std::size_t big_size = std::size_t{1} << 30;
    const double big_mb = static_cast<double>(big_size) / 1e6;
    const fs::path big = src.path() / "big.jpg";
    {
      // The 64 MiB piece is written 16 times, which gives exactly 1 GiB because its size divides
      // big_size. The enclosing block frees the piece before any timing starts.
      std::string piece = test::pattern_bytes(64 << 20, 11);
      std::FILE* out = std::fopen(big.c_str(), "wb");
      for (std::size_t done = 0; done < big_size; done += piece.size()) std::fwrite(piece.data(), 1, piece.size(), out);
      std::fclose(out);
    }
    // The server must exist before the first transfer, since its CA file is what both sides are
    // pointed to: this process through SSL_CERT_FILE, curl through --cacert.
    test::Vsftpd server(test::Vsftpd::Mode::ExplicitTls);
    if (!server.ok()) return std::fprintf(stderr, "vsftpd did not start\n"), 1;
    ::setenv("SSL_CERT_FILE", server.certs().ca.c_str(), 1);
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 2; ++round) {
      bool ok = false;
      const double t = seconds_of(
          [&] {
            auto conn = client::connect("localhost", server.port(), "anonymous", "", true);
            if (!conn.ok() || !client::enter_remote_dir(conn.value(), "/upload").ok()) return false;
            return client::stor_file(conn.value(), "ours.jpg", big, nullptr).ok();
          },
          &ok);
      if (!ok) return std::fprintf(stderr, "FTPS upload failed\n"), 1;
      ours = std::min(ours, t);
      // curl checks the certificate against the host in the URL, so this has to be the name
      // localhost, which our client connects to as well, and not 127.0.0.1.
      const std::string url = "ftp://localhost:" + std::to_string(server.port()) + "/upload/curl.jpg";
      const double c = seconds_of(
          [&] {
            return test::run({"/usr/bin/curl", "-s", "-S", "--ssl-reqd", "--cacert", server.certs().ca.string(), "-T",
                              big.string(), url},
                             src.path() / "curl-tls.log");
          },
          &ok);
      if (!ok)
        return std::fprintf(stderr, "curl -T over TLS failed (see %s)\n", (src.path() / "curl-tls.log").c_str()), 1;
      theirs = std::min(theirs, c);
      remove_quietly(server.upload_dir() / "ours.jpg");
      remove_quietly(server.upload_dir() / "curl.jpg");
    }
    std::printf("FTPS  tvl %.0f MB/s   curl -T %.0f MB/s   ratio %.2f   (one file of 1 GiB)\n", big_mb / ours,
                big_mb / theirs, theirs / ours);
    remove_quietly(big);
  }

  // SFTP.
  double ours_sftp = 1e9, sftp_b = 1e9, sftp_same = 1e9;
  if (wanted("sftp")) {
    test::TempDir keys("/var/tmp");  // sshd reads the authorized key as the test user
    const fs::path key = keys.path() / "id_ed25519";
    if (!test::run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()})) return 1;
    // The key pair has to be generated first, as the server is given its public half. The two
    // sides log in differently: ours with a password, sftp with the key, because batch mode has
    // nobody to answer a prompt.
    test::Sshd server("internal-sftp", key.string() + ".pub");
    if (!server.ok()) return std::fprintf(stderr, "sshd did not start\n"), 1;
    const fs::path batch = keys.path() / "batch";
    {
      // The leading dash tells sftp to carry on if mkdir fails; a failure of any other command
      // ends the batch with a non-zero status. After the cd, each put without a target keeps the
      // local file name. The same batch serves both rounds and both cipher settings.
      std::string b =
          "-mkdir " + (server.home() / "sftp").string() + "\ncd " + (server.home() / "sftp").string() + "\n";
      for (const auto& p : paths) b += "put -f " + p.string() + "\n";
      test::write_file(batch, b);
    }
    MemoryKnownHosts hosts;
    for (int round = 0; round < 2; ++round) {
      bool ok = false;
      const double t = seconds_of(
          [&] {
            auto client =
                sftp::SftpClient::connect("127.0.0.1", server.port(), test::Sshd::kUser, test::Sshd::kPassword, hosts);
            if (!client.ok()) return false;
            (void)client->make_dirs((server.home() / "ours").string());
            for (const auto& p : paths) {
              if (!client->upload_file(p.filename().string(), p, nullptr).ok()) return false;
            }
            // Closing is part of the timed body, matching the sftp process, whose time runs until
            // it has disconnected and exited. The move hands the client over, so it must not be
            // used afterwards.
            sftp::SftpClient::close(std::move(client).value());
            return true;
          },
          &ok);
      if (!ok) return std::fprintf(stderr, "SFTP upload failed\n"), 1;
      ours_sftp = std::min(ours_sftp, t);
      remove_quietly(server.home() / "ours");
      // OpenSSH's own choice of algorithms, and the cipher our client asks for first.
      for (const bool same_algorithms : {false, true}) {
        std::vector<std::string> argv = {"/usr/bin/sftp",
                                         "-q",
                                         "-b",
                                         batch.string(),
                                         "-P",
                                         std::to_string(server.port()),
                                         "-i",
                                         key.string(),
                                         "-o",
                                         "StrictHostKeyChecking=no",
                                         "-o",
                                         "UserKnownHostsFile=/dev/null"};
        // Options have to come before the destination, so the cipher is added first and user@host
        // is pushed last.
        if (same_algorithms) argv.insert(argv.end(), {"-c", "aes128-gcm@openssh.com"});
        argv.push_back(std::string(test::Sshd::kUser) + "@127.0.0.1");
        const double s = seconds_of([&] { return test::run(argv, keys.path() / "sftp.log"); }, &ok);
        if (!ok) return std::fprintf(stderr, "sftp -b failed (see %s)\n", (keys.path() / "sftp.log").c_str()), 1;
        // The reference picks which of the two minimums this run may lower, which keeps the
        // default and same-cipher results apart.
        double& best = same_algorithms ? sftp_same : sftp_b;
        best = std::min(best, s);
        remove_quietly(server.home() / "sftp");
      }
    }
  }
  if (wanted("sftp"))
    std::printf(
        "SFTP  tvl %.0f MB/s   sftp -b (put -f) %.0f MB/s   ratio %.2f   with aes128-gcm as ours: "
        "%.0f "
        "MB/s, ratio %.2f\n",
        total_mb / ours_sftp, total_mb / sftp_b, sftp_b / ours_sftp, total_mb / sftp_same, sftp_same / ours_sftp);
  return 0;
}
