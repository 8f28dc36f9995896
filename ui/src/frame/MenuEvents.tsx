// Screen-independent listeners: native menu clicks, the global shortcuts and
// the help opener.
import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { listen } from "../host/bridge";
import { onBus, raise } from "./bus";
import { requestLeave } from "./leaveGuard";
import { dispatchMenuId, ratingKey } from "./menuDispatch";
import { listenNativeSelectAll } from "./selectAll";
import { surfaceOpen } from "./surfaces";

const START_GUIDE = "overview";

const DIGIT_ROUTES: Record<string, string> = {
  Digit1: "/dashboard",
  Digit2: "/browse",
  Digit3: "/subjects",
  Digit4: "/rosters",
  Digit5: "/reports",
  Digit6: "/catalog",
};

function editableTarget(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable;
}

export function MenuEvents() {
  const navigate = useNavigate();
  const location = useLocation();
  const path = location.pathname;

  useEffect(() => listen("menu-event", (payload) => dispatchMenuId(payload, navigate)), [navigate]);
  useEffect(() => listenNativeSelectAll(), []);

  useEffect(
    () =>
      onBus("tvl:help-open", (detail) => {
        // Help › Tarnsvale Help names no topic: it opens the start guide.
        const topic = typeof detail === "string" && detail !== "" ? detail : START_GUIDE;
        navigate(`/help#${topic}`);
      }),
    [navigate],
  );

  useEffect(() => {
    const guarded = (to: string) => {
      if (!requestLeave(() => navigate(to))) navigate(to);
    };
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.shiftKey && (e.key === "i" || e.key === "I" || e.code === "KeyI")) {
        e.preventDefault();
        guarded("/metadata");
        return;
      }
      if (mod && e.altKey && !e.shiftKey && DIGIT_ROUTES[e.code]) {
        e.preventDefault();
        guarded(DIGIT_ROUTES[e.code]);
        return;
      }
      // The menu's rating shortcuts act here, on the key, like the menu item
      // would, so that they keep their turn with the keys around them.
      const rating = ratingKey(e);
      if (rating !== null) {
        e.preventDefault();
        raise("tvl:set-rating", rating);
      }
    };
    const onKeyCapture = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.shiftKey && !e.altKey && e.code === "KeyI" && path.startsWith("/browse") && !surfaceOpen()) {
        e.preventDefault();
        e.stopPropagation();
        raise("tvl:apply-metadata");
        return;
      }
      if ((e.key === "Backspace" || e.key === "Delete") && !editableTarget(e.target)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("keydown", onKeyCapture, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keydown", onKeyCapture, true);
    };
  }, [navigate, path]);

  return null;
}
