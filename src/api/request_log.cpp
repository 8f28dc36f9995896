/*
 * Serves admitted requests on worker threads and keeps a bounded in-memory log of how they were
 * answered. Each worker loops in serve_requests: it takes an exchange from the server, lets the
 * router answer it, then hands the outcome to record_answer, which times and stores it. The
 * workers share one log behind a lock.
 */
#include "api/request_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>

#include "api/wire.h"
#include "base/guarded.h"
#include "base/logging.h"

namespace tvl::api {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::catalog_sync";

Guarded<RequestLogSnapshot>& log() {
  static auto* instance = new Guarded<RequestLogSnapshot>();  // lives as long as the process
  return *instance;
}

// Sticks at the maximum, so a counter never wraps back to 0.
void saturating_increment(std::uint64_t& v) {
  if (v != std::numeric_limits<std::uint64_t>::max()) ++v;
}

std::string local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void record_request(RequestLogEntry entry) {
  log().with_locked([&](RequestLogSnapshot& state) {
    // The counters also cover entries already dropped: with room for N, request N+1 evicts the
    // oldest while the total reads N+1.
    saturating_increment(state.total_requests);
    if (entry.status == 401) saturating_increment(state.unauthorized_requests);
    while (state.requests.size() >= kRequestLogCapacity) state.requests.pop_front();
    state.requests.push_back(std::move(entry));
  });
}

void record_answer(std::string client, std::string path, std::uint16_t status,
                   std::chrono::steady_clock::time_point started) {
  RequestLogEntry entry;
  entry.client = std::move(client);
  entry.path = std::move(path);
  entry.status = status;
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Whole milliseconds, cut off: 1.9 ms is stored as 1. The clamp keeps a negative span from
  // turning into a huge unsigned value.
  entry.ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  entry.at = local_now();
  record_request(std::move(entry));
}

// Copies the state under the lock, so the caller reads it without blocking workers.
RequestLogSnapshot request_log_snapshot() {
  return log().with_locked([](const RequestLogSnapshot& state) { return state; });
}

void serve_requests(WorkerContext ctx) {
  if (ctx.index == 0) {
    logging::info(kTarget, "catalog sync server listening on :{} ({} workers)", ctx.port, ctx.workers);
  }
  while (!ctx.stop->load()) {
    // The bounded wait lets an idle worker see the stop flag again; a time-out gives a null
    // exchange.
    auto next = ctx.server->next(kReceiveWait);
    if (!next) {
      // A server closed by its owner is the normal end, not a failure.
      if (!ctx.stop->load()) logging::warn(kTarget, "catalog sync recv: {}", next.error().message());
      return;
    }
    auto exchange = std::move(next).value();
    if (!exchange) continue;
    // Starts after the request left the queue, so time spent waiting for a worker is not counted.
    const auto started = std::chrono::steady_clock::now();
    const auto status = ctx.router(*exchange);
    record_answer(exchange->remote_ip().value_or("unknown"), std::string(path_of(exchange->target())), status, started);
    // The connection closes only now, so a client that saw its answer end
    // finds the request in the log.
    exchange.reset();
  }
}

}  // namespace tvl::api
