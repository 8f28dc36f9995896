// Every back-end command the interface may call, by name, with the argument
// record it sends and the answer it gets, as the families' descriptions give
// them (contract.ts is generated from those). callCommand accepts only these
// names; a test compares them with the names the back end registers.
import { COMMANDS } from "./contract";

export { COMMANDS };

type NoArgs = Record<string, never>;

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// Commands without arguments may be called with none.
export type CommandArgsParam<K extends CommandName> =
  NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

// A caller handed to a screen (and faked by its tests) for the commands it
// uses: N names them, the contract types each one.
export type ScopedInvoke<N extends CommandName> = <K extends N>(cmd: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;
