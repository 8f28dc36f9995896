// Build-time tool: compresses every file of the interface build with Brotli
// and writes an assembler file that embeds them plus the C++ table that
// names them. Usage: asset_pack <dist-dir> <out-dir>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// False means that the file could not be opened. For an empty file the insertion sets the failbit
// of ss, but str() still gives an empty string and the result is true.
bool read_file(const fs::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Writes only when the content changed, so unchanged builds stay cached.
bool write_if_changed(const fs::path& p, const std::string& data) {
  std::string old;
  // A file that does not exist yet makes read_file return false, which leads on to the write.
  if (read_file(p, &old) && old == data) return true;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: asset_pack <dist-dir> <out-dir>\n";
    return 2;
  }
  fs::path dist = fs::absolute(argv[1]);
  // The blob paths end up in .incbin directives, where a relative path would depend on the
  // directory the assembler runs in.
  fs::path out = fs::absolute(argv[2]);
  fs::create_directories(out);
  if (!fs::exists(dist / "index.html")) {
    std::cerr << "asset_pack: " << (dist / "index.html").string() << " is missing; build the interface first\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no specified order. Sorting ties each index to the same file from run
  // to run, so the numbered outputs stay equal and write_if_changed can skip them.
  std::sort(files.begin(), files.end());

  std::string asm_text = ".section .rodata\n";
  std::string table = "#include \"base/assets.h\"\n\nextern \"C\" {\n";
  // Kept apart from the declarations because both grow in the same loop, while the array must come
  // after the extern block is closed.
  std::string entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string raw;
    if (!read_file(files[i], &raw)) {
      std::cerr << "asset_pack: cannot read " << files[i] << "\n";
      return 1;
    }
    std::string compressed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    std::size_t size = compressed.size();
    // size goes in as the capacity of the buffer and comes back as the compressed length, to which
    // the buffer is then cut.
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(compressed.data()))) {
      std::cerr << "asset_pack: compression failed for " << files[i] << "\n";
      return 1;
    }
    compressed.resize(size);
    // The index links the three outputs: file 0 becomes asset_0.br, the labels tvl_asset_0 and
    // tvl_asset_0_end, and one table entry built from those labels.
    fs::path blob = out / ("asset_" + std::to_string(i) + ".br");
    if (!write_if_changed(blob, compressed)) return 1;
    std::string sym = "tvl_asset_" + std::to_string(i);
    // The blob's digest goes into the assembler text so that a changed blob
    // changes the .S file and the object is assembled again.
    std::uint64_t digest = 1469598103934665603ull;
    // The unsigned char keeps bytes from 0x80 up from being sign-extended before the xor; the
    // product wraps modulo 2^64.
    for (unsigned char c : compressed) digest = (digest ^ c) * 1099511628211ull;
    asm_text += "/* " + std::to_string(compressed.size()) + " bytes, digest " + std::to_string(digest) + " */\n";
    // The _end label follows the included bytes directly, so padding from the next .balign lies
    // outside the span.
    asm_text += ".balign 16\n.global " + sym + "\n" + sym + ":\n.incbin \"" + blob.string() + "\"\n.global " + sym +
                "_end\n" + sym + "_end:\n";
    table += "extern const unsigned char " + sym + "[];\nextern const unsigned char " + sym + "_end[];\n";
    // generic_string writes forward slashes on any platform: js/app.js below the input directory
    // is listed as /js/app.js.
    std::string rel = "/" + fs::relative(files[i], dist).generic_string();
    entries += "    {\"" + rel + "\", std::span<const std::uint8_t>(" + sym + ", " + sym + "_end)},\n";
  }
  // Tells the linker that this object needs no executable stack; hand-written assembly does not
  // get the marker by itself.
  asm_text += ".section .note.GNU-stack,\"\",@progbits\n";
  table +=
      "}\n\nnamespace tvl {\nstd::span<const AssetEntry> embedded_assets() {\n"
      "  static const AssetEntry kEntries[] = {\n" +
      entries + "  };\n  return kEntries;\n}\n}  // namespace tvl\n";
  if (!write_if_changed(out / "assets_data.S", asm_text) || !write_if_changed(out / "assets_table.cpp", table)) {
    std::cerr << "asset_pack: cannot write output\n";
    return 1;
  }
  return 0;
}
