// Edit → Find & Replace in Metadata…: replaces a text in one field of the
// given photos (the selection, else the folder's shown photos) and writes
// only the photos whose value changes.
import { useMemo, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { counted, errorText } from "../common/text";
import { FIND_REPLACE_FIELDS, fieldTags, replaced } from "./findReplace";
import type { FileTags } from "../../host/contract";

const READ_CHUNK = 400;

export function FindReplaceDialog({ paths, onClose, onWritten }: { paths: string[]; onClose: () => void; onWritten: () => void }) {
  const { showToast } = useToast();
  const [field, setField] = useState(FIND_REPLACE_FIELDS[0].id);
  const [find, setFind] = useState("");
  const [by, setBy] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  // The values read, for the field they were read for.
  const read = usePromised(
    async (stillAsked) => {
      const { tag, fallback } = fieldTags(field);
      const tags = fallback ? [tag, fallback] : [tag];
      const rows: FileTags[] = [];
      try {
        for (let i = 0; i < paths.length; i += READ_CHUNK) rows.push(...(await callCommand("metadata_read_for_photos", { filePaths: paths.slice(i, i + READ_CHUNK), tags })));
      } catch (e) {
        if (stillAsked()) showToast(`Reading metadata failed: ${errorText(e)}`, "error");
        throw e;
      }
      return { field, values: new Map(rows.map((r) => [r.file_path, r.tags[tag] || (fallback ? r.tags[fallback] : "") || ""])) };
    },
    [field, paths, showToast],
  );
  const values = read?.field === field ? read.values : null;
  const [busy, setBusy] = useState(false);

  const changes = useMemo(() => {
    const out: { path: string; value: string }[] = [];
    for (const [path, v] of values ?? []) {
      const next = replaced(v, find, by, matchCase);
      if (next !== null && next !== v) out.push({ path, value: next });
    }
    return out;
  }, [values, find, by, matchCase]);

  const run = async () => {
    const { tag } = fieldTags(field);
    setBusy(true);
    let ok = 0;
    let firstError = "";
    for (const c of changes) {
      try {
        const [r] = await callCommand("metadata_apply", { filePaths: [c.path], fields: [{ tag, value: c.value, list: false }] });
        if (r?.ok) ok++;
        else firstError ||= r?.error ?? "not written";
      } catch (e) {
        firstError ||= errorText(e);
      }
    }
    setBusy(false);
    const failed = changes.length - ok;
    showToast(failed === 0 ? `Replaced in ${counted(ok, "photo")}` : `Replaced in ${ok} of ${changes.length} photos · ${failed} failed (first: ${firstError})`, failed === 0 ? "success" : "error");
    if (ok > 0) onWritten();
    onClose();
  };

  const label = FIND_REPLACE_FIELDS.find((f) => f.id === field)?.label ?? field;
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Find & Replace in Metadata"
      dirty={find !== "" && !busy}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy || changes.length === 0} onClick={() => void run()}>
            {busy ? "Replacing…" : `Replace in ${counted(changes.length, "photo")}`}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        <label className="flex flex-col gap-1">
          Field
          <select className="tl-input" value={field} onChange={(e) => setField(e.target.value)}>
            {FIND_REPLACE_FIELDS.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1">
          Find
          <input className="tl-input" value={find} onChange={(e) => setFind(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1">
          Replace with
          <input className="tl-input" value={by} onChange={(e) => setBy(e.target.value)} />
        </label>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={matchCase} onChange={(e) => setMatchCase(e.target.checked)} /> Match case
        </label>
        <p className="tl-muted" data-testid="find-replace-count">
          {values === null ? `Reading ${counted(paths.length, "photo")}…` : find === "" ? `${label} of ${counted(paths.length, "photo")}` : `${changes.length} of ${counted(paths.length, "photo")} contain “${find}” in ${label}`}
        </p>
      </div>
    </ModalDialog>
  );
}
