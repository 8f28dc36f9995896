// A real database and PreviewBase behind the real dispatcher, a private
// HOME for the preview cache, and generated photos, for the edit commands.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "features/edits/adjust_base.h"
#include "imaging/jpeg_encode.h"
#include "support/harness.h"
#include "support/org_fixture.h"

namespace tvl::features::edits::test {

// The organization fixture's database and dispatcher, with the edit mode's
// shared PreviewBase registered too.
class EditCommands : public commands::test::OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    harness_.state().manage(base_);
  }

  // A JPEG of one flat colour in the test folder.
  std::string photo(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b) {
    imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) {
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
    }
    auto bytes = imaging::encode_jpeg(imaging::DecodedImage::rgb8(w, h, std::move(px)), 95);
    EXPECT_TRUE(bytes.ok());
    const auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return p.string();
  }

  tvl::test::ScopedHome home_;
  std::shared_ptr<commands::adjust::PreviewBase> base_ = std::make_shared<commands::adjust::PreviewBase>();
};

}  // namespace tvl::features::edits::test
