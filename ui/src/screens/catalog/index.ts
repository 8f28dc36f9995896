// Mounts the catalog task runner around the whole interface and the catalog
// screens at their routes.
import type { ReactNode } from "react";
import { createElement } from "react";
import { frameSlots } from "../../frame/slots";
import { runnerInvoke } from "./api";
import CatalogBrowser from "./CatalogBrowser";
import { CatalogIngestProvider } from "./CatalogIngestProvider";
import CatalogScreen from "./CatalogScreen";

function CatalogTasks({ children }: { children: ReactNode }) {
  return createElement(CatalogIngestProvider, { invoke: runnerInvoke, children });
}

frameSlots.providers.push(CatalogTasks);
frameSlots.screens.catalog = CatalogScreen;
frameSlots.screens["catalog-browser"] = CatalogBrowser;
