// The test sshd's user logs in at that server only: the machine never has
// it as an account (no other server of the machine takes its password), and
// a killed test process leaves neither the server nor the user behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "ftp/fixtures.h"
#include "ftp/known_hosts.h"
#include "ftp/sftp.h"

namespace tvl::ftp::sftp {
namespace {

using namespace std::chrono_literals;
using test::Sshd;
namespace fs = std::filesystem;

// What the machine's own services read: an entry for the user in its
// account files.
void expect_no_account_of_the_machine() {
  EXPECT_EQ(::getpwnam(Sshd::kUser), nullptr) << "the machine knows the test user";
  const std::string prefix = std::string(Sshd::kUser) + ":";
  for (const char* file : {"/etc/passwd", "/etc/shadow", "/etc/group"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      EXPECT_NE(line.rfind(prefix, 0), 0u) << file << " has " << line.substr(0, prefix.size());
    }
  }
}

// The bookkeeping of a user shared between test processes, which once lived
// in /tmp (the servers' own folders there are other tests' too).
std::set<std::string> bookkeeping_in_tmp() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/tmp")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("tvl-ftp-test-user")) out.insert(name);
  }
  return out;
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

TEST(SshdAccount, ThePasswordLogsInAtTheTestServerWhileTheMachineHasNoSuchAccount) {
  {
    Sshd server;
    ASSERT_TRUE(server.ok());
    MemoryKnownHosts hosts;
    auto client = SftpClient::connect("127.0.0.1", server.port(), Sshd::kUser, Sshd::kPassword, hosts);
    ASSERT_TRUE(client.ok()) << client.error().error.full();
    ASSERT_TRUE(client->make_dirs("in").ok());
    const std::string data = "written as the test user";
    Status st = client->upload_bytes(
        "mine.txt", std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), [](std::uint64_t) {});
    ASSERT_TRUE(st.ok()) << st.error().full();
    struct stat info {};
    ASSERT_EQ(::stat((server.home() / "in" / "mine.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Sshd::uid()) << "the session ran as the test user";
    // While the session is open, the machine's account files know nothing of it.
    expect_no_account_of_the_machine();
    SftpClient::close(std::move(client).value());
  }
  expect_no_account_of_the_machine();
  EXPECT_EQ(bookkeeping_in_tmp(), std::set<std::string>{}) << "the server's bookkeeping reached /tmp";
}

// What the killed process's server tells the test.
struct Held {
  std::uint16_t port;
  char home[256];
};

TEST(SshdAccount, AKilledTestProcessLeavesNoServerAndNoAccount) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // A test process in the middle of its SFTP tests, killed before it ends.
    ::close(ready[0]);
    Sshd server;
    Held held{};
    held.port = server.ok() ? server.port() : 0;
    std::snprintf(held.home, sizeof held.home, "%s", server.home().c_str());
    if (::write(ready[1], &held, sizeof held) != sizeof held) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  Held held{};
  const bool got = ::read(ready[0], &held, sizeof held) == sizeof held;
  const std::uint16_t port = held.port;
  ::close(ready[0]);
  if (got && port != 0) {
    MemoryKnownHosts hosts;
    auto client = SftpClient::connect("127.0.0.1", port, Sshd::kUser, Sshd::kPassword, hosts);
    EXPECT_TRUE(client.ok()) << client.error().error.full();
    if (client.ok()) SftpClient::close(std::move(client).value());
  }
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(got && port != 0) << "the holder's server did not start";

  // The server goes with the process that started it.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (accepts(port) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(accepts(port)) << "the killed process's sshd still listens";
  expect_no_account_of_the_machine();
  // A later server starts as usual, and takes away what the killed one left.
  Sshd next;
  EXPECT_TRUE(next.ok());
  EXPECT_FALSE(fs::exists(fs::path(held.home).parent_path())) << held.home;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    EXPECT_EQ(line.find(std::string(" ") + held.home + " "), std::string::npos) << "still mounted: " << line;
  }
}

}  // namespace
}  // namespace tvl::ftp::sftp
