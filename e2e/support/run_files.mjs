// Runs every browser test file, at most N side by side, the longest first:
// node --test starts them in name order, so a long file named late ran
// alone at the end while the other browsers sat idle.
// Usage: node e2e/support/run_files.mjs N COSTS_FILE
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import process from "node:process";
import { run } from "node:test";
import { tap } from "node:test/reporters";

const [concurrencyArg, costsFile] = process.argv.slice(2);
const concurrency = Number(concurrencyArg);
if (!Number.isInteger(concurrency) || concurrency < 1 || !costsFile) {
  console.error("usage: run_files.mjs CONCURRENCY COSTS_FILE");
  process.exit(2);
}

// "name seconds" a line; a file the list lacks counts as long, so a new
// test never starts last.
const costs = new Map();
for (const line of readFileSync(costsFile, "utf8").split("\n")) {
  const [name, seconds] = line.trim().split(/\s+/);
  if (name && !name.startsWith("#") && Number.isFinite(Number(seconds))) costs.set(name, Number(seconds));
}
const folder = new URL("..", import.meta.url).pathname;
const files = readdirSync(folder)
  .filter((name) => name.endsWith(".test.mjs"))
  .sort((a, b) => (costs.get(b) ?? Infinity) - (costs.get(a) ?? Infinity) || a.localeCompare(b))
  .map((name) => join(folder, name));

const stream = run({ files, concurrency });
// A test marked todo reports its failure without failing the run.
stream.on("test:fail", (data) => {
  if (!data.todo) process.exitCode = 1;
});
stream.compose(tap).pipe(process.stdout);
