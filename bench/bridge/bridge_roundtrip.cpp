// Round trips through the real bridge: one WebSocket, as the page has, first
// with one call at a time, then with 64 calls in flight. Prints calls per
// second and latency percentiles.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "base/context.h"
#include "base/runtime.h"
#include "common/bridge_page.h"
#include "host/bridge.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the running program when the dispatcher is opened: events are dropped, and an exit
// or restart request ends the process at once without running destructors.
class NoApp : public tvl::AppHandle {
 public:
  void emit(tvl::EventName, const tvl::Json&) override {}

 protected:
  void exit_process(int code) override { std::_Exit(code); }
  void restart_process() override { std::_Exit(0); }
};

// Takes its own copy because it sorts, so the caller's samples keep their order. The index is cut
// down to a whole number: with 10000 samples, p = 0.99 gives 9899.01 and picks element 9899. The
// list must not be empty, as size() - 1 would wrap around.
double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The rate comes from wall time, not from the sum of the latencies, since those overlap when many
// calls are in flight.
void report(const char* label, const std::vector<double>& us, double seconds) {
  std::printf("%-28s calls=%zu  calls/s=%.0f  median=%.1fus  p99=%.1fus\n", label, us.size(),
              static_cast<double>(us.size()) / seconds, pct(us, 0.5), pct(us, 0.99));
}

}  // namespace

int main() {
  auto ctx = tvl::build_context(std::make_unique<tvl::InterfaceAssets>(tvl::embedded_assets()));
  if (!ctx) return 1;
  auto bridge = tvl::host::Bridge::start(*ctx, {});
  if (!bridge) return 1;
  tvl::CommandTable table;
  // Both handlers return null at once, so the measured time is that of the transport and dispatch
  // around them.
  table.add({"bench_noop_async", tvl::CommandKind::Async,
             [](tvl::Call&) -> tvl::Result<tvl::Json> { return tvl::Json(nullptr); }});
  table.add({"bench_noop_sync", tvl::CommandKind::Sync,
             [](tvl::Call&) -> tvl::Result<tvl::Json> { return tvl::Json(nullptr); }});
  tvl::StateRegistry state;
  NoApp app;
  auto dispatcher = tvl::Dispatcher::open(std::move(table), state, app, [](std::function<void()> fn) {
    tvl::Runtime::global().spawn("command", std::move(fn));
  });
  if (!dispatcher) return 1;
  (*bridge)->set_dispatcher(dispatcher->get());

  net::io_context ioc;
  tvl::bench::BridgePage page(ioc, **bridge, true);
  auto& ws = page.socket();

  for (const char* cmd : {"bench_noop_sync", "bench_noop_async"}) {
    std::vector<double> us;
    const int kCalls = 10000;
    auto start = Clock::now();
    beast::flat_buffer buf;
    for (int i = 0; i < kCalls; ++i) {
      std::string msg = std::string(R"({"id":)") + std::to_string(i) + R"(,"cmd":")" + cmd + R"(","args":{}})";
      auto t0 = Clock::now();
      ws.write(net::buffer(msg));
      // Only one call is outstanding here, so the next message is taken as its answer without
      // looking at the id.
      ws.read(buf);
      // A read appends to the buffer, so the old message must be dropped first.
      buf.consume(buf.size());
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report((std::string(cmd) + " sequential").c_str(), us, std::chrono::duration<double>(Clock::now() - start).count());
  }

  // 64 callers in flight: keep 64 outstanding calls, as many page components would.
  {
    const int kCalls = 10000, kInFlight = 64;
    std::map<int, Clock::time_point> sent;
    std::vector<double> us;
    int next = 0;
    beast::flat_buffer buf;
    auto start = Clock::now();
    auto send_one = [&] {
      std::string msg = R"({"id":)" + std::to_string(next) + R"(,"cmd":"bench_noop_async","args":{}})";
      // Stamped before the write, so the latency includes sending.
      sent[next++] = Clock::now();
      ws.write(net::buffer(msg));
    };
    while (next < kInFlight) send_one();
    // Each answer frees a place for one new call, which holds 64 outstanding until all 10000 are
    // sent; the map then drains to empty.
    while (!sent.empty()) {
      ws.read(buf);
      std::string text = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      // Reads the number after the first colon, so {"id":17, gives 17; the id must be the answer's
      // first key.
      int id = std::atoi(text.c_str() + text.find(':') + 1);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[id]).count());
      sent.erase(id);
      if (next < kCalls) send_one();
    }
    report("bench_noop_async 64 in flight", us, std::chrono::duration<double>(Clock::now() - start).count());
  }
  beast::error_code ec;
  ws.close(websocket::close_code::normal, ec);
  // _Exit does not flush stdio, so buffered figures would be lost without this.
  std::fflush(stdout);
  std::_Exit(0);
}
