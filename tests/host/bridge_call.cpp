// Calls commands of a running program through its bridge as the page does
// (the launch token traded for the session cookie, then one socket): reads
// "COMMAND ARGS_JSON" lines from standard input and prints each answer on a
// line of its own. For tests of an installed program, which drive it as a
// coprocess. Usage: bridge_call URL; status 1 when the bridge refused.
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>

#include "bridge_client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bridge_call URL\n");
    return 2;
  }
  std::smatch m;
  const std::string url = argv[1];
  if (!std::regex_match(url, m, std::regex(R"(http://(127\.[0-9.]+):([0-9]+)/\?token=([0-9a-f]+)\s*)"))) {
    std::fprintf(stderr, "bridge_call: not a launch address: %s\n", url.c_str());
    return 2;
  }
  const tvl::test::Endpoint at{m[1], static_cast<std::uint16_t>(std::stoi(m[2]))};
  const std::string cookie = tvl::test::exchange_token(at, m[3]);
  if (cookie.empty()) {
    std::fprintf(stderr, "bridge_call: the launch token was refused\n");
    return 1;
  }
  int status = 0;
  auto ws = tvl::test::WsClient::connect(at, {{"Cookie", cookie}, {"Origin", "http://" + at.host()}}, &status);
  if (!ws) {
    std::fprintf(stderr, "bridge_call: the socket was refused (%d)\n", status);
    return 1;
  }
  std::int64_t id = 0;
  for (std::string line; std::getline(std::cin, line);) {
    const auto space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
    ws->send({{"id", ++id}, {"cmd", cmd}, {"args", tvl::Json::parse(args, nullptr, false)}});
    std::printf("%s\n", ws->receive().dump().c_str());
    std::fflush(stdout);
  }
  return 0;
}
