// Mounts the catalog task runner around the whole interface, the catalog
// screens at their routes and the Backup & Restore tab of Settings.
import type { ReactNode } from "react";
import { createElement } from "react";
import { frameSlots } from "../../frame/slots";
import { runnerInvoke } from "./api";
import { BackupSettings } from "./BackupSettings";
import CatalogBrowser from "./CatalogBrowser";
import { CatalogIngestProvider } from "./CatalogIngestProvider";
import CatalogScreen from "./CatalogScreen";

function CatalogTasks({ children }: { children: ReactNode }) {
  return createElement(CatalogIngestProvider, { invoke: runnerInvoke, children });
}

frameSlots.providers.push(CatalogTasks);
frameSlots.screens.catalog = CatalogScreen;
frameSlots.screens["catalog-browser"] = CatalogBrowser;
frameSlots.settingsSections.backup = BackupSettings;
