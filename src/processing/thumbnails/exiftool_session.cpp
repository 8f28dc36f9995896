#include "processing/thumbnails/exiftool_session.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "imaging/codecs.h"
#include "imaging/jpeg_encode.h"
#include "imaging/sidecar_orientation.h"
#include "platform/child_spawn.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::processing::thumbnails {
namespace {

constexpr std::size_t kMaxSessions = 4;
constexpr std::size_t kMinPreviewBytes = 1025;
// A single file's previews: beyond this the session is taken as stalled.
constexpr std::chrono::seconds kRequestLimit{60};
// Largest answer read back (base64 previews of a large RAW file).
constexpr std::size_t kMaxAnswerBytes = 256u << 20;

constexpr std::array<std::string_view, 4> kCandidates = {"JpgFromRaw", "PreviewImage", "OtherImage", "ThumbnailImage"};

// One running "exiftool -stay_open True -@ -".
class Session {
 public:
  static Result<std::unique_ptr<Session>> start(const std::string& exiftool) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return Error(fmt::format("exiftool session: {}", platform::os_error_text(errno)));
    platform::UniqueFd in_read(in[0]), in_write(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return Error(fmt::format("exiftool session: {}", platform::os_error_text(errno)));
    platform::UniqueFd out_read(out[0]), out_write(out[1]);
    platform::ChildCommand child;
    child.program = exiftool;
    child.args = {"-stay_open", "True", "-@", "-"};
    child.in = in_read.get();
    child.out = out_write.get();
    auto spawned = platform::spawn_tied_child(child);
    if (!spawned) return Error(fmt::format("exiftool spawn: {}", spawned.error().message()));
    const pid_t pid = *spawned;
    return std::unique_ptr<Session>(new Session(pid, std::move(in_write), std::move(out_read)));
  }

  ~Session() {
    // A stay-open ExifTool ends when told so; one that does not within two
    // seconds (stalled, or cut off mid-answer) is killed.
    if (!broken_) write_all("-stay_open\nFalse\n");
    to_child_.reset();
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(20'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }

  bool broken() const { return broken_; }

  // Sends one request (one argument a line) and answers its output.
  Result<std::string> request(const std::vector<std::string>& args) {
    const std::string marker = fmt::format("{{ready{}}}\n", ++sequence_);
    std::string text;
    for (const auto& a : args) text += a + "\n";
    text += fmt::format("-execute{}\n", sequence_);
    if (!write_all(text)) return fail("exiftool session: the request could not be sent");
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    char buffer[65536];
    while (!answer.ends_with(marker)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("exiftool session: no answer in time");
      pollfd p{from_child_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return fail("exiftool session: no answer in time");
      const ssize_t n = ::read(from_child_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("exiftool session: ExifTool ended");
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.size() > kMaxAnswerBytes) return fail("exiftool session: answer too large");
    }
    answer.resize(answer.size() - marker.size());
    return answer;
  }

 private:
  Session(pid_t pid, platform::UniqueFd to_child, platform::UniqueFd from_child)
      : pid_(pid), to_child_(std::move(to_child)), from_child_(std::move(from_child)) {}

  bool write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(to_child_.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  Error fail(std::string text) {
    broken_ = true;
    return Error(std::move(text));
  }

  pid_t pid_;
  platform::UniqueFd to_child_;
  platform::UniqueFd from_child_;
  std::uint64_t sequence_ = 0;
  bool broken_ = false;
};

// Idle sessions by ExifTool path, and how many exist.
class SessionPool {
 public:
  struct Lease {
    std::unique_ptr<Session> session;
    std::string exiftool;
  };

  Result<Lease> take(const std::string& exiftool) {
    // An idle session of this ExifTool path, else a free slot for a new one
    // (a session of another path makes room when every slot is taken).
    std::optional<Lease> idle;
    slots_.wait_then(
        freed_, [&](const Slots& s) { return s.count < kMaxSessions || !s.idle.empty(); },
        [&](Slots& s) {
          for (auto it = s.idle.begin(); it != s.idle.end(); ++it) {
            if (it->exiftool != exiftool) continue;
            idle = std::move(*it);
            s.idle.erase(it);
            return;
          }
          if (s.count >= kMaxSessions) {
            s.idle.erase(s.idle.begin());
            --s.count;
          }
          ++s.count;
        });
    if (idle) return std::move(*idle);
    auto started = Session::start(exiftool);
    if (!started) {
      give_back_slot();
      return std::move(started).error();
    }
    return Lease{std::move(started).value(), exiftool};
  }

  void give_back(Lease lease) {
    slots_.with_locked([&](Slots& s) {
      if (lease.session->broken()) {
        --s.count;
      } else {
        s.idle.push_back(std::move(lease));
      }
    });
    freed_.notify_one();
  }

 private:
  struct Slots {
    std::vector<Lease> idle;
    std::size_t count = 0;  // sessions idle or in use
  };

  void give_back_slot() {
    slots_.with_locked([](Slots& s) { --s.count; });
    freed_.notify_one();
  }

  Guarded<Slots> slots_;
  std::condition_variable freed_;
};

SessionPool& pool() {
  static SessionPool instance;
  return instance;
}

}  // namespace

bool is_session_failure(const Error& error) {
  return error.message().starts_with("exiftool session") || error.message().starts_with("exiftool spawn");
}

Result<SessionPreview> raw_preview_via_session(const std::string& exiftool, const std::filesystem::path& raw,
                                               std::uint32_t min_long_edge) {
  const std::string path = raw.string();
  // One argument a line: a name with a line break cannot be sent, and a
  // relative name could read as an option.
  if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos || !raw.is_absolute()) {
    return Error(fmt::format("exiftool session: cannot pass {}", path));
  }
  auto lease = TRY(pool().take(exiftool));
  // First which candidates the file holds and their sizes (ExifTool prints
  // "(Binary data N bytes, …)" without -b), then the chosen one's bytes
  // alone: binary output, no base64 in JSON.
  std::vector<std::string> args = {"-j", "-n", "-charset", "filename=utf8", "-Orientation"};
  for (auto tag : kCandidates) args.push_back(fmt::format("-{}", tag));
  args.push_back(path);
  auto listing = lease.session->request(args);
  std::optional<std::string> bytes;
  std::optional<Json> record;
  if (listing) {
    auto parsed = parse_json(*listing);
    if (parsed && parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object()) record = (*parsed)[0];
  }
  const std::string none = fmt::format(
      "no embedded preview in {} that ExifTool can extract and decode, and no system renderer to fall back on", path);
  std::optional<std::string_view> chosen;
  if (record) {
    for (auto tag : kCandidates) {
      auto value = record->find(std::string(tag));
      if (value == record->end() || !value->is_string()) continue;
      std::string_view text = value->get_ref<const std::string&>();
      constexpr std::string_view kBinary = "(Binary data ";
      if (!text.starts_with(kBinary)) continue;
      const std::uint64_t size = std::strtoull(std::string(text.substr(kBinary.size())).c_str(), nullptr, 10);
      if (size < kMinPreviewBytes) continue;
      chosen = tag;
      break;
    }
  }
  if (chosen) {
    auto extracted = lease.session->request({"-b", fmt::format("-{}", *chosen), path});
    if (extracted) {
      bytes = std::move(extracted).value();
    } else {
      listing = std::move(extracted).error();
    }
  }
  pool().give_back(std::move(lease));
  if (!listing) return std::move(listing).error();
  if (!bytes || bytes->size() < kMinPreviewBytes) return Error(none);

  imaging::DecodeOptions options;
  options.limits = imaging::DecodeLimits::alloc_only(kPreviewDecodeBytes);
  options.jpeg_min_long_edge = min_long_edge;
  options.jpeg_scales = imaging::JpegScales::Fast;
  const imaging::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  const auto frame = imaging::jpeg_frame_size(view);
  auto image = imaging::decode_detected(view, options);
  if (!image) return Error(none);
  imaging::Orientation orientation = 1;
  if (auto recorded = imaging::sidecar_orientation(raw)) {
    orientation = *recorded;
  } else if (auto o = record->find("Orientation"); o != record->end() && o->is_number_unsigned()) {
    orientation = o->get<std::uint32_t>();
  }
  SessionPreview out;
  out.width = frame ? frame->first : image->width;
  out.height = frame ? frame->second : image->height;
  out.image = imaging::OrientedImage{std::move(image).value(), orientation};
  return out;
}

}  // namespace tvl::processing::thumbnails
