// The page's own path dialog (the headless mode's stand-in for the native
// one) hands its answer to the host, which grants it the way a native dialog
// grants what the user picked. A refused path is left to the command that
// uses it, which says why.
import { hostOp } from "./bridge";

export async function grantPicked(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  await hostOp("dialog.grant", { paths }).catch(() => undefined);
}
