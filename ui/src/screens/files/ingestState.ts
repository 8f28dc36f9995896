// The ingest dialog's one state object and its named actions: the profiles
// and the one being edited, the sources and what they hold, the preview's
// reads (names, folder numbers, what already landed), the run, and the
// choices the photos can be bound to.
import type { BrantleSet, Roster } from "../../host/contract";
import type { Templates } from "../metadata/templateRules";
import type { VorlinkScope } from "./ingestBinding";
import { DEFAULT_PROFILE, type IngestFile, type IngestProfile } from "./ingestPlan";
import { boolPref, listPref, textPref } from "./ingestPrefs";
import type { PeopleSettings, RatingRecord } from "./namingPattern";

export type Source = { path: string; label: string; camera: boolean };
export type Kinds = "both" | "raw" | "direct";

export type IngestState = {
  profiles: Record<string, IngestProfile>;
  active: string;
  // The active profile with the edits not saved yet.
  profile: IngestProfile;
  loaded: boolean;
  sources: Source[];
  selected: string[];
  recursive: boolean;
  incremental: boolean;
  kinds: Kinds;
  protectedFirst: boolean;
  openDest: boolean;
  focusSetting: boolean;
  transcribe: boolean;
  applyXmp: boolean;
  autoOn: boolean;
  // The listing with the sources and depth it was made for.
  listed: { key: string; files: IngestFile[] };
  ratings: Map<string, RatingRecord>;
  meta: Map<string, Record<string, string>>;
  people: PeopleSettings | undefined;
  // The first free number per sub-folder name, and the stored numbers per destination.
  folderSeq: Map<string, number>;
  storedFolderSeq: Record<string, number>;
  // The destination check and the ledger's verdicts, with the question they answer.
  checkNote: { key: string; text: string; hits: number[] };
  ledgerNote: { key: string; text: string; skipped: ReadonlySet<string> };
  running: boolean;
  ingestAgain: boolean;
  // What the photos can be bound to: rosters, metadata templates, camera-serial sets.
  rosters: Roster[];
  templates: Templates;
  brantleSets: BrantleSet[];
  scopes: VorlinkScope[];
};

type Options = Partial<Pick<IngestState, "recursive" | "incremental" | "kinds" | "protectedFirst" | "openDest" | "focusSetting" | "ingestAgain" | "running">>;

export type IngestAction =
  | { type: "settingsLoaded"; profiles: Record<string, IngestProfile>; active: string; profile: IngestProfile; focusSetting: boolean; transcribe: boolean; applyXmp: boolean; autoOn: boolean; templates: Templates }
  // Another ingest took sequence numbers: the profiles as stored now, continuing after them.
  | { type: "profilesChanged"; profiles: Record<string, IngestProfile> }
  | { type: "folderNumbersStored"; seq: Record<string, number> }
  | { type: "bindingsRead"; patch: Partial<Pick<IngestState, "rosters" | "brantleSets" | "scopes">> }
  | { type: "profileEdited"; patch: Partial<IngestProfile> }
  | { type: "profileChosen"; name: string }
  | { type: "profilesStored"; profiles: Record<string, IngestProfile>; active: string }
  // The mounted cards and added folders; the cards and the dialog's own source
  // are chosen, those another ingest holds are not.
  | { type: "sourcesListed"; sources: Source[]; initialSource: string | null; held: ReadonlySet<string> }
  | { type: "sourceAdded"; path: string }
  | { type: "sourceToggled"; path: string }
  | { type: "photosListed"; key: string; files: IngestFile[] }
  | { type: "ratingsRead"; ratings: Map<string, RatingRecord> }
  // The names the pattern's tokens read, as they come in and when all are read.
  | { type: "namesProgressed"; meta: Map<string, Record<string, string>> }
  | { type: "namesRead"; meta: Map<string, Record<string, string>>; people: PeopleSettings | undefined }
  | { type: "folderNumbersFound"; folderSeq: Map<string, number> }
  | { type: "destinationChecked"; key: string; text: string; hits: number[] }
  | { type: "ledgerChecked"; key: string; text: string; skipped: ReadonlySet<string> }
  | { type: "optionsChanged"; patch: Options };

export function initialIngestState(): IngestState {
  const kinds = textPref("ingestFileKinds");
  return {
    profiles: { Default: { ...DEFAULT_PROFILE } },
    active: "Default",
    profile: { ...DEFAULT_PROFILE },
    loaded: false,
    sources: [],
    selected: listPref("ingestSource"),
    recursive: boolPref("ingestRecursive", true),
    incremental: boolPref("ingestIncremental", true),
    kinds: kinds === "raw" || kinds === "direct" ? kinds : "both",
    protectedFirst: boolPref("ingestProtectedFirst", false),
    openDest: boolPref("ingestOpenDest", true),
    focusSetting: true,
    transcribe: true,
    applyXmp: true,
    autoOn: false,
    listed: { key: "", files: [] },
    ratings: new Map(),
    meta: new Map(),
    people: undefined,
    folderSeq: new Map(),
    storedFolderSeq: {},
    checkNote: { key: "", text: "", hits: [] },
    ledgerNote: { key: "", text: "", skipped: new Set() },
    running: false,
    ingestAgain: false,
    rosters: [],
    templates: {},
    brantleSets: [],
    scopes: [],
  };
}

// The question the listing answers: which sources, how deep.
export const listKeyOf = (s: Pick<IngestState, "recursive" | "selected">) => `${s.recursive}\n${s.selected.join("\n")}`;

export function ingestReducer(s: IngestState, a: IngestAction): IngestState {
  switch (a.type) {
    case "settingsLoaded":
      return { ...s, profiles: a.profiles, active: a.active, profile: a.profile, focusSetting: a.focusSetting, transcribe: a.transcribe, applyXmp: a.applyXmp, autoOn: a.autoOn, templates: a.templates, loaded: true };
    case "profilesChanged": {
      const stored = a.profiles[s.active];
      return { ...s, profiles: a.profiles, profile: stored ? { ...s.profile, seqStart: stored.seqStart } : s.profile };
    }
    case "folderNumbersStored":
      return { ...s, storedFolderSeq: a.seq };
    case "bindingsRead":
      return { ...s, ...a.patch };
    case "profileEdited":
      return { ...s, profile: { ...s.profile, ...a.patch } };
    case "profileChosen":
      return s.profiles[a.name] ? { ...s, active: a.name, profile: s.profiles[a.name] } : s;
    case "profilesStored":
      return { ...s, profiles: a.profiles, active: a.active };
    case "sourcesListed": {
      const keep = s.selected.filter((p) => a.sources.some((x) => x.path === p) && !a.held.has(p));
      for (const x of a.sources) if ((x.camera || x.path === a.initialSource) && !keep.includes(x.path) && !a.held.has(x.path)) keep.push(x.path);
      return { ...s, sources: a.sources, selected: keep };
    }
    case "sourceAdded":
      return {
        ...s,
        sources: s.sources.some((x) => x.path === a.path) ? s.sources : [...s.sources, { path: a.path, label: a.path, camera: false }],
        selected: s.selected.includes(a.path) ? s.selected : [...s.selected, a.path],
      };
    case "sourceToggled":
      return { ...s, selected: s.selected.includes(a.path) ? s.selected.filter((p) => p !== a.path) : [...s.selected, a.path] };
    case "photosListed":
      return { ...s, listed: { key: a.key, files: a.files } };
    case "ratingsRead":
      return { ...s, ratings: a.ratings };
    case "namesProgressed":
      return { ...s, meta: a.meta };
    case "namesRead":
      return { ...s, meta: a.meta, people: a.people };
    case "folderNumbersFound":
      return { ...s, folderSeq: a.folderSeq };
    case "destinationChecked":
      return { ...s, checkNote: { key: a.key, text: a.text, hits: a.hits } };
    case "ledgerChecked":
      return { ...s, ledgerNote: { key: a.key, text: a.text, skipped: a.skipped } };
    case "optionsChanged":
      return { ...s, ...a.patch };
  }
}
