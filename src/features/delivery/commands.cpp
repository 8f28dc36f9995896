/*
 * Answers the commands for delivery destinations and watermark presets and puts them in the
 * command table. Handlers reach the database through on_writer, and those that vet folders, images
 * or presets do so before writing, so a refused input leaves the rows as they were. Passwords are
 * handled by calls of their own beside the row writes, and the order of the two decides what is
 * left when one fails. The connection test runs between two database calls, so the writer isn't
 * held while the server is awaited.
 */
#include "features/delivery/commands.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/delivery/commands.commands.h"
#include "db/pool.h"
#include "features/delivery/delivery_internal.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/destinations.h"
#include "features/delivery/folder_seq.h"
#include "features/delivery/job_commands.h"
#include "features/delivery/watermark_presets.h"
#include "platform/checked_path.h"
#include "secrets/store.h"
#include "secrets/vault_marker.h"

namespace tvl::features::delivery {
namespace {

// The functions handed in return a Result themselves, so this gives a Result within a Result and
// callers unwrap it with two TRYs. A pool missing from the state fails the outer one.
template <typename F>
auto on_writer(Call& call, F&& fn) -> Result<std::invoke_result_t<F, db::Connection&>> {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write(std::forward<F>(fn));
}

Result<std::vector<features::delivery::FtpDestination>> ftp_destinations_list(Call& call) {
  return TRY(TRY(on_writer(call, [](db::Connection& c) { return list_destinations(c); })));
}

Result<std::optional<features::delivery::FtpDestination>> ftp_destinations_get(
    Call& call, const contract::delivery_commands::FtpDestinationsGetArgs& args) {
  const auto id = args.id;
  auto d = TRY(TRY(on_writer(call, [&](db::Connection& c) { return load_destination(c, id); })));
  return d;
}

// The folder for saved copies is written into on every send: only a folder
// the user chose in a folder dialog, never one of the program's own.
Status check_copy_folder(const Call& call, const std::optional<std::string>& folder) {
  // An absent folder, or one of nothing but white space, passes without either test below.
  if (!folder) return {};
  const std::string dir = unicode::trim_white_space(*folder);
  if (dir.empty()) return {};
  // Being chosen is the stronger rule, and its refusal the clearer one.
  const auto checked = TRY(platform::check_path(call, "local_copy_dir", dir, platform::PathUse::UnscopedOpen));
  const auto* policy = TRY(call.state<platform::PathPolicy>("paths"));
  // The lookup uses the path check_path gave back, not the text that came in, so it judges the
  // path that was checked.
  if (!policy->chosen_destination(checked.str())) {
    return Error(fmt::format("invalid args `local_copy_dir` for command `{}`: {} was not chosen in a folder dialog",
                             call.command(), checked.str()));
  }
  return {};
}

Result<std::int64_t> ftp_destinations_create(Call& call,
                                             const contract::delivery_commands::FtpDestinationsCreateArgs& args) {
  const NewDestination& input = args.input;
  TRY(check_copy_folder(call, input.local_copy_dir));
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return create_destination(c, input); })));
}

Status ftp_destinations_update(Call& call, const contract::delivery_commands::FtpDestinationsUpdateArgs& args) {
  const DestinationUpdate& input = args.input;
  TRY(check_copy_folder(call, input.local_copy_dir));
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return update_destination(c, input); })));
  // The user's own edit: the stored password goes to the server as edited.
  auto dest = TRY(TRY(on_writer(call, [&](db::Connection& c) { return load_destination(c, input.id); })));
  // The row is read back after the update, so the password follows what was actually stored and
  // not the raw input.
  if (dest) TRY(retarget_password(*dest));
  return {};
}

Status ftp_destinations_delete(Call& call, const contract::delivery_commands::FtpDestinationsDeleteArgs& args) {
  const auto id = args.id;
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return delete_destination(c, id); })));
  // Only once the row is gone: a failed delete keeps its password.
  if (auto cleared = forget_password(id); !cleared) {
    // The row is already gone, so a failure to clear the password is only logged and the delete
    // still counts as done.
    logging::warn(kLogTarget, "clearing secrets for ftp destination {}: {}", id, cleared.error().full());
  }
  return {};
}

Result<bool> destination_exists(Call& call, std::int64_t id) {
  auto d = TRY(TRY(on_writer(call, [&](db::Connection& c) { return load_destination(c, id); })));
  return d.has_value();
}

Error not_found(std::int64_t id) { return Error(fmt::format("destination {} not found", id)); }

// Works in the order look up, save, mark, look up again. The first look refuses an unknown id
// before anything is saved; the mark comes after the save, so a failed save doesn't set it.
Status ftp_destinations_set_password(Call& call,
                                     const contract::delivery_commands::FtpDestinationsSetPasswordArgs& args) {
  const auto id = args.id;
  const auto password = args.password;
  if (password.empty()) return Error("password is empty");
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto dest = TRY(TRY(on_writer(call, [&](db::Connection& c) { return load_destination(c, id); })));
  if (!dest) return not_found(id);
  TRY(save_password(*dest, password));
  TRY(commands::vault_reset::set_password_present(*pool, id, true));
  // A delete that ran meanwhile must not leave the password behind.
  if (!TRY(destination_exists(call, id))) {
    // The caller gets "not found" whether or not this clean-up works; its failure goes only to the
    // log.
    logging::warn_if_failed(kLogTarget, forget_password(id),
                            "forgetting the password of deleted destination " + std::to_string(id));
    return not_found(id);
  }
  return {};
}

Status ftp_destinations_clear_password(Call& call,
                                       const contract::delivery_commands::FtpDestinationsClearPasswordArgs& args) {
  const auto id = args.id;
  // Fetched before the password is forgotten, so a missing pool fails with password and mark both
  // untouched. The mark is cleared last: if forgetting fails, it isn't changed.
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  TRY(forget_password(id));
  TRY(commands::vault_reset::set_password_present(*pool, id, false));
  return {};
}

Result<features::delivery::DestinationTestResult> ftp_destinations_test(
    Call& call, const contract::delivery_commands::FtpDestinationsTestArgs& args) {
  const auto id = args.id;
  auto dest = TRY(TRY(on_writer(call, [&](db::Connection& c) { return load_destination(c, id); })));
  if (!dest) return not_found(id);
  const std::string password = TRY(password_for(*dest));

  // Lower case makes the comparisons below hold for other spellings: "FTPS" with the secure flag
  // off gives sftp false and secure true, while "SFTP" with the flag off gives true and false.
  const std::string transport = text::ascii_lower(dest->transport);
  // "ftps" always means TLS, whatever the secure flag of an older row says.
  const CheckTarget target{dest->host, dest->port,          dest->username,
                           password,   transport == "sftp", dest->secure || transport == "ftps"};
  const DeliveryNetwork& network = network_of(call);
  // The lambda captures target and network by reference, which holds because join() waits for it
  // before this function goes on. An empty optional means the connection worked; a text says why
  // it didn't.
  auto outcome = TRY(Runtime::global()
                         .spawn_blocking("test",
                                         [&]() -> std::optional<std::string> {
                                           auto checked = check_connection(target, network);
                                           if (checked) return std::nullopt;
                                           return check_failure_message(checked.error(), network);
                                         })
                         .join());
  // A failed connection is an answer, not an error of the command: it is recorded for the
  // destination and returned with ok false. An error while recording it does fail the command.
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return record_test_outcome(c, id, outcome); })));
  return DestinationTestResult{.ok = !outcome.has_value(), .error = outcome};
}

Result<std::int64_t> ftp_reserve_seq(Call& call, const contract::delivery_commands::FtpReserveSeqArgs& args) {
  SeqReservation request;
  request.destination_id = args.destination_id;
  request.remote_dirs = args.remote_dirs;
  request.count = args.count;
  request.restart_at = args.restart_at;
  // One writer call covers the whole reservation, so two requests arriving together are served one
  // after the other.
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return reserve_seq(c, request); })));
}

Result<std::vector<features::delivery::WatermarkPreset>> watermark_presets_list(Call& call) {
  return TRY(TRY(on_writer(call, [](db::Connection& c) { return list_presets(c); })));
}

Result<std::optional<features::delivery::WatermarkPreset>> watermark_presets_get(
    Call& call, const contract::delivery_commands::WatermarkPresetsGetArgs& args) {
  const auto id = args.id;
  auto p = TRY(TRY(on_writer(call, [&](db::Connection& c) { return get_preset(c, id); })));
  return p;
}

Result<std::int64_t> watermark_presets_create(Call& call,
                                              const contract::delivery_commands::WatermarkPresetsCreateArgs& args) {
  // Normalized first, so the image check sees the same path that create_preset is given.
  const auto preset = TRY(normalize_preset(args.input));
  TRY(check_watermark_image(call, preset.image_path));
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return create_preset(c, preset); })));
}

Status watermark_presets_update(Call& call, const contract::delivery_commands::WatermarkPresetsUpdateArgs& args) {
  const auto preset = TRY(normalize_preset(args.input));
  TRY(check_watermark_image(call, preset.image_path));
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return update_preset(c, preset); })));
  return {};
}

Status watermark_presets_delete(Call& call, const contract::delivery_commands::WatermarkPresetsDeleteArgs& args) {
  const auto id = args.id;
  TRY(TRY(on_writer(call, [&](db::Connection& c) { return delete_preset(c, id); })));
  return {};
}

Result<std::vector<std::string>> watermark_presets_destinations_using(
    Call& call, const contract::delivery_commands::WatermarkPresetsDestinationsUsingArgs& args) {
  const auto id = args.id;
  return TRY(TRY(on_writer(call, [&](db::Connection& c) { return destinations_using(c, id); })));
}

}  // namespace

// The job commands come in through a call of their own; without it they would be missing from the
// table.
void register_delivery_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_DELIVERY_COMMANDS);
  register_job_commands(table);
}

}  // namespace tvl::features::delivery
