// The Delivery log of Settings → Delivery: the recorded sends, newest first,
// with filters, per-file detail, CSV reports and a rebuild of a send's files
// exactly as they went out.
import { useEffect, useMemo, useState } from "react";

import { useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { callCommand } from "../../host/callCommand";
import { Card } from "../common/ui";
import { usePathDialog } from "../common/usePathDialog";
import { counted, SEND_STATUS_LABELS, sendCountsText } from "./sendRules";
import { dateBound, errorParts, fileTiles, filterSends, hasRecipe, staleRemoved, isJpegPath, rangeCsvName, remoteNames, sendCsvName, sizeText, parseUtc, type FileTile, type LogFilters, type SendRow } from "./logRules";
import type { FtpDestination } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Tile({ f, remote, copies }: { f: FileTile; remote: string | undefined; copies: boolean }) {
  const [src, setSrc] = useState<string | null>(null);
  const [missing, setMissing] = useState(false);
  const jpeg = isJpegPath(f.source_path);
  useEffect(() => {
    if (!jpeg) return;
    callCommand("browse_thumbnail", { filePath: f.source_path }).then(
      (p) => setSrc(convertFileSrc(p)),
      (e) => (traceFailure("browse_thumbnail")(e), setMissing(true)),
    );
  }, [f.source_path, jpeg]);
  const name = baseName(f.source_path);
  const ext = name.includes(".") ? name.slice(name.lastIndexOf(".") + 1).toUpperCase() : "";
  return (
    <li className="flex w-40 flex-col gap-1 rounded border border-[color:var(--tl-border)] p-1 text-xs" data-testid="log-file">
      <div className="flex h-20 items-center justify-center bg-black/5">
        {missing ? "MISSING" : jpeg && src ? <img src={src} alt="" className="max-h-20" onError={() => setMissing(true)} /> : jpeg ? "" : ext}
      </div>
      <span className={`self-start rounded px-1 text-white ${f.ok ? "bg-emerald-700" : "bg-red-700"}`}>{f.ok ? "Sent" : "Failed"}</span>
      <span className="truncate" title={f.source_path}>
        {name}
      </span>
      {remote && remote !== name && <span title={`Uploaded as ${remote}`}>→ {remote}</span>}
      {(f.bytes > 0 || (!f.ok && f.error)) && (
        <span className="tl-muted">
          {f.bytes > 0 ? sizeText(f.bytes) : ""}
          {!f.ok && f.error ? ` · ${f.error}` : ""}
        </span>
      )}
      {f.ok && copies && (f.local_error ? <span className="text-red-700">Copy not saved: {f.local_error}</span> : <span className="tl-muted">Copy saved</span>)}
    </li>
  );
}

export function DeliveryLog() {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [sends, setSends] = useState<SendRow[] | null>(null);
  const [destinations, setDestinations] = useState<FtpDestination[]>([]);
  const [f, setF] = useState<LogFilters>({ from: "", to: "", destination: "", status: "" });
  const [open, setOpen] = useState<Set<number>>(new Set());
  const [busy, setBusy] = useState<number | null>(null);
  const [rangeBusy, setRangeBusy] = useState(false);

  useEffect(() => {
    Promise.all([callCommand("ftp_sends_list", { limit: 200 }), callCommand("ftp_destinations_list")]).then(
      ([s, d]) => {
        setSends(s);
        setDestinations(d);
      },
      (e) => {
        setSends([]);
        showToast(`Load failed: ${message(e)}`, "error");
      },
    );
  }, [showToast]);

  const shown = useMemo(() => filterSends(sends ?? [], f), [sends, f]);
  const totals = shown.reduce((t, s) => ({ files: t.files + s.file_count, bytes: t.bytes + s.total_bytes, failed: t.failed + s.failure_count }), { files: 0, bytes: 0, failed: 0 });
  const filtered = f.from !== "" || f.to !== "" || f.destination !== "" || f.status !== "";

  // The chooser could not open: nothing is saved, and the toast says why.
  const pickFailed = (e: unknown) => (showToast(`Couldn't open the file chooser: ${message(e)}`, "error"), null);

  const exportOne = async (s: SendRow) => {
    const out = await pick({ kind: "save", title: "Export delivery CSV", defaultPath: sendCsvName(s), filters: [{ name: "CSV", extensions: ["csv"] }] }).catch(pickFailed);
    if (!out) return;
    setBusy(s.id);
    try {
      await callCommand("delivery_csv_export_for_send", { sendId: s.id, outputPath: out });
      showToast("CSV saved", "success");
    } catch (e) {
      showToast(`CSV export failed: ${message(e)}`, "error");
    } finally {
      setBusy(null);
    }
  };

  const exportRange = async () => {
    if (shown.length === 0) return showToast("Nothing matches the current filters", "error");
    const dest = destinations.find((d) => String(d.id) === f.destination);
    const out = await pick({ kind: "save", title: "Export filtered delivery CSV", defaultPath: rangeCsvName(f, dest?.name ?? null), filters: [{ name: "CSV", extensions: ["csv"] }] }).catch(pickFailed);
    if (!out) return;
    setRangeBusy(true);
    try {
      await callCommand("delivery_csv_export_for_range", { fromIso: dateBound(f.from, false), toIso: dateBound(f.to, true), outputPath: out });
      showToast(`CSV saved${f.destination !== "" || f.status !== "" ? " (date range only — apply other filters in Excel)" : ""}`, "success");
    } catch (e) {
      showToast(`CSV export failed: ${message(e)}`, "error");
    } finally {
      setRangeBusy(false);
    }
  };

  const rebuild = async (s: SendRow) => {
    if (!hasRecipe(s)) return showToast("This send predates delivery recipes, so its files cannot be rebuilt.", "error");
    const dir = await pick({ kind: "open", title: "Rebuild as sent into…", directory: true }).catch(pickFailed);
    if (!dir) return;
    setBusy(s.id);
    try {
      const results = await callCommand("ftp_send_rerender", { sendId: s.id, outDir: dir });
      const failed = results.filter((r) => r.error !== null);
      if (failed.length === 0) showToast(`Rebuilt ${counted(results.length, "file")}`, "info");
      else showToast(`Rebuilt ${results.length - failed.length} of ${results.length} — ${failed[0].error}`, "error");
    } catch (e) {
      showToast(message(e), "error");
    } finally {
      setBusy(null);
    }
  };

  const toggle = (id: number) =>
    setOpen((o) => {
      const n = new Set(o);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });

  return (
    <Card title="Delivery log">
      <div className="mb-2 flex flex-wrap items-end gap-2 text-sm">
        <label className="flex flex-col">
          From
          <input type="date" aria-label="From date" className="tl-input" value={f.from} onChange={(e) => setF({ ...f, from: e.target.value })} />
        </label>
        <label className="flex flex-col">
          To
          <input type="date" aria-label="To date" className="tl-input" value={f.to} onChange={(e) => setF({ ...f, to: e.target.value })} />
        </label>
        <select aria-label="Destination filter" className="tl-input" value={f.destination} onChange={(e) => setF({ ...f, destination: e.target.value })}>
          <option value="">All destinations</option>
          {destinations.map((d) => (
            <option key={d.id} value={String(d.id)}>
              {d.name}
            </option>
          ))}
        </select>
        <select aria-label="Status filter" className="tl-input" value={f.status} onChange={(e) => setF({ ...f, status: e.target.value })}>
          <option value="">All statuses</option>
          {Object.entries(SEND_STATUS_LABELS).map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
        {filtered && (
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setF({ from: "", to: "", destination: "", status: "" })}>
            Clear filters
          </button>
        )}
        <button type="button" className="tl-btn tl-btn-secondary ml-auto" disabled={rangeBusy || shown.length === 0} onClick={() => void exportRange()}>
          Export filtered CSV…
        </button>
      </div>
      {sends === null ? (
        <p className="text-sm">Loading…</p>
      ) : sends.length === 0 ? (
        <p className="text-sm">No sends logged yet. Once you send files to an FTP destination they'll show up here.</p>
      ) : shown.length === 0 ? (
        <p className="text-sm">No sends match the current filters.</p>
      ) : (
        <>
          <p className="mb-2 text-xs tl-muted">
            {`${counted(shown.length, "send")} · ${counted(totals.files, "file")} · ${sizeText(totals.bytes)}${totals.failed > 0 ? ` · ${totals.failed} failed` : ""}`}
          </p>
          <ul className="flex flex-col gap-2">
            {shown.map((s) => {
              const { headline, detail } = errorParts(s.error);
              const started = parseUtc(s.started_at);
              const tiles = fileTiles(s);
              const names = remoteNames(s);
              const recipe = hasRecipe(s);
              return (
                <li key={s.id} className="rounded border border-[color:var(--tl-border)] p-2 text-sm" aria-label={`Send ${s.id}`}>
                  <div className="flex cursor-pointer items-start gap-2" onClick={() => toggle(s.id)}>
                    <div className="flex-1">
                      <div>
                        <span className="font-medium">{s.destination_name}</span> <span className="tl-badge">{SEND_STATUS_LABELS[s.status] ?? s.status}</span>{" "}
                        <span title={`${s.started_at} UTC`}>{started ? started.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : s.started_at}</span>
                        {` · ${sendCountsText(s)}`}
                        {` · ${sizeText(s.total_bytes)}`}
                      </div>
                      {s.status !== "success" && headline !== "" && <div className="text-red-700">{headline}</div>}
                      {s.local_copy_error && <div className="text-red-700">Copies: {s.local_copy_error}</div>}
                    </div>
                    <button type="button" className="tl-btn tl-btn-secondary" title="Write a one-row-per-file CSV for this send" disabled={busy === s.id} onClick={(e) => (e.stopPropagation(), void exportOne(s))}>
                      Export CSV…
                    </button>
                    <button
                      type="button"
                      className="tl-btn tl-btn-secondary"
                      disabled={!recipe || busy === s.id}
                      title={recipe ? "Rebuild these files on disk exactly as they were sent — same crop, size, watermark and sharpening" : "This send predates delivery recipes, so its files cannot be rebuilt"}
                      onClick={(e) => (e.stopPropagation(), void rebuild(s))}
                    >
                      Rebuild as sent…
                    </button>
                  </div>
                  {open.has(s.id) && (
                    <div className="mt-2 flex flex-col gap-2">
                      {s.error && (
                        <div className="rounded border border-red-300 p-2">
                          <div className="font-medium">{s.status === "partial" ? "Why it partly failed" : "Why it failed"}</div>
                          <div>{headline}</div>
                          {detail && <pre className="whitespace-pre-wrap text-xs">{detail}</pre>}
                        </div>
                      )}
                      {staleRemoved(s) > 0 && <p className="text-xs">{`Removed ${counted(staleRemoved(s), "unfinished file")} that earlier sends left on the server.`}</p>}
                      {s.local_copy_dir && (
                        <div className="text-xs">
                          Copies saved to {s.local_copy_dir}{" "}
                          <button type="button" className="tl-link" onClick={() => void callCommand("shell_reveal_in_finder", { path: s.local_copy_dir! }).catch((e) => showToast(`Reveal failed: ${message(e)}`, "error"))}>
                            Show
                          </button>
                        </div>
                      )}
                      {tiles.length > 0 ? (
                        <ul className="flex flex-wrap gap-2">
                          {tiles.map((t) => (
                            <Tile key={t.source_path} f={t} remote={names.get(t.source_path)} copies={!!s.local_copy_dir} />
                          ))}
                        </ul>
                      ) : (
                        <p className="text-xs tl-muted">{s.status === "failed" && s.error ? "No files were attempted. The connection failed before the first upload." : "No per-file detail recorded for this send."}</p>
                      )}
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {dialog}
    </Card>
  );
}
