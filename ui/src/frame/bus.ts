// The interface event bus: window-level custom events named "tvl:" plus a
// kebab-case name, with an optional detail. Raising is synchronous.
export function raise(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function onBus(name: string, handler: (detail: unknown) => void): () => void {
  const l = (e: Event) => handler((e as CustomEvent).detail);
  window.addEventListener(name, l);
  return () => window.removeEventListener(name, l);
}
