// The field roster cache (setting `field_roster_cache`) is rebuilt after roster
// changes, debounced, never two rebuilds at once. The rosters feature provides
// the builder; until it is plugged in a refresh has nothing to rebuild.
export const SETTINGS_KEY_FIELD_ROSTER_CACHE = "field_roster_cache";

type Writer = () => Promise<unknown>;

let writer: Writer | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let running: Promise<unknown> | null = null;

export function setFieldRosterCacheWriter(fn: Writer | null): void {
  writer = fn;
}

export function writeFieldRosterCache(): Promise<unknown> {
  return writer ? writer() : Promise.resolve();
}

export function scheduleFieldRosterCacheRefresh(delay = 1500): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    if (running) {
      running.finally(() => scheduleFieldRosterCacheRefresh(200));
      return;
    }
    const run = writeFieldRosterCache()
      .catch((e) => console.warn("field roster cache:", e))
      .finally(() => {
        running = null;
      });
    running = run;
  }, delay);
}

// For tests: forget timers and the running rebuild.
export function resetFieldRosterCacheForTests(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  running = null;
  writer = null;
}
