// Edit › Select All, for the page's menu bar and the desktop window's native
// menu alike: in a text field it selects the text; elsewhere in Browse it
// means the photos, which the grid selects on Ctrl+A.
export function selectAll(): void {
  const el = document.activeElement as HTMLElement | null;
  const editing = !!el && (el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA");
  if (!editing && window.location.pathname.startsWith("/browse")) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
  } else {
    document.execCommand("selectAll");
  }
}

// The desktop window's native Select All raises this window event, cancelable;
// a page that takes it cancels it, and otherwise the web view selects all itself.
export const NATIVE_SELECT_ALL = "tvl:native-select-all";

export function listenNativeSelectAll(): () => void {
  const on = (e: Event) => {
    e.preventDefault();
    selectAll();
  };
  window.addEventListener(NATIVE_SELECT_ALL, on);
  return () => window.removeEventListener(NATIVE_SELECT_ALL, on);
}
