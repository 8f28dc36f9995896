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

#include "base/json.h"
#include "exif/write_runs.h"
#include "imaging/codecs.h"
#include "imaging/jpeg_encode.h"
#include "imaging/sidecar_orientation.h"
#include "platform/child_spawn.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace tvl::processing::thumbnails {
namespace {

// Largest answer read back (base64 previews of a large RAW file).
constexpr std::size_t kMaxAnswerBytes = 256u << 20;

}  // namespace

Result<std::unique_ptr<ExifToolSession>> ExifToolSession::start(const std::string& exiftool, Errors errors,
                                                                std::uint64_t memory_limit) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Error(fmt::format("exiftool spawn: {}", platform::os_error_text(errno)));
  platform::UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(fmt::format("exiftool spawn: {}", platform::os_error_text(errno)));
  platform::UniqueFd out_read(out[0]), out_write(out[1]);
  platform::ChildCommand child;
  child.program = exiftool;
  child.args = {"-stay_open", "True", "-@", "-"};
  child.in = in_read.get();
  child.out = out_write.get();
  if (errors == Errors::Merged) child.err = out_write.get();
  child.memory_limit = memory_limit;
  auto spawned = platform::spawn_tied_child(child);
  if (!spawned) return Error(fmt::format("exiftool spawn: {}", spawned.error().message()));
  return std::unique_ptr<ExifToolSession>(new ExifToolSession(*spawned, std::move(in_write), std::move(out_read)));
}

ExifToolSession::ExifToolSession(pid_t pid, platform::UniqueFd to_child, platform::UniqueFd from_child)
    : pid_(pid), to_child_(std::move(to_child)), from_child_(std::move(from_child)) {
  // The ready lines count from a random start, so that no file name in an
  // error text can pass for the end of an answer.
  sequence_ = std::strtoull(platform::random_hex(5).c_str(), nullptr, 16) << 8;
}

ExifToolSession::~ExifToolSession() {
  if (reaped_) return;
  // A stay-open ExifTool ends when told so; a broken one (stalled, or cut
  // off mid-answer) is killed at once, and one that does not end within
  // two seconds after all.
  int status = 0;
  if (!broken_) {
    request_end();
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      ::usleep(20'000);
    }
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

void ExifToolSession::request_end() {
  if (!to_child_.valid()) return;
  if (!broken_) write_all("-stay_open\nFalse\n");
  to_child_.reset();
}

Result<std::string> ExifToolSession::request(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  if (broken_ || !to_child_.valid()) return Error("exiftool session: ended by an earlier failure");
  const std::string marker = fmt::format("{{ready{}}}\n", ++sequence_);
  std::string text;
  for (const auto& a : args) text += exif::write::argfile_line(a);
  text += fmt::format("-execute{}\n", sequence_);
  if (!write_all(text)) return fail(fmt::format("exiftool session: {}", end_text()));
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto late = [&] {
    return fail(fmt::format("exiftool session: no answer within {} s",
                            std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limit).count())));
  };
  char buffer[65536];
  while (!answer.ends_with(marker)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return late();
    pollfd p{from_child_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return late();
    const ssize_t n = ::read(from_child_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fmt::format("exiftool session: {}", end_text()));
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswerBytes) return fail("exiftool session: answer too large");
  }
  answer.resize(answer.size() - marker.size());
  return answer;
}

bool ExifToolSession::write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(to_child_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Error ExifToolSession::fail(std::string text) {
  broken_ = true;
  return Error(std::move(text));
}

// How the process ended, when it has (it is reaped here then).
std::string ExifToolSession::end_text() {
  int status = 0;
  for (int i = 0; i < 25; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      if (WIFSIGNALED(status)) return fmt::format("ExifTool was killed by signal {}", WTERMSIG(status));
      return fmt::format("ExifTool ended with status {}", WEXITSTATUS(status));
    }
    ::usleep(4'000);
  }
  return "ExifTool stopped answering";
}

ExifToolSessions::ExifToolSessions(std::string exiftool, std::size_t limit)
    : exiftool_(std::move(exiftool)), limit_(std::max<std::size_t>(limit, 1)) {}

ExifToolSessions::~ExifToolSessions() {
  // Ended side by side: each may take its two seconds.
  std::vector<std::unique_ptr<ExifToolSession>> idle = slots_.with_locked([](Slots& s) { return std::move(s.idle); });
  for (auto& session : idle) session->request_end();
  idle.clear();
}

std::size_t ExifToolSessions::started() const {
  return slots_.with_locked([](const Slots& s) { return s.started; });
}

Result<std::string> ExifToolSessions::request(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::unique_ptr<ExifToolSession> session = slots_.wait_then(
      freed_, [&](const Slots& s) { return !s.idle.empty() || s.count < limit_; },
      [&](Slots& s) -> std::unique_ptr<ExifToolSession> {
        if (!s.idle.empty()) {
          auto taken = std::move(s.idle.back());
          s.idle.pop_back();
          return taken;
        }
        ++s.count;
        ++s.started;
        return nullptr;
      });
  const auto free_slot = [&] {
    slots_.with_locked([](Slots& s) { --s.count; });
    freed_.notify_one();
  };
  if (!session) {
    auto started = ExifToolSession::start(exiftool_, ExifToolSession::Errors::Merged, exif::write::memory_limit());
    if (!started) {
      free_slot();
      return std::move(started).error();
    }
    session = std::move(started).value();
  }
  auto answer = session->request(args, limit);
  if (session->broken()) {
    session.reset();
    free_slot();
  } else {
    slots_.with_locked([&](Slots& s) { s.idle.push_back(std::move(session)); });
    freed_.notify_one();
  }
  return answer;
}

namespace {

constexpr std::size_t kMaxSessions = 4;
constexpr std::size_t kMinPreviewBytes = 1025;
// A single file's previews: beyond this the session is taken as stalled.
constexpr std::chrono::seconds kRequestLimit{60};

constexpr std::array<std::string_view, 4> kCandidates = {"JpgFromRaw", "PreviewImage", "OtherImage", "ThumbnailImage"};

// Idle sessions by ExifTool path, and how many exist.
class SessionPool {
 public:
  struct Lease {
    std::unique_ptr<ExifToolSession> session;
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
    auto started = ExifToolSession::start(exiftool, ExifToolSession::Errors::Dropped, 0);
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
  // A relative name could read as an option.
  if (!raw.is_absolute()) return Error(fmt::format("exiftool session: cannot pass {}", path));
  auto lease = TRY(pool().take(exiftool));
  // First which candidates the file holds and their sizes (ExifTool prints
  // "(Binary data N bytes, …)" without -b), then the chosen one's bytes
  // alone: binary output, no base64 in JSON.
  std::vector<std::string> args = {"-j", "-n", "-charset", "filename=utf8", "-Orientation"};
  for (auto tag : kCandidates) args.push_back(fmt::format("-{}", tag));
  args.push_back(path);
  auto listing = lease.session->request(args, kRequestLimit);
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
    auto extracted = lease.session->request({"-b", fmt::format("-{}", *chosen), path}, kRequestLimit);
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
