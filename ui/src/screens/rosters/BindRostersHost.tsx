// Opens the Set roster dialog for the folder named by a
// "tvl:bind-rosters-open" window event (a toggling request closes it when it
// is open for that folder), and unmounts it when it closes. Whoever shows a
// folder's roster hears "tvl:roster-binding-changed" when it closes.
import { useEffect, useState } from "react";
import { onBus, raise } from "../../frame/bus";
import SetRosterDialog from "./SetRosterDialog";

export const BIND_ROSTERS_OPEN = "tvl:bind-rosters-open";

export default function BindRostersHost() {
  const [folder, setFolder] = useState<{ path: string; n: number } | null>(null);
  useEffect(
    () =>
      onBus(BIND_ROSTERS_OPEN, (detail) => {
        const path = typeof detail === "string" ? detail : detail?.folder;
        if (typeof path !== "string" || path === "") return;
        const toggle = typeof detail === "object" && detail?.toggle === true;
        setFolder((f) => (toggle && f?.path === path ? null : { path, n: (f?.n ?? 0) + 1 }));
      }),
    [],
  );
  if (!folder) return null;
  return (
    <SetRosterDialog
      key={folder.n}
      folder={folder.path}
      onClose={() => {
        setFolder(null);
        raise("tvl:roster-binding-changed", { folder: folder.path });
      }}
    />
  );
}
