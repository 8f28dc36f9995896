/*
 * Gathers the command and record descriptions under the checkout's src folder, and builds
 * arguments that a test can call a described command with. The arguments come from the command's
 * own probe first; required keys it leaves out are filled with a value chosen by type.
 */
#include "support/command_descriptions.h"

#include <filesystem>

#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl::test {

CommandDescriptions read_command_descriptions() {
  namespace fs = std::filesystem;
  CommandDescriptions out;
  for (const auto& entry : fs::recursive_directory_iterator(source_dir() / "src")) {
    if (entry.path().filename() != "commands.json") continue;
    const Json desc = Json::parse(read_file(entry.path()));
    const Json records = desc.value("records", Json::object());
    // Records are keyed by name across all files, so a repeated name keeps the one read last;
    // commands are appended, duplicates included.
    for (const auto& [name, rec] : records.items()) out.records[name] = rec;
    const Json sources = desc.value("sources", Json::object());
    for (const auto& [stem, source] : sources.items()) {
      for (const auto& c : source["commands"]) out.commands.push_back(c);
    }
  }
  return out;
}

namespace {

// Goes down through arrays and objects, so a place nested in a payload is replaced too. With dir
// /t, "$PHOTO" becomes /t/a.jpg and "$PHOTOS" becomes /t.
Json placed(const Json& v, const std::filesystem::path& dir) {
  if (v.is_string() && v.get<std::string>().starts_with("$")) {
    return v.get<std::string>().ends_with("S") ? dir.string() : (dir / "a.jpg").string();
  }
  if (v.is_array() || v.is_object()) {
    Json out = v;
    for (auto& item : out) item = placed(item, dir);
    return out;
  }
  return v;
}

Json plain_value(const Json& a, const std::filesystem::path& dir) {
  const std::string t = a.value("type", "");
  // Comes before the type checks: an enum of type string needs one of its listed values, not "x".
  if (a.contains("enum")) return a["enum"][0];
  if (t == "bool") return false;
  if (t == "i32" || t == "i64" || t == "u32" || t == "u64") return 1;
  if (t == "f32" || t == "f64") return 1.0;
  if (t.ends_with("[]") || a.value("ts", "").ends_with("[]")) return Json::array();
  if (t.starts_with("paths:")) return Json::array({(dir / "a.jpg").string()});
  // Must precede the "path:" prefix test below, which would match "path:folder" too and give it a
  // file.
  if (t == "path:folder" || t == "chosen_folder") return dir.string();
  if (t.starts_with("path:")) return (dir / "a.jpg").string();
  if (t == "string") return "x";
  return Json::object();
}

}  // namespace

Json probed_args(const Json& command, const std::filesystem::path& dir) {
  Json call = Json::object();
  // Where the probe is a list, its first entry alone supplies arguments.
  const Json probe = command.contains("probe") ? (command["probe"].is_array() ? command["probe"][0] : command["probe"])
                                               : Json::object();
  const Json probed = probe.value("args", Json::object());
  for (const auto& [k, v] : probed.items()) call[k] = placed(v, dir);
  const Json args = command.value("args", Json::object());
  for (const auto& [k, arg] : args.items()) {
    if (!call.contains(k) && !arg.value("optional", false)) call[k] = plain_value(arg, dir);
  }
  return call;
}

}  // namespace tvl::test
