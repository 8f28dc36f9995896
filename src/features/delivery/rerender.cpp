/*
 * Rebuilds the files of a recorded send in a local folder, one after another on the calling
 * thread. What rules out the whole send (no usable recipe, a newer version, a missing watermark
 * image, a folder that cannot be created) returns an error before any file is written. The recipe
 * then becomes one set of render settings, and each file is rendered in memory and written, or
 * streamed as a copy. A file's failure stays in its own entry, so the later files are still tried.
 */
#include "features/delivery/rerender.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <set>
#include <span>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "features/delivery/history.h"
#include "features/delivery/send_engine.h"
#include "imaging/exif_probe.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"

namespace tvl::features::delivery {
namespace fs = std::filesystem;

namespace {

// The double dot is matched anywhere, so "a..b.jpg" is refused as well as "..".
bool unsafe_name(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos || name == ".";
}

// name, name-2.ext, name-3.ext, ...
std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  const auto dot = name.rfind('.');
  // Without an extension the number goes at the end: "README" gives "README-2" and ".hidden" gives
  // ".hidden-2", while "a.tar.gz" gives "a.tar-2.gz".
  if (dot == std::string::npos || dot == 0) return fmt::format("{}-{}", name, n);
  return fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
}

Status write_bytes(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return platform::write_file_atomic(target,
                                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Streams the source into the one temporary and puts it in place; a fresh
// render replaces what an earlier one left at that name.
Status copy_atomic(const fs::path& source, const fs::path& target) {
  auto in = TRY(UniqueFd::open(source, O_RDONLY).context(fmt::format("reading {}", source.string())));
  auto tmp = TRY(platform::AtomicFile::create(target, 0644).context(fmt::format("writing {}", target.string())));
  std::vector<std::byte> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    // A signal interrupted the read before it delivered data, so repeating it loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(os_error_text(errno)).context(fmt::format("reading {}", source.string()));
    if (n == 0) break;
    TRY(tmp.write(std::span(buf.data(), static_cast<std::size_t>(n)))
            .context(fmt::format("writing {}", target.string())));
  }
  return tmp.commit(platform::Replace::Yes).context(fmt::format("writing {}", target.string()));
}

}  // namespace

// Version 0 passes here, so a caller has to test for it separately, as rerender_send does first.
Status refuse_newer_recipe(std::uint32_t version) {
  if (version <= kRecipeVersion) return {};
  return Error(fmt::format(
      "this send was recorded by a newer version of Tarnsvale ({}), which this one cannot reproduce", version));
}

Result<std::vector<RerenderedFile>> rerender_send(const SendRecipe& recipe, const fs::path& out_dir,
                                                  const std::optional<std::string>& exiftool) {
  if (recipe.version == 0 || recipe.files.empty())
    return Error("this send predates delivery recipes, so its render cannot be reproduced");
  TRY(refuse_newer_recipe(recipe.version));
  if (recipe.watermark) {
    std::error_code ec;
    if (!fs::is_regular_file(recipe.watermark->image_path, ec)) {
      return Error(
          fmt::format("the watermark image used for this send is no longer at {} — re-rendering would "
                      "produce unmarked files, which is not what was sent",
                      recipe.watermark->image_path));
    }
  }
  {
    std::error_code ec;
    // The return value is false for a folder that already exists, so only the error code tells a
    // failure.
    fs::create_directories(out_dir, ec);
    if (ec) return Error(os_error_text(ec)).context(fmt::format("creating {}", out_dir.string()));
  }
  processing::render::RenderSettings settings;
  settings.max_long_edge = recipe.max_long_edge;
  settings.dont_enlarge = recipe.dont_enlarge;
  settings.jpeg_quality = recipe.jpeg_quality;
  settings.max_file_size_kb = recipe.max_file_size_kb;
  settings.sharpen =
      processing::render::parse_sharpen_level(recipe.sharpen).value_or(processing::render::SharpenLevel::Off);
  settings.watermark = recipe.watermark;
  settings.exiftool = exiftool;
  // One session is enough for a loop that renders one file at a time.
  settings.exiftool_sessions = processing::render::metadata_sessions(exiftool, 1);
  // Limits of zero or below mean no limit. The JPEG quality is left out, since it matters only
  // once something else calls for a render.
  const bool plain_copy_allowed = settings.sharpen == processing::render::SharpenLevel::Off && !recipe.watermark &&
                                  recipe.max_file_size_kb <= 0 && recipe.max_long_edge <= 0;
  const auto keep =
      recipe.version == 1 ? processing::render::KeepOrientation::Yes : processing::render::KeepOrientation::No;

  std::vector<RerenderedFile> out;
  // Only this set decides the numbering, not what is on disk: two sources both recorded as x.jpg
  // become x.jpg and x-2.jpg, and a repeated run arrives at the same names.
  std::set<std::string> written;                     // output names of this run
  for (const auto& [source, file] : recipe.files) {  // std::map: byte order
    RerenderedFile r{source, std::nullopt, std::nullopt};
    // The lambda confines TRY and the early returns to one file; without it the first failure
    // would end the whole run.
    auto one = [&]() -> Result<std::string> {
      // A send records a file's entry before uploading it and fills in the name on delivery, so a
      // blank one belongs to a file that did not arrive.
      std::string name = text::trim_ascii_space(file.remote_name).empty() ? final_component(source) : file.remote_name;
      if (name == source && (source.empty() || source.ends_with("..") || source.ends_with("/"))) name = "untitled";
      if (unsafe_name(name)) return Error(fmt::format("the recorded name {} is not a plain file name", name));
      std::error_code ec;
      if (!fs::is_regular_file(source, ec)) return Error("source file is no longer on disk");
      std::string chosen;
      for (int n = 1;; ++n) {
        chosen = numbered(name, n);
        if (!written.contains(chosen)) break;
      }
      const fs::path target = out_dir / chosen;
      // The orientation is read only when nothing else forces a render. In a version 2 recipe a
      // JPEG with code 6 is rendered, one with code 1 is copied; under version 1 both are copied.
      const bool render =
          !plain_copy_allowed || file.crop || file.adjust || (recipe.version == 2 && imaging::is_jpeg(source) && [&] {
            const auto code = imaging::exif_orientation(source);
            return code >= 2 && code <= 8;
          }());
      if (render) {
        const auto bytes = TRY(processing::render::render_for_send(source, settings, file.crop, file.adjust, keep));
        TRY(write_bytes(target, bytes).context(fmt::format("writing {}", target.string())));
      } else {
        TRY(copy_atomic(source, target));
      }
      // Taken only after the write succeeded, so a failed file leaves its name free for the next
      // one.
      written.insert(chosen);
      return target.string();
    };
    auto done = one();
    if (done) {
      r.written_path = std::move(done).value();
    } else {
      r.error = done.error().full();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tvl::features::delivery
