// The address watcher with no descriptor free: it says so once, keeps the
// addresses it saw last, and says when it can read them again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/logging.h"
#include "features/catalog_sync/mdns.h"
#include "platform/read_file.h"
#include "support/harness.h"
#include "support/no_free_descriptor.h"

namespace tvl::features::catalog_sync {
namespace {

const std::filesystem::path& log_file() { return test::process_log_file(); }

using test::count_of;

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
