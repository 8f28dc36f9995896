/*
 * Builds a model's layout and tokenizer from its JSON documents, and checks that the two fit the
 * decoder. The tokenizer has to exist first: `read_layout` checks token ids against its table and
 * takes missing ids from it. `read_layout` starts from `default_layout` and lets config.json, then
 * the declared decoder width, then generation_config.json override it. `check_vocabulary` later
 * compares the `vocab_size` it stored with the tokenizer and the decoder's logits. Numbers are
 * range-checked before they are narrowed, and no state is kept between calls.
 */
#include "speech/model_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace tvl::speech::whisper {
namespace {

// The documents hold tens of thousands of keys: an ordered value would look
// each new key up in a list.
using Doc = nlohmann::json;

// Same figure as kMultilingualVocabSize in the header, unsigned here so that it compares with a
// `size()`.
constexpr std::uint32_t kMultilingualVocab = 51865;

// The size is tested before the parse, so an oversized document costs no parsing; exactly `cap`
// bytes still pass. With exceptions turned off, malformed text comes back as a discarded value,
// which has to be tested before the value is used.
Result<Doc> parse(std::string_view text, std::string_view name, std::size_t cap) {
  if (text.size() > cap) return Error(fmt::format("{} is {} bytes, more than {}", name, text.size(), cap));
  Doc doc = Doc::parse(text, nullptr, false);
  if (doc.is_discarded()) return Error(fmt::format("{} is not JSON", name));
  if (!doc.is_object()) return Error(fmt::format("{} is not a JSON object", name));
  return doc;
}

// An unsigned integer below `limit` under `key`, none when absent or null.
Result<std::optional<std::uint64_t>> count_at(const Doc& doc, std::string_view key, std::uint64_t limit,
                                              std::string_view name) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::uint64_t>{};
  // The JSON library stores -1 as signed and 3.0 as floating point, so both are refused here. The
  // limit itself is refused too, which is why callers with an inclusive maximum pass it plus one.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() >= limit) {
    return Error(fmt::format("{}: `{}` is not a whole number below {}", name, key, limit));
  }
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

// `table` is the number of token slots, so an id that passes is a valid index into `token_bytes`.
// The narrowing loses nothing, because `load_entries` refuses ids above 2^20.
Result<std::optional<std::uint32_t>> token_at(const Doc& doc, std::string_view key, std::size_t table,
                                              std::string_view name) {
  auto v = TRY(count_at(doc, key, table, name));
  if (!v) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

// Counts slots, the highest id plus one, rather than tokens with text. The built-in special tokens
// end at id 51863, which by themselves make 51,864 slots, one short of multilingual.
bool multilingual(const tokenizer::Tokenizer& tok) { return tok.token_bytes.size() >= kMultilingualVocab; }

// The language tokens of a tokenizer: those between the start and translate.
std::vector<std::uint32_t> language_tokens(const tokenizer::Tokenizer& tok) {
  std::vector<std::uint32_t> out;
  // Relies on the languages filling the whole gap between the two ids. In the built-in table the
  // start is 50257 and translate is 50357, which gives the 99 ids 50258 to 50356. If translate
  // does not lie beyond the start's successor, the list is empty.
  for (std::uint32_t id = tok.sot + 1; id < tok.translate; ++id) out.push_back(id);
  return out;
}

// The ids of forced_decoder_ids, in position order from 1; a null id is the
// detected language.
Result<std::vector<std::optional<std::uint32_t>>> forced_ids(const Doc& list, std::size_t table,
                                                             std::string_view name) {
  // The length cap comes before the loop, so a huge list is refused without walking it.
  if (!list.is_array() || list.size() > kMaxSteps)
    return Error(fmt::format("{}: `forced_decoder_ids` is not a list", name));
  // Keyed by position, so the pairs may come in any order in the document.
  std::map<std::uint64_t, std::optional<std::uint32_t>> by_position;
  for (const auto& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
        !(pair[1].is_null() || pair[1].is_number_unsigned())) {
      return Error(fmt::format("{}: `forced_decoder_ids` holds {}, not [position, token]", name, pair.dump()));
    }
    std::optional<std::uint32_t> id;
    if (!pair[1].is_null()) {
      if (pair[1].get<std::uint64_t>() >= table) {
        return Error(fmt::format("{}: forced token {} is out of the vocabulary", name, pair[1].dump()));
      }
      id = static_cast<std::uint32_t>(pair[1].get<std::uint64_t>());
    }
    // A position given twice keeps the later pair.
    by_position[pair[0].get<std::uint64_t>()] = id;
  }
  std::vector<std::optional<std::uint32_t>> out;
  std::uint64_t expect = 1;
  for (const auto& [position, id] : by_position) {
    // Sorted positions must run 1, 2, 3 and so on, because the output has no way to mark a gap.
    // [[2, 50359], [1, null]] gives {none, 50359}; positions 1 and 3 fail at 3, where 2 was
    // expected, and position 0 fails at once. An empty list gives an empty result.
    if (position != expect++) return Error(fmt::format("{}: `forced_decoder_ids` skips a position", name));
    out.push_back(id);
  }
  return out;
}

// The ids of a table of names such as lang_to_id, checked against the table.
Result<std::map<std::string, std::uint32_t>> id_table(const Doc& doc, std::string_view key, std::size_t table,
                                                      std::string_view name) {
  std::map<std::string, std::uint32_t> out;
  const auto it = doc.find(key);
  // A missing table and an empty one look the same to the caller, which then falls back to the
  // tokenizer's ids.
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_object()) return Error(fmt::format("{}: `{}` is not an object", name, key));
  for (const auto& [k, v] : it->items()) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() >= table) {
      return Error(fmt::format("{}: `{}` gives {} an id out of the vocabulary", name, key, k));
    }
    out.emplace(k, static_cast<std::uint32_t>(v.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace

ModelLayout default_layout(const tokenizer::Tokenizer& tok) {
  ModelLayout layout;
  layout.prompt = {tok.sot, tok.english, tok.transcribe, tok.no_timestamps};
  // The default prompt names English and detects nothing, but `read_layout` may open a language
  // slot later and then needs these candidates.
  layout.languages = language_tokens(tok);
  return layout;
}

Result<ModelLayout> read_layout(const ModelDocuments& docs, const tokenizer::Tokenizer& tok,
                                std::optional<std::int64_t> decoder_width) {
  ModelLayout layout = default_layout(tok);
  const std::size_t table = tok.token_bytes.size();
  std::optional<std::uint32_t> start;
  if (docs.config) {
    constexpr std::string_view kName = "config.json";
    const Doc config = TRY(parse(*docs.config, kName, kMaxConfigBytes));
    // The limit is exclusive, so adding one lets kMaxHiddenWidth itself through.
    if (auto width = TRY(count_at(config, "d_model", kMaxHiddenWidth + 1, kName))) {
      if (*width == 0) return Error("config.json: `d_model` is 0");
      layout.hidden_width = static_cast<std::int64_t>(*width);
    }
    if (auto positions = TRY(count_at(config, "max_target_positions", 1u << 16, kName))) {
      if (*positions <= layout.prompt.size())
        return Error("config.json: `max_target_positions` leaves no room to speak");
      // The prompt is still the four default tokens here. 100 positions leave 96 steps, 448 leave
      // 444 and are cut to 224, and 4 or fewer are refused above, which also keeps the unsigned
      // subtraction from wrapping.
      layout.max_steps = std::min<std::size_t>(kMaxSteps, *positions - layout.prompt.size());
    }
    if (auto vocab = TRY(count_at(config, "vocab_size", 1u << 22, kName))) {
      layout.vocab_size = static_cast<std::int64_t>(*vocab);
    }
    start = TRY(token_at(config, "decoder_start_token_id", table, kName));
    if (auto heads = TRY(count_at(config, "decoder_attention_heads", kMaxHiddenWidth + 1, kName))) {
      // Zero is tested first because the remainder would otherwise divide by it. `hidden_width` is
      // already `d_model`, or 512 without one: 512 with 8 heads gives a head width of 64.
      if (*heads == 0 || layout.hidden_width % static_cast<std::int64_t>(*heads) != 0) {
        return Error("config.json: `decoder_attention_heads` does not divide `d_model`");
      }
      layout.decoder_heads = static_cast<std::int64_t>(*heads);
      layout.head_width = layout.hidden_width / layout.decoder_heads;
    }
  }
  if (decoder_width) layout.hidden_width = *decoder_width;

  const std::uint32_t first = start.value_or(tok.sot);
  if (!docs.generation_config) {
    if (multilingual(tok)) {
      layout.prompt = {first, std::nullopt, tok.transcribe, tok.no_timestamps};
    } else {
      // An English vocabulary has no language to detect, so the default prompt stays and just its
      // start token may change.
      layout.prompt[0] = first;
    }
    return layout;
  }
  constexpr std::string_view kName = "generation_config.json";
  const Doc gen = TRY(parse(*docs.generation_config, kName, kMaxConfigBytes));
  // A start token here replaces the one from config.json; an absent one leaves that in force, and
  // the tokenizer's own start is the last resort.
  if (auto own = TRY(token_at(gen, "decoder_start_token_id", table, kName))) start = own;
  const auto languages = TRY(id_table(gen, "lang_to_id", table, kName));
  if (!languages.empty()) {
    layout.languages.clear();
    for (const auto& [name, id] : languages) layout.languages.push_back(id);
    // The map iterates by language name, so sorting restores id order, the order `language_tokens`
    // gives.
    std::sort(layout.languages.begin(), layout.languages.end());
  }
  // Drops the default prompt; the branches below rebuild it after the start token.
  layout.prompt = {start.value_or(tok.sot)};
  const auto forced = gen.find("forced_decoder_ids");
  const auto no_timestamps = TRY(token_at(gen, "no_timestamps_token_id", table, kName));
  // A null list counts as absent and leads to the task table. An empty list does not: it gives the
  // start token followed by the no-timestamps token.
  if (forced != gen.end() && !forced->is_null()) {
    for (const auto& id : TRY(forced_ids(*forced, table, kName))) layout.prompt.push_back(id);
    // Exports leave the no-timestamps token to the caller, which wants text only.
    const std::uint32_t plain_text = no_timestamps.value_or(tok.no_timestamps);
    // Appended when the list lacks it, so it is never doubled. [[1, null], [2, 50359]] becomes
    // start, detected language, 50359, no-timestamps. An empty slot compares unequal to any id.
    if (std::find(layout.prompt.begin(), layout.prompt.end(), plain_text) == layout.prompt.end()) {
      layout.prompt.push_back(plain_text);
    }
  } else {
    const auto tasks = TRY(id_table(gen, "task_to_id", table, kName));
    const auto is_multilingual = gen.find("is_multilingual");
    // The document's own boolean decides; when it is missing or of another type, the size of the
    // token table does.
    const bool many = is_multilingual != gen.end() && is_multilingual->is_boolean() ? is_multilingual->get<bool>()
                                                                                    : multilingual(tok);
    // A multilingual model gets start, detected language, transcribe, no-timestamps; an English
    // one gets start and no-timestamps.
    if (many) {
      const auto task = tasks.find("transcribe");
      layout.prompt.push_back(std::nullopt);
      layout.prompt.push_back(task != tasks.end() ? task->second : tok.transcribe);
    }
    layout.prompt.push_back(no_timestamps.value_or(tok.no_timestamps));
  }
  // Checked once the prompt is final, since either branch can add an empty slot and a slot without
  // candidates could not be filled.
  const bool detects = std::find(layout.prompt.begin(), layout.prompt.end(), std::nullopt) != layout.prompt.end();
  if (detects && layout.languages.empty())
    return Error("generation_config.json: a language to detect, but none to detect");
  if (auto length = TRY(count_at(gen, "max_length", 1u << 16, kName))) {
    if (*length <= layout.prompt.size()) return Error("generation_config.json: `max_length` leaves no room to speak");
    // `max_length` counts the prompt as well, so its length is taken off. With four prompt tokens,
    // 100 leaves 96 steps. The minimum keeps a stricter limit already set from config.json.
    layout.max_steps = std::min<std::size_t>(layout.max_steps, *length - layout.prompt.size());
  }
  return layout;
}

// Goes by the end-of-text id, not by the table size as `multilingual` does, so ids missing at the
// end of a vocabulary do not change the answer.
bool multilingual_tokenizer(const tokenizer::Tokenizer& tok) { return tok.eot > kEnglishEndOfText; }

Status check_vocabulary(const ModelLayout& layout, const tokenizer::Tokenizer& tok,
                        std::optional<std::int64_t> logits_width, std::string_view model, std::string_view vocabulary,
                        std::string_view config) {
  const auto kind = [](bool many) { return many ? "a multilingual" : "an English"; };
  // Both figures describe the same model, so a difference means that the files do not belong
  // together, whatever the tokenizer holds.
  if (logits_width && layout.vocab_size && *logits_width != *layout.vocab_size) {
    return Error(fmt::format("{} answers {} logits per token, but {} gives a vocabulary of {}", model, *logits_width,
                             config, *layout.vocab_size));
  }
  // The decoder's declared width is preferred over config.json's figure. With neither there is
  // nothing to compare, and the pair is accepted.
  const auto width = logits_width ? logits_width : layout.vocab_size;
  if (!width) return {};
  const std::string_view source = logits_width ? model : config;
  const std::string what = logits_width ? fmt::format("answers {} logits per token", *width)
                                        : fmt::format("gives a vocabulary of {}", *width);
  const auto tokens = static_cast<std::int64_t>(tok.token_bytes.size());
  // A surplus token would have an id the model has no logit for. Fewer tokens than logits are
  // allowed.
  if (tokens > *width) {
    return Error(fmt::format("{} {}, but {} holds {} tokens", source, what, vocabulary, tokens));
  }
  const bool model_many = *width >= kMultilingualVocabSize;
  if (model_many != multilingual_tokenizer(tok)) {
    // The two kinds differ at this point, so `!model_many` is the tokenizer's. A width of 51865
    // with an end of text of 50256 reads as a multilingual model against an English vocabulary.
    return Error(fmt::format("{} {}, {} model's, but {} holds {} tokens, {} vocabulary's", source, what,
                             kind(model_many), vocabulary, tokens, kind(!model_many)));
  }
  return {};
}

Result<tokenizer::Tokenizer> tokenizer_from_json(std::string_view text) {
  constexpr std::string_view kName = "tokenizer.json";
  const Doc doc = TRY(parse(text, kName, kMaxTokenizerBytes));
  const auto model = doc.find("model");
  if (model == doc.end() || !model->is_object()) return Error("tokenizer.json: no `model` object");
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) return Error("tokenizer.json: no `model.vocab` object");
  tokenizer::TokenEntries words;
  words.reserve(vocab->size());
  for (const auto& [token, id] : vocab->items()) {
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX) {
      // Dumping the token as JSON quotes it and escapes control characters in the message.
      return Error(fmt::format("tokenizer.json: the id of {} is not a token id", Doc(token).dump()));
    }
    words.emplace_back(token, static_cast<std::uint32_t>(id.get<std::uint64_t>()));
  }
  tokenizer::TokenEntries added;
  const auto list = doc.find("added_tokens");
  if (list != doc.end() && !list->is_null()) {
    if (!list->is_array()) return Error("tokenizer.json: `added_tokens` is not a list");
    for (const auto& token : *list) {
      const auto content = token.is_object() ? token.find("content") : token.end();
      const auto id = token.is_object() ? token.find("id") : token.end();
      // An entry that is not an object fails the first test, and the order of the tests means
      // `content` and `id` are dereferenced only after they are known to point at a value.
      if (!token.is_object() || content == token.end() || !content->is_string() || id == token.end() ||
          !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) {
        return Error(fmt::format("tokenizer.json: added token {} has no content and id", token.dump()));
      }
      added.emplace_back(content->get<std::string>(), static_cast<std::uint32_t>(id->get<std::uint64_t>()));
    }
  }
  // From here on the rules are those of the built-in tokenizer: the same special tokens are
  // required and the same id limit holds.
  auto tok = tokenizer::load_entries(words, added);
  if (!tok) return std::move(tok).error().context("tokenizer.json");
  return tok;
}

}  // namespace tvl::speech::whisper
