#include "face/local/named_session.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "face/local/loader_error.h"
#include "face/local/model_files.h"
#include "face/local/speech_sessions.h"
#include "platform/os_error.h"

namespace tvl::face::local::loader {
namespace {

Result<std::unique_ptr<NamedSession>> build(ort::Runtime& runtime, const std::filesystem::path& model,
                                            std::string_view name, ort::Provider provider,
                                            int threads = ort::kIntraOpThreads) {
  if (!model_file_exists(model)) return model_files_not_found(fmt::format("{} is missing", model.string()));
  std::ifstream in(model, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    return session_creation_failed(name, fmt::format("reading {}: {}", model.string(), platform::os_error_text(errno)));
  }
  auto session = ort::Session::create(runtime, bytes, provider, threads);
  if (!session) return session_creation_failed(name, session.error().full());
  return std::make_unique<NamedSession>(std::string(name), std::move(session).value());
}

}  // namespace

Result<std::unique_ptr<NamedSession>> build_speech_session(ort::Runtime& runtime, const std::filesystem::path& model,
                                                           std::string_view name) {
  return build(runtime, model, name, ort::Provider::Cpu, kSpeechIntraOpThreads);
}

Result<std::unique_ptr<NamedSession>> build_session_cpu(ort::Runtime& runtime, const std::filesystem::path& model,
                                                        std::string_view name) {
  return build(runtime, model, name, ort::Provider::Cpu);
}

Result<std::unique_ptr<NamedSession>> build_session_dml(ort::Runtime& runtime, const std::filesystem::path& model,
                                                        std::string_view name) {
  return build(runtime, model, name, ort::Provider::Accelerated);
}

}  // namespace tvl::face::local::loader
