// Runs the trellin program as a separate process with an argument vector and
// checks its exit status, standard output and standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"

// POSIX leaves this declaration to the program. It has to stay outside the unnamed namespace,
// where it would name a different variable with internal linkage and fail to link.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The child changes folder before the program is started, so a relative path here would be looked
// up from the test's folder whenever cwd is given.
const std::string kTrellin = tvl::test::build_path(TRELLIN_BINARY).string();
// Printed once the input file is open, even if no row follows. The usage and open errors come
// before it and leave standard output empty.
const std::string kHeader = "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n";

// After a normal wait, either exit_code or signal is set and the other keeps its default. If the
// program cannot be started, both keep their defaults.
struct Outcome {
  int exit_code = -1;  // -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string out;
  std::string err;
};

enum class Stdout { kCaptured, kClosedPipe };

// Spawns trellin with `args`, optionally in folder `cwd`, and waits for it
// (killing it after 60 s so a hang fails the test instead of the suite).
Outcome run_trellin(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt,
                    Stdout mode = Stdout::kCaptured) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original descriptors in the child when the program starts. The copies
  // made by dup2 below do not carry the flag, so the child keeps just those on 1 and 2.
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  // The read end goes away before the child exists, so even its first write finds no reader. The
  // -1 keeps this pipe out of the poll list below.
  if (mode == Stdout::kClosedPipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so the child can never wait for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  // argv_text owns the strings and must be complete before pointers into it are taken, because a
  // growing vector moves its strings and would leave those pointers dangling. The list has to end
  // with a null pointer.
  std::vector<std::string> argv_text = {kTrellin};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kTrellin.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed right after this. While one stayed open, read would never
  // report the end of the output and each run would last until the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << kTrellin;
    return run;
  }

  // One deadline covers the whole run, so output that trickles in cannot extend it. The steady
  // clock ignores changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<pollfd> fds;
  if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
  fds.push_back({err_pipe[0], POLLIN, 0});
  // Both pipes are drained together. Reading one to its end first could deadlock: the child would
  // block on the other once its buffer was full, and never close the first.
  while (!fds.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After the kill, the loop ends but waitpid below still runs, so the child is reaped and its
    // signal recorded.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "trellin did not finish in time";
      break;
    }
    // A failed poll, for instance one interrupted by a signal, is simply tried again with the time
    // that is left.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size();) {
      // A closed write end sets POLLHUP here although only POLLIN was asked for, so the end of the
      // output wakes the loop as well.
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // Zero bytes mean end of output, and an error is treated the same way. Erasing moves the
      // next descriptor into slot i, so i advances only when the entry stays.
      if (n > 0) {
        (fds[i].fd == err_pipe[0] ? run.err : run.out).append(buf, static_cast<std::size_t>(n));
        ++i;
      } else {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Descriptors are left here only after a timeout; otherwise the loop has closed them.
  for (auto& p : fds) ::close(p.fd);

  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Owns a fresh folder and removes it with its contents when the test ends. Paths handed out are
// valid only while the object lives.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a named, writable string.
    std::string pattern = (fs::temp_directory_path() / "trellin-cli-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code, remove_all reports trouble there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

  // Creates the file or replaces its contents, so a loop can reuse one name for each case. The
  // stream is a temporary that closes at the end of its statement, so the bytes are on file before
  // a child is started.
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // A binary PPM of one colour.
  fs::path ppm(const std::string& name, int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    // The text header is followed by three raw bytes per pixel: an 8 by 8 image has "P6\n8
    // 8\n255\n" and then 192 bytes.
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; ++i)
      bytes += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    return write(name, bytes);
  }

 private:
  fs::path path_;
};

// Blue pixels land in the bin centred on 0x0808F8 (2056).
constexpr const char* kBlueCluster = "[[526584,20]]";
// 16254984 is 0xF80808, the centre of the bin for pure red. A count of 20 is the lowest that
// brings no sample penalty.
constexpr const char* kRedCluster = "[[16254984,20]]";

std::string record(const std::string& id, const std::string& image, std::int64_t gt, const std::string& candidates) {
  return R"({"row_id":)" + id + R"(,"image_path":)" + image + R"(,"bbox_norm":[0.25,0.25,0.5,0.5],)" +
         R"("ground_truth_sid":)" + std::to_string(gt) + R"(,"candidates":)" + candidates + "}";
}

// Adds the quotes but escapes nothing; text with quotes or backslashes must arrive already
// escaped.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Candidates 1 (blue team 10) and 2 (red team 20).
std::string blue_and_red() {
  return std::string(R"([{"sid":1,"category_id":10,"clusters":)") + kBlueCluster +
         R"(},{"sid":2,"category_id":20,"clusters":)" + kRedCluster + "}]";
}

TEST(TrellinCli, UsageAndOpenErrors) {
  TempFolder dir;
  const std::string missing = (dir.path() / "missing.jsonl").string();
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, "usage: trellin <eval.jsonl>\n"},
      {"two arguments", {"a.jsonl", "b.jsonl"}, "usage: trellin <eval.jsonl>\n"},
      {"missing file", {missing}, "trellin: cannot open " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = run_trellin(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.label;
    EXPECT_EQ(run.out, "") << c.label;
    EXPECT_EQ(run.err, c.err) << c.label;
  }
}

// The rates are shares of the total, so with no records their line is left out rather than divided
// by zero.
TEST(TrellinCli, EmptyFileGivesTheZeroSummaryWithoutRates) {
  TempFolder dir;
  const Outcome run = run_trellin({dir.write("empty.jsonl", "").string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kHeader + "\n# total=0 correct=0 no_pick=0 wrong=0\n");
  EXPECT_EQ(run.err, "");
}

// The picture is blue, so r1 and r2 both predict subject 1, which is right for r1 and wrong for
// r2. r3 has a single candidate, and that is not picked even though its colour matches. Accuracy
// is 1 of 3, pick rate 2 of 3 and precision 1 of 2.
TEST(TrellinCli, OneCorrectOneWrongOneNoPick) {
  TempFolder dir;
  const std::string blue = dir.ppm("blue.ppm", 8, 8, 0, 0, 255).string();
  const std::string one_team = std::string(R"([{"sid":1,"category_id":10,"clusters":)") + kBlueCluster + "}]";
  const std::string input = record(quoted("r1"), quoted(blue), 1, blue_and_red()) + "\n" +
                            record(quoted("r2"), quoted(blue), 2, blue_and_red()) + "\n" +
                            record(quoted("r3"), quoted(blue), 1, one_team) + "\n";
  const Outcome run = run_trellin({dir.write("eval.jsonl", input).string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kHeader + "r1," + blue + ",1,1,1,2\n" + "r2," + blue + ",2,1,0,2\n" + "r3," + blue + ",1,,0,1\n" +
                         "\n# total=3 correct=1 no_pick=1 wrong=1\n" +
                         "# accuracy=33.3%  pick_rate=66.7%  precision_when_picked=50.0%\n");
}

// Nothing was picked, so precision would be 0 divided by 0; it must print as 0.0%.
TEST(TrellinCli, AllNoPickGivesZeroPrecision) {
  TempFolder dir;
  dir.ppm("img7.ppm", 4, 4, 0, 0, 255);
  const std::string no_clusters =
      R"([{"sid":42,"category_id":1,"clusters":[]},{"sid":43,"category_id":2,"clusters":[]}])";
  const std::string input = record(quoted("r7"), quoted("img7.ppm"), 42, no_clusters) + "\n";
  // The relative image path resolves against the working folder.
  const Outcome run = run_trellin({dir.write("eval.jsonl", input).string()}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kHeader + "r7,img7.ppm,42,,0,0\n\n# total=1 correct=0 no_pick=1 wrong=0\n" +
                         "# accuracy=0.0%  pick_rate=0.0%  precision_when_picked=0.0%\n");
}

TEST(TrellinCli, LinesThatAreSkippedOrFailStillAdvanceTheIndex) {
  TempFolder dir;
  const std::string blue = dir.ppm("blue.ppm", 8, 8, 0, 0, 255).string();
  const std::string bad_ext = (dir.path() / "picture.xyz").string();
  dir.write("picture.xyz", "not an image");
  const std::string missing_candidates =
      R"({"row_id":"m","image_path":"p","bbox_norm":[0,0,1,1],"ground_truth_sid":1})";
  const std::vector<std::string> lines = {
      "oops",                                                                                 // 0: parse error
      "   # a note",                                                                          // 1: comment
      " \t ",                                                                                 // 2: white space only
      "\xFF\xFE{}",                                                                           // 3: not UTF-8
      record(quoted("crlf"), quoted(blue), 1, blue_and_red()) + "\r",                         // 4: a CRLF line
      missing_candidates,                                                                     // 5: parse error
      record(quoted("x"), quoted(bad_ext), 1, blue_and_red()),                                // 6: cannot decode
      "\xC2\xA0" + record(quoted("nbsp"), quoted(blue), 2, blue_and_red()) + "\xE3\x80\x80",  // 7: trimmed
      "",                                                                                     // 8: blank
      R"({"row_id":"e","extra":1)",                                                           // 9: cut short
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  input.pop_back();  // the last line needs no newline
  const Outcome run = run_trellin({dir.write("eval.jsonl", input).string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kHeader + "crlf," + blue + ",1,1,1,2\n" + "nbsp," + blue + ",2,1,0,2\n" +
                         "\n# total=2 correct=1 no_pick=0 wrong=1\n" +
                         "# accuracy=50.0%  pick_rate=100.0%  precision_when_picked=50.0%\n");
  const std::string decode_prefix = "trellin: cannot decode " + bad_ext + ": ";
  // The first number is the line's index in the file, counted from 0. The second pair is the
  // position within that one JSON text, counted from 1: the missing field is noticed at the
  // closing brace, column 74.
  const std::string expected_err_start =
      "trellin: parse error at line 0: expected value at line 1 column 1\n"
      "trellin: read error at line 3: stream did not contain valid UTF-8\n"
      "trellin: parse error at line 5: missing field `candidates` at line 1 column 74\n" +
      decode_prefix;
  // The decoder's own wording is not fixed, so the text before and after it is compared exactly
  // and the reason itself only has to be non-empty. Stopping here keeps the substr below from
  // throwing when the output is too short.
  ASSERT_EQ(run.err.substr(0, expected_err_start.size()), expected_err_start) << run.err;
  const std::string rest = run.err.substr(expected_err_start.size());
  const auto nl = rest.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_GT(nl, 0u) << "the decoder's reason follows the path";
  EXPECT_EQ(rest.substr(nl + 1), "trellin: parse error at line 9: EOF while parsing an object at line 1 column 23\n");
}

TEST(TrellinCli, FieldsWithCommasOrQuotesAreQuoted) {
  TempFolder dir;
  dir.ppm("a,b.ppm", 4, 4, 0, 0, 255);
  const std::string input = record(quoted(R"(r,1 \"x\")"), quoted("a,b.ppm"), 1, blue_and_red()) + "\n";
  const Outcome run = run_trellin({dir.write("eval.jsonl", input).string()}, dir.path());
  EXPECT_EQ(run.err, "");
  // The row is 29 characters plus its newline, hence 30; the summary is left out of the
  // comparison. Inner quotes are doubled and the field is wrapped in quotes.
  EXPECT_EQ(run.out.substr(0, kHeader.size() + 30), kHeader + R"("r,1 ""x""","a,b.ppm",1,1,1,2)" + "\n");
}

TEST(TrellinCli, CandidatesBuildTheirMapsInFileOrder) {
  TempFolder dir;
  const std::string blue = dir.ppm("blue.ppm", 8, 8, 0, 0, 255).string();
  struct Case {
    std::string label;
    std::string candidates;
    std::string tail;  // predicted_sid,correct,n_cands_with_clusters
  };
  // The last column counts candidates by their own lists: the first case gives 2, for sids 1 and
  // 3, although category 10 ends up without clusters. In the third case two entries of one sid are
  // enough for a pick, where the lone candidate of r3 was not.
  const std::vector<Case> cases = {
      {"a later empty list replaces its category's clusters",
       std::string(R"([{"sid":1,"category_id":10,"clusters":)") + kBlueCluster +
           R"(},{"sid":2,"category_id":10,"clusters":[]},{"sid":3,"category_id":20,"clusters":)" + kRedCluster + "}]",
       ",0,2"},
      {"a later candidate with the same sid moves it to another category",
       std::string(R"([{"sid":1,"category_id":10,"clusters":)") + kBlueCluster +
           R"(},{"sid":2,"category_id":20,"clusters":)" + kRedCluster + R"(},{"sid":1,"category_id":20,"clusters":)" +
           kRedCluster + "}]",
       ",0,3"},
      {"the same subject twice is scored twice",
       std::string(R"([{"sid":1,"category_id":10,"clusters":)") + kBlueCluster +
           R"(},{"sid":1,"category_id":10,"clusters":)" + kBlueCluster + "}]",
       "1,1,2"},
  };
  for (const Case& c : cases) {
    const Outcome run =
        run_trellin({dir.write("eval.jsonl", record(quoted("r"), quoted(blue), 1, c.candidates)).string()});
    EXPECT_EQ(run.err, "") << c.label;
    // Keeps the header and the row with its newline, up to the blank line before the summary. If
    // there is no blank line, npos + 1 is 0 and the empty text fails the comparison.
    EXPECT_EQ(run.out.substr(0, run.out.find("\n\n") + 1), kHeader + "r," + blue + ",1," + c.tail + "\n") << c.label;
  }
}

TEST(TrellinCli, GreyImagesAreReadAsRgb) {
  TempFolder dir;
  // A P5 file has one byte per pixel, so 16 bytes fill 4 by 4. Grey 64 falls in bin 4, whose
  // centre is 4 * 16 + 8 = 72, or 0x48; 0x484848 is 4737096 in the first candidate.
  std::string pgm = "P5\n4 4\n255\n" + std::string(16, '\x40');  // grey 64: bin centre 0x484848
  dir.write("grey.pgm", pgm);
  const std::string candidates = R"([{"sid":1,"category_id":10,"clusters":[[4737096,20]]},)"
                                 R"({"sid":2,"category_id":20,"clusters":[[16254984,20]]}])";
  const Outcome run = run_trellin(
      {dir.write("eval.jsonl", record(quoted("g"), quoted("grey.pgm"), 1, candidates)).string()}, dir.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, run.out.find("\n\n") + 1), kHeader + "g,grey.pgm,1,1,1,2\n");
}

TEST(TrellinCli, HostileImagePaths) {
  TempFolder dir;
  // A valid picture, so that a path cut at the NUL would open it and print a row, which the test
  // would notice.
  dir.ppm("a.ppm", 4, 4, 0, 0, 255);
  // A header that promises 1.2 GB of pixels, with none behind it.
  dir.write("huge.ppm", "P6\n20000 20000\n255\n");
  struct Case {
    std::string label;
    std::string image;
  };
  const std::vector<Case> cases = {
      {"a NUL inside the path does not open the file before it", R"("a.ppm\u0000.xyz")"},
      {"dimensions above the memory limit", quoted("huge.ppm")},
      {"a folder", quoted(".")},
      {"no such file", quoted("none.ppm")},
  };
  for (const Case& c : cases) {
    const Outcome run =
        run_trellin({dir.write("eval.jsonl", record(quoted("r"), c.image, 1, blue_and_red())).string()}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << c.label;
    EXPECT_EQ(run.out, kHeader + "\n# total=0 correct=0 no_pick=0 wrong=0\n") << c.label;
    // rfind from position 0 can match only at the start, so this is a prefix test. Together with
    // the newline count it demands exactly one message.
    EXPECT_EQ(run.err.rfind("trellin: cannot decode ", 0), 0u) << c.label << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.label << ": " << run.err;
  }
}

// On Linux a folder can be opened for reading and fails only at the first read. That is why this
// ends with a summary and status 0, unlike a missing file, and why reading must stop after the
// failure instead of repeating it.
TEST(TrellinCli, ReadFailureIsReportedOnceAndTheSummaryFollows) {
  TempFolder dir;
  const Outcome run = run_trellin({dir.path().string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kHeader + "\n# total=0 correct=0 no_pick=0 wrong=0\n");
  EXPECT_EQ(run.err, "trellin: read error at line 0: Is a directory\n");
}

TEST(TrellinCli, AnOverlongLineIsSkippedWithoutHoldingIt) {
  TempFolder dir;
  const std::string input = R"({"note":")" + std::string(17 * 1024 * 1024, 'x') + "\"}\noops\n";
  const Outcome run = run_trellin({dir.write("eval.jsonl", input).string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kHeader + "\n# total=0 correct=0 no_pick=0 wrong=0\n");
  EXPECT_EQ(run.err,
            "trellin: read error at line 0: line longer than 16777216 bytes\n"
            "trellin: parse error at line 1: expected value at line 1 column 1\n");
}

TEST(TrellinCli, AClosedOutputPipeDoesNotEndTheRun) {
  TempFolder dir;
  const std::string blue = dir.ppm("blue.ppm", 2, 2, 0, 0, 255).string();
  std::string input;
  for (int i = 0; i < 2000; ++i)
    input += record(quoted("r" + std::to_string(i)), quoted(blue), 1, blue_and_red()) + "\n";
  input += "last line is not json";
  const Outcome run = run_trellin({dir.write("eval.jsonl", input).string()}, std::nullopt, Stdout::kClosedPipe);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "trellin: parse error at line 2000: expected value at line 1 column 1\n");
}

}  // namespace
