// Test helpers: a temporary folder, a private HOME and XDG environment, and a
// harness that invokes commands by name through the real dispatcher with the
// real command table, recording the events they emit.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatch.h"
#include "base/json.h"
#include "base/state.h"

namespace tvl::test {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the text as the whole file, making its folder first.
void write_file(const std::filesystem::path& path, const std::string& text);

// A file name of exactly `bytes` bytes ending in `ext` (".jpg"), the rest
// ASCII or, with `multibyte`, two-byte letters ("ø") with an ASCII filler
// where the count is odd.
std::string name_of_bytes(std::size_t bytes, std::string_view ext, bool multibyte = false);
// The lengths long names are tried at: well below, near and at the limit.
inline constexpr std::size_t kLongNameLengths[] = {200, 230, 255};

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The test program's log, installed on first use at info level into a file
// of a temporary folder that goes when the program ends; its tests read it back.
const std::filesystem::path& process_log_file();
// How many times `what` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& what);

// Points HOME and the XDG folders into a temporary folder for one test and
// restores the former values afterwards.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const std::filesystem::path& home() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Records events; exit and restart throw so a test can observe them.
class RecordingApp : public AppHandle {
 public:
  struct Exited {
    int code;
  };
  struct Restarted {};

  void emit(EventName event, const Json& payload) override;
  std::vector<std::pair<std::string, Json>> events() const;

 protected:
  void exit_process(int code) override { throw Exited{code}; }
  void restart_process() override { throw Restarted{}; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

struct Answer {
  bool ok = false;
  Json value;
  // The rejection text (for a failed answer).
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class CommandHarness {
 public:
  // What the path rules let commands reach: everything a user could have
  // picked (most tests, whose folders and made-up paths stand for photos the
  // user opened), or only the program's asset scope and what the test grants.
  // The refusals of private folders and of FIFOs hold either way.
  enum class Grants { Everything, None };

  // Uses the program's command table; the state holds only the path rules
  // until the test registers what else it needs (or calls
  // register_shell_state()).
  explicit CommandHarness(Grants grants = Grants::Everything);

  StateRegistry& state() { return state_; }
  // Grants `folder` (and everything below it) as a folder picked in a
  // dialog or opened in Browse would be: commands may read and write there.
  void grant_folder(const std::filesystem::path& folder);
  // Grants one file as the answer of a save dialog would be.
  void grant_file(const std::filesystem::path& file);
  RecordingApp& app() { return app_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

  // Invokes `cmd` and waits for its answer; an unknown name answers the
  // not-found rejection, as the bridge does.
  Answer invoke(const std::string& cmd, Json args = Json::object());
  Answer invoke_text(const std::string& cmd, const std::string& args_json);

 private:
  StateRegistry state_;
  RecordingApp app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace tvl::test
