/*
 * Carries out the delivery commands: sending, cancelling, rendering a past send again, reading the
 * log and the sent marks, and the CSV and ZIP exports. A send lives in a row of ftp_sends that is
 * inserted first, filled file by file while the upload runs on a blocking task, and closed from
 * the final report. A rename whose answer never came stays on record until the check at program
 * start or the next send to that destination asks the server about it. RenameCheck is the shared
 * state that makes sends and state queries wait for that check. Rows a stopped program left
 * running are settled by fail_interrupted_sends.
 */
#include "features/delivery/job_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/delivery/job_commands.commands.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "features/delivery/delivery_internal.h"
#include "features/delivery/delivery_state.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/destinations.h"
#include "features/delivery/folder_seq.h"
#include "features/delivery/history.h"
#include "features/delivery/rerender.h"
#include "features/delivery/send_engine.h"
#include "features/delivery/send_recorder.h"
#include "features/delivery/watermark_presets.h"
#include "features/delivery/zip_export.h"
#include "features/edits/edit_store.h"
#include "ftp/remote_path.h"
#include "platform/checked_path.h"

namespace tvl::features::delivery {
namespace fs = std::filesystem;
using processing::render::SharpenLevel;

namespace {

// The sends running in this process, by send id and by progress token, for
// the cancel command. Thread-safe.
class RunningSends {
 public:
  // The entry shares ownership of the flag with the send's options, so a cancel that comes just as
  // the send ends still finds a live flag.
  void add(std::int64_t send_id, const std::optional<std::string>& token, std::shared_ptr<CancelFlag> flag) {
    entries_.with_locked([&](std::vector<Entry>& entries) {
      entries.push_back(Entry{send_id, token, std::move(flag)});
    });
  }
  // Goes by send id because a send may have no token.
  void remove(std::int64_t send_id) {
    entries_.with_locked([&](std::vector<Entry>& entries) {
      std::erase_if(entries, [&](const Entry& e) { return e.send_id == send_id; });
    });
  }
  // Answers whether a running send matched.
  bool cancel(const std::optional<std::int64_t>& send_id, const std::optional<std::string>& token) {
    // Either key is enough, and every match is flagged, so two sends under one token are both
    // cancelled. The flag is raised under the lock, while the entry can't be removed.
    return entries_.with_locked([&](const std::vector<Entry>& entries) {
      bool found = false;
      for (const auto& e : entries) {
        if ((send_id && e.send_id == *send_id) || (token && e.token && *e.token == *token)) {
          e.flag->request();
          found = true;
        }
      }
      return found;
    });
  }

 private:
  struct Entry {
    std::int64_t send_id;
    std::optional<std::string> token;
    std::shared_ptr<CancelFlag> flag;
  };
  Guarded<std::vector<Entry>> entries_;
};

// One list for the whole process, built at first use; the language makes that first use
// thread-safe.
RunningSends& running_sends() {
  static RunningSends sends;
  return sends;
}

// The longest cause quoted in a summary, counted in characters by first_chars, not in bytes.
constexpr std::size_t kCauseLimit = 240;
// The error given to rows that fail_interrupted_sends finds still running.
constexpr std::string_view kInterrupted = "the program stopped before this send finished";

template <typename F>
auto on_pool_writer(db::DbPool& pool, F&& fn) -> Result<std::invoke_result_t<F, db::Connection&>> {
  return pool.write(std::forward<F>(fn));
}

// The first `n` characters of UTF-8 text, and whether it has more.
std::string first_chars(const std::string& text, std::size_t n, bool& longer) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut always falls
  // before a character's first byte. "añb" with n = 2 gives "añ" and sets longer. Text of exactly
  // n characters comes back whole, because the cut needs the start of one more.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) {
      longer = true;
      return text.substr(0, i);
    }
    ++count;
  }
  longer = false;
  return text;
}

// A tool that can't be resolved becomes an empty value and not an error, so sends and exports go
// on and get the empty path.
std::optional<std::string> exiftool_path() {
  auto p = exif::exiftool::resolve_exiftool_path();
  return p ? std::optional<std::string>(std::move(p).value()) : std::nullopt;
}

// The two sources fail differently: an argument that doesn't parse sets bad and returns nothing,
// while a stored word that doesn't parse falls back to Off. The caller must look at bad before it
// reads the result.
std::optional<SharpenLevel> sharpen_arg_or(const std::optional<std::string>& arg, std::string_view stored,
                                           std::optional<Error>& bad) {
  if (arg) {
    auto level = processing::render::parse_sharpen_level(*arg);
    if (!level) bad = Error(fmt::format("invalid sharpen: {}", *arg));
    return level;
  }
  return processing::render::parse_sharpen_level(stored).value_or(SharpenLevel::Off);
}

// The numbers a send reserved and did not use go back to the folders'
// counters, unless a later send has reserved after them.
void hand_back_numbers(db::DbPool& pool, std::int64_t destination_id,
                       const std::optional<std::vector<std::string>>& remote_dirs, const std::string& remote_path,
                       const SeqNames& names, std::size_t reserved, std::int64_t used) {
  // With 10 reserved and 7 used the last three go back; with all used there is nothing to write.
  if (used >= static_cast<std::int64_t>(reserved)) return;
  // Without a folder for each file, the destination's own path is the one folder whose counter was
  // moved.
  std::vector<std::string> dirs = remote_dirs ? *remote_dirs : std::vector<std::string>{remote_path};
  auto st = pool.write([&](db::Connection& c) {
    return release_seq(c, destination_id, dirs, names.start, static_cast<std::int64_t>(reserved), used);
  });
  // Only logged: the cost is a gap in the numbering, which is no reason to fail a send that has
  // already run.
  if (!st) {
    logging::warn(kLogTarget, "handing back unused sequence numbers of destination {}: {}", destination_id,
                  st.error().full());
  }
}

// Closes a row that would otherwise stay "running" for good. Without
// outcomes of its own, what was recorded as it landed stays.
void abandon_send(db::DbPool& pool, std::int64_t send_id, const std::string& error,
                  const std::vector<FileOutcome>& outcomes) {
  // An empty list means the caller has no outcomes to give, not that nothing arrived, so the row
  // is settled from what was recorded during the send.
  if (outcomes.empty()) {
    auto st = pool.write([&](db::Connection& c) { return settle_interrupted_send(c, send_id, error); });
    if (!st) logging::warn(kLogTarget, "closing send {} as failed: {}", send_id, st.error().full());
    return;
  }
  SendClose close;
  close.status = "failed";
  close.failure_count = 0;
  for (const auto& o : outcomes) {
    // The totals are counted again from the outcomes, and only delivered files add to the bytes.
    // The status is "failed" even when some files arrived.
    if (o.ok) {
      ++close.success_count;
      close.total_bytes += static_cast<std::int64_t>(o.bytes);
    } else {
      ++close.failure_count;
    }
  }
  close.error = error;
  close.outcomes = outcomes;
  // A failure is logged and not returned, because the callers are already returning the error that
  // brought them here.
  if (auto st = pool.write([&](db::Connection& c) { return close_send(c, send_id, close); }); !st) {
    logging::warn(kLogTarget, "closing send {} as failed: {}", send_id, st.error().full());
  }
}

// How a send to `dest` reaches its server.
SendSettings connection_settings(const FtpDestination& dest, std::string password, const DeliveryNetwork& network) {
  SendSettings s;
  s.host = dest.host;
  s.username = dest.username;
  s.password = std::move(password);
  s.transport = dest.transport;
  s.remote_path = dest.remote_path;
  s.port = dest.port;
  // "ftps" always means TLS, whatever the secure flag of an older row says.
  s.secure = dest.secure || text::ascii_lower(text::trim_ascii_space(dest.transport)) == "ftps";
  s.ftp_timeouts = network.ftp_timeouts;
  s.sftp_limits = network.sftp_limits;
  s.known_hosts = network.known_hosts;
  s.upload_in_place = dest.upload_in_place;
  // Set only when the network settings name one; otherwise the default in SendSettings stays.
  if (network.retry_backoff) s.retry_backoff = *network.retry_backoff;
  return s;
}

// Filled by position, so the order must follow PendingRename's members. The row's scope is not
// carried over: the rows that come here have passed may_act_on, which is the code that needs it.
PendingRename pending_of(const PendingRenameRow& r) {
  return PendingRename{r.id, r.send_id, r.source_path, r.remote_dir, r.temporary_name, r.final_name, r.bytes};
}

void record_fate(db::DbPool& pool, const PendingRename& p, RenameFate fate) {
  // Without a clear answer the record stays as it is, so that a later send or start can ask again.
  if (fate == RenameFate::Unknown) return;
  const PendingRenameRow row{p.id, p.send_id, p.source_path, p.remote_dir, p.temporary, p.final_name, p.bytes, {}};
  auto st = pool.write([&](db::Connection& c) { return settle_pending_rename(c, row, fate == RenameFate::Delivered); });
  if (!st) logging::warn(kLogTarget, "recording what became of the rename to {}: {}", p.final_name, st.error().full());
}

// The folder is normalised here, and may_act_on normalises the recorded one, so a difference in
// spelling alone does not count as a changed destination.
RenameScope scope_of(const FtpDestination& dest) {
  return RenameScope{dest.host, dest.port, dest.username, normalize_remote_dir(dest.remote_path)};
}

// One name inside one folder: no separator, no dot piece, nothing that
// would end a command line.
bool plain_name(std::string_view name) {
  // "IMG_1.jpg" passes; "", "..", "a/b" and a name with a line feed do not.
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would compare as
    // below 0x20, so "é.jpg" would be refused without the cast.
    const auto c = static_cast<unsigned char>(ch);
    return c == '/' || c == '\\' || c < 0x20 || c == 0x7f;
  });
}

// Whether a record may be acted on: sent to the destination as it is now,
// naming a temporary of this program's and its final name inside a folder
// without dot pieces. Anything else (a record from elsewhere, a destination
// since changed) would ask, delete or rename on someone else's behalf.
bool may_act_on(const PendingRenameRow& r, const RenameScope& now) {
  // A record without a scope is refused too, as nothing tells where it was sent. Host and user are
  // compared as exact text.
  if (!r.scope || r.scope->host != now.host || r.scope->port != now.port || r.scope->user != now.user ||
      normalize_remote_dir(r.scope->folder) != now.folder)
    return false;
  // Both names must be plain, because both are put together with the folder in commands to the
  // server.
  if (!is_temporary_name(r.temporary_name) || !plain_name(r.temporary_name) || !plain_name(r.final_name)) return false;
  // The folder must already be in its normal form; one that normalising would change is refused
  // and not repaired. "/in/../out" fails because dropping its dot pieces gives another path.
  return !ftp::has_line_break_or_nul(r.remote_dir) && normalize_remote_dir(r.remote_dir) == r.remote_dir &&
         ftp::drop_dot_pieces(r.remote_dir) == r.remote_dir;
}

// The unanswered renames of `dest` that may be asked about, oldest first;
// the others are dropped unasked, in the same transaction.
Result<std::vector<PendingRenameRow>> askable_renames(db::DbPool& pool, const FtpDestination& dest) {
  return pool.write([&](db::Connection& c) -> Result<std::vector<PendingRenameRow>> {
    // Immediate takes the write lock before the read, so no other writer can change the records
    // between loading and dropping them.
    auto tx = TRY(c.begin(db::TxMode::Immediate));
    const RenameScope now = scope_of(dest);
    std::vector<PendingRenameRow> kept;
    std::vector<std::int64_t> dropped;
    for (auto& r : TRY(load_pending_renames(c, dest.id))) {
      if (may_act_on(r, now)) {
        kept.push_back(std::move(r));
      } else {
        dropped.push_back(r.id);
      }
    }
    if (!dropped.empty()) {
      TRY(drop_pending_renames(c, dropped));
      logging::warn(kLogTarget,
                    "dropped {} unanswered rename record(s) of destination {} unasked: they name another server, "
                    "account or folder than the destination's, or files this program does not make",
                    dropped.size(), dest.id);
    }
    TRY(tx.commit());
    return kept;
  });
}

// Arguments, destination, password and sharpen level are checked before the row is inserted, so a
// call refused for them leaves no trace in the log. After the insert come the render settings, the
// edits, the copy folder and the callbacks, then the wait for the start's check, the upload
// itself, and the closing of the row. The order of the last three matters: unanswered renames are
// read after the wait, and the recorder is flushed before anything settles the row.
Result<features::delivery::SendSummary> ftp_send(Call& call, const contract::delivery_job_commands::FtpSendArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto destination_id = args.destination_id;
  const auto files = args.file_paths;
  const auto include_sidecars = args.include_sidecars;
  const auto remote_dirs = args.remote_dirs;
  const auto remote_names = args.remote_names;
  const auto apply_edits = args.apply_edits;
  const auto apply_watermark = args.apply_watermark;
  const auto preset_id = args.watermark_preset_id;
  const auto sharpen_arg = args.sharpen;
  const auto token = args.progress_token;
  const auto max_long_edge = args.max_long_edge;
  const auto dont_enlarge = args.dont_enlarge;
  const auto jpeg_quality = args.jpeg_quality;
  const auto max_file_size_kb = args.max_file_size_kb;
  const auto& seq_names = args.seq_names;

  if (files.empty()) return Error("no files selected");
  // These lists are matched to the files by position: entry i belongs to file i. A list of another
  // length would give files the wrong name, number or folder, so it is refused outright.
  if (seq_names && seq_names->parts.size() != files.size())
    return Error(fmt::format("seq_names ({}) must match file_paths ({})", seq_names->parts.size(), files.size()));
  if (remote_names && remote_names->size() != files.size())
    return Error(fmt::format("remote_names ({}) must match file_paths ({})", remote_names->size(), files.size()));
  if (remote_dirs && remote_dirs->size() != files.size())
    return Error(fmt::format("remote_dirs ({}) must match file_paths ({})", remote_dirs->size(), files.size()));

  auto dest = TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) { return load_destination(c, destination_id); })));
  if (!dest) return Error(fmt::format("destination {} not found", destination_id));
  // Comes before the insert, so that a missing or withheld password fails the call without a log
  // entry.
  std::string password = TRY(password_for(*dest));
  std::optional<Error> bad_sharpen;
  // A wrong argument is reported just below, which is why the level can later be read without a
  // test.
  const auto sharpen = sharpen_arg_or(sharpen_arg, dest->sharpen, bad_sharpen);
  if (bad_sharpen) return *bad_sharpen;

  // The id is needed from here on by the progress events, the recorder, the cancel list and the
  // name of a dated copy folder.
  const std::int64_t send_id = TRY(TRY(on_pool_writer(
      *pool, [&](db::Connection& c) { return insert_send(c, destination_id, dest->name, dest->host, files); })));

  const DeliveryNetwork& network = network_of(call);
  SendSettings s = connection_settings(*dest, std::move(password), network);
  // An argument of the call wins over the destination's stored value, and either is brought into
  // range. A long edge of -5 becomes 0, a quality of 0 becomes 1 and one of 150 becomes 100.
  s.max_long_edge = std::max<std::int64_t>(max_long_edge.value_or(dest->max_long_edge), 0);
  s.jpeg_quality = std::clamp<std::int64_t>(jpeg_quality.value_or(dest->jpeg_quality), 1, 100);
  s.max_file_size_kb = std::max<std::int64_t>(max_file_size_kb.value_or(dest->max_file_size_kb), 0);
  s.dont_enlarge = dont_enlarge.value_or(dest->dont_enlarge);
  s.embed_metadata = include_sidecars.value_or(dest->embed_metadata);
  s.sharpen = *sharpen;
  // There is no argument for this one, so the stored value counts, held between 1 and 8.
  s.parallel_uploads = std::clamp<std::int64_t>(dest->parallel_uploads, 1, 8);
  s.exiftool = exiftool_path();
  // An absent apply_watermark means yes, and a preset named in the call wins over the
  // destination's own.
  if (apply_watermark.value_or(true)) {
    const auto id = preset_id ? preset_id : dest->watermark_preset_id;
    auto wm = on_pool_writer(*pool, [&](db::Connection& c) { return watermark_spec_for(c, id); });
    if (!wm || !*wm) {
      const std::string text = !wm ? wm.error().message() : wm->error().message();
      // The row exists by now, so a refusal has to close it before returning or it would stay
      // "running".
      abandon_send(*pool, send_id, text, {});
      return Error(text);
    }
    s.watermark = std::move(**wm);
    if (s.watermark) {
      // Checked again where it is used: the stored path may have changed meaning.
      if (auto checked = check_watermark_image(call, s.watermark->image_path); !checked) {
        const std::string text = "the watermark image can't be used: " + checked.error().message();
        abandon_send(*pool, send_id, text, {});
        return Error(text);
      }
    }
  }

  CropMap crops;
  AdjustMap adjustments;
  // The edits are read once, before the upload, so later changes to them do not reach this send.
  // The maps are keyed by the path as given, and a file without edits has no entry. An absent
  // apply_edits means yes.
  if (apply_edits.value_or(true)) {
    for (const auto& f : files) {
      if (auto c = edits::load_crop(*pool, f)) crops.emplace(f, std::move(*c));
      if (auto a = edits::load_adjustments(*pool, f)) adjustments.emplace(f, std::move(*a));
    }
  }

  SendOptions options;
  // Trouble with the copy folder does not stop the upload. It is kept here and reported beside the
  // send's result at the end.
  std::optional<std::string> setup_error;
  if (const auto setting = text::trim_ascii_space(dest->local_copy_dir); !setting.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    // The folder's date is the local day. localtime_r fills the struct given to it, where
    // localtime shares one between threads.
    localtime_r(&now, &today);
    const fs::path folder = local_copy_folder(setting, dest->local_copy_dated, send_id, dest->name, today);
    // Stored paths are checked again when they are used.
    auto checked = platform::check_path(call, "local_copy_dir", std::string(setting), platform::PathUse::Folder);
    if (!checked) {
      setup_error = fmt::format("the folder for saved copies can't be used ({}) — choose it again in Settings",
                                checked.error().message());
    } else if (folder.is_absolute()) {
      options.local_copy.emplace(folder);
    } else {
      // A relative path would depend on the directory the process happens to run in, so no copy is
      // made for it.
      setup_error = fmt::format(
          "the folder for saved copies ({}) is not a full folder path — choose it again in Settings", folder.string());
    }
  }

  // Written by the send's workers as their files land.
  Guarded<std::map<std::string, SourceStamp>> stamps;
  AppHandle& app = call.app();
  const SendProgressSink sink(app, send_id, token);
  // This callback and the ones below hold references to locals of this function. That works
  // because the upload is joined before the function returns; a send that outlived the call would
  // use dead objects.
  options.on_progress = [&sink](const ProgressUpdate& u) { sink.emit(u); };
  // Files whose recorded rename stays with their outcome.
  Guarded<std::set<std::string>> unanswered;
  // Has to be called before on_file for the same file, which takes the path out again and passes
  // it on as keep_rename.
  options.on_rename_unanswered = [&](const std::string& source) {
    unanswered.with_locked([&](std::set<std::string>& s) { s.insert(source); });
  };
  // The workers hand their records to it and go on; it settles nothing, close_send does.
  SendRecorder recorder(*pool, send_id, scope_of(*dest));
  options.on_file = [&](const FileOutcome& o) {
    // Taken as the file lands, so it describes the source at that moment. A file without a stamp
    // is still recorded.
    auto stamp = stamp_with_capture(o.source_path);
    if (stamp) stamps.with_locked([&](std::map<std::string, SourceStamp>& s) { s[o.source_path] = *stamp; });
    // erase answers how many entries it removed, so the test and the removal are one step under
    // the lock.
    const bool keep_rename =
        unanswered.with_locked([&](std::set<std::string>& s) { return s.erase(o.source_path) > 0; });
    // Recorded as it lands, so that a send cut short still shows what arrived.
    recorder.record_outcome(LandedOutcome{o, stamp, keep_rename});
    try {
      app.emit(contract::events::kFtpSendFile,
               to_json(SendFileEvent{
                   .send_id = send_id, .token = token, .source_path = o.source_path, .ok = o.ok, .error = o.error}));
    } catch (...) {
      // An event that cannot be delivered never fails a send.
    }
  };
  // Before the rename goes out, so that a stop before its answer can be asked about later.
  options.on_renaming = [&](std::size_t, const PendingRename& p) {
    // A record that can't be written does not hold up the rename. The only loss is that an
    // unanswered rename of this file can't be asked about later.
    if (auto st = recorder.record_rename(p); !st)
      logging::warn(kLogTarget, "recording the rename to {} in send {}: {}", p.final_name, send_id, st.error().full());
  };
  // Made here and not by the upload, since the cancel list and the options must share one flag,
  // and the options are moved away below.
  options.cancel = std::make_shared<CancelFlag>();
  // Listed before the wait below, so that a cancel sent during the wait finds the send.
  running_sends().add(send_id, token, options.cancel);
  // The destructor takes the send off the list on every return below, failures included.
  struct Unlist {
    std::int64_t id;
    ~Unlist() { running_sends().remove(id); }
  } unlist{send_id};
  // The start's check of this destination's unanswered renames settles first:
  // a file it finds delivered must not go again. A cancel ends the wait.
  if (auto* check = call.try_state<RenameCheck>(); check != nullptr && check->owed(destination_id)) {
    // Sent so that the waiting shows: it carries the number of files and the reason, and no
    // progress yet.
    ProgressUpdate waiting;
    waiting.files_total = files.size();
    sink.emit(waiting, kCheckingEarlierSends);
    // Measured on the steady clock, so a change of the system time neither shortens nor lengthens
    // the wait.
    const auto give_up = std::chrono::steady_clock::now() + kRenameCheckWait;
    // Waits in slices of 100 ms, so a cancel is noticed within about a tenth of a second. A cancel
    // only ends the loop; the upload below is still started, with the flag already raised, and the
    // row is closed on the usual path.
    while (!check->wait(destination_id, std::chrono::milliseconds(100)) && !options.cancel->requested()) {
      if (std::chrono::steady_clock::now() < give_up) continue;
      logging::warn(kLogTarget, "send {}: the start's check of unanswered renames has not ended; the send asks itself",
                    send_id);
      break;
    }
  }
  {
    // Read after the wait, so records the start's check has settled are no longer among them. If
    // the read fails, the send goes ahead without asking.
    auto pending = askable_renames(*pool, *dest);
    if (!pending) {
      logging::warn(kLogTarget, "reading the unanswered renames of destination {}: {}", destination_id,
                    pending.error().full());
    } else {
      for (const auto& r : *pending) options.unresolved.push_back(pending_of(r));
    }
  }
  // Called with what became of each earlier rename; record_fate settles those with a clear answer.
  options.on_resolved = [&](const PendingRename& p, RenameFate fate) { record_fate(*pool, p, fate); };
  if (auto* connector = call.try_state<Connector>()) options.connector = *connector;
  options.seq_names = seq_names;

  // Two results come back: the outer one fails when the task itself broke, the inner one holds the
  // send's report or its failure. The options are moved in, so nothing below may use them.
  auto joined = Runtime::global()
                    .spawn_blocking("send",
                                    [&]() {
                                      return run_ftp_send(s, crops, adjustments, files, remote_dirs, remote_names,
                                                          std::move(options));
                                    })
                    .join();
  // The send's outcomes are all in its rows before it settles.
  recorder.flush();
  if (!joined) {
    // The empty list makes abandon_send keep what the recorder wrote for files that landed before
    // the task broke.
    abandon_send(*pool, send_id, joined.error().message(), {});
    return std::move(joined).error();
  }
  auto record_stamps = [&] {
    stamps.with_locked([&](const std::map<std::string, SourceStamp>& s) {
      // The stamps are an addition to the row, so failing to write them is logged and the send's
      // own error still gets through.
      if (auto st = pool->write([&](db::Connection& c) { return set_send_stamps(c, send_id, s); }); !st) {
        logging::warn(kLogTarget, "recording source stamps for send {}: {}", send_id, st.error().full());
      }
    });
  };

  auto& result = *joined;
  // This branch is for a send that failed before its first file. Single files that failed come
  // back in a report instead and are handled further down.
  if (!result) {
    const SendFailure& failure = result.error();
    std::string text = check_failure_message(failure, network);
    // A server that took the connection and then said nothing stopped
    // answering: no host, port or firewall kept the send from it.
    if (failure.ftp && failure.ftp->accepted && failure.ftp->waited_secs)
      text = fmt::format("{}\n{}", ftp::kCauseUnanswered, text);
    // The stamps are otherwise taken in on_file as files land. Here none did, so they are read for
    // the whole list.
    for (const auto& f : files) {
      if (auto stamp = current_source_stamp(f))
        stamps.with_locked([&](std::map<std::string, SourceStamp>& s) { s[f] = *stamp; });
    }
    record_stamps();
    // Outcomes "[]" and recipe "{}": nothing was attempted.
    TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) -> Status {
      // All files count as failed, with the failure's text as the reason. The outcome rows go in
      // the same callback, so that the table agrees with the empty list written here.
      TRY(c.execute(
          "UPDATE ftp_sends SET status = 'failed', success_count = 0, failure_count = ?1, total_bytes = 0, error = "
          "?2, outcomes_json = '[]', recipe_json = '{}', finished_at = CURRENT_TIMESTAMP WHERE id = ?3",
          {static_cast<std::int64_t>(files.size()), text, send_id}));
      TRY(c.execute("DELETE FROM ftp_send_outcomes WHERE send_id = ?1", {send_id}));
      return {};
    })));
    return Error(text);
  }

  SendReport report = std::move(result).value();
  // Without seq_names nothing was reserved for this call, so there is nothing to hand back.
  if (seq_names)
    hand_back_numbers(*pool, destination_id, remote_dirs, dest->remote_path, *seq_names, files.size(),
                      report.numbers_used);
  auto error = summarize_failures(report.outcomes);
  // A server that refused the reconnect answered: the network is fine, and its text says what to check.
  if (error && looks_like_connection_failure(report.outcomes) &&
      error->find("refused the connection") == std::string::npos) {
    // The network is probed only when the failures look like a lost connection and no server
    // refused it. The advice goes on the first line and the original summary stays below it. Any
    // other finding leaves the text alone.
    switch (ftp::diagnose::diagnose_connection(network.probe)) {
      case ftp::diagnose::Connectivity::Offline:
        error = fmt::format("No internet connection right now. Check the Wi-Fi or cable, then send again.\n{}", *error);
        break;
      case ftp::diagnose::Connectivity::CaptivePortal:
        error = fmt::format(
            "This Wi-Fi wants you to sign in. Open a browser, complete the splash page, then send again.\n{}", *error);
        break;
      default:
        break;
    }
  }
  // The stamps are settled from the rows with the outcomes.
  SendClose close;
  // These are the report's own counts, with the error text as the diagnosis above left it.
  close.status = report.status;
  close.success_count = static_cast<std::int64_t>(report.success_count);
  close.failure_count = static_cast<std::int64_t>(report.failure_count);
  close.total_bytes = static_cast<std::int64_t>(report.total_bytes);
  close.error = error;
  close.outcomes = report.outcomes;
  close.recipe = report.recipe;
  auto closed = on_pool_writer(*pool, [&](db::Connection& c) { return close_send(c, send_id, close); });
  // When the close fails, abandon_send tries once more with the same outcomes, so the row does not
  // stay "running". The call then returns the error even though files may have arrived.
  if (!closed || !*closed) {
    Error e = !closed ? closed.error() : closed->error();
    abandon_send(*pool, send_id, e.message(), report.outcomes);
    return e;
  }
  const auto copy_dir = report.local_copy_dir;
  // An error from the copying itself comes first. The setup error is reported when the run had
  // none, as when the folder was refused and no copy was tried.
  const auto copy_error = report.local_copy_error ? report.local_copy_error : setup_error;
  if (copy_dir || copy_error) {
    // Written after the close and only logged on failure: the files are delivered, and a lost note
    // about the copies must not turn that into an error.
    auto st =
        on_pool_writer(*pool, [&](db::Connection& c) { return set_send_local_copy(c, send_id, copy_dir, copy_error); });
    if (!st || !*st) {
      logging::warn(kLogTarget, "recording local copy result for send {}: {}", send_id,
                    !st ? st.error().full() : st->error().full());
    }
  }
  return SendSummary{.send_id = send_id,
                     .status = report.status,
                     .success_count = report.success_count,
                     .failure_count = report.failure_count,
                     .total_bytes = report.total_bytes,
                     .outcomes = report.outcomes,
                     .error = error,
                     .local_copy_dir = copy_dir,
                     .local_copy_error = copy_error,
                     .stale_temporaries_removed = report.stale_temporaries_removed};
}

// Only raises the flag and returns at once; the send ends by itself and closes its own row. The
// answer is false when no running send matches, for example because it has just finished.
Result<bool> ftp_send_cancel(Call&, const contract::delivery_job_commands::FtpSendCancelArgs& args) {
  const auto send_id = args.send_id;
  const auto token = args.progress_token;
  if (!send_id && !token) return Error("command ftp_send_cancel missing required key sendId");
  return running_sends().cancel(send_id, token);
}

// Works from the recipe stored with the send and not from the destination's present settings, so
// later changes to the destination have no effect on the result.
Result<std::vector<features::delivery::RerenderedFile>> ftp_send_rerender(
    Call& call, const contract::delivery_job_commands::FtpSendRerenderArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto send_id = args.send_id;
  const std::string out_dir = args.out_dir;
  // Files are written there: only into a folder the user picked.
  const auto* policy = TRY(call.state<platform::PathPolicy>("paths"));
  if (!policy->chosen_destination(out_dir)) {
    return Error(fmt::format("invalid args `outDir` for command `{}`: {} was not chosen in a folder dialog",
                             call.command(), out_dir));
  }
  auto send = TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) { return load_send(c, send_id); })));
  if (!send) return Error(fmt::format("send {} not found", send_id));
  auto recipe = parse_send_recipe(send->recipe_json);
  if (!recipe) {
    // A newer program's recipe may hold members this one does not know: its version is the reason.
    if (const auto version = stored_recipe_version(send->recipe_json)) TRY(refuse_newer_recipe(*version));
    return Error("this send's recipe could not be read: " + recipe.error().message());
  }
  const auto exiftool = exiftool_path();
  // The outer TRY passes on a failure of the task; done then holds the re-render's own result.
  auto done = TRY(
      Runtime::global().spawn_blocking("re-render", [&] { return rerender_send(*recipe, out_dir, exiftool); }).join());
  if (!done) return Error(done.error().full());
  return *done;
}

// The delivery state once the start's check has settled what it asks about:
// what it finds delivered shows as sent.
Result<features::delivery::DeliveryState> settled_delivery_state(Call& call, const std::string& task,
                                                                 const std::vector<std::string>& paths) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto* check = call.try_state<RenameCheck>();
  auto state = TRY(Runtime::global()
                       .spawn_blocking(task,
                                       [&] {
                                         // No destination means the wait is for all of them. It
                                         // runs inside the blocking task because it can last as
                                         // long as kRenameCheckWait. Past that limit the state is
                                         // computed from the rows as they stand.
                                         if (check != nullptr && !check->wait(std::nullopt, kRenameCheckWait)) {
                                           logging::warn(kLogTarget,
                                                         "the start's check of unanswered renames has not ended; "
                                                         "the delivery state goes ahead");
                                         }
                                         return compute_delivery_state(*pool, paths);
                                       })
                       .join());
  if (!state) return Error(state.error().message());
  return std::move(state).value();
}

Result<features::delivery::DeliveryState> ftp_delivery_state(
    Call& call, const contract::delivery_job_commands::FtpDeliveryStateArgs& args) {
  return settled_delivery_state(call, "ftp delivery-state", args.paths);
}

Result<std::map<std::string, std::vector<features::delivery::SentMark>>> ftp_sent_status(
    Call& call, const contract::delivery_job_commands::FtpSentStatusArgs& args) {
  // The same computation as ftp_delivery_state, so both wait in the same way; only the sent marks
  // are returned.
  return std::move(TRY(settled_delivery_state(call, "ftp sent-status", args.paths)).sent);
}

Result<std::int64_t> ftp_marks_reset(Call& call, const contract::delivery_job_commands::FtpMarksResetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.paths;
  auto count =
      TRY(Runtime::global().spawn_blocking("ftp mark-reset", [&] { return reset_marks(*pool, paths); }).join());
  if (!count) return Error(count.error().message());
  return *count;
}

// An unknown id answers an empty value and not an error, unlike the commands that need the send to
// work on.
Result<std::optional<features::delivery::SendRecord>> ftp_sends_get(
    Call& call, const contract::delivery_job_commands::FtpSendsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto id = args.id;
  auto send = TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) { return load_send(c, id); })));
  return send;
}

Result<std::vector<features::delivery::SendRecord>> ftp_sends_list(
    Call& call, const contract::delivery_job_commands::FtpSendsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // 50 applies only when no limit is given; a given one is passed on as it is, and a negative one
  // lists everything.
  const auto limit = args.limit.value_or(50);
  return TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) { return list_sends(c, limit); })));
}

Result<std::vector<features::delivery::SendRecord>> ftp_sends_list_by_range(
    Call& call, const contract::delivery_job_commands::FtpSendsListByRangeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto from = args.from_iso;
  const auto to = args.to_iso;
  return TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) { return load_sends_in_range(c, from, to); })));
}

Result<features::delivery::CsvSendExport> delivery_csv_export_for_send(
    Call& call, const contract::delivery_job_commands::DeliveryCsvExportForSendArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto id = args.send_id;
  const std::string out = args.output_path;
  auto send = on_pool_writer(*pool, [&](db::Connection& c) { return load_send(c, id); });
  // Both layers of failure become one short text. An id that does not exist is told apart in the
  // next line.
  if (!send || !*send) return Error(fmt::format("loading send {}", id));
  if (!**send) return Error(fmt::format("send {} not found", id));
  // Three stars for three layers: the pool's result, the statement's result and the optional send.
  // The report is built for a list of one.
  if (auto st = write_delivery_csv(out, {***send}); !st) return Error(st.error().message());
  return CsvSendExport{.path = out};
}

Result<features::delivery::CsvRangeExport> delivery_csv_export_for_range(
    Call& call, const contract::delivery_job_commands::DeliveryCsvExportForRangeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto from = args.from_iso;
  const auto to = args.to_iso;
  const std::string out = args.output_path;
  auto sends = on_pool_writer(*pool, [&](db::Connection& c) { return load_sends_in_range(c, from, to); });
  // No sends in the range is no failure: the list is empty and the file holds just the header
  // line.
  if (!sends || !*sends) return Error("loading sends in range");
  if (auto st = write_delivery_csv(out, **sends); !st) return Error(st.error().message());
  return CsvRangeExport{.path = out};
}

// Shares the rendering choices of ftp_send but has no destination to fall back on, so absent
// arguments take the fixed values set here. It writes no row to the delivery log.
Result<features::delivery::ZipExportSummary> zip_export_run(
    Call& call, const contract::delivery_job_commands::ZipExportRunArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto files = args.file_paths;
  const auto raw_output = args.output_path;
  ZipExportOptions o;
  o.embed_metadata = args.embed_metadata;
  o.max_long_edge = args.max_long_edge.value_or(0);
  o.dont_enlarge = args.dont_enlarge.value_or(true);
  o.jpeg_quality = args.jpeg_quality.value_or(0);
  o.max_file_size_kb = args.max_file_size_kb.value_or(0);
  const auto preset_id = args.watermark_preset_id;
  const auto sharpen = args.sharpen;
  if (files.empty()) return Error("no files selected");
  if (unicode::trim_white_space(raw_output).empty()) return Error("output path is empty");
  // The export uses the path that path_arg answers; the raw text serves only for the empty test
  // above.
  o.output = TRY(platform::path_arg(call, "output_path", platform::PathUse::Write)).str();
  if (sharpen) {
    auto level = processing::render::parse_sharpen_level(*sharpen);
    if (!level) return Error(fmt::format("invalid sharpen: {}", *sharpen));
    o.sharpen = *level;
  }
  o.exiftool = exiftool_path();
  o.watermark = TRY(TRY(on_pool_writer(*pool, [&](db::Connection& c) { return watermark_spec_for(c, preset_id); })));
  // The preset comes from the database, so its image path is checked before the render reads it.
  // With no watermark there is nothing to check.
  if (o.watermark) {
    if (auto checked = check_watermark_image(call, o.watermark->image_path); !checked)
      return Error("the watermark image can't be used: " + checked.error().message());
  }
  CropMap crops;
  AdjustMap adjustments;
  for (const auto& f : files) {
    if (auto c = edits::load_crop(*pool, f)) crops.emplace(f, std::move(*c));
  }
  for (const auto& f : files) {
    if (auto a = edits::load_adjustments(*pool, f)) adjustments.emplace(f, std::move(*a));
  }
  // The task borrows the options, the file list and both maps by reference, which holds because it
  // is joined in the same statement.
  auto summary = TRY(
      Runtime::global().spawn_blocking("zip", [&] { return write_zip_export(o, files, crops, adjustments); }).join());
  if (!summary) return Error(summary.error().message());
  return *summary;
}

}  // namespace

// Sorts the outcomes into sent, cancelled, not attempted and failed, and groups the failed ones by
// the first line of their error. The text opens with the note about a cancel, if there was one,
// then the number of failures and the most common cause. Nothing comes back when all files were
// sent or the list is empty.
std::optional<std::string> summarize_failures(const std::vector<FileOutcome>& outcomes) {
  std::vector<std::pair<std::string, std::size_t>> groups;
  std::size_t failed = 0, sent = 0, cancelled = 0, not_attempted = 0;
  for (const auto& o : outcomes) {
    if (o.ok) {
      ++sent;
      continue;
    }
    // A cancel is the user's choice, not a failure.
    if (o.error && is_cancelled_error(*o.error)) {
      ++cancelled;
      continue;
    }
    // Counted apart from the cancelled ones: these files were still waiting when the cancel came.
    if (o.error == kCancelledBeforeSent) {
      ++not_attempted;
      continue;
    }
    ++failed;
    std::string cause = "unknown error";
    if (o.error && !o.error->empty()) {
      // Only the first line names the cause, so errors that differ in their further lines fall
      // into one group. Without a line break, find gives npos and substr takes the whole text.
      std::string_view line = std::string_view(*o.error).substr(0, o.error->find('\n'));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      cause = unicode::trim_white_space(line);
      if (cause.empty()) cause = "unknown error";
    }
    // A plain search keeps the groups in the order they were first seen, which decides between
    // equal counts below.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == cause; });
    if (it == groups.end()) {
      groups.emplace_back(std::move(cause), 1);
    } else {
      ++it->second;
    }
  }
  std::string note;
  // With 4 sent, 1 cancelled and 5 waiting, the note reads "Cancelled: 4 of 10 files sent, 1
  // cancelled, 5 not attempted".
  if (cancelled + not_attempted > 0) {
    note = fmt::format("Cancelled: {} of {} file{} sent, {} cancelled, {} not attempted", sent, outcomes.size(),
                       outcomes.size() == 1 ? "" : "s", cancelled, not_attempted);
  }
  if (failed == 0) return note.empty() ? std::nullopt : std::optional<std::string>(note + ".");
  // The sort is stable, so of two causes with the same count the one seen first is named.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::string head = failed == outcomes.size() ? fmt::format("All {} files failed", outcomes.size())
                                                     : fmt::format("{} of {} files failed", failed, outcomes.size());
  std::string cause = groups.front().first;
  bool longer = false;
  cause = first_chars(cause, kCauseLimit, longer);
  if (longer) {
    // Cut between words: half a word reads as a different one.
    const auto space = cause.find_last_of(" \t");
    // A cause without a space to cut at keeps its full 240 characters.
    if (space != std::string::npos && space > 0) cause.erase(space);
    while (!cause.empty() && (cause.back() == ' ' || cause.back() == ':' || cause.back() == ',')) cause.pop_back();
    cause += "…";
  }
  std::string text;
  if (groups.size() == 1) {
    text = fmt::format("{}: {}", head, cause);
  } else {
    // With 8 files, 3 failing on "disk full" and 2 on "timed out", this gives "5 of 8 files
    // failed. Most common cause (3 files): disk full. 1 other cause is in the Delivery log."
    const std::size_t others = groups.size() - 1;
    text = fmt::format("{}. Most common cause ({} file{}): {}. {} other cause{} in the Delivery log.", head,
                       groups.front().second, groups.front().second == 1 ? "" : "s", cause, others,
                       others == 1 ? " is" : "s are");
  }
  return note.empty() ? text : note + ". " + text;
}

// Goes by the wording of the errors, so a change to one of these phrases where the errors are made
// must be repeated here. One matching file is enough.
bool looks_like_connection_failure(const std::vector<FileOutcome>& outcomes) {
  for (const auto& o : outcomes) {
    if (o.ok || !o.error) continue;
    for (const char* needle : {"reconnecting failed", "stopped accepting connections", "Couldn't connect to"}) {
      if (o.error->find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

// Setting "/copies", send 42 to "Agency" on 1 May 2024 gives "/copies/2024-05-01/send-42 Agency".
// The id keeps two sends to one destination on the same day apart. Without dated, the setting
// itself is the folder.
fs::path local_copy_folder(std::string_view setting, bool dated, std::int64_t send_id,
                           std::string_view destination_name, const std::tm& today) {
  const fs::path base{std::string(text::trim_ascii_space(setting))};
  if (!dated) return base;
  // The date takes ten characters and the terminator, so 16 bytes are enough for four-digit years.
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &today);
  std::string name = safe_copy_name(destination_name);
  bool longer = false;
  // Trimmed again after the cut, since the fortieth character may be a space and the folder name
  // would then end in one.
  if (std::string cut = first_chars(name, 40, longer); longer) name = unicode::trim_white_space(cut);
  // A name with nothing usable in it adds nothing to the folder, so the id stands alone:
  // "send-42".
  const std::string folder =
      name.empty() || name == "untitled" ? fmt::format("send-{}", send_id) : fmt::format("send-{} {}", send_id, name);
  return base / day / folder;
}

// Goes by the status alone and can't tell a leftover from a live send, so it must run before this
// process starts its first one. The first row that can't be settled ends it with that error, and
// the rows after it stay "running".
Result<std::vector<std::int64_t>> fail_interrupted_sends(db::Connection& conn) {
  auto rows = TRY(conn.query("SELECT id FROM ftp_sends WHERE status = 'running' ORDER BY id"));
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.int_at(0).value_or(0));
  // What landed before the stop was recorded file by file and stays delivered.
  for (const std::int64_t id : ids) TRY(settle_interrupted_send(conn, id, kInterrupted));
  return ids;
}

namespace {

// Running sends are left out because their renames may still be answered, and sends whose
// destination was deleted because there is no server left to ask.
Result<std::set<std::int64_t>> destinations_with_unanswered_renames(db::DbPool& pool) {
  return pool.write([](db::Connection& c) -> Result<std::set<std::int64_t>> {
    auto rows = TRY(
        c.query("SELECT DISTINCT s.destination_id FROM ftp_send_renames r JOIN ftp_sends s ON s.id = r.send_id WHERE "
                "s.destination_id IS NOT NULL AND s.status <> 'running'"));
    std::set<std::int64_t> out;
    for (const auto& r : rows) out.insert(r.int_at(0).value_or(0));
    return out;
  });
}

// Goes step by step through destination, records, password and connection, and stops at the first
// that fails. The records then stay as they are, so the destination's next send asks in its place.
void ask_about_renames(db::DbPool& pool, const DeliveryNetwork& network, std::int64_t id) {
  auto dest = pool.write([&](db::Connection& c) { return load_destination(c, id); });
  if (!dest || !*dest) {
    logging::warn(kLogTarget, "the unanswered renames of destination {} wait for its next send", id);
    return;
  }
  auto pending = askable_renames(pool, **dest);
  if (!pending) {
    logging::warn(kLogTarget, "the unanswered renames of destination {} wait for its next send: {}", id,
                  pending.error().full());
    return;
  }
  // Nothing left to ask: no connection, and no password goes anywhere.
  if (pending->empty()) return;
  auto password = password_for(**dest);
  if (!password) {
    logging::warn(kLogTarget, "the unanswered renames of destination {} wait for its next send: {}", id,
                  password.error().full());
    return;
  }
  auto up = connect_uploader(connection_settings(**dest, std::move(password).value(), network));
  if (!up) {
    logging::warn(kLogTarget, "the unanswered renames of destination {} wait for its next send: {}", id,
                  up.error().error.full());
    return;
  }
  std::vector<PendingRename> asked;
  for (const auto& r : *pending) asked.push_back(pending_of(r));
  // The fates come back in the order of asked, and the two are matched by position below. A fate
  // of Unknown leaves its record for later.
  const auto fates = resolve_renames(**up, asked);
  for (std::size_t k = 0; k < fates.size(); ++k) record_fate(pool, asked[k], fates[k]);
  (*up)->close();
}

}  // namespace

// The id is removed under the lock before the waiters are woken, so each one sees the new set when
// it tests again. An id that is not in the set does no harm.
void RenameCheck::settle(std::int64_t destination) {
  owed_.with_locked([&](std::set<std::int64_t>& owed) { owed.erase(destination); });
  settled_.notify_all();
}

// Clears what is left, so that every waiter goes on whichever destination it waits for.
void RenameCheck::settle_all() {
  owed_.with_locked([](std::set<std::int64_t>& owed) { owed.clear(); });
  settled_.notify_all();
}

namespace {

// With no destination the question is whether any is still owed.
bool is_owed(const std::set<std::int64_t>& owed, std::optional<std::int64_t> destination) {
  return destination ? owed.contains(*destination) : !owed.empty();
}

}  // namespace

bool RenameCheck::owed(std::optional<std::int64_t> destination) const {
  return owed_.with_locked([&](const std::set<std::int64_t>& owed) { return is_owed(owed, destination); });
}

// The condition is given twice: the first ends the wait early, the second makes the answer once
// the wait is over. True means settled, even if that happened just at the limit; false means still
// owed when time ran out. Something that was never owed answers true at once.
bool RenameCheck::wait(std::optional<std::int64_t> destination, std::chrono::milliseconds limit) const {
  return owed_.wait_for_then(
      settled_, limit, [&](const std::set<std::int64_t>& owed) { return !is_owed(owed, destination); },
      [&](const std::set<std::int64_t>& owed) { return !is_owed(owed, destination); });
}

// Reads the destinations before the check itself runs, so a send that starts in between already
// knows it has to wait. If the read fails the set is empty and nobody waits.
std::shared_ptr<RenameCheck> arm_rename_check(db::DbPool& pool) {
  auto ids = destinations_with_unanswered_renames(pool);
  if (!ids) logging::warn(kLogTarget, "reading the unanswered renames: {}", ids.error().full());
  return std::make_shared<RenameCheck>(ids ? std::move(ids).value() : std::set<std::int64_t>{});
}

void resolve_unanswered_renames(db::DbPool& pool, const DeliveryNetwork& network, RenameCheck* check) {
  // Runs on every way out, the early return and exceptions included. Without it a waiter for a
  // destination that was never reached would sit out its whole limit.
  struct SettleAll {
    RenameCheck* check;
    ~SettleAll() {
      if (check != nullptr) check->settle_all();
    }
  } settle_all{check};
  // Read afresh and not taken from the armed set. A destination that was armed but no longer has
  // records is released by the guard above.
  auto ids = destinations_with_unanswered_renames(pool);
  if (!ids) {
    logging::warn(kLogTarget, "reading the unanswered renames: {}", ids.error().full());
    return;
  }
  for (const std::int64_t id : *ids) {
    ask_about_renames(pool, network, id);
    // Settled one by one, and also when the asking failed, so a send to this destination need not
    // wait for the servers still to come.
    if (check != nullptr) check->settle(id);
  }
}

void register_job_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_DELIVERY_JOB_COMMANDS); }

}  // namespace tvl::features::delivery
