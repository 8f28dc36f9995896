// The framework operations the page may request over the socket
// ({id, op, args}): checked against the interface grant first, then answered
// by this host where it provides them. Runs on the runtime, never on the
// socket thread.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "platform/checked_path.h"

namespace tvl::host {

class Host;

enum class PickerKind { Native, InPage };

class HostOps {
 public:
  HostOps(const AppContext& ctx, Host& host, PickerKind picker, std::shared_ptr<platform::PathPolicy> paths)
      : ctx_(ctx), host_(host), picker_(picker), paths_(std::move(paths)) {}

  Result<Json> run(const std::string& key, const Json& args);
  // What the user picked or dropped: files and folders granted for this run.
  platform::PathGrants& file_scope() { return paths_->grants(); }

 private:
  Result<Json> fs_op(const std::string& op, const Json& args);
  Result<Json> path_op(const std::string& op, const Json& args);
  Result<Json> dialog_op(const std::string& op, const Json& args);
  Result<Json> grant_op(const Json& args);
  void grant(const std::string& path);
  void grant(const std::string& path, bool write);

  const AppContext& ctx_;
  Host& host_;
  PickerKind picker_;
  std::shared_ptr<platform::PathPolicy> paths_;  // shared with the commands' state and the asset route
};

}  // namespace tvl::host
