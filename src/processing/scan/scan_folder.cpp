// Folder listing: the walk with its skip rules, kinds, voice-memo pairing and
// the parallel metadata read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/cores.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "exif/journal_replay.h"
#include "imaging/file_kind.h"
#include "platform/os_error.h"
#include "processing/scan/scan.h"

namespace tvl::processing::scan {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::processing::scan";
constexpr std::size_t kWalkProgressEvery = 200;
constexpr std::size_t kReadProgressEvery = 32;

constexpr std::array<std::string_view, 22> kVideo = {"mp4", "m4v",  "mov",  "mts",  "avi",  "mkv", "mpg", "m2v",
                                                     "vob", "wmv",  "asf",  "flv",  "3gp",  "3g2", "ogv", "mxf",
                                                     "r3d", "m2ts", "webm", "mpeg", "braw", "dv"};
constexpr std::array<std::string_view, 16> kAudio = {"wav", "mp3", "m4a", "aac",  "aif",  "ogg",  "wma",  "oga",
                                                     "caf", "amr", "mka", "wave", "aiff", "flac", "aifc", "opus"};
constexpr std::array<std::string_view, 22> kView = {"ai",  "avif", "indd", "gif", "bmp", "ico", "svg", "tga",
                                                    "ppm", "pgm",  "pbm",  "pnm", "pam", "hdr", "exr", "qoi",
                                                    "pdf", "eps",  "jp2",  "j2c", "j2k", "jxl"};
// Folders with these extensions are packages that the walk does not enter. Entries must be lower
// case, as skip_dir compares them with a lower-cased name.
constexpr std::array<std::string_view, 16> kBundles = {"app",
                                                       "kext",
                                                       "bundle",
                                                       "plugin",
                                                       "lrdata",
                                                       "framework",
                                                       "aplibrary",
                                                       "tvlibrary",
                                                       "fcpbundle",
                                                       "lrlibrary",
                                                       "photolibrary",
                                                       "musiclibrary",
                                                       "photoslibrary",
                                                       "imovielibrary",
                                                       "photoboothlibrary",
                                                       "migratedphotolibrary"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view v) {
  for (auto x : list)
    if (x == v) return true;
  return false;
}

// The text after the last "." of a name; empty without one or when the only
// "." is the first character.
std::string name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // "IMG_1.JPG" gives "jpg" and "a.tar.gz" gives "gz"; a name that ends in a dot gives an empty
  // extension.
  return text::ascii_lower(name.substr(dot + 1));
}

// Asked about subfolders found during the walk, not about the folder a scan starts from, so a
// hidden folder or a package can still be listed by naming it directly.
bool skip_dir(std::string_view name, const std::string& parent, const std::optional<std::string>& home) {
  if (name.starts_with(".")) return true;
  const std::string lower = text::ascii_lower(name);
  if (lower == "system volume information" || lower == "$recycle.bin" || lower == "node_modules") return true;
  if (name != "..") {
    auto dot = name.rfind('.');
    // The dot's position in `name` also fits `lower`, since ASCII lower-casing keeps the length.
    if (dot != std::string_view::npos && dot != 0 && in(kBundles, lower.substr(dot + 1))) return true;
  }
  // "appdata" is skipped only directly under the home folder. The paths are compared as text after
  // normalising, without resolving links.
  if (home && lower == "appdata" &&
      std::filesystem::path(parent).lexically_normal() == std::filesystem::path(*home).lexically_normal())
    return true;
  return false;
}

// One file accepted by the walk. Its index in Walker::work_ is also its index in the metadata
// requests and results of scan_folder.
struct Work {
  std::string path, name, extension, kind;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  bool read_only = false;
};

struct Stat {
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  bool read_only = false;
};

Stat stat_from(const struct stat& st) {
  Stat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // A time before 1970 is treated as unknown.
  if (st.st_mtim.tv_sec >= 0)
    out.modified = FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  // Looks at the owner's write bit alone, whoever runs the program; it feeds is_protected.
  out.read_only = (st.st_mode & S_IWUSR) == 0;
  return out;
}

Stat stat_of(const std::string& path) {
  struct stat st {};
  // A file that cannot be queried keeps the defaults: size 0, no time, not read-only. It is still
  // listed.
  if (::stat(path.c_str(), &st) != 0) return {};
  return stat_from(st);
}

std::string join(const std::string& folder, std::string_view name) {
  // Avoids a doubled slash: "/" and "a.jpg" give "/a.jpg". An empty folder leaves the bare name.
  if (folder.empty() || folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

using MemoKey = std::pair<std::string, std::string>;

// Collects what a walk finds. Photos and other media go to work_ in the order met, while WAV files
// are set aside in memos_, since the photo a memo belongs to may turn up before or after it.
// Pairing therefore waits until the walk is over. The map sorts its keys, so memo_order_ keeps the
// order in which they were first seen. progress_ is a reference and must outlive the walker.
class Walker {
 public:
  Walker(const ProgressFn& progress, std::optional<std::string> home) : progress_(progress), home_(std::move(home)) {}

  // `st`: the file's status when the caller has it.
  void file(const std::string& path, std::string_view name, const struct stat* st = nullptr) {
    if (name.starts_with(".")) return;
    if (!text::is_valid_utf8(path)) {
      logging::warn(kTarget, "skipping a file whose name is not valid UTF-8 in {}", text::to_utf8_lossy(path));
      return;
    }
    const std::string ext = name_extension(name);
    if (ext == "wav" || ext == "wave") {
      if (auto key = memo_key(path)) {
        // A key enters the order list once, even when a second WAV file replaces the path stored
        // under it, so the leftover loop in scan_folder visits it once.
        if (!memos_.contains(*key)) memo_order_.push_back(*key);
        memos_[*key] = path;
      }
      return;
    }
    std::string kind;
    // The image kinds are asked first; the extension lists decide only for what file_kind calls
    // Other. The word chosen here steers the later metadata read: "direct" JPEGs take the prefix
    // read, "raw" looks for a sidecar, and "view", "video" and "audio" skip it.
    switch (imaging::file_kind(path)) {
      case imaging::FileKind::Raster:
        kind = "direct";
        break;
      case imaging::FileKind::Raw:
        kind = "raw";
        break;
      case imaging::FileKind::Other:
        if (auto m = media_kind(path); m == MediaKind::Video)
          kind = "video";
        else if (m == MediaKind::Audio)
          kind = "audio";
        else if (is_view_format(path))
          kind = "view";
        break;
    }
    // A file of no known kind is left out of the listing.
    if (kind.empty()) return;
    const Stat s = st ? stat_from(*st) : stat_of(path);
    work_.push_back({path, std::string(name), ext, kind, s.size, s.modified, s.read_only});
    if (progress_ && work_.size() % kWalkProgressEvery == 0) progress_({"walk", work_.size(), 0});
  }

  void dir(const std::string& folder, Recursive recursive) {
    DIR* d = ::opendir(folder.c_str());
    // A folder that cannot be opened adds nothing and does not stop the walk of its siblings.
    if (!d) return;
    // Closes the stream on every way out. It stays open while subfolders are walked, because
    // fstatat below needs its descriptor, so a deep tree holds one descriptor for each level.
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{d};
    // Names are copied out first: an entry from readdir may be overwritten by the next call, and
    // the journal replay should not run in the middle of the listing.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    // A metadata write that a crash cut short is finished before the
    // folder's photos are read; only the program's own journals count, never
    // a file found in the folder.
    exif::journal::replay_owed_for(folder);
    for (const std::string& name : names) {
      const std::string path = join(folder, name);
      struct stat st {};
      // The status is taken after the replay, so size and time describe the finished file. Links
      // are reported as links and skipped below, which also keeps a link to a parent folder from
      // looping the walk. An entry that vanished since the listing is passed over.
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        if (recursive == Recursive::Yes && !skip_dir(name, folder, home_)) dir(path, recursive);
        continue;
      }
      // A FIFO or device named like a photo would hold a reader forever.
      if (!S_ISREG(st.st_mode)) continue;
      // Not a link, so the status is the one a stat by path gives.
      file(path, name, &st);
    }
  }

  std::vector<Work> work_;
  std::map<MemoKey, std::string> memos_;
  std::vector<MemoKey> memo_order_;

 private:
  const ProgressFn& progress_;
  std::optional<std::string> home_;
};

}  // namespace

MediaKind media_kind(std::string_view path) {
  const std::string ext = imaging::lower_extension(path);
  // Expects the lists to be lower case without the dot, which is how the extension is compared.
  if (in(kVideo, ext)) return MediaKind::Video;
  if (in(kAudio, ext)) return MediaKind::Audio;
  return MediaKind::Other;
}

bool is_view_format(std::string_view path) { return in(kView, imaging::lower_extension(path)); }

// The key that ties a voice memo to its photo: "DCIM/IMG_1.JPG" and "DCIM/img_1.wav" both give
// ("DCIM", "img_1"). The folder part keeps its case, so a memo pairs only within its own folder.
std::optional<std::pair<std::string, std::string>> memo_key(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  std::string stem = name;
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && name != "..") stem = name.substr(0, dot);
  return std::pair{text::to_utf8_lossy(path.parent_path().string()), text::ascii_lower(text::to_utf8_lossy(stem))};
}

std::string system_drive_root() { return "/"; }

std::size_t read_workers_for(const std::string& /*folder*/, std::size_t files, std::size_t processors) {
  // Each worker keeps a window of cold reads in flight at the disk, so more
  // workers than processors only add thread switches.
  const std::size_t windows = (files + kMetaWindow - 1) / kMetaWindow;
  // For 100 files there are 7 windows, so 8 processors get 7 workers. No files, or a processor
  // count of zero, still gives 1.
  return std::max<std::size_t>(1, std::min(std::max<std::size_t>(processors, 1), windows));
}

// Runs in three steps: walk, read the metadata by windows, then build the result. The result holds
// the walked files in walk order, followed by the memos that no listed file claimed. A folder that
// does not exist gives an empty list.
std::vector<ScannedFile> scan_folder(const std::string& folder, Recursive recursive, const ProgressFn& progress) {
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h && text::is_valid_utf8(h)) home = h;
  Walker walker(progress, home);
  struct stat st {};
  // This call follows links, so the folder asked for may itself be a link even though links inside
  // it are skipped. A path to a single regular file is accepted too; a lone WAV file comes back as
  // an unclaimed memo.
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      walker.dir(folder, recursive);
    } else if (S_ISREG(st.st_mode)) {
      const auto name = std::filesystem::path(folder).filename().string();
      walker.file(folder, name.empty() ? folder : name);
    }
  }
  auto& work = walker.work_;
  if (progress) progress({"walk", work.size(), work.size()});

  std::vector<PhotoMeta> metas(work.size());
  std::vector<MetaRequest> requests;
  requests.reserve(work.size());
  // The requests hold pointers and views into `work`, so `work` must not grow or be changed until
  // the reads are done.
  for (const auto& w : work) requests.push_back({&w.path, w.kind, w.extension, w.size, w.modified});
  const auto read_window = [&](std::size_t k) {
    // The last window may be short: with 100 files, window 6 starts at 96 and holds 4.
    const std::size_t from = k * kMetaWindow, n = std::min(kMetaWindow, work.size() - from);
    read_files_meta(std::span(requests).subspan(from, n), std::span(metas).subspan(from, n));
    return n;
  };
  const std::size_t windows = (work.size() + kMetaWindow - 1) / kMetaWindow;
  // Short lists are read on the calling thread and send no "read" events.
  if (work.size() < kParallelFrom) {
    for (std::size_t k = 0; k < windows; ++k) read_window(k);
  } else {
    const std::size_t workers = read_workers_for(folder, work.size(), usable_cores());
    // Each index is written by one call; parallel_for's return orders every
    // write before the reads below. `done` only counts for progress.
    std::atomic<std::size_t> done{0};
    auto read = parallel_for(
        Runtime::global(), windows, {},
        [&](std::size_t k) {
          // Counted file by file, so that the events fall on the same counts
          // whatever order the windows finish in.
          for (std::size_t n = read_window(k); n > 0; --n) {
            // fetch_add returns the old value, so each count belongs to exactly one file. With 100
            // files the events carry 32, 64, 96 and 100.
            const std::size_t count = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (progress && (count % kReadProgressEvery == 0 || count == work.size()))
              progress({"read", count, work.size()});
          }
        },
        workers);
    // A failed read does not drop files: those not reached keep an empty PhotoMeta and are listed
    // without capture time or marks.
    if (!read.ok()) logging::warn(kTarget, "reading file metadata: {}", read.error().full());
  }

  std::vector<ScannedFile> out;
  out.reserve(work.size());
  std::set<MemoKey> used;
  for (std::size_t i = 0; i < work.size(); ++i) {
    auto& w = work[i];
    ScannedFile f;
    f.file_path = w.path;
    f.file_name = w.name;
    f.file_size = w.size;
    if (w.modified) f.modified_at = w.modified->seconds;
    if (metas[i].capture) {
      f.capture_at = metas[i].capture->seconds;
      f.capture_subsec_ms = metas[i].capture->subsec_ms;
    }
    f.kind = w.kind;
    f.extension = w.extension;
    // Protected means either that the owner may not write the file or that its XMP carries the
    // tagged mark.
    f.is_protected = w.read_only || (metas[i].marks && metas[i].marks->tagged);
    // Files that share a stem, such as a RAW and its JPEG, all get the same memo. Recording the
    // key as used keeps the memo from being listed again on its own.
    if (auto key = memo_key(w.path)) {
      if (auto it = walker.memos_.find(*key); it != walker.memos_.end()) {
        f.voice_memo = it->second;
        used.insert(*key);
      }
    }
    out.push_back(std::move(f));
  }
  for (const auto& key : walker.memo_order_) {
    if (used.contains(key)) continue;
    const std::string& path = walker.memos_[key];
    // The walk kept only the path of a memo, so its status is read here.
    Stat s = stat_of(path);
    ScannedFile f;
    f.file_path = path;
    f.file_name = std::filesystem::path(path).filename().string();
    f.file_size = s.size;
    if (s.modified) f.modified_at = s.modified->seconds;
    f.kind = "audio";
    f.extension = name_extension(f.file_name);
    f.is_protected = s.read_only;
    out.push_back(std::move(f));
  }
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_missing(const std::vector<std::string>& paths) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& p : paths) {
    struct stat st {};
    // errno is looked at only after stat has failed. Other failures, such as a folder that may not
    // be searched, leave the path in the first list, since they do not show that the file is gone.
    // A link whose target is gone counts as missing.
    const bool missing = ::stat(p.c_str(), &st) != 0 && errno == ENOENT;
    (missing ? out.second : out.first).push_back(p);
  }
  return out;
}

}  // namespace tvl::processing::scan
