// The browse screen's file dialogs: Move to Trash (with the sidecars that go
// along, sent in calls of 400 paths) and Copy or Move to a folder (a folder
// tree of favourites, home and drives, the conflict choice and optional new
// names).
import { useEffect, useMemo, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { recordActivity, traceFailure } from "../../frame/activity";
import { raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { grantFolder } from "../../host/pathGrant";
import { readStored, writeStored } from "../common/storage";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { raiseRenamed, raiseTrashed } from "./fileEvents";
import { captureKey, groupCaptures, usablePattern } from "./namingPattern";
import { browseSlots } from "../browse/slots";
import { landingGroups, type SaveGroup } from "./saveAsPlan";
import { useConfirm } from "./useConfirm";
import { TRASH_CHUNK, chunksOf, failureReasons, movedPairs, targetNameOf, transferStems, transferToast, trashProgressText, trashToast } from "./transferPlan";
import { ChevronDownIcon, ChevronRightIcon } from "../../frame/icons";
import type { FolderEntry, ScannedFile } from "../../host/contract";

const baseName = (p: string) => p.slice(Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\")) + 1);
const plural = (n: number) => (n === 1 ? "" : "s");
// True when `path` is `folder` or lies below it.
const within = (path: string, folder: string) => path === folder || path.startsWith(folder.endsWith("/") ? folder : `${folder}/`);

// Sends the files to the trash in calls of 400, with a progress toast for
// bigger batches; answers the paths that went.
export async function trashFiles(files: readonly string[], photos: number, toast: ReturnType<typeof useToast>): Promise<string[]> {
  const gone: string[] = [];
  let failed = 0;
  let last = 0;
  const progressId = `trash-${Date.now()}`;
  try {
    let done = 0;
    for (const chunk of chunksOf(files, TRASH_CHUNK)) {
      if (files.length > TRASH_CHUNK && Date.now() - last >= 1500) {
        last = Date.now();
        toast.showToast(trashProgressText(photos, done, files.length), "info", { id: progressId, progress: true, log: false });
      }
      const report = await callCommand("files_move_to_trash", { paths: chunk });
      for (const o of report.outcomes) if (o.ok) gone.push(o.source_path);
      failed += report.failed;
      done += chunk.length;
    }
  } catch (e) {
    toast.dismissToast(progressId);
    toast.showToast(`Trash failed: ${errorText(e)}`, "error");
    if (gone.length > 0) raiseTrashed({ paths: gone });
    return gone;
  }
  raiseTrashed({ paths: gone });
  toast.dismissToast(progressId);
  const t = trashToast(photos, gone.length, failed);
  toast.showToast(t.text, t.error ? "error" : "success");
  return gone;
}

export function TrashDialog({ files, onDone }: { files: ScannedFile[]; onDone: (gone: string[]) => void }) {
  const toast = useToast();
  const [sidecars, setSidecars] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const photos = groupCaptures(files).length;
  useEffect(() => {
    void callCommand("files_trash_sidecars", { paths: files.map((f) => f.file_path) }).then(setSidecars, (e) => (traceFailure("files_trash_sidecars")(e), setSidecars([])));
  }, [files]);
  const names = [...files.map((f) => f.file_name), ...(sidecars ?? []).map(baseName)];
  const go = async () => {
    setBusy(true);
    const gone = await trashFiles(
      files.map((f) => f.file_path),
      photos,
      toast,
    );
    onDone(gone);
  };
  return (
    <ModalDialog
      open
      onClose={() => !busy && onDone([])}
      title="Move to Trash?"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={() => onDone([])}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-danger" disabled={busy || sidecars === null} onClick={() => void go()}>
            Move to Trash
          </button>
        </>
      }
    >
      <div className="text-sm" data-testid="trash-dialog">
        <p>
          {photos} photo{plural(photos)} ({names.length} file{plural(names.length)}) {photos === 1 ? "goes" : "go"} to the Trash.
        </p>
        <ul className="mt-2 font-mono text-xs">
          {names.slice(0, 10).map((n, i) => (
            <li key={`${n}-${i}`}>{n}</li>
          ))}
        </ul>
        {names.length > 10 && <p className="tl-muted">…and {names.length - 10} more</p>}
      </div>
    </ModalDialog>
  );
}

type Root = { label: string; path: string };

function FolderNode({ entry, depth, selected, onSelect }: { entry: Root; depth: number; selected: string | null; onSelect: (p: string) => void }) {
  const [open, setOpen] = useState(false);
  const [children, setChildren] = useState<FolderEntry[] | null>(null);
  useEffect(() => {
    if (!open || children !== null) return;
    void callCommand("browse_list_directory", { path: entry.path }).then(
      (list) => setChildren([...list].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }))),
      (e) => (traceFailure("browse_list_directory")(e), setChildren([])),
    );
  }, [open, children, entry.path]);
  return (
    <li>
      <div className="flex items-center gap-1" style={{ paddingLeft: depth * 12 }}>
        <button type="button" className="tl-icon-button w-5" aria-label={open ? `Collapse ${entry.label}` : `Expand ${entry.label}`} onClick={() => setOpen(!open)}>
          {open ? <ChevronDownIcon /> : <ChevronRightIcon />}
        </button>
        <button type="button" className={`flex-1 truncate text-left ${selected === entry.path ? "font-semibold underline" : ""}`} onClick={() => onSelect(entry.path)}>
          {entry.label}
        </button>
      </div>
      {open && (
        <ul>
          {children === null && <li className="tl-muted" style={{ paddingLeft: depth * 12 + 24 }}>loading…</li>}
          {children?.length === 0 && <li className="tl-muted" style={{ paddingLeft: depth * 12 + 24 }}>no subfolders</li>}
          {children?.map((c) => <FolderNode key={c.path} entry={{ label: c.name, path: c.path }} depth={depth + 1} selected={selected} onSelect={onSelect} />)}
        </ul>
      )}
    </li>
  );
}

// A file-name pattern and, once it holds a token, the number it starts at.
export function NamePatternRow({ label, pattern, start, onPattern, onStart }: { label: string; pattern: string; start: string; onPattern: (p: string) => void; onStart: (s: string) => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      <label className="flex flex-1 items-center gap-1">
        {label}
        <input className="tl-input flex-1 font-mono" aria-label="File-name pattern" placeholder="keep the names" value={pattern} onChange={(e) => onPattern(e.target.value)} />
      </label>
      {usablePattern(pattern) && (
        <label className="flex items-center gap-1">
          Start at
          <input className="tl-input w-20" aria-label="Sequence start" value={start} onChange={(e) => onStart(e.target.value)} />
        </label>
      )}
    </div>
  );
}

const DEST_KEY = "tvl-local.browse.transferDest";
const SUBFOLDER_KEY = "tvl-local.browse.transferSubfolder";
const MAX_TABS = 7;
const CONFLICT_KEY = "tvl-local.browse.transferConflict";
type Conflict = "rename" | "skip" | "overwrite";

// `onDone` hears each moved file's old and new path after a move, null otherwise.
export function TransferDialog({ files, mode, onDone }: { files: ScannedFile[]; mode: "copy" | "move"; onDone: (moves: [string, string][] | null) => void }) {
  const { showToast } = useToast();
  const [roots, setRoots] = useState<{ group: string; items: Root[] }[]>([]);
  const [dest, setDest] = useState<string | null>(null);
  const [conflictsFor, setConflicts] = useState<{ key: string; names: string[] }>({ key: "", names: [] });
  const [policy, setPolicy] = useState<Conflict>(() => {
    const v = readStored(CONFLICT_KEY);
    return v === "skip" || v === "overwrite" ? v : "rename";
  });
  const [pattern, setPattern] = useState("");
  const [start, setStart] = useState("1");
  const [subfolder, setSubfolder] = useState(() => readStored(SUBFOLDER_KEY) ?? "");
  const edited = browseSlots.useEditMarks(useMemo(() => files.map((f) => f.file_path), [files]));
  const { ask, dialog: question } = useConfirm();
  const askCrops = (count: number) =>
    ask({
      title: "Apply the crops?",
      body: `${count} of these files carry a crop or adjustments. Apply the crops to the copies, or copy the files as they are?`,
      ok: "Apply crops",
      cancel: "Copy as they are",
    });
  const [newFolder, setNewFolder] = useState("");
  const [busy, setBusy] = useState(false);
  // Folders the host granted in this dialog; a folder made inside one is granted too.
  const [granted, setGranted] = useState<string[]>([]);
  const { pick, dialog: pathDialog } = usePathDialog();
  const photos = groupCaptures(files).length;
  const verb = mode === "copy" ? "Copy" : "Move";
  const done = mode === "copy" ? "Copied" : "Moved";

  useEffect(() => {
    void (async () => {
      const favRaw = await callCommand("settings_get", { key: "browse_favorites" }).catch(traceFailure("settings_get browse_favorites", null));
      let favs: string[] = [];
      try {
        const v: unknown = JSON.parse(favRaw ?? "[]");
        if (Array.isArray(v)) favs = v.filter((x): x is string => typeof x === "string");
      } catch {
        // favourites that do not parse: none
      }
      const home = await callCommand("browse_home_dir").catch(traceFailure("browse_home_dir", null));
      const mounts = await callCommand("browse_list_mounts").catch(traceFailure("browse_list_mounts", []));
      setRoots([
        { group: "Favorites", items: favs.map((p) => ({ label: baseName(p) || p, path: p })) },
        { group: "Home", items: home ? [{ label: baseName(home) || home, path: home }] : [] },
        { group: "Drives", items: mounts.map((m) => ({ label: m.name || m.path, path: m.path })) },
      ]);
      // The last destination, when it still lists.
      const last = readStored(DEST_KEY);
      if (last) {
        const ok = await callCommand("browse_list_directory", { path: last }).then(
          () => true,
          // a folder that no longer lists is the answer: it is not offered
          () => false,
        );
        if (ok) setDest((d) => d ?? last);
      }
    })();
  }, []);

  const stems = useMemo(() => (pattern.trim() ? transferStems(files, pattern, start) : null), [files, pattern, start]);
  const names = useMemo(
    () => files.map((f, i) => targetNameOf(f.file_name, stems ? stems[i] : null)),
    [files, stems],
  );

  // The names already at the destination, 300 ms after the last edit.
  const conflictKey = `${dest}\n${names.join("\n")}`;
  useEffect(() => {
    if (!dest) return;
    const t = setTimeout(() => {
      void callCommand("files_conflict_check", { dest, names }).then(
        (found) => setConflicts({ key: conflictKey, names: found }),
        (e) => (traceFailure("files_conflict_check")(e), setConflicts({ key: conflictKey, names: [] })),
      );
    }, 300);
    return () => clearTimeout(t);
  }, [dest, names, conflictKey]);
  const conflicts = useMemo(() => (conflictsFor.key === conflictKey ? conflictsFor.names : []), [conflictsFor, conflictKey]);

  // Photos left to send when skipping: those with a file whose name is free.
  const skipping = conflicts.length > 0 && policy === "skip";
  const sending = useMemo(() => {
    if (!skipping) return photos;
    const taken = new Set(conflicts);
    const free = new Set(files.filter((_, i) => !taken.has(names[i])).map((f) => captureKey(f.file_path)));
    return free.size;
  }, [skipping, photos, conflicts, files, names]);
  const primary = skipping ? `${verb} ${sending} of ${photos} photo${plural(photos)}` : `${verb} ${photos} photo${plural(photos)}`;

  const createFolder = async () => {
    const name = newFolder.trim();
    if (!dest) return;
    if (!name) return showToast("Folder name is required", "error");
    try {
      const made = await callCommand("folder_create", { parentPath: dest, name });
      showToast(`Created ${name}`, "success");
      setNewFolder("");
      setDest(made);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const choose = async () => {
    try {
      const picked = await pick({ kind: "open", title: `${verb} to folder`, defaultPath: dest ?? undefined, directory: true });
      if (!picked) return;
      setGranted((g) => [...g, picked]);
      setDest(picked);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const go = async () => {
    if (!dest) return;
    setBusy(true);
    if (!granted.some((g) => within(dest, g))) {
      // A folder picked in the tree is this dialog's answer, granted as a picker's would be.
      const confirmed = await grantFolder(dest, `${verb} to folder`).catch((e: unknown) => {
        showToast(errorText(e), "error");
        return null;
      });
      if (!confirmed) return setBusy(false);
      setGranted((g) => [...g, confirmed]);
      if (confirmed !== dest) {
        // Another folder was confirmed: its names are checked before anything is sent.
        setDest(confirmed);
        return setBusy(false);
      }
    }
    writeStored(DEST_KEY, dest);
    writeStored(CONFLICT_KEY, policy);
    writeStored(SUBFOLDER_KEY, subfolder);
    const onConflict: Conflict = conflicts.length > 0 ? policy : "rename";
    // Copies of cropped photos may take their crops along.
    const cropped = mode === "copy" ? files.filter((f) => edited(f.file_path)).length : 0;
    const applyCrops = cropped > 0 && (await askCrops(cropped));
    let groups: SaveGroup<{ photo: ScannedFile; stem: string | null }>[];
    const items = files.map((f, i) => ({ photo: f, stem: stems ? stems[i] : null }));
    try {
      groups = landingGroups(items, dest, subfolder);
    } catch (e) {
      showToast(`Couldn't resolve the sub-folder pattern: ${errorText(e)}`, "error");
      groups = [{ dest, items }];
    }
    let opened = 0;
    let landedIn = 0;
    const moves: [string, string][] = [];
    try {
      for (const g of groups) {
        const paths = g.items.map((it) => it.photo.file_path);
        const out = await callCommand("files_transfer", {
          paths,
          dest: g.dest,
          mode,
          applyCrops,
          onConflict,
          ...(stems ? { targetStems: g.items.map((it) => it.stem ?? "") } : {}),
        });
        const t = transferToast(done, out);
        showToast(t.text, t.error ? "error" : "success");
        if (out.failed.length > 0) recordActivity("error", failureReasons(done, g.dest, out.failed));
        if (mode === "move") moves.push(...movedPairs(paths, g.items.map((it) => targetNameOf(it.photo.file_name, it.stem)), out));
        if (mode === "copy" && out.succeeded > 0) {
          landedIn++;
          if (opened < MAX_TABS) {
            opened++;
            raise("tvl:open-folder-tab", { path: g.dest, background: true });
          }
        }
      }
      if (landedIn > MAX_TABS) showToast(`Landed in ${landedIn} folders — ${MAX_TABS} opened, the rest are in the navigator`, "info");
      onDone(mode === "move" ? moves : null);
    } catch (e) {
      showToast(`${verb} failed: ${errorText(e)}`, "error");
      // The groups already moved stay moved.
      if (moves.length > 0) raiseRenamed(moves);
      setBusy(false);
    }
  };

  return (
    <>
      <ModalDialog
        open
        onClose={() => !busy && onDone(null)}
        title={`${verb} ${photos} photo${plural(photos)} to…`}
        widthClass="max-w-2xl"
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={() => onDone(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={busy || !dest || sending === 0} onClick={() => void go()}>
              {primary}
            </button>
          </>
        }
      >
        <div className="flex flex-col gap-3 text-sm" data-testid="transfer-dialog">
          <div className="max-h-64 overflow-auto rounded border p-2">
            {roots.map((r) => (
              <div key={r.group}>
                <p className="tl-muted text-xs uppercase">{r.group}</p>
                <ul>
                  {r.items.map((it) => (
                    <FolderNode key={it.path} entry={it} depth={0} selected={dest} onSelect={setDest} />
                  ))}
                </ul>
              </div>
            ))}
          </div>
          <div className="flex items-center gap-2">
            <p className="flex-1 font-mono" data-testid="transfer-dest">
              {dest ?? "Choose a folder"}
            </p>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={() => void choose()}>
              Choose…
            </button>
          </div>
          {dest && (
            <div className="flex items-center gap-2">
              <input className="tl-input flex-1" aria-label="New folder name" placeholder="New folder" value={newFolder} onChange={(e) => setNewFolder(e.target.value)} />
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void createFolder()}>
                New folder
              </button>
            </div>
          )}
          <label className="flex items-center gap-1">
            Sub-folder
            <input className="tl-input flex-1 font-mono" aria-label="Sub-folder pattern" placeholder="none — straight into the folder" value={subfolder} onChange={(e) => setSubfolder(e.target.value)} />
          </label>
          <NamePatternRow label="New names" pattern={pattern} start={start} onPattern={setPattern} onStart={setStart} />
          {conflicts.length > 0 && (
            <fieldset className="flex flex-col gap-1" data-testid="transfer-conflicts">
              <legend>
                {conflicts.length} name{plural(conflicts.length)} already there
              </legend>
              {(
                [
                  ["rename", "Keep both"],
                  ["skip", "Skip duplicates"],
                  ["overwrite", "Overwrite"],
                ] as [Conflict, string][]
              ).map(([v, label]) => (
                <label key={v} className="flex items-center gap-1">
                  <input type="radio" name="transfer-conflict" checked={policy === v} onChange={() => setPolicy(v)} />
                  {label}
                </label>
              ))}
            </fieldset>
          )}
        </div>
        {pathDialog}
      </ModalDialog>
      {question}
    </>
  );
}
