// The page's own path dialog (the headless mode's stand-in for the native
// one) hands its answer to the host, which grants it the way a native dialog
// grants what the user picked. A refused path is left to the command that
// uses it, which says why.
import { hostOp } from "./bridge";
import { traceFailure } from "../frame/activity";

const NOT_SUPPORTED = "not supported by this host";

export async function grantPicked(paths: string[]): Promise<boolean> {
  if (paths.length === 0) return true;
  return hostOp("dialog.grant", { paths }).then(
    () => true,
    traceFailure("dialog.grant", false),
  );
}

// A folder picked in one of the page's own pickers (a folder tree), made a
// dialog pick. The headless host takes the page's answer; a desktop window
// grants only what its own dialog returns, so there the platform's folder
// dialog opens at the pick for the user to confirm. Answers the folder to
// use, or null when the user cancelled.
export async function grantFolder(path: string, title: string): Promise<string | null> {
  if (await grantPicked([path])) return path;
  let picked: unknown;
  try {
    picked = await hostOp<unknown>("dialog.open", { title, defaultPath: path, directory: true, multiple: false });
  } catch (e) {
    // No window to ask in: the command says why the path was refused.
    if (String(e) === NOT_SUPPORTED) return path;
    throw e;
  }
  return typeof picked === "string" && picked !== "" ? picked : null;
}
