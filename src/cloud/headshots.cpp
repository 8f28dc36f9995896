/*
 * Fetches one headshot per person into a folder of the cache and answers one row per request, in
 * the same order, holding either the file's path or an error text. Failing to prepare the folder
 * or the client ends the whole call; a failure with one person is kept in that row and the loop
 * goes on. Each address is built by headshot_address and must pass check_transfer_address before
 * it is requested.
 */
#include "cloud/headshots.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/unicode.h"
#include "cloud/api.h"
#include "cloud/config.h"
#include "cloud/progress.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace tvl::cloud::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderName = "cloud-roster-import";

// Goes left to right and does not search the inserted text again. `from` must not be empty, or
// start would never advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto pos = s.find(from); pos != std::string_view::npos; pos = s.find(from, start)) {
    out.append(s.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace

std::string headshot_address(const std::string& trimmed, const std::string& photo_base) {
  // Text starting with "http" is taken as a full address, and the caller leaves its host to
  // check_transfer_address. Other text is a path below photo_base: "a/b.jpg" gives photo_base +
  // "/a/b.jpg".
  if (trimmed.rfind("http", 0) == 0) {
    return replace_all(trimmed, "/_v/headshot/", "/");
  }
  return photo_base + "/" + trimmed;
}

std::string headshot_extension(const std::string& address) {
  std::string_view s = address;
  s = s.substr(0, s.find('?'));
  if (auto slash = s.find_last_of('/'); slash != std::string_view::npos) s = s.substr(slash + 1);
  const auto dot = s.find_last_of('.');
  if (dot == std::string_view::npos) return "jpg";
  const std::string_view ext = s.substr(dot + 1);
  // The result becomes part of a file name, so it is kept to at most five ASCII letters and
  // digits; anything else becomes "jpg".
  if (ext.empty() || ext.size() > 5) return "jpg";
  for (char c : ext) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return "jpg";
  }
  return text::ascii_lower(ext);
}

Result<std::vector<HeadshotDownload>> download_headshots(AppHandle& app, const std::vector<HeadshotRequest>& people) {
  auto root = paths::cache_dir();
  if (!root) return Error("resolving app cache dir");
  return download_headshots_into(app, *root, people);
}

Result<std::vector<HeadshotDownload>> download_headshots_into(AppHandle& app, const fs::path& cache_root,
                                                              const std::vector<HeadshotRequest>& people) {
  const fs::path folder = cache_root / kFolderName;
  if (!paths::ensure_private_dir(cache_root) || !paths::ensure_private_dir(folder)) {
    return Error(fmt::format("creating {}", folder.string()));
  }
  auto client = TRY(build_transfer_client());
  const std::string photo_base = config().photo_base;
  std::vector<HeadshotDownload> rows;
  std::uint64_t failed = 0;
  for (std::size_t i = 0; i < people.size(); ++i) {
    const HeadshotRequest& person = people[i];
    HeadshotDownload row{person.person_id, std::nullopt, std::nullopt};
    // Writes into the row by reference, so it must not be called after the row is moved into rows.
    auto fail = [&](std::string message) { row.error = std::move(message); };
    // The id becomes the file name below, so it is checked before anything is fetched or written
    // for this person.
    if (auto ok = check_id(person.person_id); !ok) {
      fail(ok.error().message());
    } else {
      const std::string trimmed = unicode::trim_white_space(person.headshot_url);
      // "pending" is a marker in place of an address; without this test it would be requested as a
      // path under photo_base.
      if (trimmed.empty() || trimmed == "pending") {
        fail("no headshot on file");
      } else {
        const std::string address = headshot_address(trimmed, photo_base);
        if (auto allowed = check_transfer_address(address); !allowed) {
          fail(allowed.error().message());
        } else if (auto got = client.send(http::Request{"GET", address, {}, std::nullopt}); !got) {
          fail("network error");
        } else if (got->status < 200 || got->status > 299) {
          fail(fmt::format("server returned {}", http::status_text(got->status)));
        } else if (got->body_failed) {
          fail("reading headshot");
        } else {
          const fs::path file = folder / fmt::format("{}.{}", person.person_id, headshot_extension(address));
          if (platform::write_file_atomic(file, got->body)) {
            row.file_path = file.string();
          } else {
            fail(fmt::format("writing {}", file.string()));
          }
        }
      }
    }
    // Counted before the event is sent, so the progress for this person already includes their own
    // failure.
    if (row.error) ++failed;
    rows.push_back(std::move(row));
    (void)emit_progress(
        app, contract::events::kCloudHeadshotProgress,
        TransferProgress{"download", i + 1, people.size(), failed, person.person_id, std::nullopt, std::nullopt});
  }
  return rows;
}

}  // namespace tvl::cloud::transfer
