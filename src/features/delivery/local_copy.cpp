/*
 * Saves local copies of sent files, one call of copy_to_local per file, each under a cleaned name
 * that is free in the folder. The bytes go into a temporary first, and it takes its final name
 * only once its size matches the expected one, never replacing an existing file. One LocalCopy
 * carries the state from file to file: the names taken, the counts, the first error and the reason
 * to stop. A failure that later files would meet as well sets that reason, and later calls then
 * fail at once without touching the disk. No lock is taken here, so calls on one LocalCopy must
 * not overlap.
 */
#include "features/delivery/local_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "features/delivery/send_paths.h"
#include "platform/atomic_file.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;

// Kept free on top of the file's own size, so a copy doesn't fill the disk to the last byte.
constexpr std::uint64_t kHeadroom = 64ull * 1024 * 1024;
constexpr int kMaxCandidates = 9999;
// In bytes, not characters. The suffix from candidate_name comes after the cut, so a final name
// can reach 205 bytes with "-9999".
constexpr std::size_t kMaxNameBytes = 200;
// Counts the dot: ".pdf" is 4, and the longest extension kept whole has 12 bytes after its dot.
constexpr std::size_t kMaxExtensionBytes = 13;

// A used-up quota counts as a full disk, since both stop further writes.
bool is_disk_full(const std::error_code& ec) {
  return ec.category() == std::generic_category() && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

// Must be called straight after the failed call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// `stops` marks a cause that later files would meet too; it ends the copying for the rest of the
// send.
struct Failure {
  std::string message;
  bool stops = false;
  bool disk_full = false;
};

// The names already in the folder, lower-cased: names that differ only in
// letter case count as taken, so the copies still open on case-insensitive
// file systems and shares.
std::set<std::string> existing_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // A folder that can't be opened gives an empty set instead of an error; the commit still refuses
  // to replace a file there.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(unicode::to_lower(entry.path().filename().string()));
  }
  return names;
}

// The number goes before the last dot: with 2, "report.pdf" becomes "report-2.pdf", "a.tar.gz"
// becomes "a.tar-2.gz" and "notes" becomes "notes-2".
std::string candidate_name(const std::string& base, int i) {
  if (i == 1) return base;
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    return base.substr(0, dot) + "-" + std::to_string(i) + "." + base.substr(dot + 1);
  }
  return base + "-" + std::to_string(i);
}

// Stops at the maximum instead of wrapping round, as a wrapped, small sum would let a huge file
// pass the free space check.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Copies `from` into the open file `out`; answers the bytes written.
Result<std::uint64_t, std::error_code> copy_file_bytes(const fs::path& from, int out) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the check below then
  // refuses whatever isn't a regular file.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return last_error();
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    if (auto err = write_all_to(out, std::span(buf.data(), static_cast<std::size_t>(n)))) return err;
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

}  // namespace

// An empty writer or free_space falls back to the real function, so both can be called without a
// check.
LocalCopy::LocalCopy(fs::path folder_in, Writer writer_in, FreeSpace free_space_in)
    : folder(std::move(folder_in)),
      writer(writer_in ? std::move(writer_in) : Writer(write_all_to)),
      free_space(free_space_in ? std::move(free_space_in) : FreeSpace(free_bytes_at)) {}

// The steps build on each other: "..a:b?.txt." first becomes "..a_b_.txt.", then loses its outer
// dots and ends as "a_b_.txt". A name with nothing left becomes "untitled".
std::string safe_copy_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // U+0080..U+009F are two bytes: C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
      continue;
    }
    const bool reserved =
        c < 32 || c == 127 || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    out += reserved ? '_' : static_cast<char>(c);
  }
  out = unicode::trim_white_space(out);
  out.erase(0, out.find_first_not_of('.') == std::string::npos ? out.size() : out.find_first_not_of('.'));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();

  // Windows reserves device names whatever their extension, so the part before the first dot
  // decides: "con.tar.gz" becomes "_con.tar.gz".
  std::string stem = out.substr(0, out.find('.'));
  for (auto& ch : stem) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  static const std::set<std::string> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                 "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                 "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (kDevices.contains(stem)) out.insert(0, "_");

  // Shortens the stem and keeps a short extension: 250 bytes ending in ".pdf" become at most 196
  // bytes of stem plus 4.
  if (out.size() > kMaxNameBytes) {
    std::string ext;
    const auto dot = out.rfind('.');
    if (dot != std::string::npos && out.size() - dot - 1 < kMaxExtensionBytes) {
      ext = out.substr(dot);
      out.erase(dot);
    }
    out = std::string(text::utf8_prefix(out, kMaxNameBytes - ext.size())) + ext;
  }
  return out.empty() ? "untitled" : out;
}

// Each call that returns adds one to `planned` and one to either `saved` or `failed`.
Result<SavedCopy, CopyFailure> copy_to_local(LocalCopy& copy, std::string_view requested_name, const CopySource& source,
                                             std::uint64_t expected_size) {
  ++copy.planned;
  if (copy.stop_reason) {
    ++copy.failed;
    return CopyFailure{"not saved: " + *copy.stop_reason, copy.disk_full};
  }
  const std::string folder_text = copy.folder.string();

  auto attempt = [&]() -> Result<SavedCopy, Failure> {
    std::error_code ec;
    fs::create_directories(copy.folder, ec);
    if (ec) {
      return Failure{fmt::format("couldn't create the folder {}: {}", folder_text, os_error_text(ec)), true,
                     is_disk_full(ec)};
    }
    // An unknown amount of free space skips this check. A 10 MiB file needs at least 74 MiB free.
    if (auto free = copy.free_space(copy.folder); free && *free < saturating_sum(expected_size, kHeadroom)) {
      return Failure{platform::disk_full_text(copy.folder, free), true, true};
    }

    const std::string base = safe_copy_name(requested_name);
    const auto present = existing_names(copy.folder);
    // The first name free in the folder and in this send. It is taken for the
    // send even when this copy fails, so a later copy never reuses it.
    int next = 1;
    // `next` lives outside the lambda, so a second call goes on after the last name tried. With
    // "Report.pdf" in the folder and "report-2.pdf" used by this send, "report.pdf" gets
    // "report-3.pdf".
    const auto next_free = [&]() -> std::optional<std::string> {
      for (; next <= kMaxCandidates; ++next) {
        std::string candidate = candidate_name(base, next);
        std::string key = unicode::to_lower(candidate);
        if (copy.used_names.contains(key)) continue;
        copy.used_names.insert(std::move(key));
        if (present.contains(unicode::to_lower(candidate))) continue;
        ++next;
        return candidate;
      }
      return std::nullopt;
    };
    auto chosen = next_free();
    if (!chosen) return Failure{fmt::format("no free name for {} in {}", base, folder_text), false, false};

    // The one temporary: a kill leaves it hidden and swept at the next start
    // or copy into this folder, never a partial copy under the user's name.
    platform::prepare_user_temp_folder(copy.folder);
    auto made = platform::AtomicFile::create(copy.folder / *chosen, 0644);
    if (!made) {
      const auto err = last_error();
      const bool full = is_disk_full(err);
      if (full) return Failure{platform::disk_full_text(copy.folder, copy.free_space(copy.folder)), true, true};
      // These errors concern the folder rather than this one name, so the next file would fail the
      // same way.
      const bool stops = err.value() == ENOENT || err.value() == EACCES || err.value() == EPERM;
      return Failure{fmt::format("couldn't create {}: {}", (copy.folder / *chosen).string(), made.error().message()),
                     stops, false};
    }
    // Once the temporary exists, only a full disk stops the later copies; `err` decides that, and
    // its text then replaces `message`.
    auto fail = [&](std::string message, const std::error_code& err) -> Failure {
      if (is_disk_full(err))
        return Failure{platform::disk_full_text(copy.folder, copy.free_space(copy.folder)), true, true};
      return Failure{std::move(message), false, false};
    };
    std::uint64_t written = 0;
    if (const auto* path = std::get_if<fs::path>(&source)) {
      auto copied = copy_file_bytes(*path, made->fd());
      if (!copied) return fail("couldn't write the copy: " + os_error_text(copied.error()), copied.error());
      written = *copied;
    } else {
      const auto& bytes = std::get<std::span<const std::uint8_t>>(source);
      if (auto err = copy.writer(made->fd(), bytes)) return fail("couldn't write the copy: " + os_error_text(err), err);
      written = bytes.size();
    }
    // Checked before the commit, so a source that grew or shrank leaves no file under the final
    // name.
    if (written != expected_size) {
      return fail(fmt::format("the file changed while it was being sent (uploaded {} bytes, copy is {})", expected_size,
                              written),
                  std::make_error_code(std::errc::invalid_argument));
    }
    // Never over a file of the folder: a name taken since the listing (another
    // send, the user) passes to the next free one.
    for (;;) {
      const int err = made->commit_as(copy.folder / *chosen, platform::Replace::No);
      if (err == 0) break;
      if (err != EEXIST) {
        return fail("couldn't move the copy into place: " + os_error_text(err), {err, std::generic_category()});
      }
      chosen = next_free();
      if (!chosen) return Failure{fmt::format("no free name for {} in {}", base, folder_text), false, false};
    }
    return SavedCopy{copy.folder / *chosen, *chosen};
  };

  auto result = attempt();
  if (result) {
    ++copy.saved;
    return std::move(result).value();
  }
  Failure f = std::move(result).error();
  ++copy.failed;
  // Keeps the earliest cause; later failures don't replace it.
  if (!copy.first_error) copy.first_error = f.message;
  if (f.stops) {
    copy.stop_reason = f.message;
    copy.disk_full = f.disk_full;
  }
  return CopyFailure{std::move(f.message), f.disk_full};
}

}  // namespace tvl::features::delivery
