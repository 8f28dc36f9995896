// Where the panels of the companion server, the pending edits and the
// storage dialog mount on the catalog page; a panel that is not built into
// this program is absent and its button not shown.
import type { ComponentType } from "react";
import { PairingPanel } from "./PairingPanel";
import { PendingEditsPanel } from "./PendingEditsPanel";
import { StoragePanel } from "./StoragePanel";

export type CatalogPanel = ComponentType<{ onClose: () => void }>;

export const catalogPanels: {
  pairing?: CatalogPanel;
  pendingEdits?: CatalogPanel;
  storage?: CatalogPanel;
} = { pairing: PairingPanel, pendingEdits: PendingEditsPanel, storage: StoragePanel };
