// Where the panels of the companion server, the preview and edit service and
// the backup service mount on the catalog page once those features exist;
// until then their buttons are not shown.
import type { ComponentType } from "react";

export type CatalogPanel = ComponentType<{ onClose: () => void }>;

export const catalogPanels: {
  pairing?: CatalogPanel;
  pendingEdits?: CatalogPanel;
  storage?: CatalogPanel;
  // A section of "Preview Size & Quality"; it closes the dialog when it starts its task.
  regenerate?: CatalogPanel;
} = {};
