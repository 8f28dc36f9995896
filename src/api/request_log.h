// The companion server's request log (the last 50 requests and two
// counters, kept for the whole process) and the loop each of its worker
// threads runs: take a request, hand it to the router, record it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "api/http_server.h"

namespace tvl::api {

inline constexpr std::size_t kRequestLogCapacity = 50;
inline constexpr std::chrono::milliseconds kReceiveWait{500};

struct RequestLogEntry {
  std::string at;      // local time "%Y-%m-%d %H:%M:%S"
  std::string client;  // the peer's IP address, or "unknown"
  std::string path;
  std::uint16_t status = 0;
  std::uint64_t ms = 0;
};

struct RequestLogSnapshot {
  std::deque<RequestLogEntry> requests;
  std::uint64_t total_requests = 0;
  std::uint64_t unauthorized_requests = 0;
};

// Process-wide; thread-safe.
void record_request(RequestLogEntry entry);
RequestLogSnapshot request_log_snapshot();
// Records one answered request that began at `started`, stamped now.
void record_answer(std::string client, std::string path, std::uint16_t status,
                   std::chrono::steady_clock::time_point started);

// Answers one request completely and returns the status it sent.
using Router = std::function<std::uint16_t(Exchange&)>;

struct WorkerContext {
  std::shared_ptr<HttpServer> server;
  std::shared_ptr<std::atomic<bool>> stop;
  Router router;
  unsigned index = 0;
  std::uint16_t port = 0;  // for the start-up line
  unsigned workers = 0;
};

// Runs until the stop flag is seen or the server fails a wait.
void serve_requests(WorkerContext ctx);

}  // namespace tvl::api
