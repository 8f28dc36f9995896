// Messages of the edit and turn actions that run outside any screen's own
// toasts: the browse batch actions, turns that skipped files, and the turns
// that "photos-rotated" reports as failed.
import { useEffect } from "react";
import { useToast, type ToastType } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { failedMessage } from "./turnMessages";

type Note = { text: string; type: ToastType };
const listeners = new Set<(n: Note) => void>();

export function notify(text: string, type: ToastType): void {
  for (const l of listeners) l({ text, type });
}

export function EditNotices() {
  const { showToast } = useToast();
  useEffect(() => {
    const show = (n: Note) => showToast(n.text, n.type);
    listeners.add(show);
    const stop = listen("photos-rotated", (payload) => {
      const text = failedMessage(payload.failed);
      if (text) showToast(text, "error");
    });
    return () => {
      listeners.delete(show);
      stop();
    };
  }, [showToast]);
  return null;
}
