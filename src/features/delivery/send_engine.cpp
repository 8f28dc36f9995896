#include "features/delivery/send_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "features/delivery/send_paths.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "imaging/xmp_sidecar.h"
#include "platform/random.h"

namespace tvl::features::delivery {
namespace fs = std::filesystem;
using processing::render::SharpenLevel;

bool SendSettings::is_sftp() const { return transport.size() == 4 && text::ascii_lower(transport) == "sftp"; }

namespace {

class FtpUploader final : public Uploader {
 public:
  explicit FtpUploader(ftp::client::FtpConnection c) : conn_(std::move(c)) {}
  Status enter(const std::string& folder) override { return ftp::client::enter_remote_dir(conn_, folder); }
  Result<std::uint64_t> upload_file(const std::string& name, const fs::path& path,
                                    const std::function<void(std::uint64_t)>& progress) override {
    return ftp::client::stor_file(conn_, name, path, progress);
  }
  Result<std::uint64_t> upload_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                     const std::function<void(std::uint64_t)>& progress) override {
    return ftp::client::stor_bytes(conn_, name, data, progress);
  }
  Status rename(const std::string& from, const std::string& to) override {
    return ftp::client::rename_file(conn_, from, to);
  }
  // The replies come in order: the next file's STOR goes out behind it.
  std::function<Status()> send_rename(const std::string& from, const std::string& to) override {
    auto ticket = ftp::client::start_rename(conn_, from, to);
    if (!ticket) return [failed = std::move(ticket).error()] { return Status(failed); };
    if (!*ticket) return {};
    return [this, sent = std::move(**ticket)] { return ftp::client::finish_rename(conn_, sent); };
  }
  Status remove(const std::string& name) override { return ftp::client::delete_file(conn_, name); }
  bool last_failure_is_final() const override { return ftp::client::upload_refused_for_good(conn_); }
  void close() override { (void)ftp::client::command(conn_, "QUIT"); }
  bool folder_failure_is_final() const override { return true; }
  Result<std::optional<std::uint64_t>> size_of(const std::string& name) override {
    return ftp::client::remote_size(conn_, name);
  }
  Result<std::vector<std::string>> stale_temporaries(std::int64_t before) override {
    std::vector<std::string> out;
    for (auto& name : TRY(ftp::client::list_names(conn_))) {
      if (!is_temporary_name(name)) continue;
      auto when = ftp::client::remote_mtime(conn_, name);
      if (when && *when && **when <= before) out.push_back(std::move(name));
    }
    return out;
  }
  void watch(const std::atomic<bool>* flag) override { ftp::client::set_abort_flag(conn_, flag); }

 private:
  ftp::client::FtpConnection conn_;
};

class SftpUploader final : public Uploader {
 public:
  explicit SftpUploader(ftp::sftp::SftpClient c) : client_(std::move(c)) {}
  Status enter(const std::string& folder) override { return client_->make_dirs(folder); }
  Result<std::uint64_t> upload_file(const std::string& name, const fs::path& path,
                                    const std::function<void(std::uint64_t)>& progress) override {
    TRY(client_->upload_file(name, path, progress));
    // The client has compared the remote size with the file's.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
  }
  Result<std::uint64_t> upload_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                     const std::function<void(std::uint64_t)>& progress) override {
    TRY(client_->upload_bytes(name, data, progress));
    return static_cast<std::uint64_t>(data.size());
  }
  Status rename(const std::string& from, const std::string& to) override { return client_->rename(from, to); }
  Result<StoreAnswer> send_file(const std::string& name, const fs::path& path,
                                const std::function<void(std::uint64_t)>& progress) override {
    return answer_of(TRY(client_->start_upload_file(name, path, progress)));
  }
  Result<StoreAnswer> send_bytes(const std::string& name, std::span<const std::uint8_t> data,
                                 const std::function<void(std::uint64_t)>& progress) override {
    return answer_of(TRY(client_->start_upload_bytes(name, data, progress)));
  }
  // The requests of one channel are answered by id: the next file's go out behind it.
  std::function<Status()> send_rename(const std::string& from, const std::string& to) override {
    auto ticket = client_->start_rename(from, to);
    if (!ticket) return [failed = std::move(ticket).error()] { return Status(failed); };
    return [this, sent = std::move(ticket).value()] { return client_->finish_rename(sent); };
  }
  Status remove(const std::string& name) override { return client_->remove(name); }
  bool last_failure_is_final() const override { return client_->last_upload_refused_for_good(); }
  void close() override {
    if (client_) ftp::sftp::SftpClient::close(std::move(*client_));
    client_.reset();
  }
  bool folder_failure_is_final() const override { return true; }
  Result<std::optional<std::uint64_t>> size_of(const std::string& name) override { return client_->size_of(name); }
  Result<std::vector<std::string>> stale_temporaries(std::int64_t before) override {
    std::vector<std::string> out;
    for (auto& e : TRY(client_->list_folder())) {
      if (is_temporary_name(e.name) && e.mtime != 0 && e.mtime <= before) out.push_back(std::move(e.name));
    }
    return out;
  }
  void watch(const std::atomic<bool>* flag) override { client_->set_abort_flag(flag); }

 private:
  StoreAnswer answer_of(ftp::sftp::SftpClient::UploadTicket ticket) {
    return [this, sent = std::make_shared<ftp::sftp::SftpClient::UploadTicket>(
                      std::move(ticket))]() -> Result<std::uint64_t> {
      TRY(client_->finish_upload(*sent));
      return sent->total;
    };
  }
  std::optional<ftp::sftp::SftpClient> client_;
};

// The temporaries this process is writing now, which no sweep may take
// however old the server's clock makes them look.
class LiveTemporaries {
 public:
  void add(const std::string& name) {
    names_.with_locked([&](std::multiset<std::string>& names) { names.insert(name); });
  }
  // One hold of the name: a file's later tries hold the same one.
  void remove(const std::string& name) {
    names_.with_locked([&](std::multiset<std::string>& names) {
      if (auto it = names.find(name); it != names.end()) names.erase(it);
    });
  }
  bool has(const std::string& name) const {
    return names_.with_locked([&](const std::multiset<std::string>& names) { return names.contains(name); });
  }

 private:
  Guarded<std::multiset<std::string>> names_;
};

LiveTemporaries& live_temporaries() {
  static LiveTemporaries live;
  return live;
}

struct LiveTemporary {
  explicit LiveTemporary(std::string n) : name(std::move(n)) { live_temporaries().add(name); }
  ~LiveTemporary() { live_temporaries().remove(name); }
  LiveTemporary(const LiveTemporary&) = delete;
  LiveTemporary& operator=(const LiveTemporary&) = delete;
  std::string name;
};

// An error of a step on a temporary, worded with the name the file is
// delivered under: the hidden name means nothing to the user.
Error without_temporary(const Error& e, const std::string& temporary, const std::string& shown_as) {
  std::string text = e.full();
  for (std::size_t at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at)) {
    text.replace(at, temporary.size(), shown_as);
    at += shown_as.size();
  }
  return Error(std::move(text));
}

std::string ext_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool watermark_on(const std::optional<WatermarkPlacement>& w) {
  if (!w || text::trim_ascii_space(w->image_path).empty() || w->opacity_pct <= 0) return false;
  std::error_code ec;
  return fs::is_regular_file(w->image_path, ec);
}

processing::render::RenderSettings render_settings(const SendSettings& s) {
  processing::render::RenderSettings r;
  r.max_long_edge = s.max_long_edge;
  r.dont_enlarge = s.dont_enlarge;
  r.jpeg_quality = s.jpeg_quality;
  r.max_file_size_kb = s.max_file_size_kb;
  r.sharpen = s.sharpen;
  r.watermark = s.watermark;
  r.exiftool = s.exiftool;
  r.exiftool_sessions = s.exiftool_sessions;
  return r;
}

// The sequence numbers handed to files as they land; a number given back
// goes to the next file, so the delivered files have no gaps.
struct Numbers {
  std::int64_t next = 0;
  std::set<std::int64_t> returned;
};

// What every connection of a send stops at: the user's cancel, or a server
// that stopped answering and had its grace since: half the data limit again
// for a new login and the retry, counted from when the line went quiet, so
// that a server frozen for good is given up one and a half limits after it
// froze. Its own thread raises the flag and tells the progress line how
// long nothing has moved.
class Watchdog {
 public:
  using SteadyClock = std::chrono::steady_clock;
  // Quiet for this long (a quarter of a shorter limit), the progress line says that it waits.
  static constexpr auto kShownAfter = std::chrono::milliseconds(10000);

  Watchdog(std::shared_ptr<CancelFlag> cancel, std::chrono::milliseconds limit, Guarded<ProgressTracker>& tracker)
      : cancel_(std::move(cancel)),
        limit_(std::max(limit, std::chrono::milliseconds(2000))),
        grace_(limit_ / 2),
        shown_after_(std::min<std::chrono::milliseconds>(kShownAfter, limit_ / 4)),
        tracker_(tracker),
        last_moved_(now_ms()) {
    thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
  }
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  const std::atomic<bool>* flag() const { return &raised_; }
  bool raised() const { return raised_.load(std::memory_order_relaxed); }
  bool gave_up() const { return gave_up_.load(); }
  std::chrono::milliseconds grace() const { return grace_; }
  // Bytes went out or an answer came.
  void moved() { last_moved_.store(now_ms(), std::memory_order_relaxed); }
  // A try found the server silent past its limit: what follows gets the grace, once.
  void unanswered() {
    const std::int64_t now = now_ms();
    // The closing of what is open takes a moment after the flag.
    const std::int64_t closing = limit_.count() / 20;
    const std::int64_t from_quiet = last_moved_.load() + limit_.count() + grace_.count() - closing;
    const std::int64_t by = std::max(std::min(now + grace_.count(), from_quiet), now + grace_.count() / 2);
    std::int64_t none = 0;
    answer_by_.compare_exchange_strong(none, by);
  }
  // A file arrived: the server answers again.
  void answered() {
    answer_by_.store(0);
    moved();
  }
  // Work of the program's own (a render) that moves nothing on the line.
  void busy(int delta) { busy_.fetch_add(delta); }
  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
  }
  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const std::int64_t now = now_ms();
      if (cancel_ && cancel_->requested()) raised_.store(true);
      if (const std::int64_t by = answer_by_.load(); by != 0 && now >= by) {
        gave_up_.store(true);
        raised_.store(true);
      }
      const std::int64_t quiet = now - last_moved_.load(std::memory_order_relaxed);
      const bool waiting = !raised() && busy_.load() == 0 && quiet >= shown_after_.count();
      const std::uint64_t secs = waiting ? static_cast<std::uint64_t>(quiet / 1000) : 0;
      if (secs != shown_) {
        shown_ = secs;
        tracker_.with_locked([&](ProgressTracker& t) { mark_unanswered(t, secs); });
      }
    }
  }

  std::shared_ptr<CancelFlag> cancel_;
  std::chrono::milliseconds limit_, grace_, shown_after_;
  Guarded<ProgressTracker>& tracker_;
  std::atomic<bool> raised_{false}, gave_up_{false};
  std::atomic<std::int64_t> last_moved_;
  std::atomic<std::int64_t> answer_by_{0};
  std::atomic<int> busy_{0};
  std::uint64_t shown_ = 0;  // the watchdog thread's own
  std::jthread thread_;
};

// The state one run shares with its workers. Each Guarded member is one
// lock; none is taken while another is held.
struct SendContext {
  SendContext(const SendSettings& s, const CropMap& c, const AdjustMap& a, const std::vector<std::string>& f,
              const std::optional<std::vector<std::string>>& dirs, const std::optional<std::vector<std::string>>& names,
              std::string base, const Connector& conn, SendOptions& o, Guarded<ProgressTracker>& tracker, Watchdog& dog)
      : settings(s),
        crops(c),
        adjustments(a),
        files(f),
        remote_dirs(dirs),
        remote_names(names),
        seq_names(o.seq_names),
        base_dir(std::move(base)),
        connector(conn),
        on_file(o.on_file),
        cancel(o.cancel),
        progress(tracker),
        watch(dog),
        local_copy(std::move(o.local_copy)),
        outcomes(std::vector<std::optional<FileOutcome>>(f.size())),
        numbers(Numbers{o.seq_names ? o.seq_names->start : 0, {}}),
        presettled(f.size(), 0),
        on_renaming(o.on_renaming),
        on_rename_unanswered(o.on_rename_unanswered) {}

  const SendSettings& settings;
  const CropMap& crops;
  const AdjustMap& adjustments;
  const std::vector<std::string>& files;
  const std::optional<std::vector<std::string>>& remote_dirs;
  const std::optional<std::vector<std::string>>& remote_names;
  const std::optional<SeqNames>& seq_names;
  std::string base_dir;
  const Connector& connector;
  const std::function<void(const FileOutcome&)>& on_file;
  const std::shared_ptr<CancelFlag>& cancel;

  Guarded<ProgressTracker>& progress;
  Watchdog& watch;
  // Held for a whole copy, so that copies of two workers never race for one local name.
  Guarded<std::optional<LocalCopy>> local_copy;
  Guarded<std::vector<std::optional<FileOutcome>>> outcomes;
  Guarded<std::map<std::string, RecipeFile>> recipe_files;
  Guarded<Numbers> numbers;

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> reconnect_failures{0};
  std::atomic<bool> stop{false};
  // Files found delivered by an earlier send that never heard back: not sent.
  std::vector<char> presettled;
  // The folders whose stale temporaries were looked for, and how many went.
  Guarded<std::set<std::string>> swept;
  std::atomic<std::uint64_t> stale_removed{0};
  // Seconds since 1970 UTC at the send's start.
  std::int64_t started_at = 0;
  std::function<void(std::size_t, const PendingRename&)> on_renaming;
  std::function<void(const std::string&)> on_rename_unanswered;

  bool cancelled() const { return cancel && cancel->requested(); }
  // Whether the workers take no more files: a cancel, a stop, a server given up.
  bool ending() const { return stop.load() || cancelled() || watch.gave_up(); }
  std::int64_t take_number() {
    return numbers.with_locked([](Numbers& n) {
      if (n.returned.empty()) return n.next++;
      const auto back = *n.returned.begin();
      n.returned.erase(n.returned.begin());
      return back;
    });
  }
  void give_back(std::int64_t number) {
    numbers.with_locked([&](Numbers& n) { n.returned.insert(number); });
  }
  template <typename F>
  void with_progress(F&& fn) {
    progress.with_locked(std::forward<F>(fn));
  }
};

struct SentFile {
  std::string remote_name;
  std::optional<std::string> local_path, local_error;
  std::uint64_t bytes = 0;
};

// A failed try of one file: the text, and whether a new try cannot mend it.
struct TryFailure {
  Error error;
  bool final = false;
  // A rename's answer was lost and the server could not be asked after it.
  bool fate_unknown = false;
  // The partial file the try left on the server (not removed).
  std::optional<std::string> kept;
};

std::string temporary_name(const std::string& remote_name) {
  return "." + remote_name + "." + platform::random_hex(8) + ".part";
}

// Stores one prepared source under `name` and answers the bytes sent.
Result<std::uint64_t> store(Uploader& up, const std::string& name,
                            const std::variant<fs::path, std::vector<std::uint8_t>>& source,
                            const std::function<void(std::uint64_t)>& progress) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&source)) {
    return up.upload_bytes(name, *bytes, progress);
  }
  return up.upload_file(name, std::get<fs::path>(source), progress);
}

// A temporary sent whole: its name, kept from the sweeps until the file is
// settled, and the bytes the server holds, or, while the upload's last
// answers are still to come, the function that reads them.
struct Stored {
  std::unique_ptr<LiveTemporary> temporary;
  std::uint64_t bytes = 0;
  StoreAnswer answer;
};

// Whether a failure came from a server silent past its limit, which answers
// no delete either.
bool unanswered(const Error& e) { return ftp::failure_cause(e.full()) == ftp::kCauseUnanswered; }

// Deletes `name`; the name when it stays (a server that removed it itself
// has nothing left of it).
std::optional<std::string> remove_or_keep(Uploader& up, const std::string& name) {
  auto removed = up.remove(name);
  if (removed) return std::nullopt;
  if (auto there = up.size_of(name); there && !*there) return std::nullopt;
  logging::debug(kSendTarget, "deleting the partial file {}: {}", name, removed.error().full());
  return name;
}

// Deletes what a failed try left under `name`; the name when it stays.
std::optional<std::string> remove_partial(Uploader& up, const std::string& name, const Error& why) {
  // The file's next try writes over the same name, and its last one removes what is left.
  if (unanswered(why)) return name;
  return remove_or_keep(up, name);
}

// A failed store of `temporary`: deleted, and the error worded with the
// delivered name; `final` when another try cannot mend it.
TryFailure failed_store(Uploader& up, const Error& e, const std::string& temporary, const std::string& draft_name,
                        bool final) {
  auto kept = remove_partial(up, temporary, e);
  return TryFailure{without_temporary(e, temporary, draft_name), final, false, std::move(kept)};
}

// Stores `source` under the temporary name `name` (none: a fresh one) for
// `draft_name`; a failed one is deleted. With `defer`, where the transport
// can, the answers of the upload's end are left to `answer`.
Result<Stored, TryFailure> store_temporary(Uploader& up,
                                           const std::variant<fs::path, std::vector<std::uint8_t>>& source,
                                           const std::string& draft_name,
                                           const std::function<void(std::uint64_t)>& progress, bool defer = false,
                                           const std::string* name = nullptr) {
  auto temporary = std::make_unique<LiveTemporary>(name != nullptr ? *name : temporary_name(draft_name));
  if (defer) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&source);
    auto sent = bytes ? up.send_bytes(temporary->name, *bytes, progress)
                      : up.send_file(temporary->name, std::get<fs::path>(source), progress);
    if (!sent) return failed_store(up, sent.error(), temporary->name, draft_name, up.last_failure_is_final());
    if (*sent) return Stored{std::move(temporary), 0, std::move(sent).value()};
  }
  auto stored = store(up, temporary->name, source, progress);
  if (!stored) return failed_store(up, stored.error(), temporary->name, draft_name, up.last_failure_is_final());
  return Stored{std::move(temporary), *stored, {}};
}

// The end of the rename of `temporary` (holding `bytes`) over `name`, given
// its answer. A rename whose answer was lost counts when the final name
// holds the bytes; a failed one deletes the temporary and hands the name
// back (`unname`).
Result<std::string, TryFailure> after_rename(Uploader& up, const Status& renamed, const std::string& temporary,
                                             const std::string& name, const std::string& draft_name,
                                             std::uint64_t bytes, const std::function<void()>& unname) {
  if (renamed) return name;
  // The server may have done it and the answer been lost with the connection.
  const auto at_final = up.size_of(name);
  const auto at_temporary = up.size_of(temporary);
  if (at_final && *at_final == bytes && at_temporary && !*at_temporary) {
    logging::info(kSendTarget, "the rename to {} was done though its answer was lost: {}", name,
                  renamed.error().full());
    return name;
  }
  // The temporary of a failed upload is left on the server when it cannot go.
  auto kept = remove_partial(up, temporary, renamed.error());
  unname();
  // Only a server that answered the rename refused it: a lost or silent one
  // says nothing of renames.
  const bool refused = !ftp::is_connection_cause(ftp::failure_cause(renamed.error().full()));
  return TryFailure{
      without_temporary(renamed.error(), temporary, draft_name)
          .context(refused ? fmt::format("{}{} — if it never allows renames, choose \"Upload in place\" for this "
                                         "destination",
                                         ftp::kRenameRefused, name)
                           : fmt::format("renaming the uploaded file to {}", name)),
      false, !at_final || !at_temporary, std::move(kept)};
}

// Stores a file under its final name where the destination stores in
// place: a failed one is deleted, and its name handed back.
Result<std::string, TryFailure> store_in_place(Uploader& up,
                                               const std::variant<fs::path, std::vector<std::uint8_t>>& source,
                                               const std::string& name, const std::function<void()>& unname,
                                               const std::function<void(std::uint64_t)>& progress,
                                               std::uint64_t& sent) {
  auto stored = store(up, name, source, progress);
  if (!stored) {
    const bool final = up.last_failure_is_final();
    auto kept = remove_partial(up, name, stored.error());
    unname();
    return TryFailure{std::move(stored).error(), final, false, std::move(kept)};
  }
  sent = *stored;
  return name;
}

// One try of putting a file on the server whole under its final name, all
// answers waited for: to a temporary name first, renamed over the final one
// once it is complete (or in place where the destination says so). Nothing
// that is not whole is left under the final name.
Result<std::string, TryFailure> place(Uploader& up, bool in_place,
                                      const std::variant<fs::path, std::vector<std::uint8_t>>& source,
                                      const std::string& name, std::uint64_t& sent) {
  if (in_place)
    return store_in_place(
        up, source, name, [] {}, {}, sent);
  auto stored = store_temporary(up, source, name, {});
  if (!stored) return std::move(stored).error();
  const std::string& temporary = stored->temporary->name;
  auto placed = after_rename(up, up.rename(temporary, name), temporary, name, name, stored->bytes, [] {});
  if (placed) sent = stored->bytes;
  return placed;
}

// Removes this program's temporaries left in the current folder (`folder`)
// by earlier sends, once per folder and send.
void sweep_folder(SendContext& ctx, Uploader& up, const std::string& folder) {
  if (!ctx.swept.with_locked([&](std::set<std::string>& swept) { return swept.insert(folder).second; })) return;
  auto stale = up.stale_temporaries(ctx.started_at);
  if (!stale) {
    logging::debug(kSendTarget, "looking for stale temporaries in {}: {}", folder, stale.error().full());
    return;
  }
  std::uint64_t removed = 0;
  for (const auto& name : *stale) {
    if (live_temporaries().has(name)) continue;
    if (auto r = up.remove(name); r) {
      ++removed;
    } else {
      logging::debug(kSendTarget, "removing the stale temporary {}: {}", name, r.error().full());
    }
  }
  if (removed > 0) {
    logging::info(kSendTarget, "removed {} temporar{} of earlier sends from {}", removed, removed == 1 ? "y" : "ies",
                  folder.empty() ? std::string("/") : folder);
    ctx.stale_removed.fetch_add(removed);
  }
}

void upload_sidecar(SendContext& ctx, Uploader& up, const std::string& source, const std::string& stem) {
  const auto sidecar = imaging::find_xmp_sidecar(source);
  if (!sidecar) return;
  std::error_code ec;
  if (!fs::is_regular_file(*sidecar, ec)) return;
  std::string name = sidecar->filename().string();
  if (!text::is_valid_utf8(name)) return;
  if (!stem.empty()) name = sidecar_remote_name(name, stem);
  if (name.empty()) return;
  std::uint64_t sent = 0;
  auto placed =
      place(up, ctx.settings.upload_in_place, std::variant<fs::path, std::vector<std::uint8_t>>(*sidecar), name, sent);
  if (!placed) {
    logging::warn(kSendTarget, "sidecar upload failed for {}: {}", sidecar->string(), placed.error().error.full());
    return;
  }
  ctx.local_copy.with_locked([&](std::optional<LocalCopy>& copy) {
    if (!copy) return;
    auto copied = copy_to_local(*copy, name, CopySource(*sidecar), sent);
    if (!copied) logging::warn(kSendTarget, "local copy of sidecar {} not saved: {}", name, copied.error().message);
  });
}

// The stem file `i` is delivered under: the numbered name when the send
// numbers its files, else the requested name (none: the file's own).
std::optional<std::string> stem_for(const SendContext& ctx, std::size_t i, std::int64_t number) {
  if (ctx.seq_names) {
    std::string name = sanitize_remote_name(seq_name(*ctx.seq_names, i, number));
    if (!name.empty()) return name;
  }
  if (ctx.remote_names && i < ctx.remote_names->size()) {
    std::string name = sanitize_remote_name((*ctx.remote_names)[i]);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// Waits before the next try; false when the send was cancelled meanwhile.
bool pause_before_retry(const SendContext& ctx, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (ctx.cancelled() || ctx.watch.raised()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(50),
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
            std::chrono::milliseconds(1)));
  }
  return !ctx.cancelled();
}

// A failed file's text: what happened in the user's words on its first
// line, where it can be named, and the whole chain below it, once.
std::string file_error_text(std::string chain) {
  if (is_cancelled_error(chain)) return chain;
  const std::string_view cause = ftp::failure_cause(chain);
  if (cause.empty() || chain == cause) return chain;
  // A step the transport already worded by its cause ("the server closed
  // the connection while writing a.jpg") keeps only the step below it.
  for (const std::string_view joint : {" while ", ": "}) {
    const std::string said = std::string(cause) + std::string(joint);
    for (auto at = chain.find(said); at != std::string::npos; at = chain.find(said, at)) chain.erase(at, said.size());
  }
  return std::string(cause) + "\n" + chain;
}

void settle(SendContext& ctx, std::size_t i, FileOutcome outcome) {
  if (ctx.on_file) ctx.on_file(outcome);
  ctx.outcomes.with_locked(
      [&](std::vector<std::optional<FileOutcome>>& outcomes) { outcomes[i] = std::move(outcome); });
}

std::string folder_for(const SendContext& ctx, std::size_t i) {
  if (ctx.remote_dirs && i < ctx.remote_dirs->size()) {
    std::string dir = normalize_remote_dir((*ctx.remote_dirs)[i]);
    if (!dir.empty()) return dir;
  }
  return ctx.base_dir;
}

// A worker's connection and the folder it is in.
struct Link {
  std::unique_ptr<Uploader> up;
  std::optional<std::string> current;  // none: not known
  // Counts the connections: an answer awaited on an earlier one never comes.
  std::uint64_t generation = 0;
  // Reads every answer still to come on the connection, before it is replaced.
  std::function<void()> quiesce{};
};

// One file of a worker through its tries, with its rename while the answer
// is on its way.
struct FileJob {
  std::size_t i = 0;
  std::string folder;
  PreparedFile prepared;
  std::uint64_t total = 0;
  std::optional<std::string> draft_stem;
  // The stem it is delivered under, and the number a numbered name took.
  std::string stem;
  std::optional<std::int64_t> number;
  std::size_t attempt = 0;
  std::optional<std::string> first_error;
  // The temporary name of all its tries, so that a later one writes over
  // what an earlier one left; and the partial file a failed try left.
  std::string temporary;
  std::optional<std::string> left;
  // The try at which the server first stayed silent past its limit.
  std::optional<std::size_t> silent_at;
  // The last try's temporary, and its rename to `final_name`: `answer`
  // reads the rename's answer. What still waits for answers, sent on the
  // link's connection `sent_on`.
  Stored stored;
  std::string final_name;
  std::function<Status()> answer;
  enum class Out { None, Store, Rename } out = Out::None;
  std::uint64_t sent_on = 0;
  // The upload's answers, read early (before its connection was replaced),
  // and whether a failure among them is final.
  std::optional<Result<std::uint64_t>> early;
  bool early_final = false;
  // A rename of it went out whose fate the server never told.
  bool rename_unknown = false;
};

Result<FileJob> prepare_job(const SendContext& ctx, std::size_t i, const std::string& folder) {
  const std::string& source = ctx.files[i];
  const auto crop = [&]() -> std::optional<processing::adjust::CropRecord> {
    auto it = ctx.crops.find(source);
    return it == ctx.crops.end() ? std::nullopt : std::optional(it->second);
  }();
  const auto adjust = [&]() -> std::optional<processing::adjust::AdjustRecord> {
    auto it = ctx.adjustments.find(source);
    return it == ctx.adjustments.end() ? std::nullopt : std::optional(it->second);
  }();
  FileJob job;
  job.i = i;
  job.folder = folder;
  const std::int64_t draft_number = ctx.seq_names ? ctx.seq_names->start + static_cast<std::int64_t>(i) : 0;
  job.draft_stem = stem_for(ctx, i, draft_number);
  ctx.watch.busy(1);
  auto prepared = prepare_for_send(ctx.settings, crop, adjust, source, job.draft_stem);
  ctx.watch.busy(-1);
  job.prepared = TRY(std::move(prepared));
  job.temporary = temporary_name(job.prepared.remote_name);
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&job.prepared.source)) {
    job.total = bytes->size();
  } else {
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    job.total = ec ? 0 : size;
  }
  return job;
}

// A numbered file takes its number only once it is whole on the server
// (or, stored in place, as it starts), and gives it back when it fails.
std::string take_final_name(SendContext& ctx, FileJob& job) {
  job.stem = job.draft_stem.value_or("");
  if (!ctx.seq_names) return job.prepared.remote_name;
  job.number = ctx.take_number();
  std::string numbered = stem_for(ctx, job.i, *job.number).value_or(std::string());
  if (numbered.empty()) return job.prepared.remote_name;
  job.stem = std::move(numbered);
  return with_extension(job.stem, job.prepared.extension);
}

std::function<void()> unname(SendContext& ctx, FileJob& job) {
  return [&ctx, &job] {
    if (job.number) ctx.give_back(*job.number);
    job.number.reset();
  };
}

// The second half of a try, once the file's temporary is whole on the
// server: its number taken, the rename recorded and sent. With `defer`,
// where the transport can carry the next file's requests behind it, the
// answer is left to `job.answer` (nothing answered); else the name the file
// was delivered under.
Result<std::optional<std::string>, TryFailure> rename_into_place(SendContext& ctx, Link& link, FileJob& job,
                                                                 bool defer) {
  job.final_name = take_final_name(ctx, job);
  const std::string& temporary = job.stored.temporary->name;
  if (ctx.on_renaming) {
    ctx.on_renaming(job.i,
                    PendingRename{0, 0, ctx.files[job.i], job.folder, temporary, job.final_name, job.stored.bytes});
  }
  if (defer) {
    if (auto answer = link.up->send_rename(temporary, job.final_name)) {
      job.answer = std::move(answer);
      job.out = FileJob::Out::Rename;
      job.sent_on = link.generation;
      return std::optional<std::string>();
    }
  }
  auto placed = after_rename(*link.up, link.up->rename(temporary, job.final_name), temporary, job.final_name,
                             job.prepared.remote_name, job.stored.bytes, unname(ctx, job));
  if (!placed) {
    job.rename_unknown = job.rename_unknown || placed.error().fate_unknown;
    return std::move(placed).error();
  }
  return std::optional<std::string>(std::move(placed).value());
}

// One try of a file. With `defer`, where the transport allows, the try ends
// as soon as its upload's last request is sent (nothing answered, job.out
// says what waits); else it answers the name the file was delivered under.
// `settle_previous` settles the files before it that are still waiting for
// answers: once this file is whole and before it takes its number, so that
// a number handed back goes to this file.
Result<std::optional<std::string>, TryFailure> try_file(SendContext& ctx, Link& link, std::size_t worker, FileJob& job,
                                                        const std::function<void()>& settle_previous, bool defer) {
  auto progress = [&](std::uint64_t n) {
    ctx.watch.moved();
    ctx.with_progress([&](ProgressTracker& t) { upload_progress(t, worker, n); });
  };
  job.out = FileJob::Out::None;
  if (ctx.settings.upload_in_place) {
    settle_previous();
    job.final_name = take_final_name(ctx, job);
    auto placed =
        store_in_place(*link.up, job.prepared.source, job.final_name, unname(ctx, job), progress, job.stored.bytes);
    if (!placed) return std::move(placed).error();
    return std::optional<std::string>(std::move(placed).value());
  }
  auto stored =
      store_temporary(*link.up, job.prepared.source, job.prepared.remote_name, progress, defer, &job.temporary);
  if (!stored) return std::move(stored).error();
  job.stored = std::move(stored).value();
  if (job.stored.answer) {
    job.out = FileJob::Out::Store;
    job.sent_on = link.generation;
    return std::optional<std::string>();
  }
  settle_previous();
  return rename_into_place(ctx, link, job, defer);
}

// Reads the answers to the end of an upload sent by try_file into `early`.
void read_store_answers(Link& link, FileJob& job) {
  if (job.early || !job.stored.answer) return;
  const bool same = job.sent_on == link.generation;
  job.early = same ? job.stored.answer()
                   : Result<std::uint64_t>(Error("the connection the file went up on ended before its answers came"));
  job.early_final = same && !*job.early && link.up->last_failure_is_final();
  job.stored.answer = {};
}

// The answers to the end of an upload sent by try_file.
Result<std::uint64_t, TryFailure> collect_store(Link& link, FileJob& job) {
  read_store_answers(link, job);
  if (!job.early) return TryFailure{Error("the upload's answers were read already"), false, false, std::nullopt};
  Result<std::uint64_t> got = std::move(*job.early);
  job.early.reset();
  job.stored.answer = {};
  job.out = FileJob::Out::None;
  if (!got) {
    return failed_store(*link.up, got.error(), job.stored.temporary->name, job.prepared.remote_name, job.early_final);
  }
  job.stored.bytes = *got;
  return *got;
}

// The answer to a rename sent by rename_into_place.
Result<std::string, TryFailure> collect_rename(SendContext& ctx, Link& link, FileJob& job) {
  Status answered = job.sent_on == link.generation
                        ? job.answer()
                        : Status(Error("the connection the rename went out on ended before its answer came"));
  job.answer = {};
  job.out = FileJob::Out::None;
  auto placed = after_rename(*link.up, answered, job.stored.temporary->name, job.final_name, job.prepared.remote_name,
                             job.stored.bytes, unname(ctx, job));
  if (!placed) job.rename_unknown = job.rename_unknown || placed.error().fate_unknown;
  return placed;
}

// The error of a file whose server stopped answering and stayed silent
// through the grace that followed.
Error given_up_error(const SendContext& ctx, const FileJob& job) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.watch.grace()).count();
  return Error(fmt::format("{} — no answer for {} s after that either, so the send stopped",
                           job.first_error.value_or(std::string("the server did not answer in time")), secs));
}

// After a failed try: nothing when the file is to be tried again (after the
// next pause of the backoff, on a new connection), else the file's error. A
// refusal that a new try cannot mend (a full disk, a quota, a refused
// right) fails the file at once. A server silent past its limit gets one
// more try within the grace of the watchdog, which ends the send when it
// passes.
std::optional<Error> next_try(SendContext& ctx, Link& link, std::size_t worker, FileJob& job, TryFailure failed) {
  // Every try writes under the one name: the last one tells what is left.
  job.left = failed.kept;
  // A cancel stopped the file in flight; its temporary is gone.
  if (ctx.cancelled()) return Error(std::string(kCancelled));
  const std::string why = failed.error.full();
  if (!job.first_error) job.first_error = why;
  const bool silent = unanswered(failed.error);
  if (silent) ctx.watch.unanswered();
  if (ctx.watch.gave_up()) return given_up_error(ctx, job);
  if (failed.final) return std::move(failed.error);
  const auto& backoff = ctx.settings.retry_backoff;
  const std::size_t attempt = job.attempt++;
  // After a silent server, once more only, as the rule of one reconnect and one retry has it.
  if (silent && !job.silent_at) job.silent_at = attempt;
  const std::size_t tries = job.silent_at ? std::min<std::size_t>(backoff.size(), *job.silent_at + 1) : backoff.size();
  if (attempt >= tries) {
    if (attempt == 0) return std::move(failed.error);
    return retry_after_reconnect_error(*job.first_error, std::move(failed.error));
  }
  logging::warn(kSendTarget, "FTP {}: {} — trying again in {} ms", ctx.files[job.i], why, backoff[attempt].count());
  ctx.with_progress([&](ProgressTracker& t) { mark_retrying(t, worker, true); });
  const bool go_on = pause_before_retry(ctx, backoff[attempt]);
  ctx.with_progress([&](ProgressTracker& t) { mark_retrying(t, worker, false); });
  if (ctx.cancelled()) return Error(std::string(kCancelled));
  if (ctx.watch.gave_up()) return given_up_error(ctx, job);
  if (!go_on) return Error(std::string(kCancelled));
  if (link.quiesce) link.quiesce();
  auto fresh = ctx.connector(ctx.settings);
  Status ready;
  if (fresh) ready = (*fresh)->enter(job.folder);
  if (!fresh || !ready) {
    if (ctx.cancelled()) return Error(std::string(kCancelled));
    if (ctx.watch.gave_up()) return given_up_error(ctx, job);
    const auto failures = ctx.reconnect_failures.fetch_add(1) + 1;
    const std::string reason = !fresh ? fresh.error().error.full() : ready.error().full();
    if (failures >= kReconnectFailuresToStop || attempt + 1 >= tries) {
      return Error(fmt::format("{} — reconnecting failed: {}", *job.first_error, reason));
    }
    return std::nullopt;
  }
  ctx.reconnect_failures.store(0);
  ctx.watch.moved();
  link.up = std::move(fresh).value();  // the old connection goes without QUIT
  ++link.generation;
  link.up->watch(ctx.watch.flag());
  link.current = job.folder;
  return std::nullopt;
}

// As next_try; a file that fails for good takes along what its tries left on
// the server, and its error names a partial file that cannot go.
std::optional<Error> after_failure(SendContext& ctx, Link& link, std::size_t worker, FileJob& job, TryFailure failed) {
  auto error = next_try(ctx, link, worker, job, std::move(failed));
  if (!error || !job.left) return error;
  const std::string left = *std::exchange(job.left, std::nullopt);
  // A silent server answers no delete; the next send to the folder sweeps it.
  // Nor does one that is gone.
  const bool reachable = !ctx.watch.gave_up() && !ftp::is_connection_cause(ftp::failure_cause(error->full()));
  const bool removed = reachable && !remove_or_keep(*link.up, left);
  if (removed) return error;
  const std::string shown = is_temporary_name(left) ? left : left + " (incomplete)";
  logging::warn(kSendTarget, "the partial file {} stays on the server", shown);
  // A cancel stays a cancel; what it left is named below it.
  if (error->message() == kCancelled) {
    return Error(fmt::format("{}\nthe partial file {} may remain on the server{}", kCancelled, shown,
                             is_temporary_name(left) ? "; the next send removes it" : ""));
  }
  return Error(fmt::format("{} — the partial file {} could not be removed from the server", error->full(), shown));
}

// What follows a file delivered under `name`: its local copy and a RAW
// file's sidecar.
SentFile delivered(SendContext& ctx, Link& link, const FileJob& job, std::string name) {
  const std::string& source = ctx.files[job.i];
  ctx.reconnect_failures.store(0);
  ctx.watch.answered();
  SentFile out{std::move(name), std::nullopt, std::nullopt, job.stored.bytes};
  ctx.local_copy.with_locked([&](std::optional<LocalCopy>& copy) {
    if (!copy) return;
    const CopySource copy_source =
        std::holds_alternative<fs::path>(job.prepared.source)
            ? CopySource(std::get<fs::path>(job.prepared.source))
            : CopySource(std::span<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(job.prepared.source)));
    auto copied = copy_to_local(*copy, out.remote_name, copy_source, out.bytes);
    if (copied) {
      processing::render::stamp_mtime(source, copied->path);
      out.local_path = text::to_utf8_lossy(copied->path.string());
    } else {
      logging::warn(kSendTarget, "local copy of {} not saved: {}", out.remote_name, copied.error().message);
      out.local_error = copied.error().message;
    }
  });
  if (ctx.settings.embed_metadata && !job.prepared.converted && imaging::file_kind(source) == imaging::FileKind::Raw) {
    upload_sidecar(ctx, *link.up, source, job.stem);
  }
  return out;
}

// A file through its tries from its next one; nothing when its rename is
// sent and its answer still to come (see try_file).
Result<std::optional<SentFile>> drive(SendContext& ctx, Link& link, std::size_t worker, FileJob& job,
                                      const std::function<void()>& settle_previous, bool defer) {
  for (;;) {
    ctx.with_progress([&](ProgressTracker& t) { restart_transfer(t, worker, job.total); });
    auto tried = try_file(ctx, link, worker, job, settle_previous, defer);
    if (tried && !*tried) return std::optional<SentFile>();
    if (tried) return std::optional<SentFile>(delivered(ctx, link, job, std::move(**tried)));
    // Nothing of this file is in flight: the file before it is settled
    // before a pause or a new connection.
    settle_previous();
    if (auto failed = after_failure(ctx, link, worker, job, std::move(tried).error())) return std::move(*failed);
  }
}

// A file tried again after a failed try whose answer came while later files
// went up, all its tries waited for. Its tries show in the worker's progress
// slot meanwhile, and the slot shows the worker's current file again
// afterwards.
Result<SentFile> retry_alone(SendContext& ctx, Link& link, std::size_t worker, FileJob& job, TryFailure failed) {
  WorkerSlot shown;
  ctx.with_progress([&](ProgressTracker& t) {
    if (worker < t.slots.size()) shown = t.slots[worker];
    start_file(t, worker, job.i, job.total);
  });
  auto out = [&]() -> Result<SentFile> {
    if (auto error = after_failure(ctx, link, worker, job, std::move(failed))) return std::move(*error);
    auto again = TRY(drive(
        ctx, link, worker, job, [] {}, false));
    return std::move(*again);
  }();
  ctx.with_progress([&](ProgressTracker& t) {
    if (worker < t.slots.size()) t.slots[worker] = shown;
  });
  return out;
}

// A file whose rename was sent: its answer read, and tried again from the
// start when it failed.
Result<SentFile> finish(SendContext& ctx, Link& link, std::size_t worker, FileJob& job) {
  auto answered = collect_rename(ctx, link, job);
  if (answered) return delivered(ctx, link, job, std::move(answered).value());
  return retry_alone(ctx, link, worker, job, std::move(answered).error());
}

// Records how file `i` ended; `counted`: its progress slot already let go.
void conclude(SendContext& ctx, std::size_t worker, std::size_t i, const std::string& folder, Result<SentFile> sent,
              bool counted, bool rename_unknown = false) {
  const std::string& source = ctx.files[i];
  if (sent) {
    ctx.recipe_files.with_locked(
        [&](std::map<std::string, RecipeFile>& files) { files[source].remote_name = sent->remote_name; });
    if (!counted) ctx.with_progress([&](ProgressTracker& t) { finish_file(t, worker, true, sent->bytes); });
    settle(ctx, i,
           FileOutcome{source, std::nullopt, sent->local_path, sent->local_error, sent->bytes, true, sent->remote_name,
                       folder.empty() ? std::string("/") : folder});
  } else {
    if (!counted) ctx.with_progress([&](ProgressTracker& t) { finish_file(t, worker, false, 0); });
    // Cancelled while its rename's fate is unknown: the next send asks the
    // server (a later file of this send could take its number otherwise).
    if (rename_unknown && ctx.cancelled() && ctx.on_rename_unanswered) ctx.on_rename_unanswered(source);
    settle(ctx, i,
           FileOutcome{source, file_error_text(sent.error().full()), std::nullopt, std::nullopt, 0, false, std::nullopt,
                       std::nullopt});
  }
}

// What the extra connections of a send wait for: the first connection's
// login (so that a wrong password is tried once, not by every connection),
// then the send being ready for them (earlier renames asked about, the
// folder entered). Each step is decided once.
class Launch {
 public:
  void login_done(bool ok) {
    update([&](Steps& s) {
      if (s.login == Step::Waiting) s.login = ok ? Step::Go : Step::Stop;
    });
  }
  bool may_log_in() {
    return steps_.wait_then(
        changed_, [](const Steps& s) { return s.login != Step::Waiting; },
        [](const Steps& s) { return s.login == Step::Go; });
  }
  // Null: the send ends before its extra connections are used.
  void run(SendContext* ctx) {
    update([&](Steps& s) {
      if (s.run != Step::Waiting) return;
      s.run = ctx != nullptr ? Step::Go : Step::Stop;
      s.ctx = ctx;
    });
  }
  SendContext* wait_run() {
    return steps_.wait_then(
        changed_, [](const Steps& s) { return s.run != Step::Waiting; }, [](const Steps& s) { return s.ctx; });
  }

 private:
  enum class Step { Waiting, Go, Stop };
  struct Steps {
    Step login = Step::Waiting;
    Step run = Step::Waiting;
    SendContext* ctx = nullptr;
  };
  template <typename F>
  void update(F&& fn) {
    steps_.with_locked(std::forward<F>(fn));
    changed_.notify_all();
  }
  Guarded<Steps> steps_;
  std::condition_variable changed_;
};

// The extra connections, opened beside the first; on every way out of the
// send they are let go and joined.
struct ExtraConnections {
  std::shared_ptr<Launch> launch = std::make_shared<Launch>();
  std::vector<std::jthread> threads;
  void join() {
    launch->login_done(false);
    launch->run(nullptr);
    threads.clear();
  }
  ~ExtraConnections() { join(); }
};

// A worker's files, one after another on its connection. Where the
// transport allows, a file goes up while the answers of the file before it
// (its size check) and of the one before that (its rename) are on their
// way: the server answers in order, so they are in by the time this file's
// upload may write. A file takes its number and sends its rename only once
// its size check answered, and counts as sent only once its rename did.
void run_worker(SendContext& ctx, std::size_t worker, std::unique_ptr<Uploader> up, std::string current) {
  Link link{std::move(up), std::optional<std::string>(std::move(current))};
  link.up->watch(ctx.watch.flag());
  std::optional<FileJob> renaming;  // its rename's answer to come
  std::optional<FileJob> storing;   // its upload's last answers to come
  link.quiesce = [&] {
    if (storing) read_store_answers(link, *storing);
  };
  auto settle_renaming = [&] {
    if (!renaming) return;
    FileJob job = std::move(*renaming);
    renaming.reset();
    auto sent = finish(ctx, link, worker, job);
    conclude(ctx, worker, job.i, job.folder, std::move(sent), true, job.rename_unknown);
  };
  // The next step of a file whose upload's answers were to come.
  auto advance = [&](FileJob job) {
    auto stored = collect_store(link, job);
    settle_renaming();
    Result<std::optional<std::string>, TryFailure> renamed =
        stored ? rename_into_place(ctx, link, job, true)
               : Result<std::optional<std::string>, TryFailure>(std::move(stored).error());
    if (renamed && !*renamed) {
      renaming = std::move(job);
    } else if (renamed) {
      conclude(ctx, worker, job.i, job.folder, delivered(ctx, link, job, std::move(**renamed)), true);
    } else {
      auto sent = retry_alone(ctx, link, worker, job, std::move(renamed).error());
      conclude(ctx, worker, job.i, job.folder, std::move(sent), true, job.rename_unknown);
    }
  };
  const std::function<void()> settle_all = [&] {
    if (storing) {
      FileJob job = std::move(*storing);
      storing.reset();
      advance(std::move(job));
    }
    settle_renaming();
  };
  while (!ctx.ending()) {
    const std::size_t i = ctx.next.fetch_add(1);
    if (i >= ctx.files.size()) break;
    if (ctx.presettled[i] != 0) continue;
    const std::string& source = ctx.files[i];
    const std::string folder = folder_for(ctx, i);
    if (folder != link.current) {
      settle_all();
      auto entered = link.up->enter(folder);
      if (!entered && link.up->folder_failure_is_final()) {
        // The connection may have stopped anywhere on the way: the next file enters its folder afresh.
        link.current.reset();
        settle(ctx, i,
               FileOutcome{source, file_error_text(fmt::format("remote folder {}: {}", folder, entered.error().full())),
                           std::nullopt, std::nullopt, 0, false, std::nullopt, std::nullopt});
        continue;
      }
      link.current = folder;
      sweep_folder(ctx, *link.up, folder);
    }
    ctx.with_progress([&](ProgressTracker& t) { start_file(t, worker, i, 0); });
    {
      RecipeFile entry;
      if (auto it = ctx.crops.find(source); it != ctx.crops.end()) entry.crop = it->second;
      if (auto it = ctx.adjustments.find(source); it != ctx.adjustments.end()) entry.adjust = it->second;
      ctx.recipe_files.with_locked([&](std::map<std::string, RecipeFile>& files) { files[source] = std::move(entry); });
    }

    auto job = prepare_job(ctx, i, folder);
    if (!job) {
      conclude(ctx, worker, i, folder, std::move(job).error(), false);
    } else if (auto sent = drive(ctx, link, worker, *job, settle_all, true); !sent) {
      conclude(ctx, worker, i, folder, std::move(sent).error(), false, job->rename_unknown);
    } else if (*sent) {
      conclude(ctx, worker, i, folder, std::move(**sent), false);
    } else {
      // Sent, its answers on the way: the slot goes to the next file.
      ctx.with_progress([&](ProgressTracker& t) { finish_file(t, worker, true, job->total); });
      if (job->out == FileJob::Out::Rename) {
        renaming = std::move(*job);
      } else {
        // The file before it had its last answers in by the time this one's
        // upload could write. This one waits in `storing` meanwhile, where a
        // retry's new connection reads its answers first.
        std::optional<FileJob> previous = std::move(storing);
        storing = std::move(*job);
        if (previous) advance(std::move(*previous));
      }
    }
    if (ctx.reconnect_failures.load() >= kReconnectFailuresToStop) {
      ctx.stop.store(true);
      break;
    }
  }
  settle_all();
  link.up->close();
}

}  // namespace

std::size_t connection_count(std::int64_t parallel_uploads, const std::vector<std::string>& files) {
  const std::uint64_t requested = parallel_uploads <= 0 ? 1 : static_cast<std::uint64_t>(parallel_uploads);
  std::uint64_t n = requested;
  // Many small files wait on the server's answers more than on the line:
  // a destination that allows parallel uploads gets twice its connections.
  constexpr std::uint64_t kSmallFile = 1U << 20;
  if (requested >= 2 && files.size() >= 8 * requested) {
    std::uint64_t total = 0;
    const std::size_t sampled = std::min<std::size_t>(files.size(), 64);
    for (std::size_t i = 0; i < sampled; ++i) {
      std::error_code ec;
      const auto size = fs::file_size(files[i * files.size() / sampled], ec);
      total += ec ? kSmallFile : size;
    }
    if (total / sampled < kSmallFile) n = 2 * requested;
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>({n, files.size(), std::uint64_t{kMaxConnections}}));
}

Result<std::unique_ptr<Uploader>, ftp::ConnectFailure> connect_uploader(const SendSettings& s) {
  if (s.is_sftp()) {
    const auto port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(s.port, 0, 65535));
    auto client = s.known_hosts != nullptr
                      ? ftp::sftp::SftpClient::connect(s.host, port, s.username, s.password, *s.known_hosts,
                                                       s.sftp_limits, s.login_hooks)
                      : ftp::sftp::SftpClient::connect(s.host, port, s.username, s.password, s.login_hooks);
    if (!client) return std::move(client).error();
    return std::unique_ptr<Uploader>(std::make_unique<SftpUploader>(std::move(client).value()));
  }
  auto conn = ftp::client::connect(s.host, s.port, s.username, s.password, s.secure, s.ftp_timeouts, s.login_hooks);
  if (!conn) return std::move(conn).error();
  return std::unique_ptr<Uploader>(std::make_unique<FtpUploader>(std::move(conn).value()));
}

Result<SendReport, SendFailure> run_ftp_send(const SendSettings& settings, const CropMap& crops,
                                             const AdjustMap& adjustments, const std::vector<std::string>& files,
                                             const std::optional<std::vector<std::string>>& remote_dirs,
                                             const std::optional<std::vector<std::string>>& remote_names,
                                             SendOptions options) {
  auto fail = [](std::string text) { return SendFailure::plain(Error(std::move(text))); };
  if (files.empty()) return fail("no files selected");
  if (remote_dirs && remote_dirs->size() != files.size())
    return fail(fmt::format("remote_dirs ({}) must match file_paths ({})", remote_dirs->size(), files.size()));
  if (remote_names && remote_names->size() != files.size())
    return fail(fmt::format("remote_names ({}) must match file_paths ({})", remote_names->size(), files.size()));

  const std::size_t n = connection_count(settings.parallel_uploads, files);
  const Connector connector = options.connector ? options.connector : Connector(connect_uploader);

  Guarded<ProgressTracker> tracker(
      ProgressTracker(std::move(options.on_progress), options.progress_interval, files, n));
  SendRecipe recipe;
  recipe.version = kRecipeVersion;
  recipe.sharpen = sharpen_name(settings.sharpen);
  recipe.watermark = settings.watermark;
  recipe.max_long_edge = settings.max_long_edge;
  recipe.jpeg_quality = settings.jpeg_quality;
  recipe.max_file_size_kb = settings.max_file_size_kb;
  recipe.dont_enlarge = settings.dont_enlarge;
  recipe.embed_metadata = settings.embed_metadata;
  tracker.with_locked([](ProgressTracker& t) { report_progress(t, true); });
  Watchdog watchdog(options.cancel,
                    settings.is_sftp() ? settings.sftp_limits.inactivity : settings.ftp_timeouts.transfer, tracker);

  const auto started_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Every connection of the send, a new login after a lost one included,
  // stops opening at the cancel.
  SendSettings watched = settings;
  watched.login_hooks.cancel = watchdog.flag();
  // The extra connections reach the server and start their handshakes
  // while the first logs in: a connection's setup (key exchange, TLS,
  // password check) costs a large part of a send of small files.
  SendSettings extra_settings = watched;
  SendSettings first_settings = watched;
  ExtraConnections extras;
  if (n > 1) {
    const std::shared_ptr<Launch> launch = extras.launch;
    extra_settings.login_hooks.before = [launch] { return launch->may_log_in(); };
    first_settings.login_hooks.after = [launch] { launch->login_done(true); };
    extras.threads.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k) {
      extras.threads.push_back(
          spawn_named_thread("ftp-send", [launch, &extra_settings, &connector, k, n](std::stop_token) {
            auto up = connector(extra_settings);
            SendContext* ctx = launch->wait_run();
            if (ctx == nullptr) {
              if (up) (*up)->close();
              return;
            }
            if (!up) {
              logging::warn(kSendTarget, "FTP: connection {} of {} not opened, sending with fewer: {}", k + 1, n,
                            up.error().error.full());
              return;
            }
            run_worker(*ctx, k, std::move(up).value(), std::string());
          }));
    }
  }
  auto first = connector(first_settings);
  extras.launch->login_done(first.ok());
  auto cancelled_now = [&] { return options.cancel && options.cancel->requested(); };
  // A cancel while the first connection opened ends the send as cancelled,
  // nothing sent.
  if (!first && !cancelled_now()) return std::move(first).error();
  // The folder, the earlier renames and the sweep come before its worker starts.
  if (first) (*first)->watch(watched.login_hooks.cancel);
  // What became of renames that earlier sends never heard back about,
  // before anything is sent or a stale temporary removed.
  std::vector<RenameFate> fates;
  if (first && !options.unresolved.empty()) {
    fates = resolve_renames(**first, options.unresolved);
    if (options.on_resolved) {
      for (std::size_t k = 0; k < fates.size(); ++k) options.on_resolved(options.unresolved[k], fates[k]);
    }
  }
  const std::string base = normalize_remote_dir(settings.remote_path);
  std::string first_dir;
  const bool base_entered = !(remote_dirs && base.find('{') != std::string::npos);
  bool connected = first.ok();
  if (connected && base_entered) {
    auto entered = (*first)->enter(base);
    if (!entered && !cancelled_now()) return SendFailure::plain(std::move(entered).error());
    connected = entered.ok();
    first_dir = base;
  }

  // The renders' metadata copies share lasting ExifTool sessions, ended
  // when the send is.
  SendSettings with_sessions = watched;
  if (!with_sessions.exiftool_sessions)
    with_sessions.exiftool_sessions = processing::render::metadata_sessions(settings.exiftool, n);
  SendContext ctx(with_sessions, crops, adjustments, files, remote_dirs, remote_names, base, connector, options,
                  tracker, watchdog);
  ctx.started_at = started_at;
  if (connected && base_entered) sweep_folder(ctx, **first, first_dir);
  for (std::size_t k = 0; k < fates.size(); ++k) {
    if (fates[k] != RenameFate::Delivered) continue;
    const PendingRename& p = options.unresolved[k];
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string folder = folder_for(ctx, i);
      if (ctx.presettled[i] != 0 || files[i] != p.source_path || folder != p.remote_dir) continue;
      // Its final name holds its bytes: sending it again would deliver it twice.
      ctx.presettled[i] = 1;
      settle(ctx, i,
             FileOutcome{files[i], std::nullopt, std::nullopt, std::nullopt, p.bytes, true, p.final_name,
                         folder.empty() ? std::string("/") : folder});
      break;
    }
  }

  extras.launch->run(connected ? &ctx : nullptr);
  if (connected) run_worker(ctx, 0, std::move(first).value(), first_dir);
  extras.join();
  watchdog.stop();

  // The workers are joined: what follows takes each lock once more, alone.
  recipe.files = ctx.recipe_files.with_locked([](std::map<std::string, RecipeFile>& f) { return std::move(f); });
  auto outcomes = ctx.outcomes.with_locked([](std::vector<std::optional<FileOutcome>>& o) { return std::move(o); });
  SendReport report;
  report.outcomes.reserve(files.size());
  const bool cancelled = ctx.cancelled();
  const std::string missing_text = cancelled ? std::string(kCancelledBeforeSent)
                                   : ctx.watch.gave_up()
                                       ? fmt::format("{}\n{}", ftp::kCauseUnanswered, kNotAttemptedUnanswered)
                                       : std::string(kNotAttempted);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!outcomes[i]) {
      FileOutcome missing{files[i], missing_text, std::nullopt, std::nullopt, 0, false, std::nullopt, std::nullopt};
      if (ctx.on_file) ctx.on_file(missing);
      outcomes[i] = std::move(missing);
    }
    report.outcomes.push_back(std::move(*outcomes[i]));
  }
  tracker.with_locked([](ProgressTracker& t) {
    if (!t.callback) return;
    t.last_emit = ProgressTracker::Clock::now();
    ++t.emit_count;
    t.callback(final_update(t));
  });
  for (const auto& o : report.outcomes) {
    if (o.ok) {
      ++report.success_count;
      report.total_bytes += o.bytes;
    } else if (o.error && is_cancelled_error(*o.error)) {
      ++report.cancelled_count;
    } else if (o.error == kCancelledBeforeSent) {
      ++report.not_attempted_count;
    }
  }
  report.failure_count = files.size() - report.success_count - report.cancelled_count - report.not_attempted_count;
  report.stale_temporaries_removed = ctx.stale_removed.load();
  recipe.stale_temporaries_removed = report.stale_temporaries_removed;
  const bool any_cancelled = report.cancelled_count + report.not_attempted_count > 0;
  report.status = report.failure_count == 0 && !any_cancelled ? "success"
                  : cancelled && any_cancelled                ? "cancelled"
                  : report.success_count > 0                  ? "partial"
                                                              : "failed";
  if (options.seq_names) {
    report.numbers_used = ctx.numbers.with_locked([&](const Numbers& n) {
      return n.next - options.seq_names->start - static_cast<std::int64_t>(n.returned.size());
    });
  }
  report.recipe = std::move(recipe);

  const auto local_copy = ctx.local_copy.with_locked([](std::optional<LocalCopy>& c) { return std::move(c); });
  if (local_copy && local_copy->planned > 0) {
    const LocalCopy& c = *local_copy;
    report.local_copy_dir = c.folder.string();
    if (c.failed > 0) {
      if (c.stop_reason && c.disk_full) {
        report.local_copy_error = fmt::format("Saved {} of {} copies, then stopped: {}. The files were all sent.",
                                              c.saved, c.planned, *c.stop_reason);
      } else {
        report.local_copy_error = fmt::format("{} of {} copies couldn't be saved: {}. The files were all sent.",
                                              c.failed, c.planned, c.first_error.value_or("unknown error"));
      }
    }
  }
  return report;
}

Result<PreparedFile> prepare_for_send(const SendSettings& s, const std::optional<processing::adjust::CropRecord>& crop,
                                      const std::optional<processing::adjust::AdjustRecord>& adjust,
                                      const std::string& source, const std::optional<std::string>& requested) {
  const fs::path path(source);
  const std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return Error(fmt::format("invalid path: {}", source));

  const bool crop_active = crop && processing::adjust::is_active(*crop);
  const bool adjust_active = adjust && processing::adjust::is_active(*adjust);
  const bool marks = watermark_on(s.watermark);
  const bool resize = s.max_long_edge > 0 || s.max_file_size_kb > 0;
  const bool dest_renders = resize || marks || s.sharpen != SharpenLevel::Off;
  const bool renderable = imaging::is_raster(source) || imaging::file_kind(source) == imaging::FileKind::Raw;
  const bool jpeg = imaging::is_jpeg(source);

  bool render = false;
  if (dest_renders) {
    if (!renderable) {
      const char* reason = resize ? "it resizes on send" : marks ? "it watermarks on send" : "it sharpens on send";
      return Error(fmt::format(
          "cannot render {} for this destination — {}, and this file type can only be sent at its original size",
          source, reason));
    }
    render = true;
  } else if (crop_active) {
    render = jpeg;
  } else if (jpeg) {
    if (adjust_active) {
      render = true;
    } else {
      const auto code = imaging::exif_orientation(path);
      render = code >= 2 && code <= 8;
    }
  }

  PreparedFile out;
  const std::string ext = ext_of(name);
  const bool converted = render && !jpeg;
  out.extension = converted ? "jpg" : ext;
  if (requested) {
    out.remote_name = with_extension(*requested, out.extension);
  } else {
    out.remote_name = converted ? stem_of(name) + ".jpg" : name;
  }
  out.converted = converted;
  if (render) {
    auto bytes = processing::render::render_for_send(path, render_settings(s), crop, adjust,
                                                     processing::render::KeepOrientation::No);
    if (!bytes) return std::move(bytes).error().context(fmt::format("transforming {}", source));
    out.source = std::move(bytes).value();
  } else {
    out.source = path;
  }
  return out;
}

namespace {

// The length of the bidirectional control character at `i` (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), 0 when there is none.
std::size_t bidi_control_at(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  if (at(i) == 0xD8 && at(i + 1) == 0x9C) return 2;
  if (at(i) != 0xE2) return 0;
  const unsigned b1 = at(i + 1), b2 = at(i + 2);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  return 0;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  constexpr std::size_t kHex = 16;
  if (!name.starts_with('.') || !name.ends_with(kSuffix) || name.size() < 1 + 1 + 1 + kHex + kSuffix.size())
    return false;
  const std::string_view hex = name.substr(name.size() - kSuffix.size() - kHex, kHex);
  if (name[name.size() - kSuffix.size() - kHex - 1] != '.') return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<RenameFate> resolve_renames(Uploader& up, const std::vector<PendingRename>& pending) {
  std::vector<RenameFate> fates(pending.size(), RenameFate::Unknown);
  std::optional<std::string> current;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const PendingRename& p = pending[k];
    if (p.remote_dir != current) {
      if (auto entered = up.enter(p.remote_dir); !entered) {
        logging::warn(kSendTarget, "asking about the rename to {}: {}", p.final_name, entered.error().full());
        current.reset();
        continue;
      }
      current = p.remote_dir;
    }
    auto at_final = up.size_of(p.final_name);
    auto at_temporary = up.size_of(p.temporary);
    if (!at_final || !at_temporary) {
      logging::warn(kSendTarget, "the server can't say whether {} arrived: {}", p.final_name,
                    (!at_final ? at_final.error() : at_temporary.error()).full());
      continue;
    }
    if (*at_final == p.bytes) {
      if (*at_temporary)
        logging::warn_if_failed(kSendTarget, up.remove(p.temporary), "removing the server temporary " + p.temporary);
      fates[k] = RenameFate::Delivered;
    } else if (*at_temporary == p.bytes) {
      // Whole, and the rename never reached the server: done now.
      if (up.rename(p.temporary, p.final_name)) {
        fates[k] = RenameFate::Delivered;
      } else if (auto again = up.size_of(p.final_name); again && *again == p.bytes) {
        fates[k] = RenameFate::Delivered;
      }
    } else {
      if (*at_temporary)
        logging::warn_if_failed(kSendTarget, up.remove(p.temporary), "removing the server temporary " + p.temporary);
      fates[k] = RenameFate::NotDelivered;
    }
    logging::info(kSendTarget, "the rename to {} in {} of an earlier send: {}", p.final_name, p.remote_dir,
                  fates[k] == RenameFate::Delivered      ? "delivered"
                  : fates[k] == RenameFate::NotDelivered ? "not delivered"
                                                         : "unknown");
  }
  return fates;
}

std::string seq_name(const SeqNames& names, std::size_t i, std::int64_t number) {
  if (i >= names.parts.size()) return {};
  const auto& parts = names.parts[i];
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    out += parts[k];
    if (k < names.digits.size() && k + 1 < parts.size()) {
      const int width = static_cast<int>(std::clamp<std::int64_t>(names.digits[k], 0, 18));
      out += fmt::format("{:0{}}", number, width);
    }
  }
  return out;
}

std::string with_extension(const std::string& stem, const std::string& extension) {
  return extension.empty() ? stem : stem + "." + extension;
}

std::string normalize_remote_dir(std::string_view dir) {
  const std::string trimmed_front = unicode::trim_white_space(dir);
  std::string out;
  std::size_t start = 0;
  while (start <= dir.size()) {
    auto end = dir.find('/', start);
    if (end == std::string_view::npos) end = dir.size();
    const std::string part = unicode::trim_white_space(dir.substr(start, end - start));
    if (!part.empty()) {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (!trimmed_front.empty() && trimmed_front.front() == '/') out.insert(out.begin(), '/');
  return out;
}

std::string sanitize_remote_name(std::string_view name) {
  // Byte-wise: every character to replace is ASCII except the C1 controls,
  // which UTF-8 writes as 0xC2 0x80..0x9F.
  std::string mapped;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == ':' || c == '\\') {
      mapped += '-';
    } else if (c < 32 || c == 127) {
      mapped += ' ';
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      mapped += ' ';
      ++i;
    } else if (const std::size_t n = bidi_control_at(name, i); n > 0) {
      // Direction controls make a name read otherwise than it sorts and opens.
      i += n - 1;
    } else {
      mapped += static_cast<char>(c);
    }
  }
  std::string runs;
  for (std::size_t i = 0; i < mapped.size();) {
    if (mapped[i] != '-' && mapped[i] != '.') {
      runs += mapped[i++];
      continue;
    }
    std::size_t j = i;
    while (j < mapped.size() && (mapped[j] == '-' || mapped[j] == '.')) ++j;
    runs += j - i == 1 ? mapped[i] : '-';
    i = j;
  }
  std::string t = unicode::trim_white_space(runs);
  std::size_t a = 0, b = t.size();
  while (a < b && (t[a] == '-' || t[a] == '.')) ++a;
  while (b > a && (t[b - 1] == '-' || t[b - 1] == '.')) --b;
  return unicode::trim_white_space(std::string_view(t).substr(a, b - a));
}

std::string sidecar_remote_name(std::string_view sidecar_file_name, std::string_view requested) {
  const std::string ext = ext_of(sidecar_file_name);
  return ext.empty() ? std::string(requested) : std::string(requested) + "." + ext;
}

std::string sharpen_name(SharpenLevel level) {
  switch (level) {
    case SharpenLevel::Low:
      return "low";
    case SharpenLevel::Standard:
      return "standard";
    case SharpenLevel::High:
      return "high";
    case SharpenLevel::Off:
      break;
  }
  return "off";
}

}  // namespace tvl::features::delivery
