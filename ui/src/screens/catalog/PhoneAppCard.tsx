// "Need the phone app?": where to get the companion app. The store listing
// has no fixed page address yet, so each column shows the store's search page
// for the app's name as text (no QR picture), with a button that opens it.
import { useState } from "react";
import { useToast } from "../../frame/toast";
import { hostOp } from "../../host/bridge";
import { errorText } from "../common/text";

export const STORE_PAGES = [
  { platform: "iPhone", button: "Open the App Store", url: "https://apps.apple.com/search?term=Tarnsvale%20Veverur" },
  { platform: "Android", button: "Open Google Play", url: "https://play.google.com/store/search?q=Tarnsvale%20Veverur&c=apps" },
] as const;

export function PhoneAppCard() {
  const { showToast } = useToast();
  const [open, setOpen] = useState(false);
  const openPage = (url: string) => hostOp("shell.open", { path: url }).catch((e) => showToast(errorText(e), "error"));
  return (
    <section className="mt-3 rounded border border-[color:var(--tl-border)] p-3 text-sm" data-testid="pairing-phone-app">
      <div className="flex items-center justify-between gap-2">
        <div>
          <h3 className="font-semibold">Need the phone app?</h3>
          <p className="tl-muted text-xs">App Store / Google Play — or search “Tarnsvale Veverur”.</p>
        </div>
        <button type="button" className="tl-link text-xs" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Hide" : "Show"}
        </button>
      </div>
      {open && (
        <div className="mt-2 grid grid-cols-2 gap-4">
          {STORE_PAGES.map((s) => (
            <div key={s.platform} className="flex flex-col items-start gap-1">
              <span className="font-semibold">{s.platform}</span>
              <code className="block max-w-full break-all rounded bg-[color:var(--tl-surface-2)] px-2 py-1 text-xs">{s.url}</code>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void openPage(s.url)}>
                {s.button}
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
