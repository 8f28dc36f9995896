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

// A tokenizer from a tokenizer.json: its model's vocab and its added tokens.
Result<tokenizer::Tokenizer> tokenizer_from_json(std::string_view text);

}  // namespace tvl::speech::whisper
