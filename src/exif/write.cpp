#include "exif/write.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "exif/exif_internal.h"
#include "exif/exiftool.h"
#include "exif/native_write.h"
#include "exif/write_runs.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"

namespace tvl::exif::write {
namespace {

// Decodes one code point ending at `end` (exclusive); 0 length when the
// bytes before it are not a whole UTF-8 sequence.
std::pair<char32_t, std::size_t> last_code_point(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return {0, 0};
  auto lead = static_cast<unsigned char>(s[start]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (len != end - start) return {0, 0};
  char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = start + 1; i < end; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {cp, len};
}

std::pair<char32_t, std::size_t> first_code_point(std::string_view s, std::size_t begin) {
  auto lead = static_cast<unsigned char>(s[begin]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (len == 0 || begin + len > s.size()) return {0, 0};
  char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = begin + 1; i < begin + len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return {cp, len};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    auto [cp, len] = first_code_point(s, begin);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  while (end > begin) {
    auto [cp, len] = last_code_point(s, end);
    if (len == 0 || !is_white_space(cp)) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::vector<PerFileApply> pending_after_native(const std::vector<PerFileApply>& requests,
                                               const std::vector<std::optional<WriteOutcome>>& native) {
  std::vector<PerFileApply> pending;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (i >= native.size() || !native[i]) pending.push_back(requests[i]);
  return pending;
}

ChunkPlan plan_chunks(std::size_t pending, unsigned processors) {
  ChunkPlan plan;
  plan.workers = processors == 0 ? 2 : std::min<unsigned>(processors, 4);
  if (pending == 0) return plan;
  plan.chunk_size = std::clamp<std::size_t>((pending + plan.workers - 1) / plan.workers, 25, 200);
  plan.chunks = (pending + plan.chunk_size - 1) / plan.chunk_size;
  return plan;
}

std::vector<WriteOutcome> merge_outcomes(const std::vector<PerFileApply>& requests,
                                         std::vector<std::optional<WriteOutcome>> native,
                                         std::vector<WriteOutcome> exiftool) {
  std::vector<WriteOutcome> out;
  out.reserve(requests.size());
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i < native.size() && native[i]) {
      out.push_back(std::move(*native[i]));
    } else if (cursor < exiftool.size()) {
      out.push_back(std::move(exiftool[cursor++]));
    } else {
      out.push_back(WriteOutcome{requests[i].file_path, false, "no writer produced a result"});
    }
  }
  return out;
}

bool requests_unprotect(std::span<const WriteField> fields) {
  constexpr std::string_view kTag = "xmp-photomech:tagged";
  for (const auto& f : fields) {
    if (!text::ascii_iequals(f.tag, kTag)) continue;
    auto value = trim_unicode(f.value);
    if (value.empty()) continue;
    const std::string lower = text::ascii_lower(value);
    if (lower == "0" || lower == "false" || lower == "no") return true;
  }
  return false;
}

void clear_lock_after_write(WriteOutcome& outcome) {
  if (!outcome.ok) return;
  struct stat st;
  if (::stat(outcome.file_path.c_str(), &st) != 0) {
    outcome.ok = false;
    outcome.error = "clear the lock: " + platform::os_error_text(errno);
    return;
  }
  const mode_t mode = st.st_mode & kModeBits;
  if ((mode & S_IWUSR) != 0) return;
  if (::chmod(outcome.file_path.c_str(), mode | S_IWUSR) != 0) {
    outcome.ok = false;
    outcome.error = "clear the lock: " + platform::os_error_text(errno);
    return;
  }
  logging::info(kTarget, "unprotect: cleared the lock on {}", outcome.file_path);
}

std::vector<WriteOutcome> write_batch(const std::string& exiftool, const std::vector<PerFileApply>& requests) {
  if (requests.empty()) return {};
  // Writers killed half-way (a crash, a power cut) leave their siblings in
  // the photo folders: once per batch and folder, those of gone writers go.
  std::set<std::filesystem::path> folders;
  for (const auto& r : requests) folders.insert(std::filesystem::path(r.file_path).parent_path());
  for (const auto& folder : folders) platform::remove_stale_temp_files(folder.empty() ? "." : folder);
  auto native = native_write::write_batch_native(requests);
  auto pending = pending_after_native(requests, native);

  std::vector<WriteOutcome> from_exiftool;
  if (!pending.empty()) {
    const ChunkPlan plan = plan_chunks(pending.size(), std::thread::hardware_concurrency());
    std::vector<std::vector<PerFileApply>> chunks(plan.chunks);
    for (std::size_t k = 0; k < plan.chunks; ++k) {
      auto first = pending.begin() + static_cast<std::ptrdiff_t>(k * plan.chunk_size);
      auto last = pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), (k + 1) * plan.chunk_size));
      chunks[k].assign(std::make_move_iterator(first), std::make_move_iterator(last));
    }
    if (plan.chunks < 2 || plan.workers == 1) {
      for (const auto& chunk : chunks) write_chunk(exiftool, chunk, kListSeparator, from_exiftool);
    } else {
      // Each slot is written by one call; parallel_for's return orders the
      // writes before the reads below.
      std::vector<std::vector<WriteOutcome>> slots(plan.chunks);
      auto run = parallel_for(
          Runtime::global(), chunks.size(), {},
          [&](std::size_t k) {
            slots[k].reserve(chunks[k].size());
            write_chunk(exiftool, chunks[k], kListSeparator, slots[k]);
          },
          std::min(plan.chunks, plan.workers));
      if (!run.ok()) logging::error(kTarget, "metadata write: {}", run.error().full());
      for (auto& s : slots)
        for (auto& o : s) from_exiftool.push_back(std::move(o));
    }
  }

  auto outcomes = merge_outcomes(requests, std::move(native), std::move(from_exiftool));
  for (std::size_t i = 0; i < std::min(outcomes.size(), requests.size()); ++i)
    if (requests_unprotect(requests[i].fields)) clear_lock_after_write(outcomes[i]);
  return outcomes;
}

}  // namespace tvl::exif::write
