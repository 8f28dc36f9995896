// The editor of one destination: connection, naming, local copy and the
// pre-send transform. Nothing is written before "Add destination" or "Save
// changes"; a typed password then goes to the secrets store.
import { useEffect, useRef, useState } from "react";

import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { Field } from "../common/ui";
import { usePathDialog } from "../common/usePathDialog";
import { PatternField, TokenPicker } from "./PatternField";
import { PASSWORD_FIELD_HINT, SEQ_TOKEN, SHARPEN_LABELS, anchorLabel, leadingInt, passwordSavedText } from "./parse";
import type { DestinationInput, FtpDestination, WatermarkPreset } from "../../host/contract";

type Transport = "ftp" | "ftps" | "sftp";
const TRANSPORT_NOTES: Record<Transport, string> = {
  ftp: "Plain FTP. No encryption. Re-test after changing.",
  ftps: "Explicit FTPS (AUTH TLS). Encrypts login + upload. The server's certificate and name are checked.",
  sftp: "SFTP over SSH (port 22). Encrypted, and the transport most wire services accept. The server's host key is trusted on first connect and verified after.",
};

function initialTransport(d: FtpDestination | null): Transport {
  const t = d?.transport;
  if (t === "ftp" || t === "ftps" || t === "sftp") return t;
  return d?.secure ? "ftps" : "ftp";
}

export function DestinationDialog({ destination, onClose, onSaved }: { destination: FtpDestination | null; onClose: () => void; onSaved: (id: number) => void }) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const pathRef = useRef<HTMLInputElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const d = destination;
  const start = {
    name: d?.name ?? "",
    host: d?.host ?? "",
    port: String(d?.port ?? 21),
    username: d?.username ?? "",
    remotePath: d?.remote_path ?? "/",
    pattern: d?.filename_pattern ?? "",
    seqStart: String(d?.filename_seq_start ?? 1),
    seqContinue: d?.filename_seq_mode === "continue",
    watch: d?.watch_folder ?? "",
    copyOn: (d?.local_copy_dir ?? "").trim() !== "",
    copyDir: d?.local_copy_dir ?? "",
    copyDated: d?.local_copy_dated ?? true,
    transport: initialTransport(d),
    uploads: d?.parallel_uploads ?? 4,
    inPlace: d?.upload_in_place ?? false,
    longEdge: d && d.max_long_edge > 0 ? String(d.max_long_edge) : "",
    quality: String(d?.jpeg_quality ?? 85),
    sizeLimit: d && d.max_file_size_kb > 0 ? String(d.max_file_size_kb) : "",
    dontEnlarge: d?.dont_enlarge ?? true,
    sharpen: d?.sharpen ?? "off",
    sidecar: d?.embed_metadata ?? true,
    watermark: d?.watermark_preset_id ?? null,
  };
  const [f, setF] = useState(start);
  const [password, setPassword] = useState("");
  const [presets, setPresets] = useState<WatermarkPreset[]>([]);
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof typeof start>(key: K, value: (typeof start)[K]) => setF((old) => ({ ...old, [key]: value }));

  useEffect(() => {
    callCommand("watermark_presets_list").then(setPresets, (e) => showToast(`Couldn't load watermarks: ${String(e)}`, "error"));
  }, [showToast]);

  const dirty = password !== "" || (Object.keys(start) as (keyof typeof start)[]).some((k) => start[k] !== f[k]);

  const chooseTransport = (t: Transport) => {
    setF((old) => ({ ...old, transport: t, port: old.port === "21" || old.port === "22" ? (t === "sftp" ? "22" : "21") : old.port }));
  };

  const save = async () => {
    if (f.name.trim() === "") return showToast("Give the destination a name", "error");
    if (f.host.trim() === "") return showToast("Host is required", "error");
    const port = leadingInt(f.port);
    if (port === null || port < 1 || port > 65535) return showToast("Port must be 1–65535", "error");
    if (f.copyOn && f.copyDir.trim() === "") {
      return showToast('Choose a folder for the saved copies, or turn "Also save a copy of what\'s sent" off', "error");
    }
    const quality = leadingInt(f.quality);
    const seq = leadingInt(f.seqStart);
    const input: DestinationInput = {
      name: f.name.trim(),
      host: f.host.trim(),
      port,
      username: f.username.trim(),
      remote_path: f.remotePath === "" ? "/" : f.remotePath,
      filename_pattern: f.pattern.trim(),
      watch_folder: f.watch.trim(),
      filename_seq_start: Math.max(seq === null || seq === 0 ? 1 : seq, 0),
      filename_seq_mode: f.seqContinue ? "continue" : "manual",
      max_long_edge: Math.max(leadingInt(f.longEdge) ?? 0, 0),
      dont_enlarge: f.dontEnlarge,
      jpeg_quality: Math.min(Math.max(quality === null || quality === 0 ? 85 : quality, 1), 100),
      max_file_size_kb: Math.max(leadingInt(f.sizeLimit) ?? 0, 0),
      embed_metadata: f.sidecar,
      secure: f.transport === "ftps",
      transport: f.transport,
      watermark_preset_id: f.watermark,
      sharpen: f.sharpen,
      local_copy_dir: f.copyOn ? f.copyDir.trim() : "",
      local_copy_dated: f.copyDated,
      parallel_uploads: f.uploads,
      upload_in_place: f.inPlace,
    };
    setBusy(true);
    let id = d?.id ?? null;
    try {
      if (d) {
        await callCommand("ftp_destinations_update", { input: { ...input, id: d.id, sort_index: d.sort_index } });
      } else {
        id = await callCommand("ftp_destinations_create", { input });
      }
    } catch (e) {
      setBusy(false);
      return showToast(`Save failed: ${String(e)}`, "error");
    }
    if (password !== "" && id !== null) {
      try {
        await callCommand("ftp_destinations_set_password", { id, password });
      } catch (e) {
        setBusy(false);
        if (!d) {
          showToast(`Destination added, but saving the password failed: ${String(e)}`, "error");
          return onSaved(id);
        }
        return showToast(`Save failed: ${String(e)}`, "error");
      }
    }
    setBusy(false);
    const done = d ? "Destination updated" : "Destination added";
    showToast(password !== "" ? await passwordSavedText(`${done}, password saved`) : done, "success");
    if (id !== null) onSaved(id);
  };

  const placeholder = d ? (d.password_present ? "•••••• — leave blank to keep" : "Not set") : "Password";
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={d ? "Edit FTP destination" : "New FTP destination"}
      dirty={dirty}
      onSave={save}
      widthClass="max-w-2xl"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void save()}>
            {d ? "Save changes" : "Add destination"}
          </button>
        </>
      }
    >
      <div className="grid max-h-[70vh] grid-cols-2 gap-3 overflow-y-auto pr-1">
        <Field label="Name">
          <input className="tl-input" value={f.name} onChange={(e) => set("name", e.target.value)} />
        </Field>
        <Field label="Host">
          <input className="tl-input" value={f.host} onChange={(e) => set("host", e.target.value)} />
        </Field>
        <Field label="Port">
          <input className="tl-input" inputMode="numeric" value={f.port} onChange={(e) => set("port", e.target.value)} />
        </Field>
        <Field label="Username">
          <input className="tl-input" placeholder="login" value={f.username} onChange={(e) => set("username", e.target.value)} />
        </Field>
        <Field label="Password" hint={PASSWORD_FIELD_HINT}>
          <input className="tl-input" type="password" placeholder={placeholder} value={password} onChange={(e) => setPassword(e.target.value)} />
        </Field>
        <Field label="Remote path" hint="Accepts tokens — click one below to insert it. Missing folders are created on send.">
          <input ref={pathRef} className="tl-input" placeholder="/incoming/" value={f.remotePath} onChange={(e) => set("remotePath", e.target.value)} />
        </Field>
        <TokenPicker title="Path tokens" example="{year4} State University/{year4}-{month}-{day} {head}/Originals/{fldr}" target={pathRef} value={f.remotePath} onChange={(v) => set("remotePath", v)} />
        <Field label="Rename files on send" hint="Optional. Same tokens as the path — no extension, that follows the file. Duplicates get -2, -3. Leave blank so downstream tools can still match on the original name.">
          <PatternField inputRef={nameRef} label="Rename files on send" placeholder="Keep the original name" value={f.pattern} onChange={(v) => set("pattern", v)} />
        </Field>
        <TokenPicker title="Filename tokens" example="{year4}-{month}-{day}_{seq:4}" target={nameRef} value={f.pattern} onChange={(v) => set("pattern", v)} />
        {SEQ_TOKEN.test(f.pattern) && (
          <fieldset className="flex flex-col gap-2 rounded border border-[color:var(--tl-border)] p-2 text-sm">
            <legend>Sequence</legend>
            <Field label="Start at">
              <input className="tl-input" inputMode="numeric" value={f.seqStart} onChange={(e) => set("seqStart", e.target.value)} />
            </Field>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={f.seqContinue} onChange={(e) => set("seqContinue", e.target.checked)} />
              Continue from the last send
            </label>
            <span className="tl-muted text-xs">One count across every send and folder. Unchecked, each new folder starts at the number above.</span>
            <span className="tl-muted text-xs">A folder never gets the same number twice. Send to it again and the count carries on, so nothing already there is replaced. Use {"{seq:4}"} to pad: 0001, 0002.</span>
          </fieldset>
        )}
        <Field
          label="Watch a folder"
          hint="New files landing here are queued in Browse for you to review and send. Nothing is sent automatically — a delivery cannot be recalled, so the last step stays yours. Files already in the folder when you set this are left alone."
        >
          <div className="flex gap-1">
            <input className="tl-input min-w-0 flex-1" aria-label="Watch a folder" placeholder="Not watching" value={f.watch} onChange={(e) => set("watch", e.target.value)} />
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void pick({ kind: "open", title: "Watch a folder", directory: true }).then((p) => p && set("watch", p))}>
              Choose…
            </button>
            {f.watch.trim() !== "" && (
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => set("watch", "")}>
                Stop
              </button>
            )}
          </div>
        </Field>
        <div className="flex flex-col gap-1 text-sm">
          <label className="flex items-center gap-2 font-medium">
            <input type="checkbox" checked={f.copyOn} onChange={(e) => set("copyOn", e.target.checked)} />
            Also save a copy of what's sent
          </label>
          {f.copyOn && (
            <>
              <input className="tl-input" aria-label="Folder for saved copies" placeholder="Choose a folder" value={f.copyDir} onChange={(e) => set("copyDir", e.target.value)} />
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={f.copyDated} onChange={(e) => set("copyDated", e.target.checked)} />
                Put each send in its own dated folder
              </label>
            </>
          )}
        </div>
        <div className="col-span-2 flex flex-col gap-1 text-sm">
          <span className="font-medium">Transport</span>
          <div className="flex gap-1" role="group" aria-label="Transport">
            {(["ftp", "ftps", "sftp"] as Transport[]).map((t) => (
              <button key={t} type="button" aria-pressed={f.transport === t} className={`tl-btn ${f.transport === t ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => chooseTransport(t)}>
                {t.toUpperCase()}
              </button>
            ))}
          </div>
          <span className="tl-muted text-xs">{TRANSPORT_NOTES[f.transport]}</span>
        </div>
        <div className="col-span-2 flex flex-col gap-1 text-sm">
          <span className="font-medium">Simultaneous uploads</span>
          <div className="flex gap-1" role="group" aria-label="Simultaneous uploads">
            {[1, 2, 3, 4, 5, 6, 7, 8].map((n) => (
              <button key={n} type="button" aria-pressed={f.uploads === n} className={`tl-btn ${f.uploads === n ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => set("uploads", n)}>
                {n}
              </button>
            ))}
          </div>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={f.inPlace} onChange={(e) => set("inPlace", e.target.checked)} />
            Upload in place
          </label>
          <span className="tl-muted text-xs">
            Files normally arrive under a temporary name and take their own name once whole. Tick this only for a server that refuses renames: files are then written under their own names, and a file that fails is deleted.
          </span>
        </div>
        <Field label="Max long edge (px)">
          <input className="tl-input" inputMode="numeric" placeholder="Full size" value={f.longEdge} onChange={(e) => set("longEdge", e.target.value)} />
        </Field>
        <Field label="JPEG quality (1-100)">
          <input className="tl-input" inputMode="numeric" value={f.quality} onChange={(e) => set("quality", e.target.value)} />
        </Field>
        <Field label="Limit file size (KB)">
          <input className="tl-input" inputMode="numeric" placeholder="No limit" value={f.sizeLimit} onChange={(e) => set("sizeLimit", e.target.value)} />
        </Field>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={f.dontEnlarge} disabled={(leadingInt(f.longEdge) ?? 0) <= 0} onChange={(e) => set("dontEnlarge", e.target.checked)} />
          Don't enlarge
        </label>
        <Field label="Sharpen on upload">
          <select className="tl-input" value={f.sharpen} onChange={(e) => set("sharpen", e.target.value)}>
            {Object.entries(SHARPEN_LABELS).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={f.sidecar} onChange={(e) => set("sidecar", e.target.checked)} />
          Upload .xmp sidecar alongside RAW files
        </label>
        <Field label="Watermark">
          <select className="tl-input" value={f.watermark ?? ""} onChange={(e) => set("watermark", e.target.value === "" ? null : Number(e.target.value))}>
            <option value="">None</option>
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name} — {p.image_present ? `${anchorLabel(p.position)} · ${p.opacity}% · ${p.scale_pct}%` : "Image missing"}
              </option>
            ))}
          </select>
        </Field>
      </div>
      {dialog}
    </ModalDialog>
  );
}
