import { recordActivity } from "../../frame/activity";
import { raise } from "../../frame/bus";
import { callCommand } from "../../host/callCommand";
import { readStored } from "../common/storage";
import { errorText } from "../common/text";
import { mergeStoredSelections, saveFolderSelection } from "../process/scope";
import { FOLDER_SELECTION_PREFIX, parseSelection } from "../process/rules";
import { FirstLandings, bindFolders, scopeSelection, seedFolderTemplates, type VorlinkScope } from "./ingestBinding";

// Binds each folder of a run once, at its first landing: the folder's
// template fields, the camera-serial set and the roster. The setting writes
// run one after another so that two folders never write over each other.
export class FolderBinder {
  private first = new FirstLandings();
  private chain: Promise<void> = Promise.resolve();
  private rosterSaid = false;
  constructor(
    private readonly o: {
      templateFields: Record<string, string>;
      scope: VorlinkScope | null;
      rosterId: number | null;
      brantleSetId: number | null;
      rosterName: string;
      toast: (text: string, kind: "success" | "error" | "info") => void;
    },
  ) {}

  seedTemplate(folders: string[]): Promise<void> {
    if (Object.keys(this.o.templateFields).length === 0 || folders.length === 0) return Promise.resolve();
    return this.queue(async () => {
      const raw = await callCommand("settings_get", { key: "iptc_folder_templates" });
      await callCommand("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(seedFolderTemplates(raw, folders, this.o.templateFields)) });
    }, "folder template");
  }

  landed(folders: Iterable<string>): Promise<void> {
    const fresh = this.first.take(folders);
    if (fresh.length === 0) return this.chain;
    void this.seedTemplate(fresh);
    const scope = this.o.scope;
    if (scope)
      void this.queue(async () => {
        // The stored selections come in first so that the write-back keeps them.
        await mergeStoredSelections();
        for (const folder of fresh) await saveFolderSelection(folder, scopeSelection(scope, parseSelection(readStored(FOLDER_SELECTION_PREFIX + folder))));
      }, "Vorlink scope");
    const setId = this.o.brantleSetId;
    if (setId !== null)
      void this.queue(async () => {
        const raw = await callCommand("settings_get", { key: "iptc_folder_brantle" });
        await callCommand("settings_set", { key: "iptc_folder_brantle", value: JSON.stringify(bindFolders(raw, fresh, setId)) });
      }, "camera-serial set");
    const rosterId = this.o.rosterId;
    if (rosterId !== null)
      for (const folder of fresh)
        void this.queue(async () => {
          try {
            const outcome = await callCommand("roster_binding_ensure", { folderPath: folder, rosterId, cascade: true });
            if (outcome !== "unchanged" && !this.rosterSaid) {
              this.rosterSaid = true;
              this.o.toast(`${this.o.rosterName} set for this folder`, "success");
            }
            raise("tvl:roster-binding-changed", { folder });
          } catch (e) {
            this.o.toast(`Roster not set: ${errorText(e)}`, "error");
          }
        }, "roster");
    return this.chain;
  }

  settled(): Promise<void> {
    return this.chain;
  }

  private queue(job: () => Promise<void>, what: string): Promise<void> {
    this.chain = this.chain.then(job).catch((e) => recordActivity("error", `Ingest: couldn't bind the ${what}: ${errorText(e)}`));
    return this.chain;
  }
}
