/*
 * Runs the fake cloud as a child Python process and talks to it in two ways: a pipe brings one
 * line of JSON with the port and CA path at start-up, and HTTPS control requests carry the rest.
 * The constructor blocks until that line has come, so a test can't send before the port is known.
 * The helpers that set state, script replies or read the log share control(), and requests()
 * filters a log fetched anew on each call.
 */
#include "fake_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "cloud/auth.h"
#include "cloud/config.h"
#include "cloud/http.h"
#include "support/build_paths.h"

namespace tvl::cloud::test {
namespace {

std::string script_path() { return tvl::test::source_path(TVL_CLOUD_FAKE_DIR "/fake_cloud.py").string(); }

}  // namespace

FakeService::FakeService() {
  // Both paths are made before the fork: the child only execs.
  const std::string script = script_path();
  const std::string certs = tvl::test::build_path(TVL_CLOUD_FAKE_CERTS).string();
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // The child's standard output becomes the write end of the pipe. The parent must close its own
  // copy of that end, or the read below would never see end of file when the child dies before
  // printing its line.
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl("/usr/bin/python3", "python3", script.c_str(), certs.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  auto info = parse_json(line);
  if (!info) throw std::runtime_error("fake cloud did not start: " + line);
  port_ = (*info)["port"].get<int>();
  ca_ = (*info)["ca"].get<std::string>();
  origin_ = "https://127.0.0.1:" + std::to_string(port_);
  set_config(CloudConfig{origin_, origin_, origin_, origin_, "test-publishable-key", ca_});
}

FakeService::~FakeService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

Json FakeService::control(const std::string& method, const std::string& route, const Json& body) {
  auto client = http::Client::open({}).value();
  http::Request req{method, origin_ + "/__control/" + route, {"Content-Type: application/json"}, std::nullopt};
  if (method == "POST") req.body = dump_json(body);
  auto reply = client.send(req);
  EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().message());
  if (!reply) return Json();
  return Json::parse(reply->body);
}

void FakeService::state(const Json& values) { control("POST", "state", values); }
void FakeService::script(const Json& entry) { control("POST", "script", entry); }
Json FakeService::log() { return control("GET", "log", Json()); }

Json FakeService::requests(const std::string& method, const std::string& prefix) {
  Json out = Json::array();
  for (const auto& r : log()) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

void sign_in(FakeService& service) {
  (void)service;
  auto email = sign_in_with_password("pat@example.org", "secret");
  ASSERT_TRUE(email.ok()) << email.error().full();
}

}  // namespace tvl::cloud::test
