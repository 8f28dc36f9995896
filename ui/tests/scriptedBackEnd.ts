// A back end scripted per command (or host operation) for screen tests: each
// request is recorded and answered on the next turn from its handler, or when
// the promise it returns settles; a handler that throws answers an error.
// pushEvent delivers an event from the back end to the page, as the host does.
import { Bridge, setBridgeForTests, type Transport } from "../src/host/bridge";

export type Handler = (args: Record<string, unknown>) => unknown;
export type Sent = { cmd: string; args: Record<string, unknown> };

let deliverEvent: (t: string) => void = () => {};

export function pushEvent(event: string, payload: unknown) {
  deliverEvent(JSON.stringify({ event, payload }));
}

export function backEnd(handlers: Record<string, Handler>): Sent[] {
  const sent: Sent[] = [];
  let deliver: (t: string) => void = () => {};
  const t: Transport = {
    ready: Promise.resolve(),
    send: (text) => {
      const { id, cmd, op, args } = JSON.parse(text);
      const name = cmd ?? op;
      sent.push({ cmd: name, args });
      setTimeout(() => {
        const h = handlers[name];
        const fail = (e: unknown) => deliver(JSON.stringify({ id, err: String(e) }));
        try {
          if (!h) throw `unknown command ${name}`;
          const answer = h(args);
          // A handler may answer later (a slow write): it returns a promise.
          if (answer instanceof Promise) answer.then((v) => deliver(JSON.stringify({ id, ok: v ?? null })), fail);
          else deliver(JSON.stringify({ id, ok: answer ?? null }));
        } catch (e) {
          fail(e);
        }
      }, 0);
    },
    onMessage: (h) => {
      deliver = h;
      deliverEvent = h;
    },
    onClose: () => {},
  };
  setBridgeForTests(new Bridge(t));
  return sent;
}
