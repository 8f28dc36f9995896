// Without a native window the page draws the application menu itself, from
// the same model the desktop menu bar is built from. A click goes through the
// back end's menu handler like a native click.
import { useCallback, useEffect, useRef, useState } from "react";
import { hostOp } from "../host/bridge";
import { callCommand } from "../host/callCommand";
import { flushMenuContext } from "./MenuContextPublisher";
import { ModalDialog } from "./ModalDialog";
import { ChevronRightIcon } from "./icons";
import type { MenuModel, MenuModelNode } from "../host/contract";
import { selectAll } from "./selectAll";
import { traceFailure } from "./activity";

export type { MenuModel, MenuModelNode } from "../host/contract";

// "Ctrl+Shift+R" matches a key event; bare keys other than F-keys are left to the page.
export function acceleratorMatches(accel: string, e: KeyboardEvent): boolean {
  if (!accel) return false;
  const parts = accel.split("+");
  const key = parts.pop() ?? "";
  const ctrl = parts.includes("Ctrl");
  const shift = parts.includes("Shift");
  const alt = parts.includes("Alt");
  if (!ctrl && !alt && !/^F\d+$/.test(key)) return false;
  if (ctrl !== (e.ctrlKey || e.metaKey) || shift !== e.shiftKey || alt !== e.altKey) return false;
  if (/^F\d+$/.test(key)) return e.key === key;
  if (/^[A-Z]$/.test(key)) return e.code === `Key${key}`;
  if (/^[0-9]$/.test(key)) return e.code === `Digit${key}`;
  const codes: Record<string, string> = { "[": "BracketLeft", "]": "BracketRight", "/": "Slash", ",": "Comma" };
  return e.code === codes[key];
}

// Keys the frame's own global shortcuts already handle in the page (the
// ratings among them).
function frameShortcut(accel: string): boolean {
  return accel === "Ctrl+I" || /^Ctrl\+Alt\+[1-6]$/.test(accel) || accel === "Ctrl+Shift+I" || /^Ctrl\+[0-5]$/.test(accel);
}

function flatten(nodes: MenuModelNode[], out: MenuModelNode[] = []): MenuModelNode[] {
  for (const n of nodes) {
    if (n.kind === "item") out.push(n);
    if (n.kind === "submenu" && n.items) flatten(n.items, out);
  }
  return out;
}

function runPredefined(action: string | undefined, showAbout: () => void) {
  switch (action) {
    case "about":
      showAbout();
      break;
    case "undo":
    case "redo":
    case "cut":
    case "copy":
    case "paste":
      document.execCommand(action);
      break;
    case "select_all":
      selectAll();
      break;
    case "fullscreen":
      if (document.fullscreenElement) void document.exitFullscreen().catch(traceFailure("exitFullscreen"));
      else void document.documentElement.requestFullscreen?.().catch(traceFailure("requestFullscreen"));
      break;
    default:
      break; // maximize is the window manager's
  }
}

// Whether the last page drew no bar (a native menu, or none): the bar's room
// is kept only while it is expected, so the screen under it does not jump
// down when the model arrives, under a click aimed at it.
const NO_BAR_KEY = "tvl-local.menubar.none";
// The bar and the room kept for it share their height.
const BAR_CLASS = "tl-menubar h-7 shrink-0";

function expectsBar(): boolean {
  try {
    return localStorage.getItem(NO_BAR_KEY) !== "1";
  } catch {
    // storage unavailable: the default
    return true;
  }
}

function rememberBar(shown: boolean) {
  try {
    localStorage.setItem(NO_BAR_KEY, shown ? "0" : "1");
  } catch {
    // storage unavailable: the next page keeps the room again
  }
}

// Whether the item is enabled once the latest menu context has reached the
// menu: that hand-over is asynchronous, so a disabled answer is read again a
// few times before it counts.
async function acceleratorTarget(id: string): Promise<boolean> {
  await flushMenuContext();
  for (let attempt = 0; attempt < 4; attempt++) {
    if (attempt > 0) await new Promise((r) => setTimeout(r, 75));
    const m = await callCommand("menu_model").catch(traceFailure("menu_model", null));
    if (!m) return false;
    if (flatten(m.menus).find((x) => x.id === id)?.enabled) return true;
  }
  return false;
}

export function MenuBar() {
  const [model, setModel] = useState<MenuModel | null>(null);
  // Until the model is known or could not be read, the bar's room is kept when a bar is expected.
  const [unreadable, setUnreadable] = useState(false);
  const [reserve] = useState(expectsBar);
  const [open, setOpen] = useState<number | null>(null);
  const [about, setAbout] = useState(false);
  const barRef = useRef<HTMLDivElement>(null);

  const [version, setVersion] = useState("");
  const refresh = useCallback(
    () =>
      callCommand("menu_model").then(
        (m) => {
          setModel(m);
          rememberBar(!m.native && m.menus.length > 0);
        },
        (e) => (traceFailure("menu_model")(e), setUnreadable(true)),
      ),
    [],
  );
  useEffect(() => {
    void refresh();
    hostOp<string>("app.version").then(setVersion, traceFailure("app.version"));
  }, [refresh]);

  const click = useCallback((id: string) => {
    setOpen(null);
    callCommand("menu_click", { id }).catch(traceFailure("menu_click"));
  }, []);

  useEffect(() => {
    if (open === null) return;
    const onDown = (e: MouseEvent) => {
      if (barRef.current && !barRef.current.contains(e.target as Node)) setOpen(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        setOpen(null);
      }
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  // Accelerators work in the page as they do in the native menu.
  useEffect(() => {
    if (!model || model.native) return;
    const items = flatten(model.menus);
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      for (const it of items) {
        const accel = it.accelerator ?? "";
        if (!it.id || frameShortcut(accel) || !acceleratorMatches(accel, e)) continue;
        e.preventDefault();
        void acceleratorTarget(it.id).then((enabled) => enabled && click(it.id!));
        return;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [model, click]);

  if (!model && !unreadable && reserve) return <div className={BAR_CLASS} aria-hidden="true" data-testid="menubar-room" />;
  if (!model || model.native || model.menus.length === 0) return null;

  const renderItems = (nodes: MenuModelNode[]) =>
    nodes.map((n, i) => {
      if (n.kind === "separator") return <div key={i} role="separator" className="tl-menu-separator my-1 h-px" />;
      if (n.kind === "submenu") {
        return (
          <div key={n.id || i} className="tl-menu-sub group relative">
            <div
              role="menuitem"
              aria-haspopup="menu"
              aria-disabled={!n.enabled}
              data-menu-id={n.id}
              className={`tl-menu-item flex justify-between gap-6 px-3 py-1 ${n.enabled ? "" : "tl-menu-disabled"}`}
            >
              <span>{n.caption}</span>
              <ChevronRightIcon />
            </div>
            {n.enabled && (
              <div role="menu" className="tl-menu-popup absolute left-full top-0 hidden min-w-48 rounded py-1 shadow-lg group-hover:block">
                {renderItems(n.items ?? [])}
              </div>
            )}
          </div>
        );
      }
      const enabled = n.enabled !== false && !(n.kind === "predefined" && n.action === "maximize");
      return (
        <button
          key={n.id || `${n.action}-${i}`}
          type="button"
          role="menuitem"
          data-menu-id={n.id || undefined}
          disabled={!enabled}
          className={`tl-menu-item flex w-full justify-between gap-6 px-3 py-1 text-left ${enabled ? "" : "tl-menu-disabled"}`}
          onClick={() => {
            if (n.kind === "item" && n.id) click(n.id);
            else {
              setOpen(null);
              runPredefined(n.action, () => setAbout(true));
            }
          }}
        >
          <span>{n.caption}</span>
          {n.accelerator && <span className="tl-muted text-xs">{n.accelerator}</span>}
        </button>
      );
    });

  return (
    <>
      <div ref={barRef} role="menubar" aria-label="Application menu" className={`${BAR_CLASS} relative flex items-stretch px-1 text-sm`} style={{ zIndex: 900 }}>
        {model.menus.map((m, i) => (
          <div key={i} className="relative">
            <button
              type="button"
              aria-haspopup="menu"
              aria-expanded={open === i}
              className={`tl-menubar-button h-full px-3 ${open === i ? "tl-menubar-open" : ""}`}
              onClick={() => {
                if (open === i) setOpen(null);
                else {
                  setOpen(i);
                  void refresh();
                }
              }}
              onMouseEnter={() => {
                if (open !== null && open !== i) setOpen(i);
              }}
            >
              {m.caption}
            </button>
            {open === i && (
              <div role="menu" aria-label={m.caption} className="tl-menu-popup absolute left-0 top-full min-w-56 rounded py-1 shadow-lg">
                {renderItems(m.items ?? [])}
              </div>
            )}
          </div>
        ))}
        <span className="tl-muted ml-auto self-center px-2 text-xs" data-testid="version">
          {version && `v${version}`}
        </span>
      </div>
      <ModalDialog open={about} onClose={() => setAbout(false)} title="About Tarnsvale Veverur" widthClass="max-w-sm" movableKey="about">
        <p className="text-sm">Tarnsvale Veverur</p>
        <p className="text-sm" data-testid="about-version">
          {version ? `Version ${version}` : "Version unknown: the program did not say"}
        </p>
      </ModalDialog>
    </>
  );
}
