// The folders that group an account's galleries, with the account's
// folder-access lists, and the creation of one folder.
#include "base/unicode.h"
#include "contract/features/cloud/folders.commands.h"
#include "contract/features/cloud/records.h"
#include "features/cloud/command_support.h"

namespace tvl::features::cloud {
namespace {

namespace api = ::tvl::cloud;

constexpr std::string_view kFolders = "/api/folders";

Result<FolderAccess> cloud_list_folders(Call&) {
  const Json reply = TRY(cloud_get(api::Base::Web, kFolders));
  // An absent id list (no restriction) and an empty one (nothing admitted)
  // mean different things to the interface and stay apart.
  return read_reply<FolderAccess>(reply, "Couldn't parse the folder list: ");
}

Result<Folder> cloud_create_folder(Call&, const contract::cloud_folders::CloudCreateFolderArgs& args) {
  const auto& input = args.input;
  const std::string name = unicode::trim_white_space(input.name);
  if (name.empty()) return Error("Give the folder a name.");
  Json body = Json::object();
  body["folder_name"] = name;
  if (const auto& parent = input.parent_folder_id; parent && !parent->empty()) {
    TRY(api::check_id(*parent));
    body["parent_folder_id"] = *parent;
  }
  const Json reply = TRY(cloud_post(api::Base::Web, kFolders, body));
  return read_reply_member<Folder>(reply, "folder", "Create-folder response missing folder",
                                   "Couldn't parse the created folder: ");
}

}  // namespace

void register_folder_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CLOUD_FOLDERS); }

}  // namespace tvl::features::cloud
