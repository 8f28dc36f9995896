import { describe, expect, it } from "vitest";
import { Bridge, type Transport } from "../src/host/bridge";

function fakeTransport() {
  const sent: string[] = [];
  let onMsg: (t: string) => void = () => {};
  let onClose: () => void = () => {};
  const t: Transport = {
    ready: Promise.resolve(),
    send: (x) => sent.push(x),
    onMessage: (h) => (onMsg = h),
    onClose: (h) => (onClose = h),
  };
  return { t, sent, deliver: (m: unknown) => onMsg(JSON.stringify(m)), close: () => onClose() };
}

describe("Bridge", () => {
  it("matches answers to their invocations by id", async () => {
    const f = fakeTransport();
    const b = new Bridge(f.t);
    const a = b.invoke("settings_get", { key: "theme" });
    const c = b.invoke("settings_list");
    await Promise.resolve();
    const [first, second] = f.sent.map((s) => JSON.parse(s));
    expect(first).toEqual({ id: 1, cmd: "settings_get", args: { key: "theme" } });
    expect(second).toEqual({ id: 2, cmd: "settings_list", args: {} });
    f.deliver({ id: second.id, ok: [1, 2] });
    f.deliver({ id: first.id, err: "Command settings_get not found" });
    await expect(c).resolves.toEqual([1, 2]);
    await expect(a).rejects.toBe("Command settings_get not found");
  });

  it("delivers events to listeners until they unsubscribe", () => {
    const f = fakeTransport();
    const b = new Bridge(f.t);
    const got: unknown[] = [];
    const off = b.listen("dir-changed", (p) => got.push(p));
    f.deliver({ event: "dir-changed", payload: { path: "/a" } });
    off();
    f.deliver({ event: "dir-changed", payload: { path: "/b" } });
    expect(got).toEqual([{ path: "/a" }]);
  });

  it("rejects waiting and later calls once superseded and closed", async () => {
    const f = fakeTransport();
    const b = new Bridge(f.t);
    const waiting = b.invoke("settings_list");
    await Promise.resolve();
    f.deliver({ event: "bridge-superseded", payload: null });
    f.close();
    await expect(waiting).rejects.toMatch(/another window/);
    await expect(b.invoke("settings_list")).rejects.toMatch(/another window/);
  });

  it("sends only a described command with the arguments the contract types", async () => {
    const f = fakeTransport();
    const b = new Bridge(f.t);
    // @ts-expect-error a name the contract does not describe
    void b.invoke("no_such_command", {}).catch(() => {});
    // @ts-expect-error a key settings_get does not take
    void b.invoke("settings_get", { name: "theme" }).catch(() => {});
    // @ts-expect-error settings_get needs its key
    void b.invoke("settings_get").catch(() => {});
    const answer: Promise<string | null> = b.invoke("settings_get", { key: "theme" });
    await Promise.resolve();
    f.deliver({ id: 4, ok: "dark" });
    await expect(answer).resolves.toBe("dark");
  });
});
