import { startApp, launchBrowser } from "/work/main/e2e/support/app.mjs";
import { readFileSync, readdirSync } from "node:fs";
function cpuOf(match) {
  let t = 0;
  for (const p of readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const cmd = readFileSync(`/proc/${p}/cmdline`, "utf8");
      if (!cmd.includes(match)) continue;
      const s = readFileSync(`/proc/${p}/stat`, "utf8");
      const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
      t += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return t / 100;
}
const self = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
const app = await startApp();
const browser = await launchBrowser();
const ctx = await browser.newContext();
const page = await ctx.newPage();
await app.open(page, "/");
await app.open(page, "/catalog");
await page.waitForTimeout(2000);
for (const type of ["png", "jpeg"]) {
  const a = cpuOf("chromium-headless"), n = self(), t = Date.now();
  for (let i = 0; i < 10; i++) await page.screenshot({ path: `/tmp/idle/s${i}.${type}`, type });
  console.log(type, "chromium", ((cpuOf("chromium-headless") - a) / 10).toFixed(3), "node", ((self() - n) / 10).toFixed(3), "wall", (Date.now() - t) / 10, "ms each");
}
let a = cpuOf("chromium-headless"), n = self(), t = Date.now();
for (let i = 0; i < 10; i++) { const p = await ctx.newPage(); await app.open(p, "/catalog"); await p.getByRole("menubar").waitFor(); await p.close(); }
console.log("page open", "chromium", ((cpuOf("chromium-headless") - a) / 10).toFixed(3), "node", ((self() - n) / 10).toFixed(3), "wall", (Date.now() - t) / 10);
a = cpuOf("chromium-headless"), n = self(), t = Date.now();
for (let i = 0; i < 10; i++) { const c = await browser.newContext(); const p = await c.newPage(); await app.open(p, "/catalog"); await p.getByRole("menubar").waitFor(); await c.close(); }
console.log("context+page", "chromium", ((cpuOf("chromium-headless") - a) / 10).toFixed(3), "node", ((self() - n) / 10).toFixed(3), "wall", (Date.now() - t) / 10);
a = cpuOf("chromium-headless"), n = self(), t = Date.now();
for (let i = 0; i < 10; i++) { await page.reload(); await page.getByRole("menubar").waitFor(); }
console.log("reload", "chromium", ((cpuOf("chromium-headless") - a) / 10).toFixed(3), "node", ((self() - n) / 10).toFixed(3), "wall", (Date.now() - t) / 10);
await browser.close();
await app.stop();
