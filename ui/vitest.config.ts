// The unit tests need no bundler plugins: JSX follows tsconfig.
import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    setupFiles: ["tests/setup.ts"],
    // The screen tests wait up to 5 s for a result (tests/setup.ts); on a
    // loaded 2-core machine a whole test needs more than the default 5 s.
    testTimeout: 20_000,
  },
});
