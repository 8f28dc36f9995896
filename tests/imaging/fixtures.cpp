/*
 * Gives the imaging tests their files, pictures and external tools. Pictures are generated in
 * memory, written as PPM into a temporary folder and encoded by a tool run as a child process; the
 * result is read back as bytes, which other helpers then damage in repeatable ways. The two
 * difference functions compare decoded pictures and answer an impossibly large number when the
 * sizes do not match.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace tvl::imaging::test {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
  // real folder name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tvl-imaging-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open as well as a failed write, since both leave the stream in a
  // failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Collects standard output until the tool closes it or the time is up, then reaps the child.
// `argv` must name at least the program. Output read before a timeout is kept, with status -1.
ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun run;
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  std::vector<char*> args;
  // These pointers borrow from `argv`, which outlives the spawn call; the list must end in a null
  // pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's copy of the write end is closed next: while it stayed open, the reads below would
  // never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  if (rc != 0) {
    ::close(pipe_fd[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[65536];
  bool timed_out = false;
  for (;;) {
    // Recomputed each round, so a tool that keeps printing cannot stretch the limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fd[0], POLLIN, 0};
    // A timeout or an interrupted wait goes back to the deadline check, which decides whether to
    // stop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(pipe_fd[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fd[0]);
  // Must come before waitpid, which would otherwise wait for the tool to finish by itself.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool ended by a signal reports -1 too, as it has no exit status.
  run.status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The name travels as the argument $0 and is quoted, so the shell does not parse it as part of the
// command.
bool have_tool(const std::string& name) { return run_tool({"sh", "-c", "command -v \"$0\"", name}).status == 0; }

DecodedImage pattern_rgb(std::uint32_t width, std::uint32_t height) {
  PixelBuffer<std::uint8_t> px(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * width + x) * 3;
      // Runs from 0 at the left edge to 255 at the right: at width 64, x = 10 gives 40. The max
      // avoids a division by zero for a picture one pixel wide.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(1, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(1, height - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  }
  return DecodedImage::rgb8(width, height, std::move(px));
}

std::vector<std::uint8_t> restart_damaged_jpeg(const TempDir& dir, std::uint32_t width, std::uint32_t height) {
  write_bytes(dir / "restart.ppm", encode_ppm(pattern_rgb(width, height)));
  const auto jpg = dir / "restart.jpg";
  if (run_tool({"cjpeg", "-restart", "1", "-outfile", jpg.string(), (dir / "restart.ppm").string()}).status != 0)
    return {};
  auto bytes = read_bytes(jpg);
  // Positions of the second marker byte, the one that carries the number.
  std::vector<std::size_t> markers;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7) markers.push_back(i + 1);
  if (markers.size() < 3) return {};
  // RSTn written as RSTn+1: libjpeg leaves it for the next interval, whose
  // entropy data then stops early at it.
  const std::size_t at = markers[markers.size() / 2];
  // Numbers run from 0 to 7 and wrap: D3 becomes D4, D7 becomes D0.
  bytes[at] = static_cast<std::uint8_t>(0xD0 + ((bytes[at] - 0xD0 + 1) & 7));
  return bytes;
}

// The file names are fixed, so each call with the same folder overwrites the files of the call
// before.
std::vector<std::uint8_t> cjpeg(const TempDir& dir, const DecodedImage& rgb, const std::vector<std::string>& flags) {
  const auto ppm = dir / "in.ppm";
  const auto out = dir / "out.jpg";
  write_bytes(ppm, encode_ppm(rgb));
  std::vector<std::string> argv = {"cjpeg"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-outfile", out.string(), ppm.string()});
  if (run_tool(argv).status != 0) throw std::runtime_error("cjpeg failed");
  return read_bytes(out);
}

// Gives 19 copies: three cuts, each with and without an end marker, twelve with changed bytes and
// one with the stray marker. `good` must have at least 2003 bytes for the random range below to be
// valid.
std::vector<std::vector<std::uint8_t>> damaged_jpegs(const std::vector<std::uint8_t>& good, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::uint8_t>> damaged;
  for (std::size_t cut : {good.size() / 3, good.size() / 2, good.size() - 100}) {
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    auto ended = damaged.back();
    ended.push_back(0xFF);
    ended.push_back(0xD9);
    damaged.push_back(std::move(ended));
  }
  for (int n = 0; n < 12; ++n) {
    auto bytes = good;
    // Leaves the first 2000 bytes and the last two, the end marker's place, as they are.
    std::uniform_int_distribution<std::size_t> where(2000, bytes.size() - 3);
    // One to four hits per copy. The XOR value is 1 to 255, never 0, so each hit changes the byte
    // it lands on.
    for (int k = 0; k < 1 + n % 4; ++k) bytes[where(rng)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    damaged.push_back(std::move(bytes));
  }
  auto marked = good;
  marked[good.size() / 2] = 0xFF;
  marked[good.size() / 2 + 1] = 0xD3;
  damaged.push_back(std::move(marked));
  return damaged;
}

DecodedImage noisy_rgb(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-40, 40);
  PixelBuffer<std::uint8_t> px(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows 256 to 511 are flat, then 1024 to 1279, and so on: one band in three.
    const bool flat = (y / 256) % 3 == 1;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * width + x) * 3;
      const int base[3] = {static_cast<int>(x * 200 / width), static_cast<int>(y * 200 / height),
                           static_cast<int>((x + y) * 100 / (width + height))};
      // The base stays below 200, so noise cannot pass 255, but near the top and left edges it
      // would fall below 0 without the clamp.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + (flat ? 0 : noise(rng)), 0, 255));
    }
  }
  return DecodedImage::rgb8(width, height, std::move(px));
}

// 1000 is above any real mean, which ends at 255, so a "not more than" check fails on empty
// pictures or unequal sample counts.
double mean_difference(const DecodedImage& a, const DecodedImage& b) {
  if (a.u8().empty() || a.u8().size() != b.u8().size()) return 1000;
  double sum = 0;
  for (std::size_t i = 0; i < a.u8().size(); ++i) sum += std::abs(int{a.u8()[i]} - int{b.u8()[i]});
  return sum / static_cast<double>(a.u8().size());
}

std::vector<std::uint8_t> encode_ppm(const DecodedImage& rgb) {
  const std::string head = "P6\n" + std::to_string(rgb.width) + " " + std::to_string(rgb.height) + "\n255\n";
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), rgb.u8().begin(), rgb.u8().end());
  return out;
}

// Unlike the mean, this compares width and height too, so 64 × 48 against 48 × 64 gives 1000
// although the sample counts agree.
int max_difference(const DecodedImage& a, const DecodedImage& b) {
  if (a.width != b.width || a.height != b.height || a.u8().size() != b.u8().size()) return 1000;
  int worst = 0;
  for (std::size_t i = 0; i < a.u8().size(); ++i) worst = std::max(worst, std::abs(int{a.u8()[i]} - int{b.u8()[i]}));
  return worst;
}

}  // namespace tvl::imaging::test
