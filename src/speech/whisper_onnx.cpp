#include "speech/whisper_onnx.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/guarded.h"
#include "platform/read_file.h"

namespace tvl::speech::whisper {
namespace {

namespace fs = std::filesystem;
using face::local::loader::WhisperSessions;
using face::ort::OutputTensor;
using face::ort::Tensor;

constexpr std::string_view kPastPrefix = "past_key_values.";
constexpr std::string_view kPresentPrefix = "present.";
constexpr std::string_view kCacheBranch = "use_cache_branch";

// The inputs in the session's own order, by name.
Result<std::vector<Tensor>> bind_inputs(const face::local::loader::NamedSession& session,
                                        std::vector<std::pair<std::string_view, Tensor>> named, std::string_view what) {
  std::vector<Tensor> inputs;
  for (const auto& name : session.session().input_names()) {
    auto it = std::find_if(named.begin(), named.end(), [&](const auto& p) { return p.first == name; });
    if (it == named.end())
      return Error(fmt::format("the model has an unknown input {}", name)).context(std::string(what));
    inputs.push_back(std::move(it->second));
  }
  if (inputs.size() != named.size()) {
    return Error(fmt::format("the model takes {} input(s), {} given", inputs.size(), named.size()))
        .context(std::string(what));
  }
  return inputs;
}

Result<Array> pick(std::vector<OutputTensor>& outputs, std::string_view name) {
  for (auto& out : outputs) {
    if (out.name == name) return Array{std::move(out.shape), std::move(out.values)};
  }
  return Error(fmt::format("no output named {}", name)).context(fmt::format("extracting {}", name));
}

const std::vector<std::int64_t>* declared_shape(const face::ort::Session& session, std::string_view input) {
  const auto& names = session.input_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == input && i < session.input_shapes().size()) return &session.input_shapes()[i];
  }
  return nullptr;
}

struct SideDocument {
  fs::path path;
  std::string text;
};

// A side document of the export, beside the decoder or in the folder above
// it (where the public exports keep them, with the models in onnx/).
Result<std::optional<SideDocument>> side_document(const fs::path& decoder, std::string_view name, std::size_t cap) {
  for (const fs::path& folder : {decoder.parent_path(), decoder.parent_path().parent_path()}) {
    const fs::path path = folder / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    auto text = platform::read_whole_file(path, cap);
    if (!text) return Error(fmt::format("reading {}: {}", path.string(), text.error().text()));
    return std::optional<SideDocument>(SideDocument{path, std::move(text).value()});
  }
  return std::optional<SideDocument>{};
}

std::optional<std::string> text_of(std::optional<SideDocument> doc) {
  if (!doc) return std::nullopt;
  return std::move(doc->text);
}

// The width of the decoder's logits (the vocabulary it answers), when its
// output declares it.
std::optional<std::int64_t> logits_width(const face::ort::Session& session) {
  const auto& names = session.output_names();
  for (std::size_t i = 0; i < names.size() && i < session.output_shapes().size(); ++i) {
    const auto& shape = session.output_shapes()[i];
    if (names[i] == "logits" && shape.size() == 3 && shape[2] > 0) return shape[2];
  }
  return std::nullopt;
}

Result<std::shared_ptr<const SpeechModel>> read_model(const WhisperSessions& sessions) {
  auto model = std::make_shared<SpeechModel>();
  const fs::path& decoder = sessions.files.decoder;
  std::string vocabulary = "the built-in English vocabulary";
  if (auto doc = TRY(side_document(decoder, "tokenizer.json", kMaxTokenizerBytes))) {
    model->own_tokenizer = TRY(tokenizer_from_json(doc->text));
    vocabulary = doc->path.string();
  }
  const tokenizer::Tokenizer* tok = nullptr;
  if (model->own_tokenizer) {
    tok = &*model->own_tokenizer;
  } else {
    auto builtin = tokenizer::tokenizer();
    if (!builtin) return Error("whisper vocab: " + builtin.error().message());
    tok = *builtin;
  }
  ModelDocuments docs;
  auto config = TRY(side_document(decoder, "config.json", kMaxConfigBytes));
  const std::string config_name = config ? config->path.string() : std::string("config.json");
  docs.config = text_of(std::move(config));
  docs.generation_config = text_of(TRY(side_document(decoder, "generation_config.json", kMaxConfigBytes)));
  std::optional<std::int64_t> width;
  if (const auto* shape = declared_shape(sessions.decoder->session(), "encoder_hidden_states")) {
    if (shape->size() == 3 && (*shape)[2] > 0) width = (*shape)[2];
  }
  model->layout = TRY(read_layout(docs, *tok, width));
  // A tokenizer or configuration from another model of the family would
  // garble every memo, or fail only at the first one: refused here.
  TRY(check_vocabulary(model->layout, *tok, logits_width(sessions.decoder->session()), decoder.string(), vocabulary,
                       config_name));
  return std::shared_ptr<const SpeechModel>(std::move(model));
}

// The models read so far, by the sessions they belong to; sessions live as
// long as their engine, so the list stays as short as the engines.
using ModelCache = std::vector<std::pair<std::weak_ptr<WhisperSessions>, std::shared_ptr<const SpeechModel>>>;

Guarded<ModelCache>& model_cache() {
  static Guarded<ModelCache>* cache = std::make_unique<Guarded<ModelCache>>().release();
  return *cache;
}

// A past input with no positions yet: its declared shape with the batch 1
// and the sequence 0, heads and their width from config.json where the
// model leaves them open.
Result<Tensor> empty_past(const std::string& name, const std::vector<std::int64_t>& shape, const ModelLayout& layout) {
  if (shape.size() == 4) {
    const std::int64_t heads = shape[1] > 0 ? shape[1] : layout.decoder_heads;
    const std::int64_t width = shape[3] > 0 ? shape[3] : layout.head_width;
    if (heads > 0 && width > 0) return Tensor({1, heads, 0, width}, {});
  }
  return Error(fmt::format("input {} has shape {}, expected [batch, heads, positions, width]", name,
                           face::ort::shape_text(shape)));
}

}  // namespace

Result<std::shared_ptr<OnnxSpeechSessions>> OnnxSpeechSessions::open(std::shared_ptr<WhisperSessions> sessions) {
  return model_cache().with_locked([&](ModelCache& entries) -> Result<std::shared_ptr<OnnxSpeechSessions>> {
    std::erase_if(entries, [](const auto& e) { return e.first.expired(); });
    for (const auto& [owner, model] : entries) {
      if (owner.lock() == sessions) return std::make_shared<OnnxSpeechSessions>(sessions, model);
    }
    auto model = read_model(*sessions);
    if (!model) return Error("whisper model: " + model.error().full());
    entries.emplace_back(sessions, *model);
    return std::make_shared<OnnxSpeechSessions>(std::move(sessions), std::move(model).value());
  });
}

Result<Array> OnnxSpeechSessions::run_encoder(const Array& features) {
  auto& session = *sessions_->encoder;
  auto inputs = TRY(
      bind_inputs(session, {{"input_features", Tensor{features.shape, features.values}}}, "wrapping input_features"));
  auto outputs = session.run_held(inputs);
  if (!outputs) return std::move(outputs).error().context("whisper encoder run");
  return pick(*outputs, "last_hidden_state");
}

void OnnxSpeechSessions::new_window() {
  cached_ids_.clear();
  past_.clear();
}

Result<Array> OnnxSpeechSessions::run_decoder(std::span<const std::int64_t> ids, const Array& hidden) {
  auto& session = *sessions_->decoder;
  const auto& names = session.session().input_names();
  const bool cached = std::any_of(names.begin(), names.end(),
                                  [](const std::string& n) { return std::string_view(n).starts_with(kPastPrefix); });
  // With a cache, only the ids it has not seen; a sequence that does not go
  // on from the cached one starts over.
  const bool goes_on = cached && !cached_ids_.empty() && cached_ids_.size() < ids.size() &&
                       std::equal(cached_ids_.begin(), cached_ids_.end(), ids.begin());
  if (cached && !goes_on) new_window();
  const std::span<const std::int64_t> fed = goes_on ? ids.subspan(cached_ids_.size()) : ids;

  std::vector<std::pair<std::string_view, Tensor>> named;
  named.emplace_back("input_ids", Tensor::int64({1, static_cast<std::int64_t>(fed.size())},
                                                std::vector<std::int64_t>(fed.begin(), fed.end())));
  named.emplace_back("encoder_hidden_states", Tensor{hidden.shape, hidden.values});
  if (cached) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (name == kCacheBranch) {
        named.emplace_back(name, Tensor::boolean({1}, {static_cast<std::uint8_t>(goes_on ? 1 : 0)}));
      } else if (std::string_view(name).starts_with(kPastPrefix)) {
        auto it = past_.find(name);
        if (it != past_.end()) {
          named.emplace_back(name, it->second);
        } else {
          named.emplace_back(
              name,
              TRY(empty_past(name, session.session().input_shapes()[i], model_->layout).context("wrapping past")));
        }
      }
    }
  }
  auto inputs = TRY(bind_inputs(session, std::move(named), "wrapping input_ids"));
  // Once cached, the encoder's part of the cache no longer changes: it is
  // neither asked for nor copied out again at every step.
  std::vector<std::size_t> wanted;
  const auto& outs = session.session().output_names();
  for (std::size_t i = 0; i < outs.size(); ++i) {
    const bool encoder_part = std::string_view(outs[i]).starts_with(kPresentPrefix) &&
                              std::string_view(outs[i]).find(".encoder.") != std::string_view::npos;
    if (!(goes_on && encoder_part)) wanted.push_back(i);
  }
  auto outputs = session.run_held(inputs, wanted);
  if (!outputs) return std::move(outputs).error().context("whisper decoder run");
  if (cached) {
    for (auto& out : *outputs) {
      if (!std::string_view(out.name).starts_with(kPresentPrefix)) continue;
      const std::string past = std::string(kPastPrefix) + out.name.substr(kPresentPrefix.size());
      if (std::find(names.begin(), names.end(), past) == names.end()) continue;
      // A branch that only passes the encoder's part through may answer it
      // empty; the earlier value stands then.
      if (out.shape.size() == 4 && out.shape[2] == 0 && past_.contains(past)) continue;
      past_[past] = Tensor{std::move(out.shape), std::move(out.values)};
    }
    cached_ids_.assign(ids.begin(), ids.end());
  }
  return pick(*outputs, "logits");
}

}  // namespace tvl::speech::whisper
