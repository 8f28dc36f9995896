// The processing commands' caller (their records, answers and progress
// events are in contract.ts). The screens call them
// through processingInvoke, which turns "Command … not found" (a program
// built without the face engine) into a plain error that says so.
import { callCommand } from "./callCommand";
import type { CommandArgsParam, CommandName, CommandResult } from "./commands";

const NO_ENGINE = " needs the face engine, which this program was built without";
export const notAvailableText = (name: string) => `${name}${NO_ENGINE}`;

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

export function isNotAvailable(e: unknown): boolean {
  return errorText(e).endsWith(NO_ENGINE);
}

// Calls any processing command by name; one the back end does not know fails
// with the face-engine text instead of the dispatcher's own. Errors stay
// texts, as the bridge hands them over.
export async function processingInvoke<K extends CommandName>(name: K, ...args: CommandArgsParam<K>): Promise<CommandResult<K>> {
  try {
    return await callCommand(name, ...args);
  } catch (e) {
    if (errorText(e) === `Command ${name} not found`) throw notAvailableText(name);
    throw e;
  }
}
