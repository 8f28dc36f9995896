// Starts the companion server on 127.0.0.1 for the namespace tests of the
// mDNS announcement, the listen choice and the flood, and for the load
// benchmark: prints the device id, name, port and pairing token and
// "ready", stops the server on the first line read from standard input and
// prints "stopped", then ends on the next. With a listen choice ("all", "loopback" or
// "interface:NAME") the server binds what that stored choice says.
// TVL_HELPER_PAIRED_FOR_MS sets how long an address counts as paired.
// Usage: helper <private folder> [workers] [announce 0|1] [listen choice].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "db/pool.h"
#include "features/catalog_sync/listen.h"
#include "features/catalog_sync/mdns.h"
#include "features/catalog_sync/server.h"
#include "secrets/credential_store.h"
#include "secrets/store.h"

namespace {

class QuietApp : public tvl::AppHandle {
 public:
  void emit(tvl::EventName, const tvl::Json&) override {}

 protected:
  void exit_process(int code) override { std::exit(code); }
  void restart_process() override { std::exit(1); }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tvl;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <private folder> [workers] [announce]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  if (auto st = secrets::init_with(dir, secrets::key_file_store(dir / "keys")); !st) {
    std::fprintf(stderr, "secrets: %s\n", st.error().full().c_str());
    return 1;
  }
  StateRegistry state;
  auto pool = db::open_pool(dir / "tarnsvale-local.db");
  if (!pool) {
    std::fprintf(stderr, "db: %s\n", pool.error().full().c_str());
    return 1;
  }
  state.manage(std::move(pool).value());
  auto net = std::make_shared<features::catalog_sync::CatalogSyncNetwork>();
  net->bind_address = "127.0.0.1";
  net->port = 0;
  net->workers = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 2;
  net->announce = argc > 3 ? std::string(argv[3]) != "0" : true;
  if (argc > 4) {
    const std::string choice = argv[4];
    const auto colon = choice.find(':');
    auto parsed = features::catalog_sync::parse_listen_choice(
        choice.substr(0, colon), colon == std::string::npos ? std::string() : choice.substr(colon + 1));
    if (!parsed) {
      std::fprintf(stderr, "listen: %s\n", parsed.error().full().c_str());
      return 2;
    }
    if (auto st = features::catalog_sync::store_listen_choice(*db::DbPool::state(state), *parsed); !st) {
      std::fprintf(stderr, "listen: %s\n", st.error().full().c_str());
      return 1;
    }
    net->bind_address = "0.0.0.0";
  }
  // The admission test stands for a phone quiet for longer than the paired
  // window without waiting a minute.
  if (const char* ms = std::getenv("TVL_HELPER_PAIRED_FOR_MS")) {
    net->limits.paired_for = std::chrono::milliseconds(std::stoll(ms));
  }
  state.manage(net);
  QuietApp app;
  if (auto st = features::catalog_sync::start_server(app, state); !st) {
    std::fprintf(stderr, "start: %s\n", st.error().full().c_str());
    return 1;
  }
  std::cout << "id " << secrets::catalog_sync_device_id().value() << "\n"
            << "name " << features::catalog_sync::instance_name(features::catalog_sync::device_name()) << "\n"
            << "port " << features::catalog_sync::server_port(state) << "\n"
            << "token " << features::catalog_sync::load_or_mint_token().value() << "\nready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  features::catalog_sync::stop_server();
  features::catalog_sync::wait_for_stopped_servers();
  std::cout << "stopped" << std::endl;
  std::getline(std::cin, line);
  return 0;
}
