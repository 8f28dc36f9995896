/*
 * Answers the cloud commands: handlers check their arguments, send requests through the cloud
 * layer and turn the reply into a record or an error text. Sign-in and account selection change
 * the session that later requests rely on, so both end by fetching the identity anew. The upload
 * handler ties together three things with different lifetimes: the stop signal of its run, the
 * edited copies made for it, and a database mark on the gallery that can outlive the run and
 * changes how the next one behaves.
 */
#include "features/cloud/commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/logging.h"
#include "base/unicode.h"
#include "cloud/api.h"
#include "cloud/auth.h"
#include "cloud/config.h"
#include "cloud/headshots.h"
#include "cloud/identity.h"
#include "cloud/session.h"
#include "cloud/upload.h"
#include "contract/cloud/records.h"
#include "contract/features/cloud/commands.commands.h"
#include "contract/features/cloud/records.h"
#include "db/pool.h"
#include "features/cloud/command_support.h"
#include "features/cloud/edited_copies.h"
#include "platform/checked_path.h"
#include "platform/random.h"

namespace tvl::features::cloud {
namespace {

namespace api = ::tvl::cloud;
namespace transfer = ::tvl::cloud::transfer;

// Upper bounds for clamp_page: a search that asks for 500 is sent with 200, and one that asks for
// 0 is sent with 1.
constexpr std::uint32_t kMaxSearchLimit = 200;
constexpr std::uint32_t kMaxPeopleLimit = 2000;

// Builds a version 4 UUID from 16 random bytes. Byte 6 gets 4 as its high half and byte 8 gets 10
// as its top two bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
std::string new_uuid() {
  std::uint8_t b[16];
  platform::random_bytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

// --- sign-in and identity ---

Result<api::AuthInfoResponse> cloud_sign_in(Call&, const contract::cloud_commands::CloudSignInArgs& args) {
  const SignInInput& input = args.input;
  const std::string email = unicode::trim_white_space(input.email);
  // Used exactly as typed, since spaces can belong to a password; only the email is trimmed and
  // lowercased.
  const std::string& password = input.password;
  if (email.empty() || email.find('@') == std::string::npos) {
    return Error("Enter the email address for your Tarnsvale Cloud account.");
  }
  if (password.empty()) return Error("Enter your password.");
  if (auto signed_in = api::sign_in_with_password(unicode::to_lower(email), password); !signed_in) {
    // Without a network the user must read why: the transport's cause, not
    // the bare step that failed.
    const Error& error = signed_in.error();
    if (error.message() == api::kReachSignInText && error.full() != error.message()) {
      return Error("Problem " + error.full());
    }
    return Error(error.message());
  }
  // An accepted password is not yet a usable sign-in: the identity request shows whether the
  // service takes the new session.
  auto me = api::fetch_auth_me();
  if (me) return me;
  const std::string text = me.error().message();
  // This refusal keeps the session, because cloud_select_account needs one to choose the account.
  // The caller gets the bare code, without the text around it. Any other refusal signs out again,
  // so a failed sign-in doesn't leave its session behind.
  if (text.find("account_selection_required") != std::string::npos) return Error("account_selection_required");
  // A failure to sign out is only logged, so the user still reads why the sign-in was refused.
  logging::warn_if_failed(kLogTarget, api::sign_out(), "signing out after a refused session");
  return Error(text);
}

Result<CloudStatus> cloud_get_status(Call&) {
  auto session = api::load_session();
  CloudStatus status;
  // Tells only that a session could be loaded. Unlike cloud_me, this handler does not fetch the
  // identity to learn whether the service still accepts it.
  status.signed_in = session.has_value();
  if (session && !session->email.empty()) status.email = session->email;
  return status;
}

// The web and photo hosts in use, for the addresses the interface shows
// (share links, photos): the build's, or those the environment set.
Result<CloudHosts> cloud_hosts(Call&) {
  const tvl::cloud::CloudConfig c = tvl::cloud::config();
  return CloudHosts{.web_base = c.web_base, .photo_base = c.photo_base};
}

Result<api::AuthInfoResponse> cloud_me(Call&) { return outer(api::fetch_auth_me()); }

Status cloud_sign_out(Call&) {
  // Signed out on this side whatever the service answers.
  logging::warn_if_failed(kLogTarget, api::sign_out(), "signing out");
  return {};
}

// --- accounts ---

Result<AccountsList> cloud_list_accounts(Call&) {
  const Json reply = TRY(cloud_get(api::Base::Web, "/api/auth/accounts"));
  return read_reply<AccountsList>(reply, "Couldn't parse the account list: ");
}

Result<api::AuthInfoResponse> cloud_select_account(Call&,
                                                   const contract::cloud_commands::CloudSelectAccountArgs& args) {
  const auto client_id = args.client_id;
  TRY(api::check_id(client_id));
  Json body = Json::object();
  body["client_id"] = client_id;
  // The order matters: the service switches the account first, then the token is renewed, and only
  // then is the identity read, so that it describes the new account.
  TRY(cloud_post(api::Base::Web, "/api/auth/select-account", body));
  {
    // A token issued before the switch would still name the old account.
    std::lock_guard lock(api::g_refresh_order);
    // Loaded under the lock, so that whoever held it before has finished with the session and the
    // refresh starts from the current one. The block ends before the identity request, which runs
    // without this lock.
    auto session = api::load_session();
    if (!session) return Error(std::string(api::kNotSignedInText));
    TRY(outer(api::refresh_cloud_session(*session)));
  }
  return outer(api::fetch_auth_me());
}

// --- share links ---

Result<ShareLink> cloud_create_share(Call&, const contract::cloud_commands::CloudCreateShareArgs& args) {
  const CreateShareInput& input = args.input;
  const std::string& gallery_id = input.gallery_id;
  TRY(api::check_id(gallery_id));
  // A password of nothing but spaces counts as none. Visibility is derived from the trimmed value,
  // so "password" is sent only together with a password, and "  " makes a public link.
  std::optional<std::string> password;
  if (const auto& p = input.password) {
    if (auto t = unicode::trim_white_space(*p); !t.empty()) password = std::move(t);
  }
  std::optional<std::string> expires;
  if (const auto& e = input.expires_at) {
    if (auto t = unicode::trim_white_space(*e); !t.empty()) expires = std::move(t);
  }
  Json body = Json::object();
  body["gallery_id"] = gallery_id;
  body["visibility"] = password ? "password" : "public";
  body["allow_download"] = input.allow_download;
  // Unset options are left out of the body, not sent as null.
  if (password) body["password"] = *password;
  if (expires) body["expires_at"] = *expires;
  const Json reply = TRY(cloud_post(api::Base::Web, "/api/gallery-shares", body));
  return read_reply_member<ShareLink>(reply, "share", "Create-share response missing share",
                                      "Couldn't parse the created share link: ");
}

Status cloud_delete_share(Call&, const contract::cloud_commands::CloudDeleteShareArgs& args) {
  const auto share_id = args.share_id;
  // The id becomes part of the request path unencoded, so it has to pass check_id first.
  TRY(api::check_id(share_id));
  TRY(cloud_delete(api::Base::Web, "/api/gallery-shares/" + share_id));
  return {};
}

// --- photo search ---

Result<PhotosPage> cloud_search_photos(Call&, const contract::cloud_commands::CloudSearchPhotosArgs& args) {
  const auto person = args.person;
  const auto gallery_id = args.gallery_id;
  const auto limit = args.limit;
  const auto offset = args.offset;
  const std::string name = unicode::trim_white_space(person);
  if (name.empty()) return Error("Type a name to search for.");
  const std::uint32_t clamped = clamp_page(limit, kMaxSearchLimit);
  std::string path =
      fmt::format("/api/headshots/search-photos?person={}&limit={}&offset={}", api::url_encode(name), clamped, offset);
  // An empty gallery id means the same as an absent one: no gallery filter. The person's name is
  // free text and gets encoded, whereas the id is appended as it is and is therefore checked.
  if (gallery_id && !gallery_id->empty()) {
    TRY(api::check_id(*gallery_id));
    path += "&gallery_id=" + *gallery_id;
  }
  const Json reply = TRY(cloud_get(api::Base::Api, path));
  return read_reply<PhotosPage>(reply, "Couldn't parse the search results: ");
}

// --- roster teams and people ---

Result<std::vector<RosterCategory>> cloud_list_roster_teams(Call&) { return fetch_roster_categories(); }

Result<std::vector<Person>> cloud_list_people(Call&, const contract::cloud_commands::CloudListPeopleArgs& args) {
  const auto subcategory_id = args.subcategory_id;
  const auto team_name = args.team_name;
  const auto search = args.search;
  const auto limit = args.limit;
  return fetch_roster_people(subcategory_id, team_name, search, limit);
}

Result<std::vector<transfer::HeadshotDownload>> cloud_download_headshots(
    Call& call, const contract::cloud_commands::CloudDownloadHeadshotsArgs& args) {
  const auto& people = args.people;
  if (people.empty()) return Error("No people selected.");
  std::vector<transfer::HeadshotRequest> requests;
  for (const auto& p : people) requests.push_back({p.person_id, p.headshot_url});
  // Checks the whole selection before the first download, so one bad id fails the command with
  // nothing fetched.
  for (const auto& r : requests) TRY(api::check_id(r.person_id));
  return outer(transfer::download_headshots(call.app(), requests));
}

// --- uploads ---

// The unfinished-send mark of a gallery: a row that stands while a send to it
// has not ended cleanly. Its value lets a run clear its own mark only.
void set_mark(db::DbPool& pool, const std::string& gallery_id, const std::string& value) {
  // The newest run takes over the gallery's row. If run A marks it and run B marks it after that,
  // the row holds B's value and A's clear_mark deletes nothing. A failed write is logged and does
  // not stop the upload.
  auto st = pool.write([&](db::Connection& c) {
    return c.execute(
        "INSERT INTO cloud_unfinished_sends (gallery_id, mark) VALUES (?1, ?2) ON CONFLICT(gallery_id) DO UPDATE "
        "SET mark = excluded.mark",
        {gallery_id, value});
  });
  if (!st) logging::warn(kLogTarget, "cloud upload: couldn't mark the send unfinished: {}", st.error().full());
}

// Any row counts, whichever run left it. A failed read is logged and answered as no mark, so the
// upload goes on without the check for existing photos.
bool read_mark(db::DbPool& pool, const std::string& gallery_id) {
  auto r = pool.write([&](db::Connection& c) -> Result<bool> {
    auto row =
        TRY(c.query_row("SELECT EXISTS(SELECT 1 FROM cloud_unfinished_sends WHERE gallery_id = ?1)", {gallery_id}));
    return row && row->int_at(0).value_or(0) != 0;
  });
  if (!r) {
    logging::warn(kLogTarget, "cloud upload: couldn't read the unfinished-send mark: {}", r.error().full());
    return false;
  }
  return r.value();
}

void clear_mark(db::DbPool& pool, const std::string& gallery_id, const std::string& value) {
  auto st = pool.write([&](db::Connection& c) {
    return c.execute("DELETE FROM cloud_unfinished_sends WHERE gallery_id = ?1 AND mark = ?2", {gallery_id, value});
  });
  if (!st) logging::warn(kLogTarget, "cloud upload: couldn't clear the unfinished-send mark: {}", st.error().full());
}

Result<transfer::UploadResult> cloud_upload_files(Call& call,
                                                  const contract::cloud_commands::CloudUploadFilesArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string gallery_id = args.gallery_id;
  const auto paths = args.paths;
  const auto skip_processing = args.skip_processing;
  const auto apply_edits = args.apply_edits;
  const auto run_id = args.run_id;
  TRY(api::check_id(gallery_id));
  if (paths.empty()) return Error("No files selected.");
  for (const auto& p : paths) {
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted. One unusable path refuses the
    // whole selection, and this happens before a signal, a copy or a mark exists, so these returns
    // have nothing to undo.
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Error(fmt::format("File not found: {}", p));
  }

  // With a run id the signal comes from the registry, where cloud_upload_cancel can find it.
  // Without one it is private to this call, and there is nothing to release.
  auto stop = run_id ? upload_cancel_signal(*run_id) : new_cancel_signal();
  auto release = [&] {
    if (run_id) release_cancel_signal(*run_id);
  };
  // Starts with the original paths, which are what gets sent when edits are turned off. An absent
  // apply_edits counts as true.
  EditedCopies copies{paths, std::nullopt};
  if (apply_edits.value_or(true)) {
    // The signal is passed in here too, so a cancel can reach the run while its copies are still
    // being prepared. On failure only the signal is released: no copies were handed back, and the
    // gallery has not been marked yet.
    auto prepared = prepare_edited_copies(paths, *pool, *stop);
    if (!prepared) {
      release();
      return std::move(prepared).error();
    }
    copies = std::move(prepared).value();
  }
  // From here on, each return has to call this first, or the copies and the registry entry stay
  // behind.
  auto cleanup = [&] {
    remove_edited_copies(copies);
    release();
  };

  // A run without an id still needs a value of its own, or clear_mark could not tell its row from
  // another run's.
  const std::string mark_value = run_id ? *run_id : new_uuid();
  // Must come before set_mark, whose own row would otherwise make the answer true on each upload.
  const bool check_existing = read_mark(*pool, gallery_id);
  set_mark(*pool, gallery_id, mark_value);

  auto client = transfer::build_transfer_client();
  if (!client) {
    set_mark(*pool, gallery_id, mark_value);
    cleanup();
    return Error(client.error().full());
  }
  AppHandle& app = call.app();
  // The run id is copied into the sink and stamped on each progress report, so that listeners can
  // tell parallel uploads apart. Progress that can't be emitted is dropped and doesn't fail the
  // transfer.
  transfer::ProgressSink sink = [&app, run_id](transfer::TransferProgress p) {
    p.run_id = run_id;
    (void)transfer::emit_progress(app, contract::events::kCloudUploadProgress, std::move(p));
  };
  transfer::UploadOptions options;
  options.skip_processing = skip_processing.value_or(true);
  // Looking for photos the gallery already has is asked for only when an earlier send left its
  // mark.
  options.check_existing = check_existing;
  auto result = transfer::upload_photos(client.value(), gallery_id, copies.paths, sink, *stop, options);
  // A run can return a result and still not be clean: being stopped, having unsaved photos or
  // having a single failed file each keeps the mark. With 99 of 100 files sent, the next upload to
  // this gallery still checks for existing photos.
  if (!result || result->stopped || result->unsaved > 0 || !result->failed.empty()) {
    // Written again although it was set at the start: meanwhile another run to the same gallery
    // may have replaced the mark with its own and cleared that, which would hide this run's
    // unfinished state.
    set_mark(*pool, gallery_id, mark_value);
  } else {
    clear_mark(*pool, gallery_id, mark_value);
  }
  cleanup();
  if (!result) return Error(result.error().full());
  return result;
}

Status cloud_upload_cancel(Call&, const contract::cloud_commands::CloudUploadCancelArgs& args) {
  const auto run_id = args.run_id;
  // Only sets the signal and returns; the upload ends on its own once it notices. Since the lookup
  // creates a missing entry, a cancel that arrives before its upload is kept, and the upload then
  // starts with a signal that is already set.
  upload_cancel_signal(run_id)->set();
  return {};
}

}  // namespace

Result<std::vector<RosterCategory>> fetch_roster_categories() {
  const Json reply = TRY(cloud_get(api::Base::Api, "/api/headshots/categories?with_people=1"));
  return read_reply<std::vector<RosterCategory>>(reply, "Couldn't parse the team list: ");
}

Result<std::vector<Person>> fetch_roster_people(const std::optional<std::string>& subcategory_id,
                                                const std::optional<std::string>& team_name,
                                                const std::optional<std::string>& search, std::uint32_t limit) {
  const std::uint32_t clamped = clamp_page(limit, kMaxPeopleLimit);
  std::string path = fmt::format("/api/headshots?limit={}", clamped);
  if (subcategory_id && !subcategory_id->empty()) {
    TRY(api::check_id(*subcategory_id));
    path += "&subcategory_id=" + *subcategory_id;
  }
  // The pairs hold pointers to the optionals, so `*value` is the optional and `**value` its text.
  // Absent filters and those with only spaces are left out of the query; the others are trimmed
  // and encoded, being free text.
  for (const auto& [key, value] : {std::pair{"team_name", &team_name}, std::pair{"search", &search}}) {
    if (!*value) continue;
    const std::string t = unicode::trim_white_space(**value);
    if (!t.empty()) path += fmt::format("&{}={}", key, api::url_encode(t));
  }
  const Json reply = TRY(cloud_get(api::Base::Api, path));
  return read_reply<std::vector<Person>>(reply, "Couldn't parse the roster: ");
}

void register_cloud_commands(CommandTable& table) {
  register_gallery_commands(table);
  register_folder_commands(table);
  register_photo_commands(table);
  register_match_commands(table);
  register_download_commands(table);
  // The handlers above are local to this translation unit, so their table entries have to be made
  // here; the other groups are added through functions of their own.
  table.add_all(TVL_COMMANDS_CLOUD_COMMANDS);
}

}  // namespace tvl::features::cloud
