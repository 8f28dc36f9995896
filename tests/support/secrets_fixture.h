// One secrets store for the whole test program, as in the program itself, on
// a key file in a folder of its own (no keyring needed).
#pragma once

#include <gtest/gtest.h>

#include "secrets/credential_store.h"
#include "secrets/store.h"
#include "support/harness.h"

namespace tvl::test {

inline void ensure_secrets() {
  static TempDir* dir = [] {
    auto* d = new TempDir();
    auto st = secrets::init_with(d->path(), secrets::key_file_store(d->path() / "keys"));
    EXPECT_TRUE(st.ok()) << st.error().full();
    return d;
  }();
  (void)dir;
}

}  // namespace tvl::test
