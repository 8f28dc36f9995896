// What the browse screen and the rail reach outside themselves, so that tests
// can hand in a scripted back end.
import { listen, type Listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { pageInvoke, type BrowseInvoke } from "./api";

export type BrowseDeps = {
  invoke: BrowseInvoke;
  call: typeof callCommand;
  listen: Listen;
};

export const pageDeps: BrowseDeps = { invoke: pageInvoke, call: callCommand, listen };
