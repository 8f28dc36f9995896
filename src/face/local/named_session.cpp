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

// ONNX files are protocol buffers, which cannot pass 2 GiB.
constexpr std::uintmax_t kMaxModelBytes = std::uintmax_t{2} << 30;

Result<std::unique_ptr<NamedSession>> build(ort::Runtime& runtime, const std::filesystem::path& model,
                                            std::string_view name, ort::Provider provider,
                                            int threads = ort::kIntraOpThreads) {
  if (!model_file_exists(model)) return model_files_not_found(fmt::format("{} is missing", model.string()));
  // Refusals name the file the user can replace, not the session.
  const std::string file = model.filename().string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(model, ec);
  if (ec) return session_creation_failed(file, fmt::format("reading {}: {}", model.string(), ec.message()));
  if (size > kMaxModelBytes) {
    return session_creation_failed(
        file, fmt::format("{} is {} bytes, more than the {} a model may have", model.string(), size, kMaxModelBytes));
  }
  std::ifstream in(model, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    return session_creation_failed(file, fmt::format("reading {}: {}", model.string(), platform::os_error_text(errno)));
  }
  auto session = ort::Session::create(runtime, bytes, provider, threads);
  if (!session) return session_creation_failed(file, session.error().full());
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
