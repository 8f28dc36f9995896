// The one way a screen reads from the back end: `useCommand(name, args)`
// answers the command's result typed from the contract, shares one cached
// answer between every screen that asks the same question, drops an answer
// its screen no longer wants (left, or asked something else since), and asks
// again when one of the program's events says the answer changed. Writes stay
// plain `callCommand` calls, followed by `invalidateCommand` for what they
// changed.
import { useCallback, useEffect, useReducer, useState } from "react";
import { listen } from "./bridge";
import { callCommand } from "./callCommand";
import type { CommandArgs, CommandArgsParam, CommandName, CommandResult } from "./commands";
import type { ProgramEventName } from "./contract";
import { traceFailure } from "../frame/activity";

type Entry = { value?: unknown; error?: unknown; settled: boolean; inflight?: Promise<unknown>; generation: number };

// One entry per command and arguments; a generation bump marks it stale.
const cache = new Map<string, Entry>();
const watchers = new Map<string, Set<() => void>>();

function keyOf(cmd: string, args: unknown): string {
  return `${cmd}\u0000${JSON.stringify(args ?? {})}`;
}

// The arguments a key was made from: effects read them from the key, which is
// what they depend on.
function argsOf(key: string): unknown {
  return JSON.parse(key.slice(key.indexOf("\u0000") + 1));
}

function notify(key: string) {
  for (const w of watchers.get(key) ?? []) w();
}

// The failure of a call is kept in its entry, whose hook answers it to the
// screen that asked: the promise's own rejection has nothing more to say.
const keptInEntry = (): void => undefined;

function fetchEntry(cmd: CommandName, args: unknown, key: string): Promise<unknown> {
  const entry = cache.get(key) ?? { settled: false, generation: 0 };
  cache.set(key, entry);
  if (entry.inflight) return entry.inflight;
  const generation = entry.generation;
  const call = (callCommand as (c: CommandName, ...a: unknown[]) => Promise<unknown>)(cmd, args);
  entry.inflight = call.then(
    (value) => {
      if (entry.generation === generation) Object.assign(entry, { value, error: undefined, settled: true });
      return value;
    },
    (error) => {
      if (entry.generation === generation) Object.assign(entry, { error, settled: true });
      throw error;
    },
  );
  entry.inflight
    .catch(keptInEntry)
    .finally(() => {
      entry.inflight = undefined;
      // An invalidation during the call asks again for the ones still watching.
      if (entry.generation !== generation && watchers.get(key)?.size) void fetchEntry(cmd, args, key).catch(keptInEntry);
      notify(key);
    });
  return entry.inflight;
}

// Marks every cached answer of `cmd` (of these arguments only, when given)
// stale; the screens showing one ask again.
export function invalidateCommand<K extends CommandName>(cmd: K, args?: CommandArgs<K>) {
  const prefix = `${cmd}\u0000`;
  const exact = args === undefined ? null : keyOf(cmd, args);
  for (const [key, entry] of cache) {
    if (!key.startsWith(prefix) || (exact !== null && key !== exact)) continue;
    entry.generation += 1;
    entry.settled = false;
    notify(key);
  }
}

// For tests: forget every cached answer.
export function clearCommandCache() {
  cache.clear();
}

export type CommandState<K extends CommandName> = {
  data: CommandResult<K> | undefined;
  error: unknown;
  loading: boolean;
  // Asks again now, whatever the cache holds.
  refresh: () => void;
};

export type UseCommandOptions = {
  // Events after which the answer is asked for again.
  refreshOn?: readonly ProgramEventName[];
  // Shows no answer asked for before this screen asked: for a read the
  // screen then edits from, where a cached answer could be out of date.
  fresh?: boolean;
};

// For each screen reading fresh, the question it has asked itself.
const askedFresh = new WeakMap<object, string>();

// Marks one cached answer stale without asking again yet.
function markStale(key: string) {
  const entry = cache.get(key);
  if (!entry) return;
  entry.generation += 1;
  entry.settled = false;
}

// `args` null: nothing is asked (a screen waiting for a choice).
export function useCommand<K extends CommandName>(
  cmd: K,
  args: CommandArgs<K> | null,
  options: UseCommandOptions = {},
): CommandState<K> {
  const key = args === null ? null : keyOf(cmd, args);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const fresh = options.fresh ?? false;
  // Stands for this screen in `askedFresh`.
  const [self] = useState(() => ({}));

  useEffect(() => {
    if (key === null) return;
    let live = true;
    const watch = () => {
      if (!live) return;
      const entry = cache.get(key);
      if (entry && !entry.settled && !entry.inflight) void fetchEntry(cmd, argsOf(key), key).catch(keptInEntry);
      rerender();
    };
    let set = watchers.get(key);
    if (!set) watchers.set(key, (set = new Set()));
    set.add(watch);
    // A cached answer shows at once and is asked again behind it, since
    // nothing may have said when it changed; a fresh one is not shown.
    if (fresh) {
      askedFresh.set(self, key);
      markStale(key);
    }
    void fetchEntry(cmd, argsOf(key), key).catch(keptInEntry);
    return () => {
      live = false;
      set!.delete(watch);
      if (set!.size === 0) {
        watchers.delete(key);
        // Nobody is shown a fresh answer later, so none is kept.
        if (fresh) cache.delete(key);
      }
    };
  }, [cmd, key, fresh, self]);

  const events = (options.refreshOn ?? []).join("\u0000");
  useEffect(() => {
    if (!events) return;
    const offs = events.split("\u0000").map((e) =>
      listen(e as ProgramEventName, () => {
        if (key !== null) invalidateCommand(cmd, argsOf(key) as CommandArgs<K>);
      }),
    );
    return () => offs.forEach((off) => off());
  }, [cmd, key, events]);

  const refresh = useCallback(() => {
    if (key !== null) invalidateCommand(cmd, argsOf(key) as CommandArgs<K>);
  }, [cmd, key]);

  const cached = key === null ? undefined : cache.get(key);
  const entry = fresh && (askedFresh.get(self) !== key || !cached?.settled) ? undefined : cached;
  return {
    data: entry?.value as CommandResult<K> | undefined,
    error: entry?.error,
    loading: key !== null && !entry?.settled,
    refresh,
  };
}

// The same typed call outside a component, sharing the cache.
export function readCommand<K extends CommandName>(cmd: K, ...[args]: CommandArgsParam<K>): Promise<CommandResult<K>> {
  return fetchEntry(cmd, args ?? {}, keyOf(cmd, args ?? {})) as Promise<CommandResult<K>>;
}

// The answer of a promise that is not one command (one put together from
// several, or asked through a screen's injected caller), with the same
// dropping: an answer to a question asked before `deps` last changed, or
// arriving after the screen left, is never shown. Undefined until the latest
// one settles; the one before shows meanwhile, and a failure changes nothing.
// `ask` null: nothing is asked. A long question may call `stillAsked` between
// its steps and give up once nobody wants its answer, and may `show` a part
// of its answer before the whole is in (a list whose rows come one by one).
export function usePromised<T>(
  ask: ((stillAsked: () => boolean, show: (partial: T) => void) => Promise<T>) | null,
  deps: readonly unknown[],
): T | undefined {
  const [answer, setAnswer] = useState<T | undefined>(undefined);
  useEffect(() => {
    if (!ask) return;
    let wanted = true;
    const show = (value: T) => {
      if (wanted) setAnswer(() => value);
    };
    ask(() => wanted, show).then(show, traceFailure("command hook answer"));
    return () => {
      wanted = false;
    };
    // The caller's deps are the question.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return answer;
}

// Hands each new answer of a read to `take`, once, in the render that first
// sees it: for a screen that starts its own editable state from what it read.
export function useEachAnswer<T>(answer: T | undefined, take: (answer: T) => void): void {
  const [seen, setSeen] = useState(answer);
  if (answer !== seen) {
    setSeen(answer);
    if (answer !== undefined) take(answer);
  }
}

// Asks again every `ms` while `on` holds (a question nothing announces the
// change of, such as a folder scan): the count it answers goes in a
// question's deps. Stops when the screen leaves.
export function useTick(ms: number, on = true): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setTick((n) => n + 1), ms);
    return () => clearInterval(timer);
  }, [ms, on]);
  return tick;
}
