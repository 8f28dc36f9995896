// The interface event bus: window-level custom events whose names and details
// are declared once in busEvents.ts. Raising is synchronous.
//
// `raiseWhenHeard` is for an event aimed at a screen that may not be mounted
// yet (a menu item that first changes the route): with no listener it is kept
// until the first listener of its name subscribes, for a few seconds at most.
import { useEffect, useState } from "react";
import type { BusEvents, BusName } from "./busEvents";

export type { BusEvents, BusName } from "./busEvents";

type DetailArgs<K extends BusName> = undefined extends BusEvents[K] ? [detail?: BusEvents[K]] : [detail: BusEvents[K]];

const listeners = new Map<string, number>();
const parked = new Map<string, { detail: unknown; at: number }[]>();
// Long enough for a screen to mount on a busy machine, short enough that a
// request the user has forgotten does not come back later.
const PARK_MS = 5000;

export function raise<K extends BusName>(name: K, ...detail: DetailArgs<K>): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

export function raiseWhenHeard<K extends BusName>(name: K, ...detail: DetailArgs<K>): void {
  if ((listeners.get(name) ?? 0) > 0) return raise(name, ...detail);
  const list = parked.get(name) ?? [];
  list.push({ detail: detail[0], at: Date.now() });
  parked.set(name, list);
}

export function onBus<K extends BusName>(name: K, handler: (detail: BusEvents[K]) => void): () => void {
  const l = (e: Event) => handler((e as CustomEvent).detail as BusEvents[K]);
  window.addEventListener(name, l);
  listeners.set(name, (listeners.get(name) ?? 0) + 1);
  const waiting = parked.get(name);
  if (waiting) {
    parked.delete(name);
    // After the subscribing effect has finished, as a raise from outside would come.
    setTimeout(() => {
      for (const w of waiting) if (Date.now() - w.at <= PARK_MS) window.dispatchEvent(new CustomEvent(name, { detail: w.detail }));
    }, 0);
  }
  return () => {
    window.removeEventListener(name, l);
    listeners.set(name, (listeners.get(name) ?? 1) - 1);
  };
}

// How often `name` was raised while the screen showed: put in a read's deps,
// the read is asked again after each.
export function useBusCount(name: BusName): number {
  const [count, setCount] = useState(0);
  useEffect(() => onBus(name, () => setCount((n) => n + 1)), [name]);
  return count;
}
