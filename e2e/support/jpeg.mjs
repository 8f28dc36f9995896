// A flat grey JPEG made with cjpeg, for tests that need a real photo file.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";

export function makeJpeg(path, shade, w = 64, h = 48) {
  const ppm = Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), Buffer.alloc(w * h * 3, shade)]);
  writeFileSync(path, execFileSync("cjpeg", ["-quality", "80"], { input: ppm }));
}
