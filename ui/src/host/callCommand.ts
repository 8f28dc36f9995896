// The one way screens call the back end.
import { invoke } from "./bridge";
import { scheduleFieldRosterCacheRefresh } from "../frame/fieldRosterCache";
import type { CommandArgs, CommandArgsParam, CommandName, CommandResult } from "./commands";
import { changesRosters } from "./rosterFamily";

export async function callCommand<K extends CommandName>(
  cmd: K,
  ...[args]: CommandArgsParam<K>
): Promise<CommandResult<K>> {
  const result = await invoke(cmd, ...([args] as CommandArgsParam<K>));
  if (changesRosters(cmd)) {
    try {
      scheduleFieldRosterCacheRefresh();
    } catch {
      // a failed schedule never fails the call
    }
  }
  return result;
}

// The same call with its argument record always given: the caller that
// screens taking an injected one get.
export const commandCaller = <K extends CommandName>(cmd: K, args: CommandArgs<K>): Promise<CommandResult<K>> =>
  callCommand(cmd, ...([args] as CommandArgsParam<K>));
