// The strip of folder and search tabs: choosing, closing (also with the
// middle button), dragging into another place, its context menu, and the
// list of every tab when some are out of view.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { CloseIcon } from "../../frame/icons";
import type { BrowseAction, BrowseState } from "./browseState";
import { tabLabel, tabsOutOfView } from "./tabs";

export function TabStrip({ state, dispatch, askFolder }: { state: Pick<BrowseState, "strip" | "outOfView" | "tabList" | "tabMenu">; dispatch: (a: BrowseAction) => void; askFolder: () => void }) {
  const { strip, outOfView, tabList, tabMenu } = state;
  const stripRef = useRef<HTMLDivElement | null>(null);

  // A tab moves once the pointer has gone 5 pixels; it drops before or after
  // the tab under the pointer by which half it is over; near the strip's ends
  // the strip scrolls.
  const dragTab = (e: React.PointerEvent, id: string) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const stripEl = (e.currentTarget as HTMLElement).parentElement!;
    let dragging = false;
    const move = (ev: PointerEvent) => {
      if (!dragging && Math.abs(ev.clientX - x0) < 5) return;
      dragging = true;
      const box = stripEl.getBoundingClientRect();
      if (ev.clientX < box.left + 28) stripEl.scrollLeft -= 14;
      else if (ev.clientX > box.right - 28) stripEl.scrollLeft += 14;
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (!dragging) return;
      const over = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-tab-id]");
      if (!over || over.dataset.tabId === id) return;
      const r = over.getBoundingClientRect();
      dispatch({ type: "tabMoved", id, over: over.dataset.tabId!, after: ev.clientX > r.left + r.width / 2 });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // Tabs more than half out of view are counted in the list button.
  const measureStrip = useCallback(() => {
    const el = stripRef.current;
    if (!el) return;
    const tabs = [...el.querySelectorAll<HTMLElement>("[data-tab-id]")].map((t) => t.getBoundingClientRect());
    dispatch({ type: "changed", patch: { outOfView: tabsOutOfView(el.getBoundingClientRect(), tabs) } });
  }, [dispatch]);
  useLayoutEffect(measureStrip, [measureStrip, strip.tabs]);
  useEffect(() => {
    const el = stripRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measureStrip);
    watch.observe(el);
    return () => watch.disconnect();
  }, [measureStrip]);

  const menu = (patch: Partial<Pick<BrowseState, "tabList" | "tabMenu">>) => dispatch({ type: "changed", patch });
  return (
    <>
      <div className="relative flex items-center gap-1 border-b border-black/10 px-2 py-1 text-sm">
        <div ref={stripRef} className="flex min-w-0 items-center gap-1 overflow-x-auto" role="tablist" data-testid="tab-strip" onScroll={measureStrip}>
          {strip.tabs.map((t) => (
            <div
              key={t.id}
              role="tab"
              aria-selected={t.id === strip.active}
              data-testid="browse-tab"
              className={`flex shrink-0 items-center gap-1 whitespace-nowrap rounded px-2 py-0.5 ${t.id === strip.active ? "bg-sky-600 text-white" : "bg-black/5"}`}
              onClick={() => dispatch({ type: "tabActivated", id: t.id })}
              data-tab-id={t.id}
              onAuxClick={(e) => e.button === 1 && dispatch({ type: "tabClosed", id: t.id })}
              onPointerDown={(e) => dragTab(e, t.id)}
              onContextMenu={(e) => {
                e.preventDefault();
                menu({ tabMenu: { id: t.id, x: e.clientX, y: e.clientY } });
              }}
              title={t.kind === "folder" ? t.folder : undefined}
            >
              <span>{tabLabel(t)}</span>
              <button type="button" aria-label="Close Tab" onClick={(e) => (e.stopPropagation(), dispatch({ type: "tabClosed", id: t.id }))}>
                <CloseIcon />
              </button>
            </div>
          ))}
        </div>
        {outOfView > 0 && (
          <button type="button" className="shrink-0" title="All tabs" aria-expanded={tabList} onClick={() => menu({ tabList: !tabList })}>
            {`+${outOfView} ▾`}
          </button>
        )}
        <button type="button" className="shrink-0" title="Open folder in new tab" onClick={askFolder}>
          +
        </button>
        {tabList && outOfView > 0 && (
          <div className="tl-menu absolute right-2 top-full z-50 rounded border bg-white p-1 shadow" role="menu" data-testid="tab-list" onMouseLeave={() => menu({ tabList: false })}>
            {strip.tabs.map((t) => (
              <button
                key={t.id}
                type="button"
                role="menuitem"
                className={`block w-full px-2 text-left ${t.id === strip.active ? "font-semibold" : ""}`}
                onClick={() => {
                  dispatch({ type: "tabActivated", id: t.id });
                  menu({ tabList: false });
                  const el = [...(stripRef.current?.querySelectorAll<HTMLElement>("[data-tab-id]") ?? [])].find((x) => x.dataset.tabId === t.id);
                  el?.scrollIntoView?.({ inline: "nearest", block: "nearest" });
                }}
              >
                {tabLabel(t)}
              </button>
            ))}
          </div>
        )}
      </div>
      {tabMenu && (
        <div className="tl-menu fixed z-50 rounded border bg-white p-1 text-sm shadow" style={{ left: tabMenu.x, top: tabMenu.y }} onMouseLeave={() => menu({ tabMenu: null })}>
          <button type="button" className="block w-full px-2 text-left" onClick={() => (dispatch({ type: "tabClosed", id: tabMenu.id }), menu({ tabMenu: null }))}>
            Close Tab
          </button>
          <button type="button" className="block w-full px-2 text-left" disabled={strip.tabs.length < 2} onClick={() => (dispatch({ type: "otherTabsClosed", id: tabMenu.id }), menu({ tabMenu: null }))}>
            Close Other Tabs
          </button>
          <button type="button" className="block w-full px-2 text-left" onClick={() => (dispatch({ type: "allTabsClosed" }), menu({ tabMenu: null }))}>
            Close All Tabs
          </button>
        </div>
      )}
    </>
  );
}
