// Saving a gallery's photos, all of them or a chosen set, into a local
// folder through the download engine.
#include <fmt/format.h>

#include "cloud/download.h"
#include "contract/cloud/records.h"
#include "contract/features/cloud/downloads.commands.h"
#include "features/cloud/command_support.h"
#include "platform/chosen_folder.h"

namespace tvl::features::cloud {
namespace {

namespace api = ::tvl::cloud;
namespace transfer = ::tvl::cloud::transfer;

constexpr std::uint32_t kListingPage = 200;

// Every photo id of the gallery, page by page. The pages are read loosely:
// an entry without a string id is skipped (but still moves the offset), and
// a page without a usable `total` is the last one.
Result<std::vector<std::string>> gallery_photo_ids(const std::string& gallery_id) {
  std::vector<std::string> ids;
  std::uint64_t offset = 0;
  while (true) {
    const Json reply = TRY(cloud_get(
        api::Base::Api, fmt::format("/api/galleries/{}/photos?limit={}&offset={}", gallery_id, kListingPage, offset)));
    const auto photos = member(reply, "photos");
    const std::size_t count = photos && photos->is_array() ? photos->size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Json& entry = (*photos)[i];
      if (entry.is_object() && entry.contains("photo_id") && entry["photo_id"].is_string()) {
        ids.push_back(entry["photo_id"].get<std::string>());
      }
    }
    offset += count;
    const auto total = member(reply, "total");
    const bool more = count > 0 && total && total->is_number_integer() &&
                      (total->is_number_unsigned() || total->get<std::int64_t>() >= 0) &&
                      total->get<std::uint64_t>() > offset;
    if (!more) return ids;
  }
}

Result<transfer::DownloadResult> download(Call& call, const std::string& gallery_id,
                                          const std::vector<std::string>& ids, const std::string& dest_dir) {
  return outer(transfer::download_photos(call.app(), gallery_id, ids, dest_dir));
}

Result<transfer::DownloadResult> cloud_download_gallery(
    Call& call, const contract::cloud_downloads::CloudDownloadGalleryArgs& args) {
  const std::string gallery_id = args.gallery_id;
  const std::string dest_dir = args.dest_dir;
  TRY(api::check_id(gallery_id));
  const auto ids = TRY(gallery_photo_ids(gallery_id));
  if (ids.empty()) return Error("This gallery has no photos.");
  return download(call, gallery_id, ids, dest_dir);
}

Result<transfer::DownloadResult> cloud_download_photos(Call& call,
                                                       const contract::cloud_downloads::CloudDownloadPhotosArgs& args) {
  const std::string gallery_id = args.gallery_id;
  const auto ids = args.photo_ids;
  const std::string dest_dir = args.dest_dir;
  TRY(api::check_id(gallery_id));
  if (ids.empty()) return Error("No photos selected.");
  return download(call, gallery_id, ids, dest_dir);
}

}  // namespace

void register_download_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CLOUD_DOWNLOADS); }

}  // namespace tvl::features::cloud
