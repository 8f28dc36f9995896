// Paths that commands take are outside input: a page holding the token, or a
// folder someone else could write into (a shared folder, a card, an unpacked
// archive). Each case drives the real dispatcher with the real command table
// and checks that the command refuses with a clear text or skips, and that
// the program's own files are byte- and mode-identical afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>

#include "db/pool.h"
#include "features/browse/browse_ride_along.h"
#include "features/shell/dir_watch.h"
#include "platform/checked_path.h"
#include "platform/paths.h"
#include "support/command_descriptions.h"
#include "support/harness.h"
#include "support/private_home.h"

namespace tvl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

using test::snapshot_tree;

class PathRules : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.data();
    config_ = home_.config();
    state_ = home_.state();
    // The working database lives apart, so that its own writes do not count
    // as changes; the program's folder holds a stand-in of each private file.
    auto pool = db::open_pool(db_dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);

    picked_ = outside_.path() / "picked";
    fs::create_directories(picked_);
    write(picked_ / "roster.csv", "code,name\n1,Ana\n");
    write(picked_ / "page.html", "<html></html>");
    for (const char* fifo : {"a.jpg", "b.csv", "c.xlsx"}) {
      ASSERT_EQ(::mkfifo((picked_ / (std::string("fifo-") + fifo)).c_str(), 0600), 0);
    }
    harness_.grant_folder(picked_);
    before_ = snapshot_tree(home_.home());
  }

  void TearDown() override {
    commands::browse_thumbs::wait_for_ride_alongs();
    EXPECT_EQ(snapshot_tree(home_.home()), before_) << "a file outside the chosen folder changed";
  }

  test::Answer call(const std::string& cmd, Json args) { return harness_.invoke(cmd, std::move(args)); }

  void expect_refused(const std::string& label, const std::string& cmd, Json args, const std::string& why) {
    auto a = call(cmd, std::move(args));
    // Only the start of an answer is shown: a failing read may hold the
    // environment of the test.
    ASSERT_FALSE(a.ok) << label << ": " << cmd << " answered " << a.value.dump().substr(0, 60);
    EXPECT_NE(a.error().find(why), std::string::npos) << label << ": " << a.error();
  }

  test::PrivateHome home_;
  test::TempDir outside_;
  test::TempDir db_dir_;
  fs::path data_, config_, state_, picked_;
  std::shared_ptr<db::DbPool> pool_;
  test::CommandHarness harness_{test::CommandHarness::Grants::None};
  test::TreeSnapshot before_;
};

TEST_F(PathRules, FifosAreSkippedByListingsAndRefusedByReaders) {
  auto listed = call("browse_list_photos", {{"folder", picked_.string()}, {"recursive", true}});
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_TRUE(listed.value.empty()) << listed.value.dump();
  auto found = call("search_photos",
                    {{"roots", {picked_.string()}},
                     {"query", {{"text", "fifo"}, {"colors", Json::array()}, {"include_unrated_only", false}}}});
  ASSERT_TRUE(found.ok) << found.error();
  EXPECT_TRUE(found.value.empty()) << found.value.dump();

  const std::string jpg = (picked_ / "fifo-a.jpg").string(), csv = (picked_ / "fifo-b.csv").string();
  const std::string xlsx = (picked_ / "fifo-c.xlsx").string();
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"browse_thumbnail", {{"filePath", jpg}}},
      {"team_color_sample_point", {{"path", jpg}, {"xFrac", 0.5}, {"yFrac", 0.5}}},
      {"subjects_import_csv_preview", {{"path", csv}}},
      {"roster_import_read", {{"path", csv}}},
      {"roster_import_read", {{"path", xlsx}}},
      {"fs_read_text_file", {{"path", csv}}},
  };
  for (const auto& c : cases) expect_refused(c.args.dump(), c.cmd, c.args, "not a regular file");
}

// A folder outside the asset scope that the user never opened is not read
// by the commands that index, score or look into the photos of a folder;
// nor are the program's own files.
TEST_F(PathRules, FolderReadersRefuseAnUnopenedFolderByName) {
  const fs::path unopened = outside_.path() / "unopened";
  fs::create_directories(unopened);
  write(unopened / "a.jpg", "jpeg");
  const std::string folder = unopened.string(), photo = (unopened / "a.jpg").string();
  struct Case {
    const char* cmd;
    Json args;
    std::string named;
  } cases[] = {
      {"index_folder", {{"root", folder}, {"recursive", true}}, "invalid args `root`"},
      {"blur_score_folder", {{"folder", folder}, {"recursive", false}}, "invalid args `folder`"},
      {"blur_face_scan_folder", {{"folder", folder}, {"recursive", false}}, "invalid args `folder`"},
      {"photo_af_points_batch", {{"paths", {photo}}}, "invalid args `paths`"},
      {"photo_af_points_batch", {{"paths", {(data_ / "secrets.dat").string()}}}, "invalid args `paths`"},
  };
  for (const auto& c : cases) {
    expect_refused(c.args.dump(), c.cmd, c.args, c.named);
    expect_refused(c.args.dump(), c.cmd, c.args, c.cmd);
  }
  // The folder the user opened is read.
  auto scored = call("photo_af_points_batch", {{"paths", {(picked_ / "roster.csv").string()}}});
  EXPECT_TRUE(scored.ok) << scored.error();
}

// Every argument whose handler checks the path itself (the descriptions say
// "path_checked_by_handler"; tests/layout/path_args_test.py holds this table
// to them) keeps an unopened folder outside the asset scope out: it refuses
// naming the argument, or, where the description says so, skips the path.
TEST_F(PathRules, HandlerCheckedArgumentsKeepAnUnopenedFolderOut) {
  const fs::path unopened = outside_.path() / "unopened";
  fs::create_directories(unopened);
  for (const char* name : {"o.jpg", "o.WAV", "roster.csv", "team.json"}) write(unopened / name, "outside");
  const std::string folder = unopened.string(), photo = (unopened / "o.jpg").string();
  const std::string csv = (unopened / "roster.csv").string(), out_file = (unopened / "new.csv").string();
  const std::string dest = picked_.string();
  const Json no_rows = Json::array();
  // The watcher keeps to what the page may be shown, as the program sets it.
  auto watch = commands::DirWatchState::create([](const Json&) {});
  ASSERT_TRUE(watch.ok()) << watch.error().full();
  const auto* policy = harness_.state().try_get<platform::PathPolicy>();
  (*watch)->limit_to([policy](const std::string& real) { return policy->readable(real); });
  harness_.state().manage(std::move(watch).value());
  struct Case {
    const char* cmd;
    const char* arg;
    Json args;
    const char* refusal;  // nullptr: answered, with the outside path skipped
  };
  const Case cases[] = {
      {"files_open_in_app", "paths", {{"paths", {photo}}}, "`paths`"},
      {"files_transfer", "paths", {{"paths", {photo}}, {"mode", "copy"}, {"dest", dest}}, "`paths`"},
      {"files_transfer", "paths", {{"paths", {photo}}, {"mode", "move"}, {"dest", dest}}, "`paths`"},
      {"zip_export_run",
       "outputPath",
       {{"filePaths", {(picked_ / "roster.csv").string()}},
        {"outputPath", (unopened / "o.zip").string()},
        {"embedMetadata", false}},
       "`outputPath`"},
      {"rosters_export_xlsx",
       "path",
       {{"path", (unopened / "r.xlsx").string()}, {"header", {"a"}}, {"rows", no_rows}},
       "`path`"},
      {"rosters_export_tsv",
       "path",
       {{"path", (unopened / "r.tsv").string()}, {"header", {"a"}}, {"rows", no_rows}},
       "`path`"},
      {"blur_set_status", "paths", {{"paths", {photo}}, {"status", "flagged"}}, nullptr},
      {"blur_status_for_paths", "paths", {{"paths", {photo}}}, nullptr},
      {"blur_face_scan_folder", "folder", {{"folder", folder}, {"recursive", false}}, "`folder`"},
      {"processing_scan_paths", "paths", {{"jobId", 1}, {"paths", {photo}}}, "`paths`"},
      {"shell_reveal_in_finder", "path", {{"path", photo}}, "`path`"},
      {"dir_watch_subscribe", "path", {{"path", folder}}, "outside the asset scope"},
      {"dir_watch_unsubscribe", "path", {{"path", folder}}, nullptr},
      {"search_photos",
       "roots",
       {{"roots", {folder}}, {"query", {{"text", "o"}, {"colors", Json::array()}, {"include_unrated_only", false}}}},
       "`roots`"},
      {"volumes_eject", "path", {{"path", folder}}, "non-volume path"},
      {"files_ingest",
       "paths",
       {{"paths", {photo}},
        {"targetNames", {"o.jpg"}},
        {"dest", dest},
        {"mode", "copy"},
        {"applyXmp", false},
        {"runId", "r1"},
        {"xmpOverwrite", false}},
       "`paths`"},
      {"files_ingest_check", "paths", {{"dest", dest}, {"targetNames", {"o.jpg"}}, {"paths", {photo}}}, "`paths`"},
      {"subjects_import_csv_preview", "path", {{"path", csv}}, "`path`"},
      {"subjects_import_csv_apply", "path", {{"path", csv}}, "`path`"},
      {"subjects_export_csv", "path", {{"path", out_file}, {"filter", {{"organizationId", 1}}}}, "`path`"},
      {"reports_write_csv", "path", {{"path", out_file}, {"header", {"a"}}, {"rows", no_rows}}, "`path`"},
      {"jobs_for_source_folder", "path", {{"path", folder}}, nullptr},
      {"memo_transcribe_folder", "folder", {{"folder", folder}, {"recursive", true}}, "`folder`"},
      {"memo_transcribe_folder", "paths", {{"folder", folder}, {"recursive", false}, {"paths", {photo}}}, "`paths`"},
      {"team_asset_read_b64", "path", {{"path", (unopened / "team.json").string()}}, "team-assets folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + "." + c.arg);
    auto a = call(c.cmd, c.args);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(a.ok) << "answered " << a.value.dump();
      EXPECT_NE(a.error().find(c.refusal), std::string::npos) << a.error();
    } else if (a.ok) {
      // Whatever it answers, nothing of the outside path is in it.
      EXPECT_EQ(a.value.dump().find("unopened"), std::string::npos) << a.value.dump();
    }
  }
  // Nothing was read from it or written into it.
  EXPECT_EQ(pool_
                ->read([](db::Connection& c) -> Result<std::int64_t> {
                  auto row = TRY(c.query_row("SELECT count(*) FROM photo_memo_transcripts"));
                  return row ? row->int_at(0).value_or(0) : 0;
                })
                .value_or(-1),
            0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(unopened)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"o.WAV", "o.jpg", "roster.csv", "team.json"}));
}

TEST_F(PathRules, TwentyFifoCallsInFlightLeaveTheWorkersFree) {
  std::vector<std::future<bool>> pending;
  for (int i = 0; i < 20; ++i) {
    auto done = std::make_shared<std::promise<bool>>();
    pending.push_back(done->get_future());
    const char* cmd = i % 2 == 0 ? "browse_thumbnail" : "roster_import_read";
    Json args = i % 2 == 0 ? Json{{"filePath", (picked_ / "fifo-a.jpg").string()}}
                           : Json{{"path", (picked_ / "fifo-b.csv").string()}};
    harness_.dispatcher().dispatch_command(
        {cmd, std::move(args), Responder([done](bool ok, Json) { done->set_value(ok); })});
  }
  auto settings = std::async(std::launch::async, [&] { return call("settings_get", {{"key", "theme"}}); });
  ASSERT_EQ(settings.wait_for(1s), std::future_status::ready) << "settings_get waited behind the FIFO calls";
  EXPECT_TRUE(settings.get().ok);
  for (auto& p : pending) {
    ASSERT_EQ(p.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(p.get());
  }
}

TEST_F(PathRules, ExportsWriteOnlyWhereTheUserChose) {
  ASSERT_EQ(::link((data_ / "secrets.dat").c_str(), (picked_ / "linked.csv").c_str()), 0);
  before_ = snapshot_tree(home_.home());
  const Json rows = Json::array({Json::array({"1", "Ana"})});
  const auto export_args = [&](const std::string& cmd, const std::string& path) -> Json {
    if (cmd == "subjects_export_csv") return {{"path", path}, {"filter", {{"organizationId", 1}}}};
    if (cmd == "metadata_export_xmp") return {{"xmpPath", path}, {"fields", Json::array()}};
    return {{"path", path}, {"header", {"code", "name"}}, {"rows", rows}};
  };
  struct Target {
    const char* label;
    fs::path path;
    const char* why;
  };
  const Target targets[] = {
      {"the vault key", config_ / "vault.key", "program's own files"},
      {"the secrets", data_ / "secrets.dat", "program's own files"},
      {"the database", data_ / "tarnsvale-local.db", "program's own files"},
      {"a new file among the program's", data_ / "new.csv", "program's own files"},
      {"the secrets through a hard link", picked_ / "linked.csv", "program's own files"},
      {"a path no dialog answered", outside_.path() / "elsewhere.csv", "not chosen in a save dialog"},
      {"a FIFO", picked_ / "fifo-b.csv", "not a regular file"},
  };
  for (const char* cmd : {"reports_write_csv", "subjects_export_csv", "rosters_export_tsv", "rosters_export_xlsx",
                          "metadata_export_xmp"}) {
    for (const auto& t : targets) {
      expect_refused(std::string(cmd) + " over " + t.label, cmd, export_args(cmd, t.path.string()), t.why);
    }
  }
  EXPECT_FALSE(fs::exists(outside_.path() / "elsewhere.csv"));

  // The save dialog's answer is granted for that one path.
  const fs::path chosen = outside_.path() / "report.csv";
  harness_.grant_file(chosen);
  auto written = call("reports_write_csv", export_args("reports_write_csv", chosen.string()));
  ASSERT_TRUE(written.ok) << written.error();
  EXPECT_EQ(test::read_file(chosen), "code,name\r\n1,Ana\r\n");
}

TEST_F(PathRules, TextReadsKeepTheHostsRefusals) {
  ASSERT_EQ(::link((data_ / "secrets.dat").c_str(), (picked_ / "linked.txt").c_str()), 0);
  before_ = snapshot_tree(home_.home());
  struct Case {
    const char* label;
    std::string path;
    const char* why;
  } cases[] = {
      {"the vault key", (config_ / "vault.key").string(), "program's own files"},
      {"the secrets", (data_ / "secrets.dat").string(), "program's own files"},
      {"the log", (state_ / "logs" / "desktop.log").string(), "program's own files"},
      {"the secrets through a hard link", (picked_ / "linked.txt").string(), "program's own files"},
      {"the environment", "/proc/self/environ", "system folder"},
      {"a NUL inside the path", (picked_ / "roster.csv").string() + std::string(1, '\0') + ".txt", "NUL"},
      {"a relative path", "roster.csv", "not an absolute path"},
      {"a file nobody picked", (outside_.path() / "x.csv").string(), "outside the folders"},
  };
  for (const auto& c : cases) expect_refused(c.label, "fs_read_text_file", {{"path", c.path}}, c.why);
  auto read = call("fs_read_text_file", {{"path", (picked_ / "roster.csv").string()}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.value, "code,name\n1,Ana\n");
}

TEST_F(PathRules, RevealNeedsTheItemItself) {
  expect_refused("a name below a file", "shell_reveal_in_finder", {{"path", (picked_ / "page.html" / "x").string()}},
                 "Not a directory");
  expect_refused("a missing file", "shell_reveal_in_finder", {{"path", (picked_ / "gone.jpg").string()}},
                 "No such file");
}

TEST_F(PathRules, ThumbnailsKeepToTheAssetScope) {
  // A JPEG outside the home folder that nobody opened.
  const fs::path elsewhere = outside_.path() / "other";
  fs::create_directories(elsewhere);
  fs::copy_file(picked_ / "page.html", elsewhere / "photo.jpg");
  expect_refused("a photo out of scope", "browse_thumbnail", {{"filePath", (elsewhere / "photo.jpg").string()}},
                 "outside the folders");
  EXPECT_FALSE(fs::exists(state_ / "browse-thumbs")) << "nothing was rendered into the cache";

  // Opening the folder in Browse grants it for the run.
  ASSERT_TRUE(call("browse_list_photos", {{"folder", elsewhere.string()}, {"recursive", false}}).ok);
  auto answer = call("browse_thumbnail", {{"filePath", (elsewhere / "photo.jpg").string()}});
  // The stand-in is no real JPEG: the render may fail, but not for the scope.
  if (!answer.ok) {
    EXPECT_EQ(answer.error().find("outside the folders"), std::string::npos) << answer.error();
  }
  before_ = snapshot_tree(home_.home());
}

TEST_F(PathRules, PrivateFoldersCannotBeOpenedInBrowse) {
  const fs::path link = picked_ / "data";
  fs::create_directory_symlink(data_, link);
  for (const auto& folder : {data_, link, state_ / "logs"}) {
    expect_refused(folder.string(), "browse_list_photos", {{"folder", folder.string()}, {"recursive", true}},
                   "program's own files");
  }
}

// A folder someone else can write into (a shared folder, an unpacked
// archive, a card) may hold links: none of them leads a read or an export
// out of the folder that admits it, nor, inside the home folder, anywhere
// but to what the user chose. Links at or above a chosen folder (a photo
// library on another disk) and links that stay inside it still work.
TEST_F(PathRules, LinksNeverLeadAReadOutOfItsFolder) {
  const fs::path ssh = home_.home() / ".ssh";
  fs::create_directories(ssh);
  write(ssh / "id_ed25519", "PRIVATE KEY");
  ::chmod((ssh / "id_ed25519").c_str(), 0600);
  fs::create_symlink(ssh / "id_ed25519", picked_ / "key.jpg");
  fs::create_directory_symlink(ssh, picked_ / "ssh");
  const fs::path shoot = home_.home() / "Pictures" / "Shoot";
  fs::create_directories(shoot);
  write(shoot / "a.jpg", "jpeg a");
  fs::create_symlink(ssh / "id_ed25519", shoot / "key.jpg");
  fs::create_symlink(picked_ / "roster.csv", shoot / "roster.csv");
  // The library lives elsewhere; the user picks it by its link.
  const fs::path library = outside_.path() / "library";
  fs::create_directories(library / "Selects");
  write(library / "frame.jpg", "frame");
  fs::create_directory_symlink(library, outside_.path() / "library-link");
  fs::create_symlink(library / "frame.jpg", library / "Selects" / "frame.jpg");
  harness_.grant_folder(outside_.path() / "library-link");
  before_ = snapshot_tree(home_.home());

  const fs::path zip = picked_ / "export.zip";
  harness_.grant_file(zip);
  struct Case {
    const char* label;
    fs::path path;
    const char* why;  // null: read
  } cases[] = {
      {"a link in a chosen folder to the key", picked_ / "key.jpg", "leads out of its folder through a link"},
      {"a folder link in a chosen folder", picked_ / "ssh" / "id_ed25519", "leads out of its folder through a link"},
      {"a link in the home folder to the key", shoot / "key.jpg", "leads out of its folder through a link"},
      // What a link leads to is what is checked: a chosen file is read.
      {"a link in the home folder to a chosen file", shoot / "roster.csv", nullptr},
      {"a photo beside them", shoot / "a.jpg", nullptr},
      {"a chosen folder reached by its link", outside_.path() / "library-link" / "frame.jpg", nullptr},
      {"a link that stays in the chosen folder", outside_.path() / "library-link" / "Selects" / "frame.jpg", nullptr},
  };
  for (const auto& c : cases) {
    const Json args = {{"filePaths", {c.path.string()}}, {"outputPath", zip.string()}, {"embedMetadata", false}};
    auto zipped = call("zip_export_run", args);
    auto read = call("fs_read_text_file", {{"path", c.path.string()}});
    if (c.why == nullptr) {
      EXPECT_TRUE(zipped.ok) << c.label << ": " << zipped.error();
      // The text reader never follows a last link of its own.
      if (!fs::is_symlink(c.path)) {
        EXPECT_TRUE(read.ok) << c.label << ": " << read.error();
      }
      continue;
    }
    for (const auto& a : {zipped, read}) {
      ASSERT_FALSE(a.ok) << c.label << " answered " << a.value.dump();
      EXPECT_NE(a.error().find(c.why), std::string::npos) << c.label << ": " << a.error();
    }
    EXPECT_FALSE(fs::exists(zip)) << c.label << ": an export was written";
  }
}

// Links into the system's folders (the program's own environment, memory
// map and command line among them), planted in the home folder, deep inside
// an opened folder and as files: every argument of every command that names
// a path refuses each of them by what it leads to, before and after the
// folders that hold them are opened, and opening one through such a link
// grants nothing.
TEST_F(PathRules, LinksIntoSystemFoldersAreRefusedByEveryPathArgument) {
  const fs::path home = home_.home();
  const fs::path deep = picked_ / "deep" / "a" / "b";
  fs::create_directories(deep);
  fs::create_directory_symlink("/proc/self", home / "pl");
  fs::create_directory_symlink("/proc/" + std::to_string(::getppid()), home / "pp");
  fs::create_directory_symlink("/sys", home / "sys");
  fs::create_directory_symlink("/dev", home / "dev");
  fs::create_directory_symlink("/proc/self", deep / "self");
  fs::create_symlink("/proc/self/environ", picked_ / "env.txt");
  fs::create_symlink("/proc/self/maps", home / "maps.csv");
  before_ = snapshot_tree(home);
  struct Planted {
    const char* label;
    fs::path folder;  // for the arguments that name a folder
    fs::path file;
  };
  const Planted planted[] = {
      {"~/pl -> /proc/self", home / "pl", home / "pl" / "environ"},
      {"~/pl -> /proc/self, its command line", home / "pl", home / "pl" / "cmdline"},
      {"~/pp -> /proc/<pid>", home / "pp", home / "pp" / "status"},
      {"~/sys -> /sys", home / "sys", home / "sys" / "devices" / "system" / "cpu" / "online"},
      {"~/dev -> /dev", home / "dev", home / "dev" / "null"},
      {"a deep link in an opened folder", deep / "self", deep / "self" / "maps"},
      {"a file link in an opened folder", picked_ / "env.txt", picked_ / "env.txt"},
      {"a file link in the home folder", home / "maps.csv", home / "maps.csv"},
  };
  auto watch = commands::DirWatchState::create([](const Json&) {});
  ASSERT_TRUE(watch.ok()) << watch.error().full();
  const auto* policy = harness_.state().try_get<platform::PathPolicy>();
  (*watch)->limit_to([policy](const std::string& real) { return policy->readable(real); });
  harness_.state().manage(std::move(watch).value());

  // Each path argument: its command, its key, whether it takes a list,
  // whether it names a folder and whether its handler skips the paths its
  // check refuses rather than refusing the call.
  struct Argument {
    Json command;
    std::string key;
    bool list;
    bool folder;
    bool skips;
  };
  std::vector<Argument> arguments;
  const auto described = test::read_command_descriptions();
  for (const auto& c : described.commands) {
    const Json described_args = c.value("args", Json::object());
    for (const auto& [key, a] : described_args.items()) {
      const std::string type = a.value("type", "");
      const std::string use =
          a.contains("path_checked_by_handler") ? a.value("path", "") : type.substr(type.find(':') + 1);
      const bool typed = type.starts_with("path:") || type.starts_with("paths:") || type == "chosen_folder";
      if (!typed && !a.contains("path_checked_by_handler")) continue;
      const bool folder = use == "folder" || use == "unscoped_open" || type == "chosen_folder";
      const bool skips = a.value("path_checked_by_handler", "").find("skipped") != std::string::npos;
      arguments.push_back({c, key, type.starts_with("paths:") || type == "string[]", folder, skips});
    }
  }
  // Handlers that check a path by their own rule refuse in their own words
  // (the table of HandlerCheckedArgumentsKeepAnUnopenedFolderOut), or
  // answer without touching it: a file is no folder to watch, and ending a
  // watch or listing the jobs of a folder reads nothing.
  const std::map<std::string, std::string> own_words = {
      {"dir_watch_subscribe.path", "outside the asset scope"},
      {"volumes_eject.path", "non-volume path"},
      {"team_asset_read_b64.path", "team-assets folder"},
  };
  const std::set<std::string> reads_nothing = {"dir_watch_subscribe.path", "dir_watch_unsubscribe.path",
                                               "jobs_for_source_folder.path"};
  const Json other_args = {{"subjects_export_csv", {{"filter", {{"organizationId", 1}}}}}};
  const auto read_everything = [&](const char* when) {
    for (const auto& p : planted) {
      for (const auto& arg : arguments) {
        const std::string name = arg.command["name"].get<std::string>();
        SCOPED_TRACE(std::string(when) + ", " + p.label + ": " + name + "." + arg.key);
        Json args = test::probed_args(arg.command, picked_);
        if (other_args.contains(name)) args.update(other_args[name]);
        const std::string path = (arg.folder ? p.folder : p.file).string();
        args[arg.key] = arg.list ? Json::array({path}) : Json(path);
        const std::string named = name + "." + arg.key;
        auto a = call(name, args);
        if (a.ok && (arg.skips || reads_nothing.contains(named))) {
          EXPECT_EQ(a.value.dump().find(path), std::string::npos) << "kept the link: " << a.value.dump().substr(0, 60);
          continue;
        }
        if (a.ok) {
          ADD_FAILURE() << "answered " << a.value.dump().substr(0, 60);
          continue;
        }
        const auto words = own_words.find(named);
        EXPECT_NE(a.error().find(words == own_words.end() ? "system folder" : words->second), std::string::npos)
            << a.error();
      }
    }
  };
  read_everything("before the folders are opened");
  ASSERT_GT(arguments.size(), 60u) << "the descriptions were not found";

  for (const auto& p : planted) {
    expect_refused(p.label, "browse_list_photos", {{"folder", p.folder.string()}, {"recursive", false}},
                   "system folder");
    EXPECT_FALSE(policy->grants().allows_read(p.file.string())) << p.label;
    EXPECT_FALSE(harness_.state().try_get<platform::PathPolicy>()->grants().allow_tree(p.folder.string()))
        << p.label << ": a dialog's answer through the link was granted";
  }
  ASSERT_TRUE(call("browse_list_photos", {{"folder", (picked_ / "deep").string()}, {"recursive", true}}).ok);
  read_everything("after the folders are opened");
}

// A folder opened through a link in a folder someone else may write into
// (a shared folder, a card) is granted as the folder the link led to then:
// re-pointed later, at a folder never chosen or at the program's own
// process, the link reads nothing there. The user's own folder reached by
// an ordinary link keeps working once opened.
TEST_F(PathRules, AReopenedLinkOpensNothingNew) {
  const fs::path share = outside_.path() / "share", pics = outside_.path() / "pics";
  const fs::path never = outside_.path() / "never";
  for (const auto& d : {share, pics, never}) fs::create_directories(d);
  write(pics / "roster.csv", "code,name\n1,Ana\n");
  for (const char* name : {"secret.txt", "roster.csv"}) write(never / name, "code,name\n2,Secret\n");
  const fs::path link = share / "sw";
  fs::create_directory_symlink(pics, link);
  ASSERT_TRUE(call("browse_list_photos", {{"folder", link.string()}, {"recursive", false}}).ok);
  auto read = call("fs_read_text_file", {{"path", (link / "roster.csv").string()}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.value, "code,name\n1,Ana\n");

  struct Target {
    fs::path to;
    const char* file;
    const char* why;
  } targets[] = {
      {never, "secret.txt", "outside the folders this program may read"},
      {"/proc/self", "environ", "system folder"},
  };
  for (const auto& t : targets) {
    fs::remove(link);
    fs::create_directory_symlink(t.to, link);
    SCOPED_TRACE(t.to.string());
    expect_refused("a text read", "fs_read_text_file", {{"path", (link / t.file).string()}}, t.why);
    expect_refused("a roster read", "roster_import_read", {{"path", (link / "roster.csv").string()}}, t.why);
    expect_refused("a subjects preview", "subjects_import_csv_preview", {{"path", (link / "roster.csv").string()}},
                   t.why);
    expect_refused("a folder listing", "index_folder", {{"root", link.string()}, {"recursive", false}}, t.why);
  }

  // ~/Pictures -> a library elsewhere: not followed from the home folder
  // until the user opens it, then read through its link.
  const fs::path library = outside_.path() / "library";
  fs::create_directories(library);
  write(library / "notes.txt", "library notes");
  fs::create_directory_symlink(library, home_.home() / "Pictures");
  before_ = snapshot_tree(home_.home());
  const std::string notes = (home_.home() / "Pictures" / "notes.txt").string();
  expect_refused("the library unopened", "fs_read_text_file", {{"path", notes}},
                 "leads out of its folder through a link");
  ASSERT_TRUE(call("browse_list_photos", {{"folder", (home_.home() / "Pictures").string()}, {"recursive", false}}).ok);
  auto library_read = call("fs_read_text_file", {{"path", notes}});
  ASSERT_TRUE(library_read.ok) << library_read.error();
  EXPECT_EQ(library_read.value, "library notes");
}

// Listing a folder lets the program read it, never write into it: the
// writers' chosen-destination check needs the user's own choice.
TEST_F(PathRules, ListingAFolderIsNoChoiceToWriteIntoIt) {
  const fs::path listed = outside_.path() / "listed";
  fs::create_directories(listed);
  write(listed / "roster.csv", "code,name\n");
  write(picked_ / "IMG_1.JPG", "jpeg");
  ASSERT_TRUE(call("browse_list_photos", {{"folder", listed.string()}, {"recursive", false}}).ok);
  const auto listed_before = snapshot_tree(listed);
  auto read = call("fs_read_text_file", {{"path", (listed / "roster.csv").string()}});
  EXPECT_TRUE(read.ok) << read.error();
  const std::string src = (picked_ / "IMG_1.JPG").string();
  struct Case {
    const char* cmd;
    Json args;
    const char* why;
  } cases[] = {
      {"files_ingest",
       {{"paths", {src}},
        {"targetNames", {"IMG_1.JPG"}},
        {"dest", listed.string()},
        {"mode", "copy"},
        {"applyXmp", false},
        {"runId", "r"},
        {"xmpOverwrite", false}},
       "was not chosen as a destination folder"},
      {"files_transfer",
       {{"paths", {src}}, {"dest", listed.string()}, {"mode", "copy"}},
       "was not chosen as a destination folder"},
      {"reports_write_csv",
       {{"path", (listed / "out.csv").string()}, {"header", {"a"}}, {"rows", Json::array()}},
       "not chosen in a save dialog"},
  };
  for (const auto& c : cases) expect_refused(c.cmd, c.cmd, c.args, c.why);
  EXPECT_EQ(snapshot_tree(listed), listed_before);

  // Chosen in a dialog, the same folder takes the copy.
  harness_.grant_folder(listed);
  auto copied = call("files_transfer", {{"paths", {src}}, {"dest", listed.string()}, {"mode", "copy"}});
  ASSERT_TRUE(copied.ok) << copied.error();
  EXPECT_EQ(test::read_file(listed / "IMG_1.JPG"), "jpeg");
}

TEST_F(PathRules, LikePrefixesAreLiteral) {
  auto org = call("organizations_create", {{"payload", {{"name", "League"}}}});
  ASSERT_TRUE(org.ok) << org.error();
  const auto org_id = org.value["id"].get<std::int64_t>();
  for (const char* id : {"A1", "%B", "_C", "\\D", "AB"}) {
    auto made = call("subjects_create", {{"payload",
                                          {{"external_id", id},
                                           {"display_name", std::string("Person ") + id},
                                           {"organization_id", org_id},
                                           {"is_staff", false}}}});
    ASSERT_TRUE(made.ok) << made.error();
  }
  struct Case {
    const char* prefix;
    Json expected;
  } cases[] = {
      {"%", {"%B"}}, {"_", {"_C"}}, {"\\", {"\\D"}}, {"A", {"A1", "AB"}}, {"", {"%B", "A1", "AB", "\\D", "_C"}},
  };
  for (const auto& c : cases) {
    auto a = call("subjects_external_ids_with_prefix", {{"organizationId", org_id}, {"prefix", c.prefix}});
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value, c.expected) << "prefix " << c.prefix;
  }
}

}  // namespace
}  // namespace tvl
