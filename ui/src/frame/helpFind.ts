// The help screen's find handler, registered while it is mounted.
let handler: (() => void) | null = null;

export function registerHelpFind(fn: () => void): () => void {
  handler = fn;
  return () => {
    if (handler === fn) handler = null;
  };
}

export function helpFindRegistered(): boolean {
  return handler !== null;
}
