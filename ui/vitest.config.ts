// The unit tests need no bundler plugins: JSX follows tsconfig.
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Logic tests run in plain Node; only the files that render or read the
// page's globals (storage, window events, the clipboard) get a DOM, whose
// set-up costs far more than most of these tests.
const DOM_LOGIC_FILES = [
  "tests/activity.test.ts",
  "tests/busHandlers.test.ts",
  "tests/folderSelectionSeed.test.ts",
  "tests/frameLogic.test.ts",
  "tests/theme.test.ts",
];

// The router's package hands Node its CommonJS build, whose require of an ES
// module the screens' VM contexts cannot load; its ES build loads as it is.
const routerDom = fileURLToPath(new URL("node_modules/react-router-dom/dist/index.mjs", import.meta.url));

export default defineConfig({
  esbuild: { jsx: "automatic" },
  resolve: { alias: [{ find: /^react-router-dom$/, replacement: routerDom }] },
  test: {
    // The screen tests wait up to 15 s for a result (tests/setup.ts); on a
    // loaded 2-core machine a whole test needs more than the default 5 s.
    testTimeout: 20_000,
    // Worker threads start far faster than child processes: on two cores the
    // run took half the time of the default forks.
    pool: "threads",
    // Vitest keeps a core for its main thread, which leaves a 2-core machine
    // one worker; two halve the run there. Larger machines keep the default.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    projects: [
      {
        extends: true,
        test: {
          name: "logic",
          environment: "node",
          include: ["tests/**/*.test.ts"],
          exclude: DOM_LOGIC_FILES,
        },
      },
      {
        extends: true,
        test: {
          name: "screens",
          environment: "jsdom",
          // Each file in a VM context of a reused worker: the DOM library
          // loads once per worker instead of once per file (on two cores
          // the interface tests took 46 s and 87 CPU-s against 75-89 s and
          // 142-168 CPU-s in a fresh worker per file).
          pool: "vmThreads",
          include: ["tests/**/*.test.tsx", ...DOM_LOGIC_FILES],
          setupFiles: ["tests/setup.ts"],
        },
      },
    ],
  },
});
