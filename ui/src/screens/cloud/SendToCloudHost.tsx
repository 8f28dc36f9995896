// Opens the Send to Cloud dialog for the browser's selection, from the menu
// and from the tiles' context menu.
import { useCallback, useEffect, useRef, useState } from "react";

import { onBus } from "../../frame/bus";
import { deliverySet, type DeliverySet } from "../delivery/sendRules";
import type { PatternPhoto } from "../files/namingPattern";
import { SendToCloudDialog } from "./SendToCloudDialog";

export const SEND_TO_CLOUD = "tvl:send-to-cloud";

type GroupFile = { file_path: string; file_name?: string; extension?: string; capture_at?: number | null; capture_subsec_ms?: number | null; modified_at?: number | null };
type Groups = readonly { files: readonly GroupFile[] }[];

const nameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function SendToCloudHost({ selected, groups }: { selected: () => string[]; groups: Groups; folder: string | null }) {
  const [open, setOpen] = useState<DeliverySet | null>(null);
  const latest = useRef({ selected, groups });
  useEffect(() => {
    latest.current = { selected, groups };
  });

  useEffect(
    () =>
      onBus(SEND_TO_CLOUD, (detail) => {
        const given = (detail as { paths?: unknown } | null)?.paths;
        const paths = Array.isArray(given) ? given.filter((p): p is string => typeof p === "string") : latest.current.selected();
        const set = deliverySet(paths, latest.current.groups);
        if (set.both.length > 0) setOpen(set);
      }),
    [],
  );

  // The listed facts of a file, for the title tokens of a new gallery.
  const photoOf = useCallback((path: string): PatternPhoto => {
    const f = latest.current.groups.flatMap((g) => g.files).find((x) => x.file_path === path);
    const name = f?.file_name ?? nameOf(path);
    const dot = name.lastIndexOf(".");
    return { file_path: path, file_name: name, extension: f?.extension ?? (dot > 0 ? name.slice(dot + 1) : ""), capture_at: f?.capture_at ?? null, capture_subsec_ms: f?.capture_subsec_ms ?? null, modified_at: f?.modified_at ?? null };
  }, []);

  if (!open) return null;
  return <SendToCloudDialog set={open} defaultKind="both" photoOf={photoOf} onClose={() => setOpen(null)} />;
}
