/*
 * Drives a writer child and, on some trials, a replaying child through spawn and kill_and_reap,
 * and turns each trial into two Kept records, one from before and one from after the journal
 * replay. The photo carries over between trials, so what one trial leaves is where the next one
 * starts. Judging waits until the loop has ended: one ExifTool run reads the kept copies, and its
 * JSON entries are matched to the records by position. The journal folder set in this process is
 * also handed to the children, since the replay here has to find what they wrote.
 * measure_torn_window starts no child and times writes through the patch step hook.
 */
#include "crash_trials.h"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "exif/journal_replay.h"
#include "exif/native_write.h"
#include "exif/write_journal.h"
#include "imaging/decode.h"
#include "platform/child_spawn.h"
#include "support/build_paths.h"
#include "write_fixtures.h"

extern char** environ;

namespace tvl::exif::test {
namespace {

namespace fs = std::filesystem;

// Starts argv[0] with its output on a pipe; the pipe's reading end in `out`.
pid_t spawn(std::vector<std::string> args, int* out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the writing end. The parent closes its own copy after the start, so
  // that a read here ends with 0 once no process holds that end, instead of blocking for good.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number and may leave pid undefined on failure, so -1 is set by
  // hand for the callers' checks.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (out) {
    *out = fds[0];
  } else {
    ::close(fds[0]);
  }
  return pid;
}

// Kills the child; answers whether it was still running.
bool kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that ended earlier stays a zombie until waitpid; the signal then changes nothing and
  // the status shows its own exit, so the answer is false.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool has_journal(const fs::path& journals) {
  // With the error_code forms, a folder that is missing or unreadable counts as holding no journal
  // and nothing is thrown.
  std::error_code ec;
  for (fs::directory_iterator it(journals, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(journal::kSuffix)) return true;
  return false;
}

// A photo as a trial left it: a copy, the mode it had and the one it should.
struct Kept {
  fs::path copy;
  int trial;
  mode_t mode, expected;
  bool decodes;
};

Kept keep(const fs::path& photo, const fs::path& copy, int trial, mode_t expected) {
  struct stat st {};
  ::stat(photo.c_str(), &st);
  fs::copy_file(photo, copy, fs::copy_options::overwrite_existing);
  // Decoding is tried at once, on the photo itself, because the next trial writes to it again.
  return {copy, trial, static_cast<mode_t>(st.st_mode & 07777), expected, imaging::decode_any(photo).ok()};
}

}  // namespace

CrashFigures run_crash_trials(const fs::path& folder, const CrashConfig& config) {
  CrashFigures fig;
  const fs::path photo = folder / "crash.jpg", base = folder / "base.jpg", kept = folder / "kept";
  // The program's private journal folder, shared with the children.
  const fs::path journals = folder / "journals";
  journal::set_journal_folder(journals);
  fs::create_directories(kept);
  make_jpeg(base, 900, 700, true, 92);
  fs::copy_file(base, photo, fs::copy_options::overwrite_existing);
  const std::string a = "caption A";
  // Long enough that it does not fit where the short one was written first,
  // so the setup below leaves padding for both.
  const std::string b = "caption B " + std::string(6000, 'b');
  if (config.mode == "in-place") {
    // The short caption goes last, so trial 0 starts from a photo holding A with room for the 6010
    // bytes of B. The other modes start from a photo without a caption.
    for (const auto& c : {b, a}) {
      auto r = native_write::write_batch_native({{photo, {{"XMP-dc:Description", c, false}}}});
      if (!r[0] || !r[0]->ok) fig.problems.push_back("the setup write failed");
    }
  }

  // A fixed seed repeats the delays from run to run, though the point each kill hits still depends
  // on scheduling.
  std::mt19937 rng(config.seed);
  std::vector<Kept> after, before;
  for (int t = 0; t < config.trials; ++t) {
    ++fig.trials;
    const bool protect = t % 2 == 0;
    fig.protected_trials += protect;
    const mode_t mode = protect ? 0444 : 0644;
    ::chmod(photo.c_str(), mode);
    // Trials 0 and 1 pass A before B, trials 2 and 3 B before A. As the mode changes on each
    // trial, both orders meet a protected and a writable photo.
    const std::string c1 = t % 4 < 2 ? a : b, c2 = t % 4 < 2 ? b : a;
    int out = -1;
    pid_t pid = spawn({tvl::test::build_path(TVL_WRITE_CRASH_CHILD).string(), "write", config.mode, photo.string(),
                       base.string(), c1, c2, journals.string()},
                      &out);
    if (pid < 0) {
      fig.problems.push_back(fmt::format("trial {}: could not start the writer", t));
      break;
    }
    char buf[16] = {};
    // Blocks until the child prints something, so its start-up time is not part of the delay
    // below. A result of 0 means that it closed its output without a word.
    const ssize_t n = ::read(out, buf, sizeof buf - 1);
    ::close(out);
    if (n <= 0) {
      kill_and_reap(pid);
      fig.problems.push_back(fmt::format("trial {}: the writer never got ready", t));
      continue;
    }
    // The delay runs from 0 to max_delay_us - 1, so max_delay_us must not be 0.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % config.max_delay_us));
    if (kill_and_reap(pid)) {
      ++fig.writer_kills;
    } else {
      fig.problems.push_back(fmt::format("trial {}: the writer ended by itself", t));
    }
    // The writer has been reaped by now, so the photo holds still while it is copied.
    before.push_back(keep(photo, kept / fmt::format("before_{:05}.jpg", t), t, mode));
    const bool journal_left = has_journal(journals);
    fig.journals_left += journal_left;
    // Odd trials are also the ones with mode 0644, so a replay is killed only on writable photos.
    if (config.kill_replays && t % 2 == 1 && journal_left) {
      pid_t replayer =
          spawn({tvl::test::build_path(TVL_WRITE_CRASH_CHILD).string(), "replay", journals.string()}, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      // A replayer that finished first is no problem, it just goes uncounted. Either way it is
      // reaped before the replay below, so the two do not overlap.
      if (replayer > 0 && kill_and_reap(replayer)) ++fig.replay_kills;
    }
    // What start-up does.
    journal::replay_owed();

    if (has_journal(journals)) fig.problems.push_back(fmt::format("trial {}: a journal is left", t));
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().starts_with(journal::kLegacyPrefix))
        fig.problems.push_back(fmt::format("trial {}: a journal beside the photo", t));
    after.push_back(keep(photo, kept / fmt::format("trial_{:05}.jpg", t), t, mode));
  }
  ::chmod(photo.c_str(), 0644);

  // One ExifTool run reads back every photo that the trials left.
  std::vector<const Kept*> all;
  // The pointers are taken once both vectors have stopped growing, since a push_back could move
  // their elements. Putting `after` first lets the index alone tell the two halves apart later.
  for (const auto& k : after) all.push_back(&k);
  for (const auto& k : before) all.push_back(&k);
  const fs::path args = folder / "args.txt";
  {
    // The block closes the stream, so the argument file is complete before ExifTool opens it.
    std::ofstream f(args);
    for (const char* o : {"-j", "-G1", "-charset", "filename=utf8", "-XMP-dc:Description", "-IPTC:Caption-Abstract"})
      f << o << '\n';
    for (const Kept* k : all) f << k->copy.string() << '\n';
  }
  platform::ChildCommand c{kExifTool, {"-@", args.string()}};
  c.time_limit = std::chrono::minutes(20);
  auto run = platform::run_child(c);
  auto tags = run.ok() ? parse_json(run->out) : Result<Json>(Error("exiftool did not run"));
  // ExifTool leaves out files it cannot find, which would pair later entries with the wrong photo,
  // so a differing count ends the judging.
  if (!tags.ok() || !tags->is_array() || tags->size() != all.size()) {
    fig.problems.push_back("ExifTool could not read the photos back");
    return fig;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Kept& k = *all[i];
    const bool is_after = i < after.size();
    std::vector<std::string> wrong;
    if (k.mode != k.expected) wrong.push_back(fmt::format("mode {:o} instead of {:o}", k.mode, k.expected));
    if (!k.decodes) wrong.push_back("does not decode");
    const Json& one = (*tags)[i];
    const std::string xmp = tag_text(one, "XMP-dc:Description");
    const std::string iptc = tag_text(one, "IPTC:Caption-Abstract");
    // Outside "in-place" the first photo has no caption, so two empty fields are the old state
    // there. In "in-place" mode they mean a lost caption.
    const bool is_base = config.mode != "in-place" && xmp.empty() && iptc.empty();
    if (!is_base && xmp != a && xmp != b) {
      wrong.push_back(fmt::format("caption {:.40}", xmp));
      // The IPTC caption belongs to the same write (cut to its 2000 bytes).
    } else if (!is_base && (iptc.size() < a.size() || iptc != xmp.substr(0, iptc.size()))) {
      // The IPTC text must be a prefix of the XMP one and at least the 9 bytes of A. For B, 2000
      // of 6010 bytes pass; an empty text, a prefix of anything, fails on its length.
      wrong.push_back(fmt::format("IPTC caption {:.40} beside {:.40}", iptc, xmp));
    }
    if (!is_after) {
      fig.torn_until_restart += !wrong.empty();
      continue;
    }
    for (const auto& w : wrong) fig.problems.push_back(fmt::format("trial {}: {}", k.trial, w));
    // A wrong photo joins none of the three caption counts, so they can add up to less than the
    // trials.
    if (!wrong.empty()) continue;
    if (is_base) {
      ++fig.base;
    } else if (xmp == a) {
      ++fig.caption_a;
    } else {
      ++fig.caption_b;
    }
  }
  return fig;
}

TornWindow measure_torn_window(const fs::path& folder, int writes) {
  using Clock = std::chrono::steady_clock;
  journal::set_journal_folder(folder / "journals");
  const fs::path photo = folder / "window.jpg";
  make_jpeg(photo, 900, 700, true, 92);
  const std::string b = "caption B " + std::string(6000, 'b');
  // Each step other than JournalSynced overwrites `patched`, so after a write it holds the time of
  // the last one.
  Clock::time_point synced, patched;
  native_write::set_patch_step_hook([&](native_write::PatchStep step, const fs::path&) {
    (step == native_write::PatchStep::JournalSynced ? synced : patched) = Clock::now();
  });
  std::vector<double> visible, durable;
  for (int i = 0; i < writes + 2; ++i) {
    auto r = native_write::write_batch_native({{photo, {{"XMP-dc:Description", i % 2 ? "caption A" : b, false}}}});
    const auto done = Clock::now();
    // The first two writes make the padding; the rest patch in place.
    if (i < 2 || !r[0] || !r[0]->ok) continue;
    visible.push_back(std::chrono::duration<double, std::micro>(patched - synced).count());
    durable.push_back(std::chrono::duration<double, std::micro>(done - synced).count());
  }
  // The hook refers to locals of this function, so it has to be gone before they are.
  native_write::set_patch_step_hook({});
  auto median_max = [](std::vector<double>& v) {
    if (v.empty()) return std::pair<double, double>{0, 0};
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper of the two middle values: of 4 sorted values, the
    // one at index 2.
    return std::pair{v[v.size() / 2], v.back()};
  };
  TornWindow w;
  std::tie(w.visible_median_us, w.visible_max_us) = median_max(visible);
  std::tie(w.synced_median_us, w.synced_max_us) = median_max(durable);
  return w;
}

}  // namespace tvl::exif::test
