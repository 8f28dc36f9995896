// The address watcher with no descriptor free: it says so once, keeps the
// addresses it saw last, and says when it can read them again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/logging.h"
#include "features/catalog_sync/mdns.h"
#include "platform/read_file.h"
#include "support/no_free_descriptor.h"

namespace tvl::features::catalog_sync {
namespace {

const std::filesystem::path& log_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("tvl-addresses-test-" + std::to_string(::getpid()) + ".log");
    logging::install(logging::Filter::parse("info", nullptr), logging::Style::Never,
                     std::make_unique<logging::LogSink>(p, logging::LogSink::open(p), 0));
    return p;
  }();
  return path;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AddressWatch, NoDescriptorFreeIsSaidOnceAndTheLastAddressesAreKept) {
  const auto& log = log_file();
  CatalogSyncNetwork net;  // the machine's own addresses, read each time
  AddressWatch watch;
  ASSERT_TRUE(addresses_changed(net, watch));
  ASSERT_FALSE(watch.seen.empty());
  const auto seen = watch.seen;

  test::NoDescriptorFree none;
  ASSERT_TRUE(none.in_place());
  const bool first = addresses_changed(net, watch);
  const bool second = addresses_changed(net, watch);
  const bool failing = watch.failing;
  none.restore();

  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(failing);
  EXPECT_EQ(watch.seen, seen);
  EXPECT_FALSE(addresses_changed(net, watch));
  EXPECT_FALSE(watch.failing);
  EXPECT_EQ(watch.seen, seen);

  const auto text = platform::read_whole_file(log, 1 << 20, platform::FinalLink::Followed).value_or("");
  EXPECT_EQ(count_of(text, "catalog sync: cannot read this computer's addresses"), 1u) << text;
  EXPECT_EQ(count_of(text, "Too many open files"), 1u) << text;
  EXPECT_EQ(count_of(text, "out of file descriptors"), 1u) << text;
  EXPECT_EQ(count_of(text, "addresses can be read again"), 1u) << text;
  EXPECT_EQ(count_of(text, "addresses changed"), 1u) << text;
}

}  // namespace
}  // namespace tvl::features::catalog_sync
