/*
 * Drives long-running ExifTool processes over pipes and turns their answers into decoded RAW
 * previews. A request is written as argument lines closed by a numbered execute line, and the
 * answer is read until the ready line with that number comes back. A failed exchange marks its
 * session broken; both the process-wide pool and the per-job set look at that flag to decide
 * between keeping a session and freeing its slot. Fetching a preview takes a listing request and
 * then one for the chosen bytes, and both kinds of pool share that fetch and the decoding after
 * it.
 */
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
#include "exif/exiftool.h"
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

// On success the parent's pipe ends move into the session and the child's ends close with the
// locals. That closing matters: while this process held a copy of the child's output end, a read
// would never see end of file after ExifTool died.
Result<std::unique_ptr<ExifToolSession>> ExifToolSession::start(const std::string& exiftool, Errors errors,
                                                                std::uint64_t memory_limit) {
  const auto connect = [](platform::UniqueFd& read, platform::UniqueFd& write) -> Status {
    auto ends = platform::make_pipe();
    if (!ends) return Error(fmt::format("exiftool spawn: {}", ends.error().full()));
    read = std::move(ends->first);
    write = std::move(ends->second);
    return {};
  };
  platform::UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  TRY(connect(in_read, in_write));
  TRY(connect(out_read, out_write));
  // With errors dropped both ends stay empty, and the invalid descriptor is how exchange later
  // knows there is no second stream to wait for.
  if (errors == Errors::Kept) TRY(connect(err_read, err_write));
  platform::ChildCommand child;
  child.program = exiftool;
  child.args = {"-stay_open", "True", "-@", "-"};
  child.in = in_read.get();
  child.out = out_write.get();
  child.err = err_write.get();
  child.memory_limit = memory_limit;
  auto spawned = platform::spawn_tied_child(child);
  if (!spawned) return Error(fmt::format("exiftool spawn: {}", spawned.error().message()));
  return std::unique_ptr<ExifToolSession>(
      new ExifToolSession(*spawned, std::move(in_write), std::move(out_read), std::move(err_read)));
}

// The shift leaves the low eight bits zero and the number is raised before use: random digits "ab"
// would give 43776, so the first request is 43777.
ExifToolSession::ExifToolSession(pid_t pid, platform::UniqueFd to_child, platform::UniqueFd from_child,
                                 platform::UniqueFd errors_from_child)
    : pid_(pid),
      to_child_(std::move(to_child)),
      from_child_(std::move(from_child)),
      errors_from_child_(std::move(errors_from_child)) {
  // The ready lines count from a random start, so that no file name in an
  // error text can pass for the end of an answer.
  sequence_ = std::strtoull(platform::random_hex(5).c_str(), nullptr, 16) << 8;
}

ExifToolSession::~ExifToolSession() {
  // Once reaped, the pid may belong to another process, so it must not be waited for or signalled
  // again.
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

// Harmless to repeat, as the closed pipe makes a second call return at once. No request can
// follow, because exchange refuses a session without its input pipe.
void ExifToolSession::request_end() {
  if (!to_child_.valid()) return;
  if (!broken_) write_all("-stay_open\nFalse\n");
  to_child_.reset();
}

Result<std::string> ExifToolSession::request(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  auto answer = TRY(exchange(args, limit));
  return std::move(answer.out);
}

Result<ExifToolSession::Answer> ExifToolSession::exchange(const std::vector<std::string>& args,
                                                          std::chrono::milliseconds limit) {
  if (broken_ || !to_child_.valid()) return Error("exiftool session: ended by an earlier failure");
  const bool kept = errors_from_child_.valid();
  // Doubled braces are literal in fmt, so request 43777 waits for "{ready43777}".
  const std::string ready = fmt::format("{{ready{}}}", ++sequence_);
  const std::string marker = ready + "\n";
  std::string text;
  for (const auto& a : args) text += exif::write::argfile_line(a);
  // ExifTool's -echo4 writes to standard error once the command is done,
  // so that stream has its own end mark.
  if (kept) text += "-echo4\n" + marker;
  // The number after -execute is repeated in the ready line on standard output. The -echo4 option
  // has to come before it, as this line closes the command.
  text += fmt::format("-execute{}\n", sequence_);
  if (!write_all(text)) return fail(fmt::format("exiftool session: {}", end_text()));
  Answer answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Rounded up and at least one, so a limit of 1500 ms is reported as 2 s and one of 200 ms as 1
  // s.
  const auto late = [&] {
    return fail(fmt::format("exiftool session: no answer within {} s",
                            std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limit).count())));
  };
  char buffer[65536];
  // Only the tail is compared, so similar bytes inside binary preview data do not end the answer
  // by merely occurring in it.
  const auto done = [&](const std::string& stream) { return stream.ends_with(marker); };
  // Both streams must reach their mark; otherwise the rest of this request's error text would be
  // read as part of the next answer.
  while (!done(answer.out) || (kept && !done(answer.err))) {
    // Rounding up keeps a remainder below one millisecond from becoming a zero timeout before the
    // deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return late();
    pollfd p[2] = {{from_child_.get(), POLLIN, 0}, {errors_from_child_.get(), POLLIN, 0}};
    // A stream at its end mark is left alone: nothing more comes on it.
    if (done(answer.out)) p[0].fd = -1;
    if (!kept || done(answer.err)) p[1].fd = -1;
    const int ready_count = ::poll(p, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    // The remaining time is worked out afresh at the top of the loop, so interrupting signals do
    // not stretch the deadline.
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count <= 0) return late();
    for (int k = 0; k < 2; ++k) {
      if (p[k].fd < 0 || p[k].revents == 0) continue;
      const ssize_t n = ::read(p[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A read of zero bytes is end of file: ExifTool closed the stream before writing its mark,
      // so the answer is incomplete.
      if (n <= 0) return fail(fmt::format("exiftool session: {}", end_text()));
      (k == 0 ? answer.out : answer.err).append(buffer, static_cast<std::size_t>(n));
    }
    if (answer.out.size() + answer.err.size() > kMaxAnswerBytes) return fail("exiftool session: answer too large");
  }
  // Cuts the mark with its newline, 13 bytes for "{ready43777}", leaving the output as ExifTool
  // wrote it.
  answer.out.resize(answer.out.size() - marker.size());
  if (kept) answer.err.resize(answer.err.size() - marker.size());
  return answer;
}

// A pipe may accept just part of the text, so the written part is dropped from the front and the
// rest tried again.
bool ExifToolSession::write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(to_child_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The flag is never cleared. After a failure the place in the stream is unknown, and a late answer
// could be mistaken for the next request's.
Error ExifToolSession::fail(std::string text) {
  broken_ = true;
  return Error(std::move(text));
}

// How the process ended, when it has (it is reaped here then).
std::string ExifToolSession::end_text() {
  int status = 0;
  // The pipe can close shortly before the process can be reaped, so this looks 25 times at 4 ms
  // intervals, about 100 ms, before giving up on an exit status.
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

// A limit of zero would leave each request waiting for a slot that cannot exist, so it is raised
// to one.
ExifToolSessions::ExifToolSessions(std::string exiftool, std::size_t limit)
    : exiftool_(std::move(exiftool)), limit_(std::max<std::size_t>(limit, 1)) {}

ExifToolSessions::~ExifToolSessions() {
  // Ended side by side: each may take its two seconds.
  std::vector<std::unique_ptr<ExifToolSession>> idle = slots_.with_locked([](Slots& s) { return std::move(s.idle); });
  // All are told first, so the processes shut down at the same time while clear() waits for them
  // in turn.
  for (auto& session : idle) session->request_end();
  idle.clear();
}

std::size_t ExifToolSessions::started() const {
  return slots_.with_locked([](const Slots& s) { return s.started; });
}

Result<ExifToolSession::Answer> ExifToolSessions::exchange(const std::vector<std::string>& args,
                                                           std::chrono::milliseconds limit) {
  // A null session means a slot was reserved for a new process. Starting it happens after the lock
  // is released, so other requests can still take or return sessions meanwhile.
  std::unique_ptr<ExifToolSession> session = slots_.wait_then(
      freed_, [&](const Slots& s) { return !s.idle.empty() || s.count < limit_; },
      [&](Slots& s) -> std::unique_ptr<ExifToolSession> {
        if (!s.idle.empty()) {
          auto taken = std::move(s.idle.back());
          s.idle.pop_back();
          return taken;
        }
        // Counted before the start, so two threads cannot both claim the last slot: with a limit
        // of 2 and one running, the first makes it 2 and the second waits.
        ++s.count;
        ++s.started;
        return nullptr;
      });
  // Undoes the reservation, and is needed on each path where no session goes back to the idle
  // list; a missed call would shrink the set for good.
  const auto free_slot = [&] {
    slots_.with_locked([](Slots& s) { --s.count; });
    freed_.notify_one();
  };
  if (!session) {
    auto started = ExifToolSession::start(exiftool_, ExifToolSession::Errors::Kept, exif::write::memory_limit());
    if (!started) {
      free_slot();
      return std::move(started).error();
    }
    session = std::move(started).value();
  }
  auto answer = session->exchange(args, limit);
  if (session->broken()) {
    // Ended and reaped before its slot is freed, so a replacement never runs beside it beyond the
    // limit.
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
// Compared with "less than", so 1024 bytes are refused and 1025 accepted. It applies to the size
// announced in the listing and again to the bytes received.
constexpr std::size_t kMinPreviewBytes = 1025;
// A single file's previews: beyond this the session is taken as stalled.
constexpr std::chrono::seconds kRequestLimit{60};

// In order of preference: the first one large enough is taken, even when a later one is bigger.
constexpr std::array<std::string_view, 4> kCandidates = {"JpgFromRaw", "PreviewImage", "OtherImage", "ThumbnailImage"};

// Idle sessions by ExifTool path, and how many exist.
class SessionPool {
 public:
  // The path travels with the session so that, once idle again, it is matched only to requests for
  // the same ExifTool.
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
          // The wait condition guarantees an idle session here, so begin() is valid. Returned
          // sessions are appended, which makes the front one the longest idle. With four idle
          // sessions of another path, the count goes from 4 to 3 and back to 4.
          if (s.count >= kMaxSessions) {
            s.idle.erase(s.idle.begin());
            --s.count;
          }
          ++s.count;
        });
    if (idle) return std::move(*idle);
    auto started = ExifToolSession::start(exiftool, ExifToolSession::Errors::Dropped, 0);
    if (!started) {
      // Without this, four failed starts would use up every slot and later calls would wait
      // forever.
      give_back_slot();
      return std::move(started).error();
    }
    return Lease{std::move(started).value(), exiftool};
  }

  // Each lease taken must come back here, broken or not, or its slot stays occupied. A broken
  // session is only uncounted under the lock; its process is ended when the lease itself is
  // destroyed.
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

// Decided by the wording alone, so the prefixes used in start, exchange and passable must stay as
// they are. A missing preview is worded differently and does not count as a session failure.
bool is_session_failure(const Error& error) {
  return error.message().starts_with("exiftool session") || error.message().starts_with("exiftool spawn");
}

namespace {

std::string no_preview_text(const std::string& path) {
  return fmt::format(
      "no embedded preview in {} that ExifTool can extract and decode, and no system renderer to fall back on", path);
}

struct Fetched {
  std::string bytes;  // the chosen preview; empty when none is large enough
  Json record;        // the listing of the file
};

// First which candidates the file holds and their sizes (ExifTool prints
// "(Binary data N bytes, …)" without -b), then the chosen one's bytes alone:
// binary output, no base64 in JSON. `request` answers one request's output.
template <typename Request>
Result<Fetched> fetch_preview(Request&& request, const std::string& path) {
  // The -n option gives Orientation as a number, the only form decode_preview accepts.
  std::vector<std::string> args = {"-j", "-n", "-charset", "filename=utf8", "-Orientation"};
  for (auto tag : kCandidates) args.push_back(fmt::format("-{}", tag));
  args.push_back(path);
  const std::string listing = TRY(request(args));
  Fetched out;
  auto parsed = parse_json(listing);
  // An unusable listing is not an error here: the empty result becomes the "no embedded preview"
  // answer in decode_preview.
  if (!parsed || !parsed->is_array() || parsed->empty() || !(*parsed)[0].is_object()) return out;
  out.record = (*parsed)[0];
  for (auto tag : kCandidates) {
    auto value = out.record.find(std::string(tag));
    if (value == out.record.end() || !value->is_string()) continue;
    std::string_view text = value->get_ref<const std::string&>();
    constexpr std::string_view kBinary = "(Binary data ";
    if (!text.starts_with(kBinary)) continue;
    // For "(Binary data 48213 bytes" the conversion stops at the space and gives 48213; text
    // without a leading number gives 0 and is skipped as too small.
    const std::uint64_t size = std::strtoull(std::string(text.substr(kBinary.size())).c_str(), nullptr, 10);
    if (size < kMinPreviewBytes) continue;
    out.bytes = TRY(request(std::vector<std::string>{"-b", fmt::format("-{}", tag), path}));
    break;
  }
  return out;
}

Result<SessionPreview> decode_preview(const Fetched& fetched, const std::filesystem::path& raw,
                                      std::uint32_t min_long_edge) {
  const std::string none = no_preview_text(raw.string());
  // Covers both the case where no candidate was chosen, leaving no bytes, and an extraction
  // shorter than its listing promised.
  if (fetched.bytes.size() < kMinPreviewBytes) return Error(none);
  imaging::DecodeOptions options;
  options.limits = imaging::DecodeLimits::alloc_only(kPreviewDecodeBytes);
  options.jpeg_min_long_edge = min_long_edge;
  options.jpeg_scales = imaging::JpegScales::Fast;
  const imaging::ByteView view(reinterpret_cast<const std::uint8_t*>(fetched.bytes.data()), fetched.bytes.size());
  // Read from the JPEG header because decoding may scale down: a preview stored 6000 pixels wide
  // still reports 6000 when decoded smaller.
  const auto frame = imaging::jpeg_frame_size(view);
  auto image = imaging::decode_detected(view, options);
  if (!image) return Error(none);
  imaging::Orientation orientation = 1;
  if (auto recorded = imaging::sidecar_orientation(raw)) {
    orientation = *recorded;
  } else if (auto o = fetched.record.find("Orientation"); o != fetched.record.end() && o->is_number_unsigned()) {
    orientation = o->get<std::uint32_t>();
  }
  SessionPreview out;
  // Where there is no JPEG frame the decoded size stands in, and it has to be read before the
  // image is moved out below.
  out.width = frame ? frame->first : image->width;
  out.height = frame ? frame->second : image->height;
  out.image = imaging::OrientedImage{std::move(image).value(), orientation};
  return out;
}

// An absolute path begins with a slash, never a dash. The refusal carries the session prefix, so
// is_session_failure holds for it.
Status passable(const std::filesystem::path& raw) {
  // A relative name could read as an option.
  if (!raw.is_absolute()) return Error(fmt::format("exiftool session: cannot pass {}", raw.string()));
  return {};
}

}  // namespace

Result<SessionPreview> raw_preview_via_session(const std::string& exiftool, const std::filesystem::path& raw,
                                               std::uint32_t min_long_edge) {
  TRY(passable(raw));
  auto lease = TRY(pool().take(exiftool));
  // The result is kept unchecked until the lease is back; returning early on an error here would
  // lose the slot.
  auto fetched = fetch_preview(
      [&](const std::vector<std::string>& args) { return lease.session->request(args, kRequestLimit); }, raw.string());
  // Returned before decoding, so another thread can use the session while this one decodes.
  pool().give_back(std::move(lease));
  return decode_preview(TRY(std::move(fetched)), raw, min_long_edge);
}

Result<SessionPreview> raw_preview_in(ExifToolSessions& sessions, const std::filesystem::path& raw,
                                      std::uint32_t min_long_edge) {
  TRY(passable(raw));
  // The listing and the extraction are separate exchanges and may be served by different sessions,
  // which works because each request names the file and all its options.
  auto fetched = fetch_preview(
      [&](const std::vector<std::string>& args) -> Result<std::string> {
        auto answer = TRY(sessions.exchange(args, kRequestLimit));
        return std::move(answer.out);
      },
      raw.string());
  return decode_preview(TRY(std::move(fetched)), raw, min_long_edge);
}

}  // namespace tvl::processing::thumbnails
