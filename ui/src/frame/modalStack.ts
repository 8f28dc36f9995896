// The open modal dialogs, newest last. The body carries "tvl-modal-open"
// exactly while the stack is not empty.
let nextId = 1;
let stack: number[] = [];
const subscribers = new Set<() => void>();

function changed() {
  document.body.classList.toggle("tvl-modal-open", stack.length > 0);
  for (const s of [...subscribers]) s();
}

export function pushModal(): number {
  const id = nextId++;
  stack.push(id);
  changed();
  return id;
}

export function removeModal(id: number): void {
  const before = stack.length;
  stack = stack.filter((x) => x !== id);
  if (stack.length !== before) changed();
}

export function isTopModal(id: number): boolean {
  return stack.length > 0 && stack[stack.length - 1] === id;
}

export function anyModalOpen(): boolean {
  return stack.length > 0;
}

export function subscribeModals(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}
