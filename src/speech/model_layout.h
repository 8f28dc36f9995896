// What a speech model export says about itself in the documents shipped
// beside it (config.json, generation_config.json, tokenizer.json): the
// decoder's start tokens, where the spoken language is to be detected, the
// encoder's hidden width and the number of decoder positions. Without those
// documents the program's own model is assumed: the built-in tokenizer, the
// English transcription prompt and a width of 512. Documents are outside
// input: each is size-capped, and a value of the wrong type or out of range
// is refused with a text that names the document and the key. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "speech/tokenizer.h"

namespace tvl::speech::whisper {

inline constexpr std::size_t kMaxSteps = 224;
inline constexpr std::int64_t kHiddenWidth = 512;
// No export of the family is wider.
inline constexpr std::int64_t kMaxHiddenWidth = 4096;
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxTokenizerBytes = std::size_t{32} << 20;

struct ModelLayout {
  // The decoder's first tokens; an empty slot is the spoken language,
  // detected from the decoder's answer to the tokens before it.
  std::vector<std::optional<std::uint32_t>> prompt;
  std::vector<std::uint32_t> languages;  // what a detected slot chooses from
  std::int64_t hidden_width = kHiddenWidth;
  std::size_t max_steps = kMaxSteps;
  // The decoder's attention heads and their width (config.json), for a
  // key-value cache whose inputs leave them open; 0 when not given.
  std::int64_t decoder_heads = 0;
  std::int64_t head_width = 0;
  // The vocabulary config.json gives the model (`vocab_size`), when it gives one.
  std::optional<std::int64_t> vocab_size;
};

// The tokenizer a model brings, or none for the built-in one, and its layout.
struct SpeechModel {
  std::optional<tokenizer::Tokenizer> own_tokenizer;
  ModelLayout layout;
};

// The program's own model: [sot, en, transcribe, notimestamps], width 512.
ModelLayout default_layout(const tokenizer::Tokenizer& tok);

struct ModelDocuments {
  std::optional<std::string> config;             // config.json
  std::optional<std::string> generation_config;  // generation_config.json
};

// The layout of an export. `decoder_width` is the width the decoder's
// encoder_hidden_states input declares, when it declares one; it wins over
// config.json's d_model. Without generation_config.json a multilingual
// vocabulary starts [sot, detected language, transcribe, notimestamps] and an
// English one keeps the program's prompt; with it, its forced_decoder_ids
// (a null id being the detected language) or else its task and language
// tables decide.
Result<ModelLayout> read_layout(const ModelDocuments& docs, const tokenizer::Tokenizer& tok,
                                std::optional<std::int64_t> decoder_width);

// The family's vocabularies: an English model answers 51,864 logits per
// token and ends text with 50256; a multilingual one answers 51,865 or more
// and ends text with 50257.
inline constexpr std::int64_t kMultilingualVocabSize = 51865;
inline constexpr std::uint32_t kEnglishEndOfText = 50256;

// Whether a tokenizer is a multilingual one (its end of text comes after
// the English vocabulary's).
bool multilingual_tokenizer(const tokenizer::Tokenizer& tok);

// Whether a model and a tokenizer belong together. `logits_width` is what
// the decoder's logits output declares, when it declares it; `model` names
// the decoder file, `vocabulary` the tokenizer (its file, or the built-in
// one) and `config` config.json. A mismatch is refused with both figures
// and the files they come from.
Status check_vocabulary(const ModelLayout& layout, const tokenizer::Tokenizer& tok,
                        std::optional<std::int64_t> logits_width, std::string_view model, std::string_view vocabulary,
                        std::string_view config);

// A tokenizer from a tokenizer.json: its model's vocab and its added tokens.
Result<tokenizer::Tokenizer> tokenizer_from_json(std::string_view text);

}  // namespace tvl::speech::whisper
