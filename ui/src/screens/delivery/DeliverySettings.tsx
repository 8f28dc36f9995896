// The Delivery tab of Settings: the watermark presets and the FTP
// destinations with their passwords and connection test.
import { useCallback, useEffect, useState } from "react";

import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { Card } from "../common/ui";
import { DeliveryLog } from "./DeliveryLog";
import { DestinationDialog } from "./DestinationDialog";
import { ANCHORS, SHARPEN_LABELS, anchorLabel, leadingInt } from "./parse";
import { PasswordDialog } from "./PasswordDialog";
import { firstOrUpdate, publishDestination, publishPreset, shareFailed } from "../teamLibrary/publish";
import { LOCKED_TIP, TeamBadge, useShareRunning, useShareState, whileSharing } from "../teamLibrary/shareUi";
import type { FtpDestination, WatermarkPreset } from "../../host/contract";

function WatermarkDialog({ preset, onClose, onSaved }: { preset: WatermarkPreset | null; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const start = { name: preset?.name ?? "", path: preset?.image_path ?? "", position: preset?.position ?? "bottom-right", opacity: String(preset?.opacity ?? 80), scale: String(preset?.scale_pct ?? 20) };
  const [f, setF] = useState(start);
  const dirty = (Object.keys(start) as (keyof typeof start)[]).some((k) => start[k] !== f[k]);
  const save = async () => {
    const name = f.name.trim();
    const image_path = f.path.trim();
    if (name === "") return showToast("Give it a name", "error");
    if (image_path === "") return showToast("Pick a watermark image", "error");
    const opacity = Math.min(Math.max(leadingInt(f.opacity) ?? 0, 0), 100);
    const read = leadingInt(f.scale);
    const scale_pct = Math.min(Math.max(read === null || read === 0 ? 20 : read, 1), 100);
    const input = { name, image_path, position: f.position, opacity, scale_pct };
    try {
      if (preset) await callCommand("watermark_presets_update", { input: { ...input, id: preset.id } });
      else await callCommand("watermark_presets_create", { input });
      showToast(preset ? "Watermark updated" : "Watermark added", "success");
      onSaved();
    } catch (e) {
      const text = String(e);
      showToast(/unique constraint/i.test(text) ? `A watermark named "${name}" already exists` : `Save failed: ${text}`, "error");
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={preset ? "Edit watermark" : "Add watermark"}
      dirty={dirty}
      onSave={save}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <label className="flex flex-col gap-1">
          <span className="font-medium">Name</span>
          <input className="tl-input" placeholder="Studio logo" value={f.name} onChange={(e) => setF({ ...f, name: e.target.value })} />
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium">Image</span>
          <input className="tl-input" placeholder="No image selected" value={f.path} onChange={(e) => setF({ ...f, path: e.target.value })} />
          <span className="tl-muted text-xs">A PNG with transparency composites cleanly. A JPEG works, but its whole rectangle prints.</span>
        </label>
        <div role="radiogroup" aria-label="Watermark position" className="grid w-48 grid-cols-3 gap-1">
          {ANCHORS.map(([value, label]) => (
            <label key={value} className="flex items-center justify-center rounded border border-[color:var(--tl-border)] p-1" title={label}>
              <input type="radio" name="wm-position" aria-label={label} checked={f.position === value} onChange={() => setF({ ...f, position: value })} />
            </label>
          ))}
        </div>
        <span>{anchorLabel(f.position)}</span>
        <label className="flex flex-col gap-1">
          <span className="font-medium">Opacity (0-100)</span>
          <input className="tl-input" inputMode="numeric" value={f.opacity} onChange={(e) => setF({ ...f, opacity: e.target.value })} />
        </label>
        <label className="flex flex-col gap-1">
          <span className="font-medium">Size (% of long edge)</span>
          <input className="tl-input" inputMode="numeric" value={f.scale} onChange={(e) => setF({ ...f, scale: e.target.value })} />
          <span className="tl-muted text-xs">Size is measured against the delivered photo, after any resize. Corners sit 2% in from the edge.</span>
        </label>
      </div>
    </ModalDialog>
  );
}

function WatermarksCard() {
  const { showToast } = useToast();
  const [presets, setPresets] = useState<WatermarkPreset[] | null>(null);
  const [editing, setEditing] = useState<WatermarkPreset | null | undefined>(undefined);
  const { share, reloadShare } = useShareState("preset");
  const shareRunning = useShareRunning();
  const sharePreset = (p: WatermarkPreset) =>
    whileSharing(async () => {
      try {
        const r = await publishPreset(p.id);
        showToast(firstOrUpdate(r, `${p.name} shared with the team.`, `${p.name}: team copy updated (v${r.version}).`), "success");
      } catch (e) {
        showToast(shareFailed(e), "error");
      } finally {
        reloadShare();
      }
    });
  const load = useCallback(() => {
    callCommand("watermark_presets_list").then(setPresets, (e) => {
      setPresets([]);
      showToast(`Load failed: ${String(e)}`, "error");
    });
  }, [showToast]);
  useEffect(load, [load]);

  const remove = async (p: WatermarkPreset) => {
    let users: string[] = [];
    try {
      users = await callCommand("watermark_presets_destinations_using", { id: p.id });
    } catch (e) {
      showToast(`Couldn't check usage: ${String(e)}`, "error");
    }
    const warning = users.length === 0 ? "" : `\n${users.length === 1 ? "1 FTP destination uses it" : `${users.length} FTP destinations use it`} (${users.join(", ")}). They’ll keep sending, without a watermark.`;
    if (!window.confirm(`Delete “${p.name}”? The image file on disk isn’t touched.${warning}`)) return;
    try {
      await callCommand("watermark_presets_delete", { id: p.id });
      showToast(`${p.name} deleted`, "success");
      load();
    } catch (e) {
      showToast(`Delete failed: ${String(e)}`, "error");
    }
  };

  return (
    <Card
      title="Watermarks"
      right={
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setEditing(null)}>
          Add watermark
        </button>
      }
    >
      <p className="tl-muted mb-2 text-sm">Your logo, ready to drop on a frame. Pick one when you export to a folder, build a ZIP, or send to an FTP destination.</p>
      {presets === null ? (
        <p className="text-sm">Loading…</p>
      ) : presets.length === 0 ? (
        <p className="text-sm">No watermarks yet. Add one and it shows up in every export.</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {presets.map((p) => (
            <li key={p.id} className="flex items-center justify-between gap-2 text-sm" aria-label={`Watermark ${p.name}`}>
              <div>
                <div className="font-medium">
                  {p.name} {!p.image_present && <span className="tl-badge">Image missing</span>} <TeamBadge shared={share.shared.has(p.id)} locked={share.locked.has(p.id)} />
                </div>
                <div className="tl-muted">
                  {anchorLabel(p.position)} · {p.opacity}% opacity · {p.scale_pct}% of long edge
                </div>
                <div className="tl-muted text-xs">{p.image_path}</div>
              </div>
              <div className="flex gap-1">
                <button
                  type="button"
                  className="tl-btn tl-btn-secondary"
                  disabled={shareRunning || share.locked.has(p.id) || !p.image_present}
                  title={share.locked.has(p.id) ? LOCKED_TIP : p.image_present ? "Send this watermark, image included, to every machine on your team" : "The image file is missing"}
                  onClick={() => void sharePreset(p)}
                >
                  {share.shared.has(p.id) ? "Update team" : "Share"}
                </button>
                <button type="button" className="tl-btn tl-btn-secondary" disabled={share.locked.has(p.id)} title={share.locked.has(p.id) ? LOCKED_TIP : undefined} onClick={() => setEditing(p)}>
                  Edit
                </button>
                <button type="button" className="tl-btn tl-btn-danger" disabled={share.locked.has(p.id)} title={share.locked.has(p.id) ? LOCKED_TIP : undefined} onClick={() => void remove(p)}>
                  Delete
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {editing !== undefined && (
        <WatermarkDialog
          preset={editing}
          onClose={() => setEditing(undefined)}
          onSaved={() => {
            setEditing(undefined);
            load();
          }}
        />
      )}
    </Card>
  );
}

function details(d: FtpDestination, presetNames: Map<number, string>): string[] {
  const parts = [`${d.username === "" ? "(anon)" : d.username}@${d.host}:${d.port}${d.remote_path}`];
  parts.push(d.max_long_edge > 0 ? `resize ${d.max_long_edge}px @ Q${d.jpeg_quality}${d.dont_enlarge ? "" : " (upscales)"}` : "full size");
  if (d.max_file_size_kb > 0) parts.push(`max ${d.max_file_size_kb}KB`);
  if (d.embed_metadata) parts.push("+xmp sidecar");
  if (d.transport === "sftp" || d.transport === "ftps" || d.secure) parts.push(d.transport.toUpperCase());
  if (d.watermark_preset_id !== null) parts.push(presetNames.get(d.watermark_preset_id) ?? "watermark");
  if (d.sharpen !== "off") parts.push(`sharpen ${SHARPEN_LABELS[d.sharpen] ?? d.sharpen}`);
  if (d.local_copy_dir !== "") parts.push("saves a copy");
  return parts;
}

function DestinationsSection() {
  const { showToast } = useToast();
  const [list, setList] = useState<FtpDestination[] | null>(null);
  const [presetNames, setPresetNames] = useState(new Map<number, string>());
  const [busyId, setBusyId] = useState<number | null>(null);
  const [editing, setEditing] = useState<FtpDestination | null | undefined>(undefined);
  const [password, setPassword] = useState<FtpDestination | null>(null);
  const { share, reloadShare } = useShareState("destination");
  const shareRunning = useShareRunning();
  const shareDestination = (d: FtpDestination) =>
    whileSharing(async () => {
      setBusyId(d.id);
      try {
        const r = await publishDestination(d.id);
        showToast(
          firstOrUpdate(r, `${d.name} shared with the team${d.password_present ? ", password included" : " (no password set)"}.`, `${d.name}: team copy updated (v${r.version}).`),
          "success",
        );
      } catch (e) {
        showToast(shareFailed(e), "error");
      } finally {
        setBusyId(null);
        reloadShare();
      }
    });

  const load = useCallback(() => {
    Promise.all([callCommand("ftp_destinations_list"), callCommand("watermark_presets_list")]).then(
      ([destinations, presets]) => {
        setList(destinations);
        setPresetNames(new Map(presets.map((p) => [p.id, p.name])));
      },
      (e) => {
        setList((old) => old ?? []);
        showToast(`Load failed: ${String(e)}`, "error");
      },
    );
  }, [showToast]);
  useEffect(load, [load]);

  const test = async (d: FtpDestination) => {
    if (!d.password_present) return showToast("Set the password first", "error");
    setBusyId(d.id);
    try {
      const r = await callCommand("ftp_destinations_test", { id: d.id });
      if (r.ok) showToast(`${d.name} reachable`, "success");
      else showToast(`Test failed: ${r.error ?? "unknown"}`, "error");
      load();
    } catch (e) {
      showToast(`Test failed: ${String(e)}`, "error");
    } finally {
      setBusyId(null);
    }
  };
  const remove = async (d: FtpDestination) => {
    if (!window.confirm(`Delete "${d.name}"? Its saved password is removed too.`)) return;
    setBusyId(d.id);
    try {
      await callCommand("ftp_destinations_delete", { id: d.id });
      showToast(`${d.name} deleted`, "success");
      load();
    } catch (e) {
      showToast(`Delete failed: ${String(e)}`, "error");
    } finally {
      setBusyId(null);
    }
  };

  return (
    <Card
      title="FTP destinations"
      right={
        <button type="button" className="tl-btn tl-btn-primary" onClick={() => setEditing(null)}>
          + New destination
        </button>
      }
    >
      <p className="tl-muted mb-2 text-sm">SFTP, plain FTP and FTPS (encrypted) per destination. Passwords are sealed in this computer's secrets file, never in the database. Test the connection before your first send.</p>
      {list === null ? (
        <p className="text-sm">Loading…</p>
      ) : list.length === 0 ? (
        <p className="text-sm">No destinations yet. Click "+ New destination" to add one.</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {list.map((d) => {
            const busy = busyId === d.id;
            const locked = share.locked.has(d.id);
            return (
              <li key={d.id} className="flex items-center justify-between gap-2 text-sm" aria-label={`Destination ${d.name}`}>
                <div>
                  <div className="flex items-center gap-2 font-medium">
                    {d.name}
                    {d.last_tested_at === null ? (
                      <span className="tl-badge">Untested</span>
                    ) : d.last_test_ok ? (
                      <span className="tl-badge" title={`Tested ${d.last_tested_at}`}>
                        Tested ✓
                      </span>
                    ) : (
                      <span className="tl-badge" title={d.last_test_error ?? ""}>
                        Failed
                      </span>
                    )}
                    <TeamBadge shared={share.shared.has(d.id)} locked={share.locked.has(d.id)} />
                    {!d.password_present && <span className="tl-badge">Pwd missing</span>}
                  </div>
                  <div className="tl-muted">{details(d, presetNames).join(" · ")}</div>
                  {d.last_tested_at !== null && !d.last_test_ok && (
                    <p className="tl-danger text-xs whitespace-pre-line" aria-label="Why the last test failed">
                      {d.last_test_error ?? "The last test failed without a reason."}
                    </p>
                  )}
                </div>
                <div className="flex gap-1">
                  <button type="button" className="tl-btn tl-btn-secondary" disabled={busy || locked} title={locked ? LOCKED_TIP : undefined} onClick={() => setEditing(d)}>
                    Edit
                  </button>
                  <button type="button" className="tl-btn tl-btn-secondary" disabled={busy || locked} title={locked ? LOCKED_TIP : undefined} onClick={() => setPassword(d)}>
                    {d.password_present ? "Update pwd" : "Set pwd"}
                  </button>
                  <button
                    type="button"
                    className="tl-btn tl-btn-secondary"
                    disabled={busy || locked || shareRunning}
                    title={locked ? LOCKED_TIP : "Send this destination, its password and its watermark to every machine on your team"}
                    onClick={() => void shareDestination(d)}
                  >
                    {share.shared.has(d.id) ? "Update team" : "Share"}
                  </button>
                  <button type="button" className="tl-btn tl-btn-secondary" disabled={busy || !d.password_present} title={d.password_present ? "Connect, login, NOOP, quit" : "Set the password first"} onClick={() => void test(d)}>
                    {busy ? "Testing…" : "Test"}
                  </button>
                  <button type="button" className="tl-btn tl-btn-danger" disabled={busy || locked} title={locked ? LOCKED_TIP : undefined} onClick={() => void remove(d)}>
                    Delete
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {editing !== undefined && (
        <DestinationDialog
          destination={editing}
          onClose={() => setEditing(undefined)}
          onSaved={() => {
            setEditing(undefined);
            load();
          }}
        />
      )}
      {password && (
        <PasswordDialog
          destination={password}
          onClose={() => setPassword(null)}
          onSaved={() => {
            setPassword(null);
            load();
          }}
        />
      )}
    </Card>
  );
}

export function DeliverySettings() {
  return (
    <div className="flex flex-col gap-4">
      <WatermarksCard />
      <DestinationsSection />
      <DeliveryLog />
    </div>
  );
}
