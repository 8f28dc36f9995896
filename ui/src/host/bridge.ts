// The page's one connection to the back end: a WebSocket at /ipc that carries
// command invocations ({id, cmd, args} -> {id, ok} | {id, err}), framework
// operations ({id, op, args}) and events ({event, payload}). A command is
// sent only by a name the contract describes, with the arguments it types;
// the events and their payloads are the program's own declaration
// (ProgramEvents).
import type { CommandArgsParam, CommandName, CommandResult } from "./commands";
import type { ProgramEventName, ProgramEvents } from "./contract";

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
type Listener = (payload: unknown) => void;

export type EventHandler<K extends ProgramEventName> = (payload: ProgramEvents[K]) => void;
// What listens to the program's events: the bridge's, or a test's stand-in.
export type Listen = <K extends ProgramEventName>(event: K, handler: EventHandler<K>) => () => void;

export type Transport = {
  send(text: string): void;
  onMessage(handler: (text: string) => void): void;
  onClose(handler: () => void): void;
  ready: Promise<void>;
};

export class Bridge {
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private listeners = new Map<string, Set<Listener>>();
  private closedReason: string | null = null;

  constructor(private transport: Transport) {
    transport.onMessage((text) => this.receive(text));
    transport.onClose(() => this.fail(this.closedReason ?? "The connection to the application was lost."));
  }

  invoke<K extends CommandName>(cmd: K, ...[args]: CommandArgsParam<K>): Promise<CommandResult<K>> {
    return this.request({ cmd, args: args ?? {} }) as Promise<CommandResult<K>>;
  }

  hostOp<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.request({ op, args }) as Promise<T>;
  }

  listen<K extends ProgramEventName>(event: K, handler: EventHandler<K>): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // The program sends each event with the payload its description gives.
    const l = handler as Listener;
    set.add(l);
    return () => set!.delete(l);
  }

  private async request(body: Record<string, unknown>): Promise<unknown> {
    if (this.closedReason) throw this.closedReason;
    await this.transport.ready;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.transport.send(JSON.stringify({ id, ...body }));
    });
  }

  private receive(text: string) {
    let msg: { id?: number; ok?: unknown; err?: unknown; event?: string; payload?: unknown };
    try {
      msg = JSON.parse(text);
    } catch {
      // not a message of the bridge's form: nothing waits for it
      return;
    }
    if (typeof msg.event === "string") {
      if (msg.event === "bridge-superseded") {
        this.closedReason = "The application was opened in another window.";
      }
      for (const l of this.listeners.get(msg.event) ?? []) l(msg.payload);
      return;
    }
    if (typeof msg.id !== "number") return;
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ("err" in msg) p.reject(msg.err);
    else p.resolve(msg.ok ?? null);
  }

  private fail(reason: string) {
    this.closedReason = reason;
    for (const p of this.pending.values()) p.reject(reason);
    this.pending.clear();
  }
}

export function socketTransport(url: string): Transport {
  const ws = new WebSocket(url);
  const ready = new Promise<void>((resolve, reject) => {
    ws.addEventListener("open", () => resolve());
    ws.addEventListener("error", () => reject("The connection to the application failed."));
  });
  return {
    ready,
    send: (t) => ws.send(t),
    onMessage: (h) => ws.addEventListener("message", (e) => h(String(e.data))),
    onClose: (h) => ws.addEventListener("close", () => h()),
  };
}

let shared: Bridge | null = null;

export function bridge(): Bridge {
  if (!shared) {
    const url = `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ipc`;
    shared = new Bridge(socketTransport(url));
  }
  return shared;
}

export function setBridgeForTests(b: Bridge | null) {
  shared = b;
}

export function invoke<K extends CommandName>(cmd: K, ...args: CommandArgsParam<K>): Promise<CommandResult<K>> {
  return bridge().invoke(cmd, ...args);
}

export function listen<K extends ProgramEventName>(event: K, handler: EventHandler<K>): () => void {
  return bridge().listen(event, handler);
}

export function hostOp<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().hostOp<T>(op, args);
}
