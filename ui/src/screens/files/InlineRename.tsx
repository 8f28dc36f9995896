// The name under a thumbnail, renamed in place by a double-click: the stem in
// an edit field with the extension after it, checked first so that a taken
// name is said under the field, then renamed with every file of the photo.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { raiseRenamed } from "./fileEvents";
import { pairFinalPaths } from "./ingestPlan";
import { stemOf } from "./namingPattern";
import { inlineOutcome, inlineTargets } from "./renamePlan";

type NamedFile = { file_path: string; file_name: string };

// Clicks in the field neither select the tile nor open the photo.
const keep = (e: ReactMouseEvent | React.PointerEvent) => e.stopPropagation();

export function TileName({ file, group }: { file: NamedFile; group: readonly NamedFile[] }) {
  const [editing, setEditing] = useState(false);
  if (!editing)
    return (
      <span
        className="truncate"
        data-testid="tile-name"
        title={`${file.file_name}\nDouble-click to rename`}
        onDoubleClick={(e) => {
          e.stopPropagation();
          setEditing(true);
        }}
      >
        {file.file_name}
      </span>
    );
  return <RenameField file={file} group={group} onClose={() => setEditing(false)} />;
}

function RenameField({ file, group, onClose }: { file: NamedFile; group: readonly NamedFile[]; onClose: () => void }) {
  const { showToast } = useToast();
  const stem = stemOf(file.file_name);
  const ext = file.file_name.slice(stem.length);
  const [text, setText] = useState(stem);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement | null>(null);
  const busyRef = useRef(false);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const commit = async () => {
    const plan = inlineTargets(file, group.length > 0 ? group : [file], text);
    if ("message" in plan) {
      if (plan.message === null) onClose();
      else setMessage(plan.message);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    try {
      const problem = await callCommand("files_rename_check", { paths: plan.paths, targetNames: plan.targets });
      if (problem) {
        setMessage(problem);
        return;
      }
      const out = await callCommand("files_rename_batch", { paths: plan.paths, targetNames: plan.targets });
      const said = inlineOutcome(file.file_path, plan.paths, out);
      if ("message" in said) {
        setMessage(said.message);
        return;
      }
      showToast(said.text, said.error ? "error" : "success");
      raiseRenamed(pairFinalPaths(plan.paths, out));
      onClose();
    } catch (e) {
      setMessage(`Couldn't rename: ${errorText(e)}`);
    } finally {
      busyRef.current = false;
      setBusy(false);
      input.current?.focus();
    }
  };

  return (
    <span className="relative flex min-w-0 flex-1 flex-col" onClick={keep} onDoubleClick={keep} onPointerDown={keep} onContextMenu={keep}>
      <span className="flex min-w-0 items-center">
        <input
          ref={input}
          className="min-w-0 flex-1 rounded bg-white px-0.5 text-xs text-black"
          aria-label="New name"
          value={text}
          readOnly={busy}
          onChange={(e) => {
            setText(e.target.value);
            setMessage(null);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter" && !busyRef.current) void commit();
            else if (e.key === "Escape" && !busyRef.current) onClose();
          }}
          onBlur={() => !busyRef.current && onClose()}
        />
        <span className="shrink-0">{ext}</span>
      </span>
      {message && (
        <span className="mt-0.5 rounded bg-white px-0.5 text-[10px] text-red-600" role="alert" data-testid="inline-rename-message">
          {message}
        </span>
      )}
    </span>
  );
}
