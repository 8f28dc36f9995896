/*
 * Checks the slots that hold decoded bases for the edit mode, and the loader that decodes such a
 * base from disk. The first test works on a bare BaseSlots with one-pixel pictures, so order and
 * eviction show without any file. The second reaches the slots through PreviewBase::with_lock and
 * checks which of them forget_paths empties. The last makes real pictures with the convert and
 * exiftool command-line programs, so both must be installed for it to pass.
 */
#include "features/edits/adjust_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/harness.h"

namespace fs = std::filesystem;
using tvl::commands::adjust::BaseSlots;
using tvl::commands::adjust::load_base;
using tvl::commands::adjust::lookup_base;
using tvl::commands::adjust::PreviewBase;
using tvl::commands::adjust::remember_base;
using tvl::imaging::DecodedImage;
using tvl::imaging::PixelLayout;
using tvl::test::TempDir;

namespace {

// A one-pixel picture whose single sample tells the bases apart.
DecodedImage marked(std::uint8_t mark) { return DecodedImage::rgb8(1, 1, {mark, mark, mark}); }

// Reads the vector directly, front to back, which is most recent first. Going through lookup_base
// instead would move each hit to the front and change the order being checked.
std::vector<std::string> order(const BaseSlots& slots) {
  std::vector<std::string> paths;
  for (const auto& e : slots.bases) paths.push_back(e.path);
  return paths;
}

TEST(PreviewBase, KeepsTheThreeMostRecentBases) {
  BaseSlots slots;
  remember_base(slots, "a.jpg", marked(1));
  remember_base(slots, "b.jpg", marked(2));
  remember_base(slots, "c.jpg", marked(3));
  remember_base(slots, "d.jpg", marked(4));
  // The fourth base pushes out a.jpg, the one left untouched the longest.
  EXPECT_EQ(order(slots), (std::vector<std::string>{"d.jpg", "c.jpg", "b.jpg"}));
  EXPECT_EQ(lookup_base(slots, "a.jpg"), nullptr);

  // A hit moves to the front; the others keep their order.
  const DecodedImage* b = lookup_base(slots, "b.jpg");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->u8()[0], 2);
  EXPECT_EQ(order(slots), (std::vector<std::string>{"b.jpg", "d.jpg", "c.jpg"}));

  // Keeping a path again replaces its entry instead of adding a second one.
  remember_base(slots, "c.jpg", marked(30));
  // From b, d, c the entry c.jpg moves to the front. The count stays at three, so replacing it
  // pushes nothing out.
  EXPECT_EQ(order(slots), (std::vector<std::string>{"c.jpg", "b.jpg", "d.jpg"}));
  EXPECT_EQ(lookup_base(slots, "c.jpg")->u8()[0], 30);

  // Paths compare byte for byte.
  EXPECT_EQ(lookup_base(slots, "C.jpg"), nullptr);
  EXPECT_EQ(lookup_base(slots, "./c.jpg"), nullptr);
}

TEST(PreviewBase, ForgettingPathsEmptiesOnlyTheirSlots) {
  TempDir dir;
  const fs::path preview_file = dir.path() / "preview.jpg";
  std::ofstream(preview_file) << "rendered";

  PreviewBase state;
  state.with_lock([&](BaseSlots& s) {
    remember_base(s, "a.jpg", marked(1));
    remember_base(s, "b.jpg", marked(2));
    // The cropped and preview entries belong to a.jpg and the before entry to b.jpg, so forgetting
    // one path has to clear some slots and keep the other.
    s.cropped = tvl::commands::adjust::CroppedEntry{"a.jpg", "none", marked(1)};
    s.last_preview = tvl::commands::adjust::PreviewEntry{"a.jpg", "none", "k", preview_file.string(), {}};
    s.last_before = tvl::commands::adjust::BeforeEntry{"b.jpg", "none", "before.jpg"};
  });

  state.forget_paths({"not-cached.jpg"});
  state.with_lock([](BaseSlots& s) {
    EXPECT_EQ(s.bases.size(), 2u);
    EXPECT_TRUE(s.cropped && s.last_preview && s.last_before);
  });

  state.forget_paths({"a.jpg"});
  state.with_lock([](BaseSlots& s) {
    EXPECT_EQ(order(s), (std::vector<std::string>{"b.jpg"}));
    EXPECT_FALSE(s.cropped.has_value());
    EXPECT_FALSE(s.last_preview.has_value());
    EXPECT_TRUE(s.last_before.has_value());
  });
  // Forgetting drops the entry in memory only; the rendered file stays on disk.
  EXPECT_TRUE(fs::exists(preview_file));
}

int run(const std::string& command) { return std::system(command.c_str()); }

TEST(PreviewBase, LoadingTurnsUprightAndReducesLargePictures) {
  TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  ASSERT_EQ(run("convert -size 1200x800 xc:'rgba(10,20,30,0.5)' PNG32:" + at("small-alpha.png")), 0);
  ASSERT_EQ(run("convert -size 3000x2000 xc:'rgba(10,20,30,0.5)' PNG32:" + at("large-alpha.png")), 0);
  ASSERT_EQ(run("convert -size 1601x400 xc:'rgb(200,100,50)' " + at("wide.ppm")), 0);
  // With -n exiftool takes 6 as the numeric code. It asks for a quarter turn, so the stored 40x20
  // has to load as 20x40.
  ASSERT_EQ(run("convert -size 40x20 xc:'rgb(0,0,255)' " + at("turned.jpg") +
                " && exiftool -q -overwrite_original -n -Orientation=6 " + at("turned.jpg")),
            0);
  std::ofstream(at("broken.jpg")) << "not a picture";

  struct Case {
    const char* file;
    std::uint32_t width, height;
    PixelLayout layout;
  };
  // The longer side is brought to 1600 and the other is cut, not rounded: 2000 * 1600 / 3000 =
  // 1066.67 gives 1066, and 400 * 1600 / 1601 = 399.75 gives 399.
  const Case cases[] = {
      {"small-alpha.png", 1200, 800, PixelLayout::Rgba8},  // fits: kept in its decoded layout
      {"large-alpha.png", 1600, 1066, PixelLayout::Rgb8},  // reduced: 8-bit RGB, alpha dropped
      {"wide.ppm", 1600, 399, PixelLayout::Rgb8},          // truncated side
      {"turned.jpg", 20, 40, PixelLayout::Rgb8},           // orientation 6 turned upright
  };
  for (const auto& c : cases) {
    auto base = load_base(at(c.file));
    ASSERT_TRUE(base.ok()) << c.file << ": " << base.error().full();
    EXPECT_EQ(base->width, c.width) << c.file;
    EXPECT_EQ(base->height, c.height) << c.file;
    EXPECT_EQ(base->layout, c.layout) << c.file;
  }

  auto broken = load_base(at("broken.jpg"));
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 matches only at the start, so this pins the prefix and leaves the
  // decoder's own reason open.
  EXPECT_EQ(broken.error().message().rfind("decode " + at("broken.jpg") + ": ", 0), 0u) << broken.error().message();
}

}  // namespace
