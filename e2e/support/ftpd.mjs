// An anonymous vsftpd on loopback that may write into /upload only, for the
// tests that send to a real FTP server. Answers its root folder (the upload
// folder is root/upload), its port and the server process to kill at the end.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chownSync, mkdirSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { eventually } from "./eventually.mjs";

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });

const accepts = (p) =>
  new Promise((resolve) => {
    const c = connect(p, "127.0.0.1", () => {
      c.destroy();
      resolve(true);
    });
    c.on("error", () => resolve(false));
  });

// maxRate: bytes per second for each transfer, or 0 for no limit.
export async function startVsftpd(dir, { maxRate = 0 } = {}) {
  const root = join(dir, "root");
  mkdirSync(join(root, "upload"), { recursive: true });
  const ftp = execFileSync("id", ["-u", "ftp"], { encoding: "utf8" }).trim();
  chownSync(join(root, "upload"), Number(ftp), -1);
  const port = await freePort();
  const conf = join(dir, "vsftpd.conf");
  writeFileSync(
    conf,
    [
      "listen=YES",
      "listen_ipv6=NO",
      "listen_address=127.0.0.1",
      "background=NO",
      `listen_port=${port}`,
      "anonymous_enable=YES",
      "local_enable=NO",
      "write_enable=YES",
      "anon_upload_enable=YES",
      "anon_mkdir_write_enable=YES",
      "anon_other_write_enable=YES",
      "anon_umask=022",
      "no_anon_password=YES",
      `anon_root=${root}`,
      "seccomp_sandbox=NO",
      "isolate=NO",
      "isolate_network=NO",
      "connect_from_port_20=NO",
      "xferlog_enable=NO",
      "secure_chroot_dir=/var/run/vsftpd/empty",
      "max_per_ip=0",
      "max_clients=0",
      `anon_max_rate=${maxRate}`,
      "",
    ].join("\n"),
  );
  const server = spawn("/usr/sbin/vsftpd", [conf], { stdio: "ignore" });
  await eventually(async () => assert.ok(await accepts(port)), 5000);
  return { root, port, server };
}

// The input of an FTP destination on that server, anonymous into /upload;
// `more` replaces any of its fields.
export function destinationInput(name, port, more = {}) {
  return {
    name,
    host: "127.0.0.1",
    port,
    username: "anonymous",
    remote_path: "/upload",
    max_long_edge: 0,
    dont_enlarge: true,
    jpeg_quality: 85,
    max_file_size_kb: 0,
    embed_metadata: true,
    secure: false,
    transport: "ftp",
    watermark_preset_id: null,
    sharpen: "off",
    filename_pattern: "",
    watch_folder: "",
    filename_seq_start: 1,
    filename_seq_mode: "",
    local_copy_dir: "",
    local_copy_dated: false,
    parallel_uploads: 1,
    ...more,
  };
}
