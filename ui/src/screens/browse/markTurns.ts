// Marks (ratings, colour labels, protection, turns) reach the back end one
// after the other, in the order they were given: two commands sent at once
// may be taken up by its threads in either order, and a photo marked twice
// in quick succession would keep the older mark. With none in flight a mark
// goes at once.
let tail: Promise<void> | null = null;

export function inTurn<T>(send: () => Promise<T>): Promise<T> {
  const run = tail ? tail.then(send) : send();
  // The caller gets the failure; the lane only waits for the mark to end.
  const settled = run.then(
    () => undefined,
    () => undefined,
  );
  tail = settled;
  void settled.then(() => {
    if (tail === settled) tail = null;
  });
  return run;
}
