// The fake online gallery service for the cloud tests: starts
// fake_service/fake_cloud.py (HTTPS on loopback, a test CA made with
// openssl), points the cloud configuration at it, and drives it through its
// control routes. One per test; the server ends with the object.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/json.h"
#include "support/harness.h"

namespace tvl::cloud::test {

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  const std::string& ca_file() const { return ca_; }

  // Merges `values` into the service's state.
  void state(const Json& values);
  // Replies for `method` `path` before the built-in behaviour.
  void script(const Json& entry);
  // Every request so far (control routes excluded).
  Json log();
  // The requests whose path starts with `prefix`.
  Json requests(const std::string& method, const std::string& prefix);

 private:
  Json control(const std::string& method, const std::string& route, const Json& body);
  pid_t pid_ = -1;
  int port_ = 0;
  std::string origin_;
  std::string ca_;
};

// Stores a session whose access token the service accepts.
void sign_in(FakeService& service);

}  // namespace tvl::cloud::test
