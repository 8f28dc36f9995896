// A screen's one state object behind its reducer, readable at once after a
// dispatch: a flow that awaits between steps reads `get()`, the newest state,
// instead of what the render it began in held.
import { useState, useSyncExternalStore } from "react";

export type Store<S, A> = { get: () => S; dispatch: (action: A) => void; subscribe: (listener: () => void) => () => void };

export function createStore<S, A>(reducer: (state: S, action: A) => S, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch: (action) => {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const l of [...listeners]) l();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export function useStore<S, A>(reducer: (state: S, action: A) => S, init: () => S): [S, (action: A) => void, () => S] {
  const [store] = useState(() => createStore(reducer, init()));
  const state = useSyncExternalStore(store.subscribe, store.get);
  return [state, store.dispatch, store.get];
}
