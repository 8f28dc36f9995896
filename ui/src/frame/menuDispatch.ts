// Turns a menu item id into a route change or a bus event.
import { raise } from "./bus";
import { helpFindRegistered } from "./helpFind";
import { requestLeave } from "./leaveGuard";
import { closeTopSurface, surfaceOpen } from "./surfaces";

export type Navigate = (path: string) => void;

const NAVIGATING = new Set([
  "view_dashboard",
  "view_browse",
  "view_organizations",
  "view_subjects",
  "view_jobs",
  "view_verify",
  "view_archive",
  "view_rosters",
  "view_reports",
  "view_catalog",
  "view_cloud",
  "view_search",
  "view_search_alt",
  "view_advanced_search",
  "view_find_in_folder",
  "edit_find_in_folder",
  "edit_find_replace",
  "open_settings",
  "image_edit_metadata",
  "file_open_folder",
  "help_diagnostics",
]);

export function isNavigatingId(id: string): boolean {
  return NAVIGATING.has(id) || /^view_filter_./.test(id);
}

const ROUTES: Record<string, string> = {
  view_dashboard: "/dashboard",
  view_browse: "/browse",
  view_jobs: "/browse",
  view_verify: "/browse",
  view_archive: "/browse",
  view_organizations: "/subjects",
  view_subjects: "/subjects",
  view_rosters: "/rosters",
  view_reports: "/reports",
  view_catalog: "/catalog",
  view_cloud: "/cloud",
  open_settings: "/settings",
  image_edit_metadata: "/metadata",
  help_diagnostics: "/diagnostics",
};

const EVENTS: Record<string, string> = {
  view_toggle_navigator: "tvl:toggle-navigator",
  view_toggle_vorlink: "tvl:toggle-vorlink",
  view_toggle_separate_pairs: "tvl:toggle-separate-pairs",
  image_preview: "tvl:preview-toggle",
  image_full_screen: "tvl:cull-toggle",
  image_reveal_in_finder: "tvl:reveal-in-finder",
  image_send_to_subjects: "tvl:send-to-subjects",
  image_toggle_protect: "tvl:toggle-protect",
  file_ingest: "tvl:ingest-open",
  file_rename: "tvl:rename",
  file_send_to_ftp: "tvl:send-to-ftp",
  file_send_to_cloud: "tvl:send-to-cloud",
  file_export_zip: "tvl:export-zip",
  image_copy_to_folder: "tvl:copy-to-folder",
  image_save_as: "tvl:save-as",
  image_adjust_capture_time: "tvl:adjust-capture-time",
  image_move_to_folder: "tvl:move-to-folder",
};

function store(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the screen simply opens without the hint
  }
}

function browseThen(navigate: Navigate, key: string, value: string, event: string) {
  store(key, value);
  navigate("/browse");
  setTimeout(() => raise(event), 0);
}

const COLORS = new Set(["green", "red", "orange", "yellow", "purple", "cyan", "blue", "trash", "none"]);

export function dispatchMenuId(id: unknown, navigate: Navigate, confirmed = false): boolean {
  if (typeof id !== "string") return false;
  if (id === "view_search" && helpFindRegistered()) {
    raise("tvl:help-find");
    return true;
  }
  if (!confirmed && isNavigatingId(id)) {
    if (requestLeave(() => dispatchMenuId(id, navigate, true))) return true;
  }
  if (ROUTES[id]) {
    navigate(ROUTES[id]);
    return true;
  }
  if (EVENTS[id]) {
    raise(EVENTS[id]);
    return true;
  }
  switch (id) {
    case "view_search":
    case "view_search_alt":
    case "view_advanced_search":
      browseThen(navigate, "tvl-local.browse.createSearchTabOnMount", "1", "tvl:new-search-tab");
      return true;
    case "view_find_in_folder":
    case "edit_find_in_folder":
      browseThen(navigate, "tvl-local.browse.openFindBarOnMount", "1", "tvl:find-open");
      return true;
    case "edit_find_replace":
      browseThen(navigate, "tvl-local.browse.openFindReplaceOnMount", "1", "tvl:find-replace-open");
      return true;
    case "image_apply_metadata":
      if (!surfaceOpen()) raise("tvl:apply-metadata");
      return true;
    case "file_open_folder":
      navigate("/browse");
      raise("tvl:open-folder");
      return true;
    case "window_close_tab":
      if (!closeTopSurface()) raise("tvl:close-tab");
      return true;
    case "window_next_tab":
      if (!surfaceOpen()) raise("tvl:next-tab");
      return true;
    case "window_prev_tab":
      if (!surfaceOpen()) raise("tvl:prev-tab");
      return true;
    case "help_open":
      raise("tvl:help-open");
      return true;
    case "help_shortcuts":
      raise("tvl:help-open", "shortcuts");
      return true;
  }
  let m = /^view_filter_(.+)$/.exec(id);
  if (m) {
    browseThen(navigate, "tvl-local.browse.applyFilterOnMount", m[1], "tvl:apply-filter");
    return true;
  }
  m = /^image_rate_([0-5])$/.exec(id);
  if (m) {
    raise("tvl:set-rating", Number(m[1]));
    return true;
  }
  m = /^image_color_([a-z]+)$/.exec(id);
  if (m && COLORS.has(m[1])) {
    raise("tvl:set-color", m[1] === "none" ? null : m[1]);
    return true;
  }
  m = /^image_rotate_(left|right|180)$/.exec(id);
  if (m) {
    raise("tvl:rotate", m[1] === "180" ? "half" : m[1]);
    return true;
  }
  return false;
}
