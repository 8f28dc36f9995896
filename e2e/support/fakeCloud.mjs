// The fake online gallery service of tests/cloud/fake_service: HTTPS on
// loopback with a test CA, started in its own folder, with its control
// routes (reset, state, script, log) reached over the same TLS.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const fakeScript = new URL("../../tests/cloud/fake_service/fake_cloud.py", import.meta.url).pathname;

export async function startFakeCloud() {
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
  const control = async (route, body) => {
    const { request } = await import("node:https");
    const ca = readFileSync(info.ca);
    return new Promise((resolve, reject) => {
      const req = request(`${origin}/__control/${route}`, { method: body ? "POST" : "GET", ca }, (res) => {
        let text = "";
        res.on("data", (d) => (text += d));
        res.on("end", () => resolve(JSON.parse(text || "null")));
      });
      req.on("error", reject);
      req.end(body ? JSON.stringify(body) : undefined);
    });
  };
  return {
    origin,
    ca: info.ca,
    control,
    stop() {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The program's environment for talking to the fake service.
export const fakeCloudEnv = (fake) => ({
  TVL_CLOUD_API_BASE: fake.origin,
  TVL_CLOUD_WEB_BASE: fake.origin,
  TVL_CLOUD_AUTH_BASE: fake.origin,
  TVL_CLOUD_PHOTO_BASE: fake.origin,
  TVL_CLOUD_PUBLISHABLE_KEY: "e2e-publishable-key",
  TVL_CLOUD_CA_FILE: fake.ca,
});
