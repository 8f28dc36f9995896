// The navigator's folder actions: New folder…, Rename… and Move to Trash in a
// folder's context menu, and the move of a folder dragged onto another. The
// menu closes as soon as an item is chosen, so the dialogs live in a host of
// their own; tabs and the rail follow a renamed or moved folder.
import { useEffect, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { onBus, raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";
import { errorText } from "../common/text";
import { raiseTrashed } from "./fileEvents";

type Kind = "create" | "rename" | "trash";
type Request = { kind: Kind; path: string };

const OPEN = "tvl:folder-action";
const baseName = (p: string) => p.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || p;

export function FolderMenuItems({ path, onDone }: { path: string; onDone: () => void }) {
  const item = (kind: Kind, label: string) => (
    <button
      type="button"
      className="block w-full px-2 text-left"
      onClick={() => {
        raise(OPEN, { kind, path } satisfies Request);
        onDone();
      }}
    >
      {label}
    </button>
  );
  return (
    <>
      {item("create", "New folder…")}
      {item("rename", "Rename…")}
      {item("trash", "Move to Trash")}
    </>
  );
}

// Runs a folder command and says how it went; answers whether it worked.
export async function moveFolder(path: string, destParent: string, toast: (text: string, kind: "success" | "error") => void): Promise<boolean> {
  try {
    const moved = await callCommand("folder_move", { path, destParent });
    toast(`Moved to ${baseName(destParent)}`, "success");
    raise("tvl:folder-followed", { from: path, to: moved });
    raise("tvl:folders-changed", {});
    return true;
  } catch (e) {
    toast(errorText(e), "error");
    return false;
  }
}

export function FolderActionsHost() {
  const { showToast } = useToast();
  const [request, setRequest] = useState<Request | null>(null);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    browseSlots.moveFolder = (path, destParent) => moveFolder(path, destParent, showToast).then(() => undefined);
    const off = onBus(OPEN, (d) => {
      const r = d as Partial<Request> | null;
      if (!r || typeof r.path !== "string" || (r.kind !== "create" && r.kind !== "rename" && r.kind !== "trash")) return;
      setName(r.kind === "rename" ? baseName(r.path) : "");
      setRequest({ kind: r.kind, path: r.path });
    });
    return () => {
      off();
      browseSlots.moveFolder = null;
    };
  }, [showToast]);

  if (!request) return null;
  const close = () => !busy && setRequest(null);

  const run = async () => {
    const typed = name.trim();
    if (request.kind === "create" && !typed) return showToast("Folder name is required", "error");
    if (request.kind === "rename" && !typed) return showToast("New name is required", "error");
    setBusy(true);
    try {
      if (request.kind === "create") {
        await callCommand("folder_create", { parentPath: request.path, name: typed });
        showToast(`Created ${typed}`, "success");
      } else if (request.kind === "rename") {
        const renamed = await callCommand("folder_rename", { path: request.path, newName: typed });
        showToast(`Renamed to ${typed}`, "success");
        if (renamed !== request.path) raise("tvl:folder-followed", { from: request.path, to: renamed });
      } else {
        await callCommand("folder_trash", { path: request.path });
        raiseTrashed({ folders: [request.path] });
        showToast("Moved to Trash", "success");
      }
      raise("tvl:folders-changed", {});
      setRequest(null);
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const folder = baseName(request.path);
  const title = request.kind === "create" ? `New folder in ${folder}` : request.kind === "rename" ? `Rename ${folder}` : `Move ${folder} to Trash?`;
  const button = request.kind === "create" ? "Create" : request.kind === "rename" ? "Rename" : "Move to Trash";
  return (
    <ModalDialog
      open
      onClose={close}
      onEnter={() => void run()}
      title={title}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={close}>
            Cancel
          </button>
          <button type="button" className={`tl-btn ${request.kind === "trash" ? "tl-btn-danger" : "tl-btn-primary"}`} disabled={busy} onClick={() => void run()}>
            {button}
          </button>
        </>
      }
    >
      {request.kind === "trash" ? (
        <p className="text-sm">
          The folder <span className="font-mono">{request.path}</span> and everything in it go to the Trash.
        </p>
      ) : (
        <label className="flex flex-col gap-1 text-sm">
          {request.kind === "create" ? "Folder name" : "New name"}
          <input className="tl-input" aria-label={request.kind === "create" ? "Folder name" : "New name"} autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
      )}
    </ModalDialog>
  );
}
