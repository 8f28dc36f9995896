// The fake online gallery service (HTTPS on loopback with a test CA) for the
// browser tests, with its control routes, and the program's environment that
// points every cloud host at it.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

const fakeScript = new URL("../../tests/cloud/fake_service/fake_cloud.py", import.meta.url).pathname;

export async function startFake() {
  const dir = mkdtempSync(join(tmpdir(), "tvl-fake-cloud-"));
  const child = spawn("python3", [fakeScript, dir], { stdio: ["ignore", "pipe", "inherit"] });
  const info = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.on("exit", (code) => reject(new Error(`fake cloud exited with ${code}`)));
  });
  const origin = `https://127.0.0.1:${info.port}`;
  // The control routes speak TLS with the same test CA; node is told to
  // trust it for these calls only.
  const ca = readFileSync(info.ca);
  const control = (route, body) =>
    new Promise((resolve, reject) => {
      const req = request(`${origin}/__control/${route}`, { method: body ? "POST" : "GET", ca }, (res) => {
        let text = "";
        res.on("data", (d) => (text += d));
        res.on("end", () => resolve(JSON.parse(text || "null")));
      });
      req.on("error", reject);
      req.end(body ? JSON.stringify(body) : undefined);
    });
  return {
    origin,
    ca: info.ca,
    control,
    env: {
      TVL_CLOUD_API_BASE: origin,
      TVL_CLOUD_WEB_BASE: origin,
      TVL_CLOUD_AUTH_BASE: origin,
      TVL_CLOUD_PHOTO_BASE: origin,
      TVL_CLOUD_PUBLISHABLE_KEY: "e2e-publishable-key",
      TVL_CLOUD_CA_FILE: info.ca,
    },
    stop() {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
