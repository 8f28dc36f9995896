// Undo of the crop and edit modes: the states before each change, at most 100.
export const UNDO_LIMIT = 100;

export class UndoStack<T> {
  private states: T[] = [];

  push(state: T): void {
    this.states.push(state);
    if (this.states.length > UNDO_LIMIT) this.states.shift();
  }

  pop(): T | undefined {
    return this.states.pop();
  }

  clear(): void {
    this.states = [];
  }

  get size(): number {
    return this.states.length;
  }
}
