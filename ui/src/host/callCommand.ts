// The one way screens call the back end.
import { invoke } from "./bridge";

export function callCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, args);
}
