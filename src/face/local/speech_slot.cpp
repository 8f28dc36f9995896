#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/json.h"
#include "base/logging.h"
#include "face/local/local_engine.h"
#include "face/local/model_files.h"
#include "platform/read_file.h"

namespace tvl::face::local::loader {

namespace {

std::filesystem::path first_holding(const std::vector<std::filesystem::path>& folders, std::string_view file) {
  for (const auto& folder : folders) {
    if (model_file_exists(folder / file)) return folder / file;
  }
  return {};
}

// The width of the states an encoder gives (its first output) or a decoder
// takes (its encoder_hidden_states input), when the model declares it.
std::optional<std::int64_t> declared_width(const ort::Session& session, bool encoder) {
  const auto& names = encoder ? session.output_names() : session.input_names();
  const auto& shapes = encoder ? session.output_shapes() : session.input_shapes();
  for (std::size_t i = 0; i < names.size() && i < shapes.size(); ++i) {
    if (!encoder && names[i] != "encoder_hidden_states") continue;
    if (shapes[i].size() == 3 && shapes[i][2] > 0) return shapes[i][2];
    return std::nullopt;
  }
  return std::nullopt;
}

// config.json's d_model beside the decoder or in the folder above it, where
// the exports keep it; none when absent or unreadable (the model's own
// reading reports a broken document).
std::optional<std::int64_t> config_width(const std::filesystem::path& decoder) {
  constexpr std::size_t kMaxConfig = std::size_t{1} << 20;
  for (const auto& folder : {decoder.parent_path(), decoder.parent_path().parent_path()}) {
    std::error_code ec;
    if (!std::filesystem::exists(folder / "config.json", ec)) continue;
    auto text = platform::read_whole_file(folder / "config.json", kMaxConfig);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc || !doc->is_object() || !doc->contains("d_model") || !(*doc)["d_model"].is_number_unsigned()) {
      return std::nullopt;
    }
    return (*doc)["d_model"].get<std::int64_t>();
  }
  return std::nullopt;
}

// The encoder and the decoder must speak the same width. When they differ,
// config.json says which one is foreign; without it the decoder's declared
// input is taken at its word.
Status check_speech_pair(const SpeechFiles& files, const NamedSession& encoder, const NamedSession& decoder) {
  const auto gives = declared_width(encoder.session(), true);
  const auto takes = declared_width(decoder.session(), false);
  if (!gives || !takes || *gives == *takes) return {};
  const auto config = config_width(files.decoder);
  if (config && *config == *gives) {
    return Error(
        fmt::format("{} does not fit the speech encoder beside it: it takes {}-wide encoder states, and "
                    "the encoder and config.json give {}",
                    files.decoder.string(), *takes, *gives));
  }
  return Error(
      fmt::format("{} does not fit the speech decoder beside it: it gives {}-wide encoder states, and the "
                  "decoder takes {}",
                  files.encoder.string(), *gives, *takes));
}

// The folders directly inside `folder`, sorted; only the first `cap` are
// looked at (a link to a folder counts), and errors count as no folder.
std::vector<std::filesystem::path> subfolders(const std::filesystem::path& folder, std::size_t cap) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator() && out.size() < cap; it.increment(ec)) {
    if (it->is_directory(ec)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The places a model folder may hold an export in, in the order they are
// tried: NAME/onnx/ and NAME/ as downloaded, then one level deeper,
// NAME/NAME/onnx/ and NAME/NAME/ as a zip unpacks into a folder of its own
// name, or a hub cache's NAME/snapshots/HASH/onnx/ and NAME/snapshots/HASH/.
// The counts are capped so that a models folder full of other things costs
// little.
std::vector<std::filesystem::path> export_folders(const std::filesystem::path& folder) {
  constexpr std::size_t kMaxExports = 64;
  constexpr std::size_t kMaxInner = 8;
  std::vector<std::filesystem::path> out;
  const auto add = [&](const std::filesystem::path& place) {
    out.push_back(place / "onnx");
    out.push_back(place);
  };
  for (const auto& sub : subfolders(folder, kMaxExports)) {
    add(sub);
    for (const auto& inner : subfolders(sub, kMaxInner)) {
      if (inner.filename() == "onnx") continue;
      if (inner.filename() == "snapshots") {
        for (const auto& snapshot : subfolders(inner, kMaxInner)) add(snapshot);
      } else {
        add(inner);
      }
    }
  }
  return out;
}

// The export places that are there, named for the user; a long list is cut.
std::string export_places_text(const std::vector<std::filesystem::path>& folders) {
  constexpr std::size_t kNamed = 12;
  std::vector<std::string> places;
  std::size_t more = 0;
  for (const auto& folder : folders) {
    for (const auto& place : export_folders(folder)) {
      std::error_code ec;
      if (!std::filesystem::is_directory(place, ec)) continue;
      if (places.size() < kNamed) {
        places.push_back(place.string());
      } else {
        ++more;
      }
    }
  }
  if (places.empty()) return "no export folder in them";
  std::string text = "the export folders " + places.front();
  for (std::size_t i = 1; i < places.size(); ++i) text += ", " + places[i];
  if (more > 0) text += fmt::format(" and {} more", more);
  return text;
}

}  // namespace

std::optional<SpeechFiles> find_speech_files(const std::vector<std::filesystem::path>& folders) {
  for (const SpeechFileNames& names : kSpeechFileNames) {
    SpeechFiles files{first_holding(folders, names.encoder), first_holding(folders, names.decoder)};
    if (!files.encoder.empty() && !files.decoder.empty()) return files;
  }
  // An export folder gives both files from the same place.
  for (const auto& folder : folders) {
    for (const auto& place : export_folders(folder)) {
      for (const SpeechFileNames& names : kSpeechFileNames) {
        if (model_file_exists(place / names.encoder) && model_file_exists(place / names.decoder)) {
          return SpeechFiles{place / names.encoder, place / names.decoder};
        }
      }
    }
  }
  return std::nullopt;
}

std::string speech_missing_text(const std::vector<std::filesystem::path>& folders) {
  std::string looked;
  for (const auto& f : folders) looked += (looked.empty() ? "" : ", ") + f.string();
  for (const SpeechFileNames& names : kSpeechFileNames) {
    const auto encoder = first_holding(folders, names.encoder);
    const auto decoder = first_holding(folders, names.decoder);
    if (encoder.empty() == decoder.empty()) continue;
    const auto& found = encoder.empty() ? decoder : encoder;
    return fmt::format("found {} but not the {} that goes with it ({}); looked in {} and {}", found.string(),
                       encoder.empty() ? "encoder" : "decoder", encoder.empty() ? names.encoder : names.decoder, looked,
                       export_places_text(folders));
  }
  return fmt::format(
      "no speech model files: neither {} with {} nor an export folder (NAME/onnx/{} with NAME/onnx/{}); looked in {} "
      "and {}",
      kWhisperEncoderFile, kWhisperDecoderFile, kSpeechFileNames[1].encoder, kSpeechFileNames[1].decoder, looked,
      export_places_text(folders));
}

bool LocalEngine::whisper_models_present() const { return find_speech_files(model_folders_).has_value(); }

Result<std::shared_ptr<WhisperSessions>> LocalEngine::whisper_sessions() {
  {
    std::shared_lock read(speech_mutex_);
    if (speech_) return speech_;
  }
  std::unique_lock write(speech_mutex_);
  if (speech_) return speech_;
  const auto found = find_speech_files(model_folders_);
  if (!found) return Error("unavailable: models");
  const auto& encoder_path = found->encoder;
  const auto& decoder_path = found->decoder;
  const auto started = std::chrono::steady_clock::now();
  auto sessions = std::make_shared<WhisperSessions>();
  sessions->files = *found;
  for (auto [path, name, slot] : {std::tuple{&encoder_path, kWhisperEncoderName, &sessions->encoder},
                                  std::tuple{&decoder_path, kWhisperDecoderName, &sessions->decoder}}) {
    auto built = build_speech_session(*runtime_, *path, name);
    // A file removed between the check and the read is still the missing model.
    if (!built && !model_file_exists(*path)) return Error("unavailable: models");
    if (!built) return Error("whisper load: " + built.error().full());
    *slot = std::move(built).value();
  }
  if (auto fits = check_speech_pair(*found, *sessions->encoder, *sessions->decoder); !fits) {
    return Error("whisper load: " + fits.error().full());
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logging::info(kTarget, "whisper ready in {}ms: encoder={} decoder={}", ms, encoder_path.string(),
                decoder_path.string());
  speech_ = std::move(sessions);
  return speech_;
}

}  // namespace tvl::face::local::loader
