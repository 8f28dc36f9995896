// The face-engine part of the Vorlink settings: the folder of the user's own
// models, searched first, and what the running program made of each model
// role — its file, the folder it came from and its state — read fresh from
// the program, so a file moved away shows as missing at once.
import { useCallback, useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { failedText, useToast } from "../../frame/toast";
import { Field } from "../common/ui";
import type { FaceEngineStatus } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const MODELS_FOLDER_SETTING = "face_models_folder";

export default function FaceEngineSection() {
  const { showToast } = useToast();
  const [status, setStatus] = useState<FaceEngineStatus | null>(null);
  const [folder, setFolder] = useState("");
  const [stored, setStored] = useState("");

  const refresh = useCallback(async () => {
    try {
      setStatus(await callCommand("face_engine_status"));
    } catch (e) {
      showToast(failedText("Reading the face engine", e), "error");
    }
  }, [showToast]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- refresh() sets state only after its first await
    void refresh();
    callCommand("settings_get", { key: MODELS_FOLDER_SETTING }).then(
      (v) => {
        setFolder(v ?? "");
        setStored(v ?? "");
      },
      traceFailure("models folder setting"),
    );
  }, [refresh]);

  const save = async () => {
    const value = folder.trim();
    try {
      await callCommand("settings_set", { key: MODELS_FOLDER_SETTING, value: value === "" ? null : value });
      setStored(value);
      showToast("Models folder saved — it is searched first at the next start.", "success");
    } catch (e) {
      showToast(failedText("Saving the models folder", e), "error");
    }
  };

  const absolute = folder.trim() === "" || folder.trim().startsWith("/");
  return (
    <section className="flex max-w-3xl flex-col gap-4 text-sm" data-testid="face-engine-section">
      <h2 className="text-lg font-semibold">Face engine</h2>
      {status && status.line !== "" && (
        <p role="status" className="rounded border border-[color:var(--tl-border)] p-2" data-testid="face-engine-line">
          {status.line}
        </p>
      )}
      {status?.phase === "loaded" && <p data-testid="face-engine-phase">The face engine is running.</p>}
      {status?.approval_bar && (
        <p data-testid="face-engine-approval-bar">
          Faces are named automatically only at or above {status.approval_bar}; the others wait in Review.
        </p>
      )}
      <Field label="Your models folder" hint="Searched first, then the folders below. An absolute path; takes effect at the next start.">
        <input className="tl-input font-mono" value={folder} placeholder={status?.put_folder ?? ""} onChange={(e) => setFolder(e.target.value)} />
      </Field>
      {!absolute && <p className="text-[color:var(--tl-danger,#b91c1c)]">Give a full path starting with /.</p>}
      <div className="flex gap-2">
        <button type="button" className="tl-btn tl-btn-primary" disabled={!absolute || folder.trim() === stored} onClick={() => void save()}>
          Save folder
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void refresh()}>
          Check again
        </button>
      </div>
      {status && (
        <>
          <div>
            <h3 className="font-semibold">Searched, in order</h3>
            <ol className="list-decimal pl-5 font-mono text-xs" data-testid="face-engine-folders">
              {status.folders.map((f) => (
                <li key={f}>{f}</li>
              ))}
            </ol>
          </div>
          <table className="w-full text-left" data-testid="face-engine-models">
            <thead>
              <tr>
                <th className="pr-3">Model</th>
                <th className="pr-3">File</th>
                <th className="pr-3">Folder</th>
                <th>State</th>
              </tr>
            </thead>
            <tbody>
              {status.models.map((m) => (
                <tr key={m.role} data-testid="face-model-row">
                  <td className="pr-3">{m.role}</td>
                  <td className="pr-3 font-mono text-xs">{m.file}</td>
                  <td className="pr-3 font-mono text-xs">{m.folder ?? "—"}</td>
                  <td data-testid="face-model-state">{m.state}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
}
