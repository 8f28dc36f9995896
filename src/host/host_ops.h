// The framework operations the page may request over the socket
// ({id, op, args}): checked against the interface grant first, then answered
// by this host where it provides them. Runs on the runtime, never on the
// socket thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/json.h"
#include "host/file_scope.h"

namespace tvl::host {

class Host;

enum class PickerKind { Native, InPage };

class HostOps {
 public:
  HostOps(const AppContext& ctx, Host& host, PickerKind picker) : ctx_(ctx), host_(host), picker_(picker) {}

  Result<Json> run(const std::string& key, const Json& args);
  FileScope& file_scope() { return scope_; }

 private:
  Result<Json> fs_op(const std::string& op, const Json& args);
  Result<Json> path_op(const std::string& op, const Json& args);
  Result<Json> dialog_op(const std::string& op, const Json& args);

  const AppContext& ctx_;
  Host& host_;
  PickerKind picker_;
  FileScope scope_;
};

}  // namespace tvl::host
