// One secrets store for the whole test program, as in the program itself, on
// a key file in a folder of its own (no keyring needed).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "secrets/credential_store.h"
#include "secrets/store.h"
#include "support/harness.h"

namespace tvl::test {

// The folder is never destroyed with the statics, as threads may still use
// the store then; it is removed at the process's exit instead, so that a run
// of the suite leaves nothing behind in the temporary folder.
inline void ensure_secrets() {
  static TempDir* dir = [] {
    auto* d = new TempDir();
    auto st = secrets::init_with(d->path(), secrets::key_file_store(d->path() / "keys"));
    EXPECT_TRUE(st.ok()) << st.error().full();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir->path(), ec);
    });
    return d;
  }();
  (void)dir;
}

}  // namespace tvl::test
