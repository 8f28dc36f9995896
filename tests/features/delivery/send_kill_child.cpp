// A process that sends every file of a folder to destination 1 of a
// database, numbered Lions_0001 on, for the kill trials. Its renames may
// hold their answer a while (`hold_ms`, every file), so that a kill lands
// between a rename the server has done and the program hearing of it; with
// no hold the transports run as they are (an SFTP connection's next file
// goes up while the last one's answers are on their way).
//   send_kill_child <database> <files folder> <remote folder> <hold_ms> [password]
#include <csignal>
#include <filesystem>
#include <thread>

#include "db/pool.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/send_engine.h"
#include "forwarding_uploader.h"
#include "support/harness.h"
#include "support/secrets_fixture.h"

namespace fs = std::filesystem;
using namespace tvl;
using namespace tvl::features::delivery;

namespace {

class HoldingUploader final : public features::delivery::ForwardingUploader {
 public:
  HoldingUploader(std::unique_ptr<Uploader> real, int hold_ms)
      : ForwardingUploader(std::move(real)), hold_ms_(hold_ms) {}
  Status rename(const std::string& from, const std::string& to) override {
    auto done = real().rename(from, to);
    // The server has renamed the file; the program has not heard yet.
    if (hold_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_));
    return done;
  }

 private:
  int hold_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const std::string password = argc == 6 ? argv[5] : "guest";
  std::signal(SIGPIPE, SIG_IGN);
  const int hold_ms = std::stoi(argv[4]);
  test::ensure_secrets();
  auto pool = db::open_pool(argv[1]);
  if (!pool) return 3;
  test::CommandHarness harness;
  harness.state().manage(pool.value());
  auto network = std::make_shared<DeliveryNetwork>();
  network->retry_backoff = std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)};
  harness.state().manage(network);
  harness.state().manage(std::make_shared<Connector>(
      [hold_ms](const SendSettings& s) -> Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> {
        auto real = connect_uploader(s);
        if (!real || hold_ms == 0) return real;
        return std::unique_ptr<Uploader>(std::make_unique<HoldingUploader>(std::move(real).value(), hold_ms));
      }));
  if (!harness.invoke("ftp_destinations_set_password", {{"id", 1}, {"password", password}}).ok) return 4;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(argv[2])) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  const std::string folder = argv[3];
  auto start =
      harness.invoke("ftp_reserve_seq", {{"destinationId", 1}, {"remoteDirs", {folder}}, {"count", files.size()}});
  if (!start.ok) return 5;
  Json parts = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) parts.push_back({"Lions_", ""});
  auto sent = harness.invoke("ftp_send", {{"destinationId", 1},
                                          {"filePaths", files},
                                          {"remoteDirs", std::vector<std::string>(files.size(), folder)},
                                          {"seqNames", {{"start", start.value}, {"digits", {4}}, {"parts", parts}}}});
  return sent.ok ? 0 : 6;
}
