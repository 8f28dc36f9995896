/*
 * Turns a model file into a NamedSession: the file is checked for presence and size, read whole
 * into memory, and its bytes handed to ort::Session::create. The public builders share one build
 * function and differ only in the provider and thread count they pass. An absent file is reported
 * through model_files_not_found, a later failure through session_creation_failed.
 */
#include "face/local/named_session.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>

#include "face/local/loader_error.h"
#include "face/local/model_files.h"
#include "face/local/speech_sessions.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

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
  // file_size follows links, so a dangling link, which passed the presence check, is refused here
  // as a creation failure and not as missing.
  const auto size = std::filesystem::file_size(model, ec);
  if (ec) return session_creation_failed(file, fmt::format("reading {}: {}", model.string(), ec.message()));
  // Exactly 2147483648 bytes still passes; one byte more is refused before any of the file is
  // read.
  if (size > kMaxModelBytes) {
    return session_creation_failed(
        file, fmt::format("{} is {} bytes, more than the {} a model may have", model.string(), size, kMaxModelBytes));
  }
  // The model may be a link to a shared copy.
  auto text = platform::read_whole_file(model, kMaxModelBytes, platform::FinalLink::Followed);
  if (!text) return session_creation_failed(file, fmt::format("reading {}: {}", model.string(), text.error().text()));
  // A view into text, not a copy: valid only while text lives, which is until build returns.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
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
  // Leaves the thread count at build's default, ort::kIntraOpThreads.
  return build(runtime, model, name, ort::Provider::Cpu);
}

Result<std::unique_ptr<NamedSession>> build_session_dml(ort::Runtime& runtime, const std::filesystem::path& model,
                                                        std::string_view name) {
  // build makes a single create call, so falling back to the CPU provider is left to
  // ort::Session::create.
  return build(runtime, model, name, ort::Provider::Accelerated);
}

}  // namespace tvl::face::local::loader
