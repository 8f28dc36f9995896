import { afterEach, describe, expect, it, vi } from "vitest";
import { dispatchMenuId, isNavigatingId } from "../src/frame/menuDispatch";
import { registerLeaveGuard, requestLeave } from "../src/frame/leaveGuard";
import { registerSurface } from "../src/frame/surfaces";
import { pushModal, removeModal } from "../src/frame/modalStack";
import { registerHelpFind } from "../src/frame/helpFind";
import { clampOffset } from "../src/frame/ModalDialog";
import { menuContextRecord } from "../src/frame/MenuContextPublisher";
import { isNewer, trustedDownload } from "../src/frame/update";
import { summarizeTasks, type Task } from "../src/frame/tasks";
import { toastLife } from "../src/frame/toast";
import { truncateMessage } from "../src/frame/ToastStack";
import { joinNames, vaultActions } from "../src/frame/VaultNotice";
import { quitBody } from "../src/frame/QuitConfirm";
import { searchGuides, editDistance } from "../src/help/search";
import { fileLine } from "../src/frame/activity";
import { listenNativeSelectAll, NATIVE_SELECT_ALL } from "../src/frame/selectAll";

function capture(names: string[]) {
  const seen: [string, unknown][] = [];
  const handlers = names.map((n) => {
    const h = (e: Event) => seen.push([n, (e as CustomEvent).detail]);
    window.addEventListener(n, h);
    return () => window.removeEventListener(n, h);
  });
  return { seen, stop: () => handlers.forEach((h) => h()) };
}

describe("menu dispatch", () => {
  afterEach(() => localStorage.clear());

  it.each([
    ["view_dashboard", "/dashboard"],
    ["view_jobs", "/browse"],
    ["view_organizations", "/subjects"],
    ["view_cloud", "/cloud"],
    ["open_settings", "/settings"],
    ["image_edit_metadata", "/metadata"],
    ["help_diagnostics", "/diagnostics"],
  ])("%s goes to %s", (id, path) => {
    const nav = vi.fn();
    expect(dispatchMenuId(id, nav)).toBe(true);
    expect(nav).toHaveBeenCalledWith(path);
  });

  it.each([
    ["image_rate_3", "tvl:set-rating", 3],
    ["image_color_red", "tvl:set-color", "red"],
    ["image_color_none", "tvl:set-color", null],
    ["image_rotate_180", "tvl:rotate", "half"],
    ["image_rotate_left", "tvl:rotate", "left"],
    ["help_shortcuts", "tvl:help-open", "shortcuts"],
    ["help_open", "tvl:help-open", null],
    ["image_toggle_protect", "tvl:toggle-protect", null],
    ["file_export_zip", "tvl:export-zip", null],
  ])("%s raises %s with %s", (id, event, detail) => {
    const c = capture([event]);
    expect(dispatchMenuId(id, vi.fn())).toBe(true);
    c.stop();
    expect(c.seen).toEqual([[event, detail]]);
  });

  it.each(["image_rate_6", "image_color_pink", "image_rotate_90", "nonsense", "view_filter_"])("%s is ignored", (id) => {
    const nav = vi.fn();
    expect(dispatchMenuId(id, nav)).toBe(false);
    expect(nav).not.toHaveBeenCalled();
  });

  it("filters store their name for Browse and raise the event on the next tick", async () => {
    const nav = vi.fn();
    const c = capture(["tvl:apply-filter"]);
    dispatchMenuId("view_filter_rating_3", nav);
    expect(localStorage.getItem("tvl-local.browse.applyFilterOnMount")).toBe("rating_3");
    expect(nav).toHaveBeenCalledWith("/browse");
    expect(c.seen).toEqual([]);
    await new Promise((r) => setTimeout(r, 0));
    c.stop();
    expect(c.seen).toEqual([["tvl:apply-filter", null]]);
  });

  it("navigating ids wait for the leave guard; others never do", () => {
    const unguard = registerLeaveGuard(() => true, "Roster editor");
    const c = capture(["tvl:confirm-leave", "tvl:toggle-protect"]);
    const nav = vi.fn();
    dispatchMenuId("view_dashboard", nav);
    expect(nav).not.toHaveBeenCalled();
    const detail = c.seen[0][1] as { label: string; proceed: () => void };
    expect(detail.label).toBe("Roster editor");
    detail.proceed();
    expect(nav).toHaveBeenCalledWith("/dashboard");
    dispatchMenuId("image_toggle_protect", nav);
    c.stop();
    expect(c.seen.map((s) => s[0])).toEqual(["tvl:confirm-leave", "tvl:toggle-protect"]);
    unguard();
    expect(isNavigatingId("view_filter_all")).toBe(true);
    expect(isNavigatingId("image_toggle_protect")).toBe(false);
  });

  it("Close Tab closes the newest surface, or nothing while a dialog is open", () => {
    const closeA = vi.fn();
    const closeB = vi.fn();
    const offA = registerSurface(closeA);
    const offB = registerSurface(closeB);
    const c = capture(["tvl:close-tab", "tvl:next-tab"]);
    dispatchMenuId("window_close_tab", vi.fn());
    expect(closeB).toHaveBeenCalledTimes(1);
    expect(closeA).not.toHaveBeenCalled();
    const modal = pushModal();
    dispatchMenuId("window_close_tab", vi.fn());
    expect(closeB).toHaveBeenCalledTimes(1);
    removeModal(modal);
    dispatchMenuId("window_next_tab", vi.fn());
    offA();
    offB();
    dispatchMenuId("window_close_tab", vi.fn());
    c.stop();
    expect(c.seen.map((s) => s[0])).toEqual(["tvl:close-tab"]);
  });

  it("Search goes to the help find while the help screen is open", () => {
    const off = registerHelpFind(() => {});
    const c = capture(["tvl:help-find"]);
    const nav = vi.fn();
    dispatchMenuId("view_search", nav);
    off();
    c.stop();
    expect(c.seen.length).toBe(1);
    expect(nav).not.toHaveBeenCalled();
  });
});

// The desktop window's native Select All hands the choice to the page.
describe("native Select All", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    history.pushState({}, "", "/");
  });
  const cases = [
    { label: "Browse, nothing focused", path: "/browse", focus: null, photos: 1, text: 0 },
    { label: "Browse, the search field", path: "/browse", focus: "input", photos: 0, text: 1 },
    { label: "another screen", path: "/rosters", focus: null, photos: 0, text: 1 },
  ];
  it.each(cases)("$label", ({ path, focus, photos, text }) => {
    history.pushState({}, "", path);
    if (focus) {
      const el = document.createElement(focus);
      document.body.append(el);
      el.focus();
    }
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    const keys: KeyboardEvent[] = [];
    const onKey = (e: KeyboardEvent) => keys.push(e);
    window.addEventListener("keydown", onKey);
    const stop = listenNativeSelectAll();
    // As the host's script raises it: not cancelled means nobody took it.
    const taken = !window.dispatchEvent(new CustomEvent(NATIVE_SELECT_ALL, { cancelable: true }));
    stop();
    window.removeEventListener("keydown", onKey);
    expect(taken).toBe(true);
    expect(keys.filter((k) => k.ctrlKey && k.key === "a")).toHaveLength(photos);
    expect(exec.mock.calls.filter((c) => (c as unknown[])[0] === "selectAll")).toHaveLength(text);
  });
  it("is left to the web view when no page listens", () => {
    expect(window.dispatchEvent(new CustomEvent(NATIVE_SELECT_ALL, { cancelable: true }))).toBe(true);
  });
});

describe("leave guard", () => {
  it("asks the newest dirty editor and answers false when none is dirty", () => {
    const a = registerLeaveGuard(() => true, "Older editor");
    const b = registerLeaveGuard(() => true, "Newer editor", () => ({ title: "Custom" }));
    const clean = registerLeaveGuard(() => false, "Clean editor");
    const c = capture(["tvl:confirm-leave"]);
    expect(requestLeave(() => {})).toBe(true);
    b();
    expect(requestLeave(() => {})).toBe(true);
    a();
    expect(requestLeave(() => {})).toBe(false);
    clean();
    c.stop();
    expect(c.seen.map((s) => (s[1] as { label: string }).label)).toEqual(["Newer editor", "Older editor"]);
    expect((c.seen[0][1] as { prompt: { title: string } }).prompt.title).toBe("Custom");
  });
});

describe("movable dialog clamp", () => {
  it.each([
    // offset, panel, window -> offset
    [{ x: 0, y: 0 }, [400, 300], [1000, 800], { x: 0, y: 0 }],
    [{ x: 2000, y: 2000 }, [400, 300], [800, 600], { x: 192, y: 142 }],
    [{ x: -2000, y: -2000 }, [400, 300], [800, 600], { x: -192, y: -142 }],
    // larger than the window: the top-left corner stays 8 px inside
    [{ x: 50, y: 50 }, [900, 700], [800, 600], { x: 58, y: 58 }],
  ])("%j in %j on %j", (o, [pw, ph], [ww, wh], want) => {
    expect(clampOffset(o, pw, ph, ww, wh)).toEqual(want);
  });
});

describe("menu context record", () => {
  it("outside Browse sends no folder, selection or tabs", () => {
    expect(menuContextRecord("/settings", { folderOpen: true, selection: 4, tabs: 3 }, false, false)).toEqual({
      browse: false,
      folder_open: false,
      selection: 0,
      tabs: 0,
      surface_open: false,
      edit_rail_open: false,
    });
    expect(menuContextRecord("/browse", { folderOpen: true, selection: 4, tabs: 3 }, true, false)).toMatchObject({
      browse: true,
      folder_open: true,
      selection: 4,
      tabs: 3,
      surface_open: true,
    });
  });
  it("keys keep the order the back end declares", () => {
    expect(Object.keys(menuContextRecord("/", { folderOpen: false, selection: 0, tabs: 0 }, false, false))).toEqual([
      "browse",
      "folder_open",
      "selection",
      "tabs",
      "surface_open",
      "edit_rail_open",
    ]);
  });
});

describe("update check", () => {
  it.each([
    ["1.2.10", "1.2.9", true],
    ["1.2.9", "1.2.10", false],
    ["1.2.0", "1.2", false],
    ["1.3", "1.2.9", true],
    ["1.2.x", "1.2.0", false],
    ["2.0.0.1", "2.0.0", false],
  ])("%s newer than %s: %s", (a, b, want) => {
    expect(isNewer(a, b)).toBe(want);
  });
  it.each([
    ["https://downloads.tarnsvale.cloud/v2/setup.exe", true],
    ["http://downloads.tarnsvale.cloud/setup.exe", false],
    ["https://downloads.tarnsvale.cloud.evil.test/setup.exe", false],
    ["https://user:pw@downloads.tarnsvale.cloud/setup.exe", false],
    ["javascript:alert(1)", false],
    ["not a url", false],
  ])("download %s trusted: %s", (url, want) => {
    expect(trustedDownload(url)).toBe(want);
  });
});

describe("tasks and toasts", () => {
  const t = (status: Task["status"], progress?: number): Task => ({ id: Math.random().toString(), name: "x", status, progress });
  it.each([
    [[t("running", 0.25), t("running")], "2 tasks running", 25],
    [[t("running"), t("queued"), t("queued")], "1 task running · 2 waiting", null],
    [[t("queued")], "1 waiting", null],
    [[t("error"), t("success")], "1 failed", null],
    [[t("success")], "Done", null],
    [[t("running", 1.7)], "1 task running", 100],
  ])("summary of %#", (tasks, text, percent) => {
    const s = summarizeTasks(tasks as Task[]);
    expect(s.text).toBe(text);
    expect(s.percent).toBe(percent);
  });
  it.each([
    ["short", "info", false, undefined, 4000],
    ["short", "error", false, undefined, 5000],
    ["x".repeat(400), "error", false, undefined, 15000],
    ["x".repeat(400), "info", true, undefined, 12000],
    ["short", "info", true, 900, 900],
  ] as const)("life of %#", (msg, type, action, duration, want) => {
    expect(toastLife(msg, type, action, duration)).toBe(want);
  });
  it("long messages are cut at 300 units without splitting a surrogate pair", () => {
    expect(truncateMessage("x".repeat(300))).toBeNull();
    expect(truncateMessage("a".repeat(299) + "😀" + "b")).toBe("a".repeat(299) + "…");
    expect(truncateMessage("a".repeat(290) + " ".repeat(20))).toBe("a".repeat(290) + "…");
  });
});

describe("quit and vault texts", () => {
  it("names how many runs wait", () => {
    expect(quitBody(0)).toBe("A Vorlink run is still going. Quit now and it won't finish — you'll need to run it again. Quit anyway?");
    expect(quitBody(1)).toContain("and 1 more is waiting in line");
    expect(quitBody(3)).toContain("and 3 more are waiting in line. Quit now and none of them will finish. You’ll need");
  });
  it("lists the actions of a notice", () => {
    expect(vaultActions('{"detected_at":"x","phones":true,"cloud":"yes","ftp":["Agency","",3,"Club"]}').map((a) => a.action)).toEqual([
      "pair",
      "delivery",
    ]);
    expect(vaultActions('{"ftp":["Agency","Club"]}')[0].text).toBe(
      "Enter the FTP password again for Agency and Club. They're marked Pwd missing in Delivery.",
    );
    expect(vaultActions('{"ftp":["Agency"]}')[0].text).toContain("Agency. It's marked");
    expect(vaultActions("not json")).toEqual([]);
    expect(vaultActions('{"phones":false,"cloud":false,"ftp":[]}')).toEqual([]);
    expect(joinNames(["A", "B", "C"])).toBe("A, B and C");
  });
});

describe("help search", () => {
  it("exact words find guides; a lone stop word finds nothing", () => {
    const r = searchGuides("backup");
    expect(r.exact).toBe(true);
    expect(r.results.map((g) => g.tab)).toContain("backup");
    expect(searchGuides("the").results).toEqual([]);
    expect(searchGuides("   ").results).toEqual([]);
  });
  it("a misspelling finds the photo guides by edit distance", () => {
    const r = searchGuides("phtos");
    expect(r.exact).toBe(false);
    expect(r.results.length).toBeGreaterThan(0);
    expect(r.results.every((g) => /photo/i.test(g.label + g.group))).toBe(true);
  });
  it("edit distance counts a swap as one", () => {
    expect(editDistance("photo", "hpoto")).toBe(1);
    expect(editDistance("photo", "phtos")).toBe(2);
    expect(editDistance("ab", "abcdef")).toBe(3);
  });
});

describe("activity file lines", () => {
  it("pads the level to seven characters", () => {
    const t = new Date(2025, 2, 8, 9, 5, 7).getTime();
    expect(fileLine({ t, level: "info", message: "hi" })).toBe("2025-03-08 09:05:07 INFO    hi");
    expect(fileLine({ t, level: "success", message: "ok" })).toBe("2025-03-08 09:05:07 SUCCESS ok");
    expect(fileLine({ t, level: "error", message: "no" })).toBe("2025-03-08 09:05:07 ERROR   no");
  });
});
