// A command connection to the program without a browser: the launch token
// buys the session cookie, and a bare WebSocket client (RFC 6455, text
// frames only) sends commands the way the page does. Node 20 has no
// WebSocket of its own.
import { randomBytes } from "node:crypto";
import { connect } from "node:net";

async function sessionCookie(app) {
  const response = await fetch(app.url, { redirect: "manual" });
  const set = response.headers.get("set-cookie") ?? "";
  const pair = set.split(";")[0];
  if (!pair.startsWith("tvl_session_")) throw new Error(`no session cookie (status ${response.status})`);
  return pair;
}

function frame(text) {
  const payload = Buffer.from(text, "utf8");
  const mask = randomBytes(4);
  let head;
  if (payload.length < 126) {
    head = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 0x80 | 126;
    head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
  return Buffer.concat([head, mask, payload]);
}

// Answers `{ reply(cmd, args) → {id, ok} | {id, err}, events, close() }`.
export async function openBridge(app) {
  const cookie = await sessionCookie(app);
  const { hostname, port, host } = new URL(app.origin);
  const socket = connect({ host: hostname, port: Number(port) });
  await new Promise((resolve, reject) => {
    socket.once("connect", resolve);
    socket.once("error", reject);
  });
  const key = randomBytes(16).toString("base64");
  socket.write(
    `GET /ipc HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nOrigin: ${app.origin}\r\nCookie: ${cookie}\r\n\r\n`,
  );
  const pending = new Map();
  const events = [];
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  let parts = [];
  let upgradedResolve;
  let upgradedReject;
  const ready = new Promise((resolve, reject) => {
    upgradedResolve = resolve;
    upgradedReject = reject;
  });
  const deliver = (text) => {
    const msg = JSON.parse(text);
    if (typeof msg.id === "number" && pending.has(msg.id)) {
      pending.get(msg.id)(msg);
      pending.delete(msg.id);
    } else if (typeof msg.event === "string") {
      events.push(msg);
    }
  };
  const fail = (error) => {
    upgradedReject(error);
    for (const resolve of pending.values()) resolve({ err: `connection lost: ${error.message}` });
    pending.clear();
  };
  socket.on("error", fail);
  socket.on("close", () => fail(new Error("closed")));
  socket.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (!upgraded) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const head = buffer.subarray(0, end).toString("latin1");
      buffer = buffer.subarray(end + 4);
      if (!head.startsWith("HTTP/1.1 101")) return fail(new Error(`upgrade refused: ${head.split("\r\n")[0]}`));
      upgraded = true;
      upgradedResolve();
    }
    for (;;) {
      if (buffer.length < 2) return;
      const fin = (buffer[0] & 0x80) !== 0;
      const opcode = buffer[0] & 0x0f;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (buffer.length < offset + length) return;
      const payload = buffer.subarray(offset, offset + length);
      buffer = buffer.subarray(offset + length);
      if (opcode === 0x8) return socket.end();
      if (opcode === 0x9) continue; // the server pings nobody it did not ask
      if (opcode === 0x1 || opcode === 0x0) {
        parts.push(payload);
        if (fin) {
          const text = Buffer.concat(parts).toString("utf8");
          parts = [];
          deliver(text);
        }
      }
    }
  });
  await ready;
  let nextId = 1;
  return {
    events,
    reply(cmd, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        socket.write(frame(JSON.stringify({ id, cmd, args })));
      });
    },
    close() {
      socket.destroy();
    },
  };
}
