/*
 * Turns a rendered image into JPEG bytes that fit a size cap and carry the source photo's
 * metadata, and gives a delivered file its source's modification time. The metadata goes in
 * through a temporary file that ExifTool rewrites, either in a running session or in a process
 * started for that one photo. A failure on that path is logged and costs only the metadata: the
 * encoded pixels are still returned. The size search encodes plain pixels and sets the metadata's
 * share of the cap aside, so ExifTool is not run for each quality tried.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/cores.h"
#include "base/logging.h"
#include "base/text.h"
#include "exif/exiftool.h"
#include "exif/private_files.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"
#include "processing/render/render.h"

namespace tvl::processing::render {
namespace {

constexpr int kQualityFloor = 50;
constexpr std::int64_t kNoCapKb = std::int64_t{1} << 54;
// Together with the process id it gives each temporary copy its own name, also when several
// threads copy at once: the third copy of process 812 is "tvl-meta-812-2.jpg".
std::atomic<std::uint64_t> kMetaCopies{0};

// The one place that encodes, so the trials of a size search differ in quality and in nothing
// else.
Result<std::vector<std::uint8_t>> encode_at(const imaging::DecodedImage& image, int quality) {
  return imaging::encode_jpeg(image, quality, {}, imaging::ChromaSampling::Full);
}

Result<std::vector<std::uint8_t>> read_back(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return Error(text.error().text()).context(fmt::format("reading temp {}", path.string()));
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// The main copy's arguments, the target left out: the source's tags, its
// colour profile, the new pixel size, and the orientation when the pixels
// were turned upright (the old thumbnail then shows the old way up).
std::vector<std::string> copy_arguments(const MetadataSource& meta, std::uint32_t width, std::uint32_t height) {
  // The order matters: ExifTool lets a later assignment win, so the new pixel sizes must follow
  // the copy of all tags or the source's old sizes would stay. The colour profile is named
  // separately because -all:all does not bring it along. With -overwrite_original no backup is
  // left beside the temporary file.
  std::vector<std::string> args = {"-overwrite_original",
                                   "-tagsFromFile",
                                   meta.source.string(),
                                   "-all:all",
                                   "-icc_profile",
                                   fmt::format("-ExifImageWidth={}", width),
                                   fmt::format("-ExifImageHeight={}", height),
                                   fmt::format("-XMP-exif:PixelXDimension={}", width),
                                   fmt::format("-XMP-exif:PixelYDimension={}", height)};
  // The # makes ExifTool take the value as the raw number instead of a description such as "Rotate
  // 90 CW".
  if (meta.orientation) {
    args.push_back(fmt::format("-Orientation#={}", *meta.orientation));
    args.push_back(fmt::format("-XMP-tiff:Orientation#={}", *meta.orientation));
    args.push_back("-IFD1:all=");
  }
  return args;
}

// ExifTool's verdict on one write in a session: its count of updated files
// (the last line of the output), and what it said on its error stream.
Status session_verdict(const thumbnails::ExifToolSession::Answer& answer) {
  // Keeps the last line that is not blank, so warnings printed earlier do not matter. After a
  // refusal the output may end in "0 image files updated" and "1 files weren't updated due to
  // errors"; the last of these is not the success line, so the write counts as failed.
  std::string_view last;
  for (std::string_view rest = answer.out; !rest.empty();) {
    const auto end = rest.find('\n');
    if (auto line = text::trim_ascii_space(rest.substr(0, end)); !line.empty()) last = line;
    // Text without a final newline is handled as one last line; the rest then becomes empty and
    // ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (last == "1 image files updated") return {};
  std::string_view why = text::trim_ascii_space(answer.err);
  // An error always gets some text: the error stream first, then the last output line, then "no
  // answer".
  if (why.empty()) why = last.empty() ? std::string_view("no answer") : last;
  return Error(fmt::format("exiftool tagsFromFile failed: {}", text::to_utf8_lossy(why)));
}

// One write in a session: a session's own failure (ExifTool ended, hung) is
// the outer error, so the session is not asked again; ExifTool's refusal is
// the copy's failure.
Result<Status> session_write(ExifToolSessions& sessions, const std::vector<std::string>& args) {
  const auto answer = TRY(sessions.exchange(args, exif::write::time_limit_for(1)));
  return session_verdict(answer);
}

// The sidecar's tags over the main copy, as exif::exiftool::copy_tags_from_file
// does it (once more with -m when the only errors are mismatched rdf:about IDs).
Result<Status> session_sidecar(ExifToolSessions& sessions, const std::filesystem::path& sidecar,
                               const std::filesystem::path& temp, const std::vector<std::string>& excluded) {
  // The first pass writes without -m. Its verdict is final unless its errors are only the
  // rdf:about kind; the second pass adds -m and its verdict is returned whatever it is. A failure
  // of the session itself leaves at once through TRY.
  for (const bool retry : {false, true}) {
    std::vector<std::string> args;
    if (retry) args.push_back("-m");
    args.push_back("-overwrite_original");
    args.push_back("-tagsFromFile");
    args.push_back(exif::write::file_argument(sidecar.string()));
    args.push_back("-all:all");
    // A tag given with two dashes is left out of the copy.
    for (const auto& tag : excluded) args.push_back("--" + tag);
    args.push_back(exif::write::file_argument(temp.string()));
    Status verdict = TRY(session_write(sessions, args));
    if (verdict || retry || !exif::exiftool::only_rdf_about_errors(verdict.error().message())) return verdict;
    logging::info(exif::exiftool::kTarget, "ExifTool: writing one file again with -m (mismatched rdf:about IDs)");
  }
  return Status{};
}

// The copy's outcome: the bytes with the metadata, the copy's failure
// (Ok holding an error), or a session's failure; both failures degrade.
Result<Result<std::vector<std::uint8_t>>> try_copy(const std::string& exiftool, ExifToolSessions* sessions,
                                                   const MetadataSource& meta, const std::vector<std::uint8_t>& encoded,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::string_view extension, std::filesystem::path& temp) {
  using Copied = Result<std::vector<std::uint8_t>>;
  // The temporary copy lives in the process's private 0700 folder, created
  // exclusively, so no other user can swap it while ExifTool works on it.
  const std::string name = fmt::format("tvl-meta-{}-{}.{}", ::getpid(), kMetaCopies.fetch_add(1), extension);
  auto written =
      exif::write_private_file(name, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  if (!written) return Copied(std::move(written).error().context(fmt::format("writing temp {}", name)));
  // Set as soon as the file exists and before any later return, because the caller removes the
  // file by this path.
  temp = *written;
  std::vector<std::string> excluded;
  // The main copy has just written the orientation that fits the upright pixels. The sidecar's own
  // value, copied afterwards, would overwrite it and viewers could turn the picture again.
  if (meta.orientation) excluded.push_back("XMP-tiff:Orientation");
  if (sessions != nullptr) {
    std::vector<std::string> args = copy_arguments(meta, width, height);
    args.push_back(exif::write::file_argument(temp.string()));
    // The main copy must come first, so that the sidecar's tags win where both have one. If it is
    // refused, the sidecar is not tried.
    if (Status main = TRY(session_write(*sessions, args)); !main) return Copied(std::move(main).error());
    if (meta.sidecar) {
      if (Status side = TRY(session_sidecar(*sessions, *meta.sidecar, temp, excluded)); !side)
        return Copied(std::move(side).error());
    }
    return Copied(read_back(temp));
  }
  platform::ChildCommand cmd{exiftool, copy_arguments(meta, width, height)};
  // The double dash ends ExifTool's options, so the path after it is read as a file name.
  cmd.arg("--").arg(temp.string());
  auto run = platform::run_child(cmd);
  if (!run) {
    return Copied(std::move(run).error().context(
        fmt::format("spawning exiftool tagsFromFile {} -> {}", meta.source.string(), temp.string())));
  }
  // A process of its own is judged by its exit code; a session has no exit code per write, hence
  // the reading of its output above.
  if (run->exit_code != 0) return Copied(Error(fmt::format("exiftool tagsFromFile failed: {}", run->err)));
  if (meta.sidecar) {
    auto side =
        exif::exiftool::copy_tags_from_file(exiftool, *meta.sidecar, temp, exif::exiftool::StripFirst::No, excluded);
    if (!side) return Copied(std::move(side).error());
  }
  return Copied(read_back(temp));
}

}  // namespace

// Without ExifTool there are no sessions, and the null result is accepted by the functions below.
// The number of sessions is the worker count, held between one and half the usable cores, and at
// most four: ten workers get three sessions on six cores and four on sixteen, while one core still
// gets one.
std::shared_ptr<ExifToolSessions> metadata_sessions(const std::optional<std::string>& exiftool, std::size_t workers) {
  if (!exiftool) return nullptr;
  const std::size_t cap = std::clamp<std::size_t>(usable_cores() / 2, 1, 4);
  return std::make_shared<ExifToolSessions>(*exiftool, std::clamp<std::size_t>(workers, 1, cap));
}

// Each way out returns image bytes: with metadata when the copy worked, otherwise the encoded
// bytes as they came in. A caller that must know whether the metadata arrived cannot tell from the
// result, only from the log.
Result<std::vector<std::uint8_t>> copy_metadata_into(const std::optional<std::string>& exiftool,
                                                     ExifToolSessions* sessions, const MetadataSource& meta,
                                                     const std::vector<std::uint8_t>& encoded, std::uint32_t width,
                                                     std::uint32_t height, std::string_view extension) {
  // Either a program path or sessions will do; when both are given, the sessions are used.
  if (!exiftool && sessions == nullptr) {
    logging::warn(kTransferTarget, "re-encoded {} without exiftool \u2014 metadata NOT restored", meta.source.string());
    return encoded;
  }
  std::filesystem::path temp;
  auto copied = try_copy(sessions != nullptr ? sessions->exiftool() : *exiftool, sessions, meta, encoded, width, height,
                         extension, temp);
  // Empty when the temporary file could not be written, so there is nothing to remove.
  if (!temp.empty()) {
    // A write cut off leaves ExifTool's own temporary beside the copy.
    std::error_code ec;
    // The error code keeps a failed removal from throwing; the result of the copy stands either
    // way.
    std::filesystem::remove(temp, ec);
    std::filesystem::remove(temp.string() + "_exiftool_tmp", ec);
  }
  // A session's own failure (ExifTool hung, ended or never started) degrades
  // as a refused copy does; the next photo gets a new session.
  Result<std::vector<std::uint8_t>> outcome =
      copied ? std::move(*copied) : Result<std::vector<std::uint8_t>>(std::move(copied).error());
  if (!outcome) {
    logging::warn(kTransferTarget, "metadata restore failed for {} \u2014 delivering pixels without metadata: {}",
                  meta.source.string(), outcome.error().full());
    return encoded;
  }
  return std::move(outcome).value();
}

// Encodes at the wanted quality first and returns that if it fits. Otherwise it searches for the
// highest quality that fits the cap, down to a floor, and embeds the metadata once more. A cap
// that cannot be met is not an error: the floor's bytes are delivered with a warning.
Result<std::vector<std::uint8_t>> encode_jpeg_within(const imaging::DecodedImage& image, const MetadataSource& meta,
                                                     int quality, std::int64_t cap_kb,
                                                     const std::optional<std::string>& exiftool,
                                                     ExifToolSessions* sessions, EmbedMetadata embed,
                                                     std::vector<int>* tried) {
  auto encode = [&](int q) {
    // Lists the qualities in the order they are encoded, for a caller that passed a vector.
    if (tried != nullptr) tried->push_back(q);
    return encode_at(image, q);
  };
  auto with_meta = [&](const std::vector<std::uint8_t>& bytes) -> Result<std::vector<std::uint8_t>> {
    if (embed == EmbedMetadata::No) return bytes;
    return copy_metadata_into(exiftool, sessions, meta, bytes, image.width, image.height, "jpg");
  };
  const int q0 = std::max(quality, 1);
  const std::vector<std::uint8_t> plain = TRY(encode(q0));
  std::vector<std::uint8_t> first = TRY(with_meta(plain));
  // A cap of zero or less means no cap. The comparison uses the file with its metadata, and one
  // exactly at the cap passes: 500 KB allows 512000 bytes.
  if (cap_kb <= 0 || cap_kb >= kNoCapKb || static_cast<std::int64_t>(first.size()) <= cap_kb * 1024) return first;

  // What the metadata added, taken as about the same at lower qualities. With 640000 plain bytes
  // and 700000 with metadata it is 60000, so under a 500 KB cap the pixels may take 452000. If the
  // metadata could not be restored, both sizes are equal and nothing is set aside.
  const std::int64_t overhead =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(first.size()) - static_cast<std::int64_t>(plain.size()));
  const std::int64_t budget = std::max<std::int64_t>(0, cap_kb * 1024 - overhead);
  // A wanted quality below 50 becomes the floor itself. For 40 the search range is 40 to 39, so
  // the loop does not run and 40 is encoded again below.
  const int floor = std::min(q0, kQualityFloor);
  std::optional<std::vector<std::uint8_t>> best;
  int best_q = floor;
  // A binary search that relies on size growing with quality. From 90 the range is 50 to 89: 69 is
  // tried first; if it fits, the range becomes 70 to 89 and 79 is next; if that is too large, 70
  // to 78 remains. At most six encodings settle the 40 values.
  for (int lo = floor, hi = q0 - 1; lo <= hi;) {
    const int mid = lo + (hi - lo) / 2;
    std::vector<std::uint8_t> bytes = TRY(encode(mid));
    if (static_cast<std::int64_t>(bytes.size()) <= budget) {
      best = std::move(bytes);
      best_q = mid;
      lo = mid + 1;
    } else if (mid == floor) {
      // The floor itself is too large, so no higher quality can fit either.
      break;
    } else {
      hi = mid - 1;
    }
  }
  // Reached with nothing found, also when the metadata alone fills the cap and the budget is zero.
  // best_q started at the floor, so it already matches these bytes.
  if (!best) best = TRY(encode(floor));
  std::vector<std::uint8_t> answer = TRY(with_meta(*best));
  const std::string src = meta.source.string();
  // Measured again on the finished file, since the metadata's share was only an estimate from the
  // first encoding.
  if (static_cast<std::int64_t>(answer.size()) > cap_kb * 1024) {
    logging::warn(kTransferTarget, "{}: {} KB size cap NOT met at the quality floor of {} \u2014 delivering {} KB", src,
                  cap_kb, floor, answer.size() / 1024);
  } else {
    logging::info(kTransferTarget, "{}: {} KB size cap met at quality {} ({} KB)", src, cap_kb, best_q,
                  answer.size() / 1024);
  }
  return answer;
}

// Call it after the last write to the target, because a later write would set the time anew.
// Failures are logged and not returned: the file is kept with the time it has.
void stamp_mtime(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    logging::warn(kTransferTarget, "no mtime on {} \u2014 leaving {} stamped now: {}", source.string(), target.string(),
                  std::strerror(errno));
    return;
  }
  // O_NOFOLLOW refuses a target that is a symbolic link, so the link's destination is not stamped
  // instead. O_NONBLOCK keeps the open from hanging on a pipe that has no reader.
  auto fd = UniqueFd::open(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    logging::warn(kTransferTarget, "could not reopen {} to stamp it: {}", target.string(), fd.error().message());
    return;
  }
  // The first entry is the access time, left untouched by UTIME_OMIT; the second is the source's
  // modification time with its nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(fd->get(), times) != 0)
    logging::warn(kTransferTarget, "could not stamp {}: {}", target.string(), std::strerror(errno));
}

}  // namespace tvl::processing::render
