/*
 * Gives tests throwaway folders, a redirected home environment, a log file to read back and a
 * recorder of emitted events. The log and the redirected home each live in a TempDir, whose
 * lifetime decides when their files go. Both act on the whole process, and the environment is put
 * back when its ScopedHome is destroyed.
 */
#include "support/harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "base/logging.h"
#include "base/runtime.h"

namespace tvl::test {

const std::filesystem::path& process_log_file() {
  static const TempDir dir;
  static const std::filesystem::path path = [] {
    auto p = dir.path() / "process.log";
    logging::install(logging::Filter::parse("info", nullptr), logging::Style::Never,
                     std::make_unique<logging::LogSink>(p, logging::LogSink::open(p), 0));
    return p;
  }();
  return path;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character, not by the length of the match, so overlapping matches count: "aa"
  // stands twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string name_of_bytes(std::size_t bytes, std::string_view ext, bool multibyte) {
  std::string name;
  // `bytes` must be at least the length of `ext`, or this unsigned subtraction wraps. For 255 and
  // ".jpg" the stem is 251: with `multibyte`, 125 letters fill 250 bytes and one 'a' the last.
  const std::size_t stem = bytes - ext.size();
  if (multibyte) {
    while (name.size() + 2 <= stem) name += "\xc3\xb8";
  }
  name.resize(stem, 'a');
  return name + std::string(ext);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tvl-test-XXXXXX").string();
  // mkdtemp writes the name it made over the X's in place, so `tmpl` holds the real folder
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome() {
  const std::map<std::string, std::string> vars = {{"HOME", ""},
                                                   {"XDG_DATA_HOME", ".local/share"},
                                                   {"XDG_STATE_HOME", ".local/state"},
                                                   {"XDG_CONFIG_HOME", ".config"},
                                                   {"XDG_CACHE_HOME", ".cache"}};
  for (const auto& [name, sub] : vars) {
    const char* old = std::getenv(name.c_str());
    // Keeps unset apart from set but empty, so the destructor can unset again what was not there
    // before.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    auto value = sub.empty() ? dir_.path() : dir_.path() / sub;
    std::filesystem::create_directories(value);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedHome::~ScopedHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void RecordingApp::emit(EventName event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event.str(), payload);
}

std::vector<std::pair<std::string, Json>> RecordingApp::events() const {
  // The list is copied under the lock, so the caller can walk it while other threads go on
  // emitting.
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace tvl::test
