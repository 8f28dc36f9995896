// Turns a menu item id into a route change or a bus event: one table of
// actions by id, then the patterns of the generated ids (filters, ratings,
// colour labels, rotation).
import { raise, raiseWhenHeard, type BusName } from "./bus";
import { helpFindRegistered } from "./helpFind";
import { requestLeave } from "./leaveGuard";
import { closeTopSurface, surfaceOpen } from "./surfaces";

export type Navigate = (path: string) => void;

export type MenuAction =
  // Go to a screen.
  | { kind: "route"; to: string }
  // Raise an event, unless `skip` answers true (it may act itself first).
  | { kind: "event"; event: BusName; detail?: string; skip?: () => boolean }
  // Hand a one-shot request to the browse screen, which reads `key` when it
  // mounts; one already mounted hears `event` on the next tick.
  | { kind: "browse"; key: string; event: BusName }
  // Go to Browse and raise `event` as soon as it listens.
  | { kind: "browse-event"; event: BusName };

const toBrowse: MenuAction = { kind: "route", to: "/browse" };

export const MENU_ACTIONS: Readonly<Record<string, MenuAction>> = {
  view_dashboard: { kind: "route", to: "/dashboard" },
  view_browse: toBrowse,
  view_jobs: toBrowse,
  view_verify: toBrowse,
  view_archive: toBrowse,
  view_organizations: { kind: "route", to: "/subjects" },
  view_subjects: { kind: "route", to: "/subjects" },
  view_rosters: { kind: "route", to: "/rosters" },
  view_reports: { kind: "route", to: "/reports" },
  view_catalog: { kind: "route", to: "/catalog" },
  view_cloud: { kind: "route", to: "/cloud" },
  view_search: { kind: "browse", key: "tvl-local.browse.createSearchTabOnMount", event: "tvl:new-search-tab" },
  view_search_alt: { kind: "browse", key: "tvl-local.browse.createSearchTabOnMount", event: "tvl:new-search-tab" },
  view_advanced_search: { kind: "browse", key: "tvl-local.browse.createSearchTabOnMount", event: "tvl:new-search-tab" },
  view_find_in_folder: { kind: "browse", key: "tvl-local.browse.openFindBarOnMount", event: "tvl:find-open" },
  edit_find_in_folder: { kind: "browse", key: "tvl-local.browse.openFindBarOnMount", event: "tvl:find-open" },
  edit_find_replace: { kind: "browse", key: "tvl-local.browse.openFindReplaceOnMount", event: "tvl:find-replace-open" },
  open_settings: { kind: "route", to: "/settings" },
  image_edit_metadata: { kind: "route", to: "/metadata" },
  image_apply_metadata: { kind: "event", event: "tvl:apply-metadata", skip: surfaceOpen },
  file_open_folder: { kind: "browse-event", event: "tvl:open-folder" },
  view_toggle_navigator: { kind: "event", event: "tvl:toggle-navigator" },
  view_toggle_vorlink: { kind: "event", event: "tvl:toggle-vorlink" },
  view_toggle_separate_pairs: { kind: "event", event: "tvl:toggle-separate-pairs" },
  image_preview: { kind: "event", event: "tvl:preview-toggle" },
  image_full_screen: { kind: "event", event: "tvl:cull-toggle" },
  image_reveal_in_finder: { kind: "event", event: "tvl:reveal-in-finder" },
  image_send_to_subjects: { kind: "event", event: "tvl:send-to-subjects" },
  image_toggle_protect: { kind: "event", event: "tvl:toggle-protect" },
  window_close_tab: { kind: "event", event: "tvl:close-tab", skip: closeTopSurface },
  window_next_tab: { kind: "event", event: "tvl:next-tab", skip: surfaceOpen },
  window_prev_tab: { kind: "event", event: "tvl:prev-tab", skip: surfaceOpen },
  file_ingest: { kind: "event", event: "tvl:ingest-open" },
  file_rename: { kind: "event", event: "tvl:rename" },
  file_send_to_ftp: { kind: "event", event: "tvl:send-to-ftp" },
  file_send_to_cloud: { kind: "event", event: "tvl:send-to-cloud" },
  file_export_zip: { kind: "event", event: "tvl:export-zip" },
  image_copy_to_folder: { kind: "event", event: "tvl:copy-to-folder" },
  image_save_as: { kind: "event", event: "tvl:save-as" },
  image_adjust_capture_time: { kind: "event", event: "tvl:adjust-capture-time" },
  image_move_to_folder: { kind: "event", event: "tvl:move-to-folder" },
  help_open: { kind: "event", event: "tvl:help-open" },
  help_shortcuts: { kind: "event", event: "tvl:help-open", detail: "shortcuts" },
  help_diagnostics: { kind: "route", to: "/diagnostics" },
};

const COLORS = ["green", "red", "orange", "yellow", "purple", "cyan", "blue", "trash", "none"] as const;
type Color = (typeof COLORS)[number];

// Ids made by the menu's loops, tried in this order after the table.
export const MENU_PATTERNS: readonly { pattern: RegExp; event: BusName; run: (m: RegExpExecArray, navigate: Navigate) => void }[] = [
  {
    pattern: /^view_filter_(.+)$/,
    event: "tvl:apply-filter",
    run: (m, navigate) => browseThen(navigate, "tvl-local.browse.applyFilterOnMount", m[1], "tvl:apply-filter"),
  },
  { pattern: /^image_rate_([0-5])$/, event: "tvl:set-rating", run: (m) => raise("tvl:set-rating", Number(m[1])) },
  {
    pattern: new RegExp(`^image_color_(${COLORS.join("|")})$`),
    event: "tvl:set-color",
    run: (m) => raise("tvl:set-color", m[1] === "none" ? null : (m[1] as Exclude<Color, "none">)),
  },
  { pattern: /^image_rotate_(left|right|180)$/, event: "tvl:rotate", run: (m) => raise("tvl:rotate", m[1] === "180" ? "half" : (m[1] as "left" | "right")) },
];

// Ctrl or Cmd with 0 to 5: the menu's rating shortcut, or null. The page
// takes it on the key itself, so that it acts on the photo in front at that
// moment and in turn with the keys around it: the menu's round trip would let
// a later key overtake it.
export function ratingKey(e: { key: string; code?: string; ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean; altKey?: boolean }): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const m = /^[0-5]$/.exec(e.key) ?? /^(?:Digit|Numpad)([0-5])$/.exec(e.code ?? "");
  return m ? Number(m[1] ?? m[0]) : null;
}

export function isNavigatingId(id: string): boolean {
  const a = MENU_ACTIONS[id];
  return (a !== undefined && a.kind !== "event") || /^view_filter_./.test(id);
}

function store(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the screen simply opens without the hint
  }
}

function browseThen(navigate: Navigate, key: string, value: string, event: BusName) {
  store(key, value);
  navigate("/browse");
  setTimeout(() => raise(event as "tvl:find-open"), 0);
}

function run(a: MenuAction, navigate: Navigate) {
  switch (a.kind) {
    case "route":
      return navigate(a.to);
    case "event":
      if (a.skip?.()) return;
      return raise(a.event as "tvl:help-open", a.detail);
    case "browse":
      return browseThen(navigate, a.key, "1", a.event);
    case "browse-event":
      navigate("/browse");
      return raiseWhenHeard(a.event as "tvl:open-folder");
  }
}

export function dispatchMenuId(id: unknown, navigate: Navigate, confirmed = false): boolean {
  if (typeof id !== "string") return false;
  if (id === "view_search" && helpFindRegistered()) {
    raise("tvl:help-find");
    return true;
  }
  if (!confirmed && isNavigatingId(id)) {
    if (requestLeave(() => dispatchMenuId(id, navigate, true))) return true;
  }
  const action = MENU_ACTIONS[id];
  if (action) {
    run(action, navigate);
    return true;
  }
  for (const p of MENU_PATTERNS) {
    const m = p.pattern.exec(id);
    if (m) {
      p.run(m, navigate);
      return true;
    }
  }
  return false;
}
