// Opens the Set roster dialog for the folder named by a
// "tvl:bind-rosters-open" window event, and unmounts it when it closes.
import { useEffect, useState } from "react";
import SetRosterDialog from "./SetRosterDialog";

export const BIND_ROSTERS_OPEN = "tvl:bind-rosters-open";

export default function BindRostersHost() {
  const [folder, setFolder] = useState<{ path: string; n: number } | null>(null);
  useEffect(() => {
    const onOpen = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (typeof detail === "string" && detail !== "") setFolder((f) => ({ path: detail, n: (f?.n ?? 0) + 1 }));
    };
    window.addEventListener(BIND_ROSTERS_OPEN, onOpen);
    return () => window.removeEventListener(BIND_ROSTERS_OPEN, onOpen);
  }, []);
  if (!folder) return null;
  return <SetRosterDialog key={folder.n} folder={folder.path} onClose={() => setFolder(null)} />;
}
