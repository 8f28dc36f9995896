// Keeps the native menu's enabled states current: computes the menu context
// from the route, the Browse screen's last report and the open surfaces, and
// sends it only when it changed.
import { useCallback, useEffect, useRef } from "react";
import { useLocation } from "react-router-dom";
import { callCommand } from "../host/callCommand";
import { editRailOpen, surfaceOpen } from "./surfaces";
import type { MenuContextRecord } from "../host/contract";
import { traceFailure } from "./activity";

type BrowseContext = { folderOpen: boolean; selection: number; tabs: number };

export type { MenuContextRecord } from "../host/contract";

export function menuContextRecord(path: string, b: BrowseContext, surface: boolean, rail: boolean): MenuContextRecord {
  const browse = path.startsWith("/browse");
  const count = (n: unknown) => (typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);
  return {
    browse,
    folder_open: browse && !!b.folderOpen,
    selection: browse ? count(b.selection) : 0,
    tabs: browse ? count(b.tabs) : 0,
    surface_open: surface,
    edit_rail_open: rail,
  };
}

// Sends a record still waiting on its debounce now; answers once the last
// record sent has been handed to the menu. An accelerator reads the enabled
// states only after this, so a key pressed right after a selection counts it.
let flushPending: (() => void) | null = null;
let lastSend: Promise<unknown> = Promise.resolve();
export function flushMenuContext(): Promise<void> {
  flushPending?.();
  // Never rejects: a failed send kept its reason where it was made.
  return lastSend.then(() => {});
}

export function MenuContextPublisher() {
  const { pathname } = useLocation();
  const pathRef = useRef(pathname);
  const browseCtx = useRef<BrowseContext>({ folderOpen: false, selection: 0, tabs: 0 });
  const lastSent = useRef<string | null>(null);
  // Reads only refs, so one function serves every render and listener.
  const publish = useCallback(() => {
    const record = menuContextRecord(pathRef.current, browseCtx.current, surfaceOpen(), editRailOpen());
    const text = JSON.stringify(record);
    if (text === lastSent.current) return;
    lastSent.current = text;
    lastSend = callCommand("menu_set_context", { ctx: record }).catch(traceFailure("menu_set_context"));
  }, []);

  useEffect(() => {
    pathRef.current = pathname;
    publish();
  }, [pathname, publish]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onSurface = () => publish();
    const onContext = (e: Event) => {
      const d = (e as CustomEvent).detail;
      if (d === undefined || d === null) return;
      browseCtx.current = d as BrowseContext;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        publish();
      }, 60);
    };
    window.addEventListener("tvl:surface-changed", onSurface);
    window.addEventListener("tvl:menu-context", onContext);
    flushPending = () => {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      publish();
    };
    return () => {
      flushPending = null;
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener("tvl:surface-changed", onSurface);
      window.removeEventListener("tvl:menu-context", onContext);
    };
  }, [publish]);
  return null;
}
