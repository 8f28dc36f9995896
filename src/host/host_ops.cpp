/*
 * Carries out the operations the page asks for by name and answers with JSON or an error. Apart
 * from dialog.grant, run() checks the grant first, serves small operations itself and passes the
 * rest to the handlers for fs, path and dialog. File operations accept only paths that the shared
 * PathPolicy admits, and grant() widens it after a native dialog or the page's own picker. A
 * picked path thus enters the grants through dialog_op() or grant_op() and comes back later as an
 * argument that checked_path() tests.
 */
#include "host/host_ops.h"

#include <sys/stat.h>

#include <filesystem>

#include "host/grant.h"
#include "host/host.h"
#include "host/window.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_file.h"

namespace tvl::host {
namespace {

namespace fs = std::filesystem;

const char* kNotSupported = "not supported by this host";

// The object test comes first because the arguments may be any JSON value, and contains() is false
// for a field that is absent.
Result<std::string> string_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return Error(fmt::format("missing field `{}`", key));
  return from_json<std::string>(args[key]);
}

// A path the user picked, dropped or opened ("." and ".." parts are
// refused), and never one of the program's own files or the system's trees;
// a write (mkdir) needs a choice, a read must not leave its folder through a
// link.
Result<std::string> checked_path(const std::string& path, const platform::PathPolicy& paths,
                                 platform::PathGrants::For use) {
  // Three tests in turn: the grant, where reads and writes ask different questions, then the
  // policy's own check, then readable() for reads. Each failure gives the same message, so the
  // caller is not told which test refused.
  const bool reads = use == platform::PathGrants::For::Read;
  const bool granted = reads ? paths.grants().allows_read(path) : paths.grants().allows(path);
  if (!granted || !paths.check(path, platform::PathUse::Item) || (reads && !paths.readable(path))) {
    return Error("forbidden path: " + path);
  }
  return path;
}

// Logs and cache are subfolders of the local data folder. Names are matched exactly, so "home" is
// an error. An empty optional means the folder could not be determined; it is tested before a
// subfolder is appended and again at the end.
Result<std::string> base_directory(const std::string& name) {
  std::optional<fs::path> p;
  if (name == "AppData" || name == "AppConfig") {
    p = name == "AppData" ? paths::roaming_data_dir() : paths::config_dir();
  } else if (name == "AppLocalData" || name == "AppLog" || name == "AppCache") {
    p = paths::local_data_dir();
    if (p && name == "AppLog") *p /= "logs";
    if (p && name == "AppCache") *p /= "cache";
  } else if (name == "Home") {
    p = paths::home_dir();
  } else if (name == "Temp") {
    p = fs::temp_directory_path();
  } else {
    return Error(
        fmt::format("unknown variant `{}`, expected one of `AppData`, `AppConfig`, `AppLocalData`, "
                    "`AppCache`, `AppLog`, `Home`, `Temp`",
                    name));
  }
  if (!p) return Error("the folder cannot be named: no home folder");
  return p->string();
}

}  // namespace

Result<Json> HostOps::run(const std::string& key, const Json& args) {
  // Not one of the framework's operations: the page's own path dialog of the
  // headless mode hands over its answer, as a native dialog grants its own.
  if (key == "dialog.grant" && picker_ == PickerKind::InPage) return grant_op(args);
  // The page of the main window is the only client; it serves our own content.
  TRY(check_grant(key, "main", Content::Local));
  // A granted key contains a dot, so find() succeeds here: fs.read_dir splits into fs and
  // read_dir.
  auto dot = key.find('.');
  std::string service = key.substr(0, dot), op = key.substr(dot + 1);
  if (key == "app.version") return Json(ctx_.version);
  if (key == "app.name") return Json(ctx_.package.name);
  if (key == "app.identifier") return Json(ctx_.identifier);
  // Events are pushed to the page over the socket; listening is the page's own book-keeping.
  if (key == "event.listen" || key == "event.unlisten") return Json(nullptr);
  if (key == "shell.open") {
    auto target = TRY(string_arg(args, "path"));
    if (!link_allowed(target)) return Error("refused to open this address");
    TRY(open_link(target));
    return Json(nullptr);
  }
  // A missing or non-integer code counts as 0.
  if (key == "process.exit") {
    int code =
        args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    host_.exit(code);
  }
  if (key == "process.restart") host_.restart();
  if (service == "fs") return fs_op(op, args);
  if (service == "path") return path_op(op, args);
  if (service == "dialog") return dialog_op(op, args);
  // Reached by granted operations that have no branch above, such as those of menu and tray.
  return Error(kNotSupported);
}

Result<Json> HostOps::fs_op(const std::string& op, const Json& args) {
  if (op == "scope-app-index" || op == "scope-app-recursive") return Error(fmt::format("no operation named {}", op));
  // mkdir is the one operation here that changes the disk and asks for the write grant; the others
  // ask for the read grant.
  auto path = TRY(checked_path(TRY(string_arg(args, "path")), *paths_,
                               op == "mkdir" ? platform::PathGrants::For::Write : platform::PathGrants::For::Read));
  std::error_code ec;
  // With ec passed, a failed lookup answers false instead of throwing.
  if (op == "exists") return Json(fs::exists(path, ec));
  if (op == "mkdir") {
    // Creates missing parents too; a folder that already exists is no error.
    fs::create_directories(path, ec);
    if (ec) return Error(fmt::format("cannot create {}: {}", path, platform::os_error_text(ec)));
    return Json(nullptr);
  }
  if (op == "read_dir") {
    Json out = Json::array();
    for (const auto& e : fs::directory_iterator(path, ec)) {
      // The first two tests follow links and the third does not: a link to a folder reports both
      // isDirectory and isSymlink as true.
      out.push_back({{"name", e.path().filename().string()},
                     {"isDirectory", e.is_directory(ec)},
                     {"isFile", e.is_regular_file(ec)},
                     {"isSymlink", e.is_symlink(ec)}});
    }
    if (ec) return Error(fmt::format("cannot list {}: {}", path, platform::os_error_text(ec)));
    return out;
  }
  if (op == "read_file" || op == "read_text_file") {
    auto read = platform::read_whole_file(path);
    if (!read) return Error(fmt::format("cannot read {}: {}", path, read.error().text()));
    std::string data = std::move(read).value();
    if (op == "read_text_file") return Json(data);
    Json bytes = Json::array();
    // Read as unsigned, so the byte 0xE9 is sent as 233 and not as -23.
    for (unsigned char c : data) bytes.push_back(c);
    return bytes;
  }
  return Error(kNotSupported);
}

// These operations compute names and grant nothing: a path made here still has to pass
// checked_path() before an fs operation uses it. resolve makes a relative path absolute from the
// process's current folder.
Result<Json> HostOps::path_op(const std::string& op, const Json& args) {
  if (op == "resolve_directory") {
    auto dir = TRY(base_directory(TRY(string_arg(args, "directory"))));
    if (args.contains("path") && args["path"].is_string())
      dir = (fs::path(dir) / args["path"].get<std::string>()).string();
    return Json(dir);
  }
  if (op == "join") {
    if (!args.is_object() || !args.contains("paths")) return Error("missing field `paths`");
    auto parts = TRY(from_json<std::vector<std::string>>(args["paths"]));
    fs::path out;
    // An absolute part starts the path over: a and /b give /b, while a and ../b give b after
    // normalising.
    for (const auto& p : parts) out /= p;
    return Json(out.lexically_normal().string());
  }
  auto p = fs::path(TRY(string_arg(args, "path")));
  if (op == "normalize") return Json(p.lexically_normal().string());
  if (op == "dirname") return Json(p.parent_path().string());
  if (op == "basename") return Json(p.filename().string());
  // The test avoids substr(1) on an empty string, which throws. The dot is dropped and only the
  // last extension counts: a.tar.gz gives gz, and .profile gives an empty string.
  if (op == "extname") return Json(p.has_extension() ? p.extension().string().substr(1) : std::string());
  if (op == "is_absolute") return Json(p.is_absolute());
  if (op == "resolve") return Json(fs::absolute(p).lexically_normal().string());
  return Error(kNotSupported);
}

Result<Json> HostOps::dialog_op(const std::string& op, const Json& args) {
  // Without a window the page draws its own picker, which widens no scope.
  if (picker_ == PickerKind::InPage) return Error(kNotSupported);
  DialogRequest req;
  req.kind = op == "open" ? DialogKind::Open : op == "save" ? DialogKind::Save : DialogKind::Message;
  if (args.is_object()) {
    if (args.contains("title") && args["title"].is_string()) req.title = args["title"].get<std::string>();
    if (args.contains("message") && args["message"].is_string()) req.message = args["message"].get<std::string>();
    if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
      req.default_path = args["defaultPath"].get<std::string>();
    }
    req.multiple = args.value("multiple", false);
    req.directory = args.value("directory", false);
    if (args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        DialogFilter filter;
        filter.name = f.value("name", std::string());
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
          }
        }
        req.filters.push_back(std::move(filter));
      }
    }
  }
  auto picked = run_dialog(req);
  if (req.kind == DialogKind::Message) return Json(nullptr);
  // No value means the user cancelled; the page receives null and nothing is granted.
  if (!picked) return Json(nullptr);
  // Granted before the answer is returned, so the page can use the paths as soon as it has them.
  for (const auto& p : *picked) grant(p);
  // The answer's shape follows the request: a list only for an open with multiple set, otherwise a
  // single path.
  if (req.kind == DialogKind::Save || !req.multiple)
    return Json(picked->empty() ? Json(nullptr) : Json(picked->front()));
  return Json(*picked);
}

}  // namespace tvl::host

namespace tvl::host {

// A path that does not exist yet, such as a new name from a save dialog, is no directory and is
// granted as a single file; an existing folder is granted as a tree.
void HostOps::grant(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    paths_->grants().allow_tree(path);
  } else {
    paths_->grants().allow_file(path);
  }
}

Result<Json> HostOps::grant_op(const Json& args) {
  if (!args.is_object() || !args.contains("paths")) return Error("missing field `paths`");
  const auto picked = TRY(from_json<std::vector<std::string>>(args["paths"]));
  // All paths are checked before the first is granted, so one refused path leaves the grants
  // unchanged.
  std::vector<std::string> checked;
  // The picker's answer is what the user chose: it is granted, not scoped.
  for (const auto& p : picked) checked.push_back(TRY(paths_->check(p, platform::PathUse::UnscopedOpen)));
  for (const auto& p : checked) grant(p);
  return Json(nullptr);
}

}  // namespace tvl::host
