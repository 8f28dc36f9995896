#include "speech/tokenizer.h"

// Placed by the build from vocab.json (vocab_asset.S); empty when the build
// had none.
extern "C" const char tvl_speech_vocab_begin[];
extern "C" const char tvl_speech_vocab_end[];

namespace tvl::speech::tokenizer {

std::string_view vocab_json() {
  const auto size = static_cast<std::size_t>(tvl_speech_vocab_end - tvl_speech_vocab_begin);
  if (size == 0) return "{}";
  return {tvl_speech_vocab_begin, size};
}

}  // namespace tvl::speech::tokenizer
