// What commands and background work may ask of the running application:
// events to the interface, process exit and restart. Implemented by the host
// (and by a recorder in tests). Every member is callable from any thread.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "contract/events.h"

namespace tvl {

// The name of an event the program declares in a family's commands.json.
// Made only at compile time: an undeclared name does not compile.
class EventName {
 public:
  consteval EventName(std::string_view name) : name_(name) {
    if (!contract::events::declared(name)) undeclared_event_name();
  }
  consteval EventName(const char* name) : EventName(std::string_view(name)) {}
  std::string_view view() const { return name_; }
  std::string str() const { return std::string(name_); }

 private:
  // Not constexpr: reaching it stops the compilation.
  static void undeclared_event_name() {}
  std::string_view name_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends a named event with its payload to the interface.
  virtual void emit(EventName event, const Json& payload) = 0;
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
