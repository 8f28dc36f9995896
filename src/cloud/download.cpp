/*
 * Downloads a gallery's photos batch by batch and keeps a tally of what was written and what
 * failed. download_photos asks the service for one batch of addresses, then passes each to
 * fetch_photo, which checks the address, streams the body into a PartFile and gives the file its
 * final name at the end. A photo that fails adds a line to the result and the run goes on; a batch
 * request that fails ends the run with an error, and photos already placed stay in the folder.
 */
#include "cloud/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cloud/api.h"
#include "cloud/config.h"
#include "cloud/progress.h"
#include "platform/atomic_file.h"

namespace tvl::cloud::transfer {
namespace {

namespace fs = std::filesystem;

// Far beyond any real folder; keeps a full folder from looping for ever.
constexpr int kMaxNumber = 100000;

// The number goes before the last dot: "a.jpg" with 2 gives "a-2.jpg", and "a.tar.gz" with 1 gives
// "a.tar-1.gz". Zero means the name unchanged, which lets place try it first in the same loop.
std::string numbered(const std::string& name, int n) {
  if (n == 0) return name;
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos) return fmt::format("{}-{}", name, n);
  return fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
}

struct Outcome {
  std::string name;
  std::optional<std::string> failure;
};

}  // namespace

std::string download_name(const Json& element) {
  if (!element.is_object()) return "photo.jpg";
  auto it = element.find("filename");
  if (it == element.end() || !it->is_string()) return "photo.jpg";
  std::string name = it->get<std::string>();
  // The name comes from the service and is joined to the destination folder, so folder parts must
  // go: "../x/a.jpg" becomes "a.jpg". The drive prefix is dropped after that, and the test for
  // unusable names comes last because either cut can leave one: "C:.." ends as "..".
  const auto sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name = name.substr(2);
  }
  // A NUL byte would end the path early once it is passed to the system as a C string.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return "photo.jpg";
  return name;
}

namespace {

// errno of a failed write, 0 when every byte went out.
int write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered, so the rest is offered again. An interrupted call is
  // repeated; a result of 0 is turned into EIO, as it would otherwise loop without progress.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A temporary file beside the download's first name, removed unless it was
// placed.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& folder, const std::string& name) {
    auto temp = platform::AtomicFile::create(folder / name, 0644);
    if (!temp) return Error(temp.error().message()).context(fmt::format("writing {}", (folder / name).string()));
    return PartFile(std::move(temp).value());
  }
  int fd() const { return temp_.fd(); }

  // Synced, then renamed to the first free name; never replaces a file.
  Result<fs::path> place(const fs::path& folder, const std::string& name) {
    auto fail = [&](int err, const fs::path& target) -> Error {
      return Error(std::strerror(err)).context(fmt::format("writing {}", target.string()));
    };
    // Synced before the rename, so a crash cannot leave the photo's name on contents that never
    // reached the disk.
    if (const int err = temp_.try_sync(); err != 0) return fail(err, folder / name);
    for (int n = 0; n <= kMaxNumber; ++n) {
      const fs::path target = folder / numbered(name, n);
      // A taken name shows as EEXIST from the commit itself, with no separate look beforehand that
      // another process could outrun. EEXIST moves on to the next number; another error ends the
      // search, since a new name would not cure it.
      const int err = temp_.commit_as(target, platform::Replace::No);
      if (err == 0) return target;
      if (err != EEXIST) return fail(err, target);
    }
    return fail(EEXIST, folder / name);
  }

 private:
  explicit PartFile(platform::AtomicFile temp) : temp_(std::move(temp)) {}
  platform::AtomicFile temp_;
};

// One photo streamed from `url` into the folder; the failure's text, or
// nothing when it was written.
std::optional<std::string> fetch_photo(const http::Client& client, const std::string& url, const fs::path& folder,
                                       const std::string& name) {
  // Must come before the request: the address is the service's word, and nothing may be fetched
  // from a host outside the configured ones.
  if (auto allowed = check_transfer_address(url); !allowed) return allowed.error().message();
  auto part = PartFile::create(folder, name);
  if (!part) return part.error().message();
  int write_error = 0;
  http::Receive receive;
  receive.max_bytes = http::kPhotoAnswerCap;
  // Answering false tells the client to stop; the cause stays in write_error for the test after
  // send.
  receive.sink = [&](std::string_view bytes) {
    write_error = write_all(part->fd(), bytes);
    return write_error == 0;
  };
  auto got = client.send(http::Request{"GET", url, {}, std::nullopt}, receive);
  // Tested before the client's own outcome, so a full disk is reported as such and not as a
  // network or reading error. Each return before place drops the temporary file, so an error page
  // or half a photo never takes the photo's name.
  if (write_error != 0) return fmt::format("writing {}: {}", (folder / name).string(), std::strerror(write_error));
  if (!got)
    return got.error().message() == http::kAnswerTooLarge ? std::string(http::kAnswerTooLarge) : "network error";
  if (got->status < 200 || got->status > 299) return fmt::format("server returned {}", http::status_text(got->status));
  if (got->body_failed) return "reading response";
  auto placed = part->place(folder, name);
  if (!placed) return placed.error().message();
  return std::nullopt;
}

}  // namespace

Result<DownloadResult> download_photos(AppHandle& app, const std::string& gallery_id,
                                       const std::vector<std::string>& photo_ids, const std::string& dest_dir) {
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined answers false instead of
  // throwing.
  if (!fs::is_directory(dest_dir, ec)) return Error("Destination folder doesn't exist");
  auto client = TRY(build_transfer_client());
  DownloadResult result;
  result.dest_dir = dest_dir;
  const std::uint64_t total = photo_ids.size();
  std::uint64_t done = 0;
  // Captures by reference, so each call sends the counts as they stand; update done and
  // result.failed before calling it.
  auto report = [&](const std::string& name) {
    (void)emit_progress(
        app, contract::events::kCloudDownloadProgress,
        TransferProgress{"download", done, total, result.failed.size(), name, std::nullopt, std::nullopt});
  };

  // 250 ids make batches of 100, 100 and 50; an empty list makes no request and answers an empty
  // result.
  for (std::size_t start = 0; start < photo_ids.size(); start += kDownloadBatch) {
    const auto end = std::min(photo_ids.size(), start + kDownloadBatch);
    Json body = Json::object();
    body["gallery_id"] = gallery_id;
    body["photo_ids"] = std::vector<std::string>(photo_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                                 photo_ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = plain(api_post(Base::Api, "/api/download/batch-urls", body));
    if (!answer) return std::move(answer).error().context("requesting download URLs");
    if (!answer->is_array()) return Error("batch-urls: unexpected response shape");
    for (const Json& el : answer.value()) {
      const std::string name = download_name(el);
      std::optional<std::string> failure;
      auto url = el.is_object() && el.contains("signed_url") && el["signed_url"].is_string()
                     ? std::optional<std::string>(el["signed_url"].get<std::string>())
                     : std::nullopt;
      if (!url) {
        failure = "no download URL";
      } else {
        failure = fetch_photo(client, *url, dest_dir, name);
        if (!failure) ++result.downloaded;
      }
      if (failure) result.failed.push_back(fmt::format("{}: {}", name, *failure));
      ++done;
      report(name);
    }
    // Ids the service did not answer must not vanish from the summary.
    const std::uint64_t asked = end - start;
    // Compared before subtracting, as the unsigned difference would wrap if the service answered
    // more elements than asked. With 97 answers to 100 ids, one line stands for the 3 missing and
    // done grows by 3.
    if (answer->size() < asked) {
      const std::uint64_t missing = asked - answer->size();
      result.failed.push_back(fmt::format("{} of {} requested photos: not returned by Cloud", missing, asked));
      done += missing;
      report("");
    }
  }
  return result;
}

}  // namespace tvl::cloud::transfer
