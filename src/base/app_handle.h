// What commands and background work may ask of the running application:
// events to the interface, process exit and restart. Implemented by the host
// (and by a recorder in tests). Every member is callable from any thread.
#pragma once

#include <cstdlib>
#include <string>

#include "base/json.h"

namespace tvl {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends a named event with its payload to the interface.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Ends the process with `code` at once; does not return.
  [[noreturn]] void exit(int code) {
    exit_process(code);
    std::abort();
  }
  // Starts a new instance with the same arguments and ends this one.
  [[noreturn]] void restart() {
    restart_process();
    std::abort();
  }

 protected:
  // Neither returns normally (a test double may throw).
  virtual void exit_process(int code) = 0;
  virtual void restart_process() = 0;
};

}  // namespace tvl
