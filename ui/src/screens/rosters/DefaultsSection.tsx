// The "Defaults" section: the template preselected when a folder is bound,
// globally and per folder tree.
import { useCallback, useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { failedText, useToast } from "../../frame/toast";
import { baseName, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { useAsk } from "./useAsk";
import type { FolderTemplateDefault, RosterTemplate } from "../../host/contract";

const GLOBAL_KEY = "roster_default_template_id";

export default function DefaultsSection() {
  const { showToast } = useToast();
  const [dialog, ask] = useAsk();
  const { pick, dialog: pathDialog } = usePathDialog();
  const [templates, setTemplates] = useState<RosterTemplate[] | null>(null);
  const [globalId, setGlobalId] = useState("");
  const [defaults, setDefaults] = useState<FolderTemplateDefault[]>([]);
  const [adding, setAdding] = useState<{ folder: string; templateId: string } | null>(null);

  const load = useCallback(
    () =>
      Promise.all([
        callCommand("roster_templates_list"),
        callCommand("settings_get", { key: GLOBAL_KEY }),
        callCommand("folder_template_default_list"),
      ]).then(
        ([t, g, d]) => {
          setTemplates(t);
          setGlobalId(g ?? "");
          setDefaults(d);
        },
        (e) => {
          setTemplates((t) => t ?? []);
          showToast(failedText("Defaults load", e), "error");
        },
      ),
    [showToast],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const nameOf = (id: number) => templates?.find((t) => t.id === id)?.name ?? "template";

  const setGlobal = async (value: string) => {
    setGlobalId(value);
    try {
      await callCommand("settings_set", { key: GLOBAL_KEY, value });
    } catch (e) {
      showToast(`Couldn't save default: ${errorText(e)}`, "error");
      await load();
    }
  };

  const pickFolder = async () => {
    try {
      const folder = await pick({ kind: "open", title: "Pick a folder for the default", directory: true });
      if (folder) setAdding((a) => ({ templateId: a?.templateId ?? "", folder }));
    } catch (e) {
      showToast(failedText("Folder pick", e), "error");
    }
  };

  const saveAdd = async () => {
    if (!adding?.folder) return showToast("Pick a folder first", "error");
    if (!adding.templateId) return showToast("Pick a template", "error");
    const id = Number(adding.templateId);
    try {
      await callCommand("folder_template_default_upsert", { folderPath: adding.folder, templateId: id });
      showToast(`Default for ${baseName(adding.folder)} → ${nameOf(id)}`, "success");
      setAdding(null);
      await load();
    } catch (e) {
      showToast(failedText("Save", e), "error");
    }
  };

  const change = async (folder: string, templateId: number) => {
    try {
      await callCommand("folder_template_default_upsert", { folderPath: folder, templateId });
    } catch (e) {
      showToast(failedText("Save", e), "error");
    }
    await load();
  };

  const remove = async (folder: string) => {
    const name = baseName(folder);
    const ok = await ask({
      title: "Remove default",
      body: <p>{`Remove the template default for "${name}"? Subfolders without their own default will fall back to the parent's default or the global one.`}</p>,
      buttons: [
        { label: "Cancel", value: "" },
        { label: "Remove", value: "remove", kind: "danger" },
      ],
    });
    if (ok !== "remove") return;
    try {
      await callCommand("folder_template_default_delete", { folderPath: folder });
      showToast(`Removed default for ${name}`, "success");
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    }
    await load();
  };

  if (templates === null) return <p>Loading…</p>;
  if (templates.length === 0)
    return (
      <div>
        <p>No templates yet.</p>
        <p className="tl-muted">Create one in the Templates tab first.</p>
      </div>
    );
  const options = templates.map((t) => (
    <option key={t.id} value={t.id}>
      {t.name}
    </option>
  ));
  return (
    <div className="space-y-3">
      <h1 className="text-xl font-semibold" data-testid="screen-title">
        Defaults
      </h1>
      <label className="flex items-center gap-2">
        Global default
        <select className="tl-input" aria-label="Global default" value={globalId} onChange={(e) => void setGlobal(e.target.value)}>
          <option value="">— No global default —</option>
          {options}
        </select>
      </label>
      {adding ? (
        <div className="flex items-center gap-2 rounded border p-2">
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void pickFolder()}>
            Pick folder…
          </button>
          <span className="font-mono text-xs">{adding.folder}</span>
          <select className="tl-input" aria-label="Template for the folder" value={adding.templateId} onChange={(e) => setAdding({ ...adding, templateId: e.target.value })}>
            {options}
          </select>
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => void saveAdd()}>
            Save
          </button>
        </div>
      ) : (
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setAdding({ folder: "", templateId: String(templates[0].id) })}>
          + Add folder default
        </button>
      )}
      <ul className="divide-y rounded border">
        {defaults.map((d) => (
          <li key={d.folder_path} className="flex items-center gap-2 px-3 py-2" data-testid="folder-default">
            <div className="min-w-0 flex-1">
              <div className="font-medium">{baseName(d.folder_path)}</div>
              <div className="tl-muted truncate font-mono text-xs">{d.folder_path}</div>
            </div>
            <select className="tl-input" aria-label={`Template for ${d.folder_path}`} value={d.template_id} onChange={(e) => void change(d.folder_path, Number(e.target.value))}>
              {options}
            </select>
            <button type="button" className="tl-btn tl-btn-secondary tl-danger" onClick={() => void remove(d.folder_path)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      {dialog}
      {pathDialog}
    </div>
  );
}
