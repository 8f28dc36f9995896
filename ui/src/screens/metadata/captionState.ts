// The caption panel's one state object and its named actions: the photo's
// tags, its roster and template, the fields as shown, saved and composed, and
// what the tag box and cards show.
import type { PhotoIptcTag, RosterRow } from "../../host/contract";
import type { VorlinkPerson } from "./CaptionCards";
import type { PanelPhoto } from "./captionRecompose";
import { NO_ROSTER, type FolderRoster } from "./captionRoster";
import type { SubjectData, Template } from "./stamping";

export type Fields = Record<string, string>;
export type JobView = { photoId: number; people: VorlinkPerson[] };
export type Confirm = "clear" | "reapply";
export type PhotoFacts = Omit<PanelPhoto, "filePath" | "modifiedAt">;

export type CaptionState = {
  // The list belongs to the photo it was loaded for: another photo starts empty.
  tags: { path: string; list: PhotoIptcTag[] };
  roster: FolderRoster;
  // Bumped after a new code or a roster binding, so the roster loads again.
  reloads: number;
  template: Template;
  values: Fields;
  stored: Fields;
  // What the panel last composed into each field; a field missing here holds
  // the text read from the file.
  composed: Fields;
  // The fields the user has changed by hand since the photo loaded.
  handEdited: readonly string[];
  // Field templates with the user's edits carried in, for this photo only.
  carried: Template;
  facts: PhotoFacts;
  subjects: Map<number, SubjectData>;
  // Rows of the roster versions that tags are pinned to, when not the one in force.
  versions: Map<number, RosterRow[]>;
  job: JobView | null;
  delimiter: string;
  // The photo whose fields have loaded, and how many loads have finished.
  loadedPath: string | null;
  loads: number;
  // What the cards and the tag box show.
  rosterMode: "iptc" | "vorlink";
  cardView: "people" | "codes";
  displayColumn: number;
  newCodeOpen: boolean;
  confirm: Confirm | null;
  busy: boolean;
  typed: string;
  highlight: number;
  hideCompletion: boolean;
  // The tag whose position menu is open; tags keep their identity across renders.
  menuFor: PhotoIptcTag | null;
};

type ViewPatch = Partial<Pick<CaptionState, "rosterMode" | "cardView" | "displayColumn" | "newCodeOpen" | "confirm" | "busy" | "typed" | "highlight" | "hideCompletion" | "menuFor">>;

export type CaptionAction =
  | { type: "tagsSet"; path: string; list: PhotoIptcTag[] }
  | { type: "loaded"; path: string; roster: FolderRoster; template: Template; shown: Fields; facts: PhotoFacts; delimiter: string }
  | { type: "rosterLoaded"; roster: FolderRoster }
  | { type: "rosterReloadAsked" }
  | { type: "subjectsRead"; subjects: Map<number, SubjectData> }
  | { type: "versionsRead"; versions: Map<number, RosterRow[]> }
  | { type: "jobRead"; job: JobView | null }
  // Fields composed again after a tag change, with edits carried into their templates.
  | { type: "recomposed"; changed: Fields; carried: Template }
  | { type: "fieldEdited"; id: string; value: string }
  // Clear Fields or Reapply Template: the fields reset and every tag off.
  | { type: "slateCleaned"; path: string; reset: Fields }
  // What the file holds now, for these fields. With `follow` (the file was
  // written beside the panel) a field whose file text changed shows the new
  // text, unless the user has typed in it since the load and not saved.
  | { type: "storedChanged"; fields: Fields; follow?: boolean }
  | { type: "viewChanged"; patch: ViewPatch };

export function initialCaptionState(path: string, rosterMode: "iptc" | "vorlink"): CaptionState {
  return {
    tags: { path, list: [] },
    roster: NO_ROSTER,
    reloads: 0,
    template: {},
    values: {},
    stored: {},
    composed: {},
    handEdited: [],
    carried: {},
    facts: {},
    subjects: new Map(),
    versions: new Map(),
    job: null,
    delimiter: "\\",
    loadedPath: null,
    loads: 0,
    rosterMode,
    cardView: "people",
    displayColumn: 0,
    newCodeOpen: false,
    confirm: null,
    busy: false,
    typed: "",
    highlight: 0,
    hideCompletion: false,
    menuFor: null,
  };
}

// The tags shown for `path`: none of another photo's.
export const tagsOf = (s: CaptionState, path: string): PhotoIptcTag[] => (s.tags.path === path ? s.tags.list : []);

export function captionReducer(s: CaptionState, a: CaptionAction): CaptionState {
  switch (a.type) {
    case "tagsSet":
      return { ...s, tags: { path: a.path, list: a.list } };
    case "loaded":
      return {
        ...s,
        roster: a.roster,
        template: a.template,
        stored: a.shown,
        values: a.shown,
        composed: {},
        handEdited: [],
        carried: {},
        facts: a.facts,
        delimiter: a.delimiter,
        loadedPath: a.path,
        loads: s.loads + 1,
      };
    case "rosterLoaded":
      return { ...s, roster: a.roster };
    case "rosterReloadAsked":
      return { ...s, reloads: s.reloads + 1 };
    case "subjectsRead":
      return { ...s, subjects: new Map([...s.subjects, ...a.subjects]) };
    case "versionsRead":
      return { ...s, versions: new Map([...s.versions, ...a.versions]) };
    case "jobRead":
      return { ...s, job: a.job };
    case "recomposed": {
      const carriedIds = Object.keys(a.carried);
      const changed = Object.keys(a.changed).length > 0;
      if (!changed && carriedIds.length === 0) return s;
      return {
        ...s,
        carried: carriedIds.length ? { ...s.carried, ...a.carried } : s.carried,
        // A carried field counts as composed with the text it holds now.
        composed: { ...s.composed, ...Object.fromEntries(carriedIds.map((id) => [id, s.values[id] ?? ""])), ...a.changed },
        values: changed ? { ...s.values, ...a.changed } : s.values,
      };
    }
    case "fieldEdited":
      return { ...s, values: { ...s.values, [a.id]: a.value }, handEdited: s.handEdited.includes(a.id) ? s.handEdited : [...s.handEdited, a.id] };
    case "slateCleaned":
      return { ...s, carried: {}, composed: { ...s.composed, ...a.reset }, values: { ...s.values, ...a.reset }, handEdited: [...new Set([...s.handEdited, ...Object.keys(a.reset)])], tags: { path: a.path, list: [] } };
    case "storedChanged": {
      const mine = (id: string) => s.handEdited.includes(id) && (s.values[id] ?? "") !== (s.stored[id] ?? "");
      const moved = a.follow ? Object.keys(a.fields).filter((id) => a.fields[id] !== (s.stored[id] ?? "") && !mine(id)) : [];
      if (moved.length === 0) return { ...s, stored: { ...s.stored, ...a.fields } };
      const drop = (f: Fields) => Object.fromEntries(Object.entries(f).filter(([id]) => !moved.includes(id)));
      return {
        ...s,
        stored: { ...s.stored, ...a.fields },
        values: { ...s.values, ...Object.fromEntries(moved.map((id) => [id, a.fields[id]])) },
        composed: drop(s.composed),
        carried: drop(s.carried),
      };
    }
    case "viewChanged":
      return { ...s, ...a.patch };
  }
}

// The visible fields whose text differs from what the file holds.
export const dirtyFields = (s: CaptionState, visible: readonly string[]) => visible.filter((id) => (s.values[id] ?? "") !== (s.stored[id] ?? ""));
