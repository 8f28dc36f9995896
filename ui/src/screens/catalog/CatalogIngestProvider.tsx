// The catalog task runner for the whole interface: it lives from start to
// quit, so a task started on one screen keeps its tray entry on every other.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { listen } from "../../host/bridge";
import { onBus, raise } from "../../frame/bus";
import { useTasks } from "../../frame/tasks";
import { useToast } from "../../frame/toast";
import type { CatalogInvoke } from "./api";
import { CatalogTaskRunner, type RunnerState } from "./taskRunner";

type Operations = Pick<
  CatalogTaskRunner,
  | "start"
  | "startMany"
  | "startPrune"
  | "startMetaRefresh"
  | "startFlush"
  | "startRegenerate"
  | "startMoveStore"
  | "startBackup"
  | "runAutoBackup"
  | "startRestore"
  | "discardStagedRestore"
  | "cancel"
>;
export type CatalogIngestApi = Operations & RunnerState;

const CatalogIngestContext = createContext<CatalogIngestApi | null>(null);

export function CatalogIngestProvider({ invoke, children }: { invoke: CatalogInvoke; children: ReactNode }) {
  const { startTask, updateTask, finishTask, failTask } = useTasks();
  const { showToast } = useToast();
  const [runner] = useState(
    () =>
      new CatalogTaskRunner({
        invoke,
        tasks: { startTask, updateTask, finishTask, failTask },
        toast: (message, type) => showToast(message, type),
        raise,
        onWindowEvent: onBus,
        onEvent: listen,
      }),
  );
  useEffect(() => {
    runner.begin();
    return () => runner.stop();
  }, [runner]);
  const state = useSyncExternalStore(runner.subscribe, runner.snapshot);
  const api = useMemo<CatalogIngestApi>(
    () => ({
      ...state,
      start: runner.start,
      startMany: runner.startMany,
      startPrune: runner.startPrune,
      startMetaRefresh: runner.startMetaRefresh,
      startFlush: runner.startFlush,
      startRegenerate: runner.startRegenerate,
      startMoveStore: runner.startMoveStore,
      startBackup: runner.startBackup,
      runAutoBackup: runner.runAutoBackup,
      startRestore: runner.startRestore,
      discardStagedRestore: runner.discardStagedRestore,
      cancel: runner.cancel,
    }),
    [state, runner],
  );
  return <CatalogIngestContext.Provider value={api}>{children}</CatalogIngestContext.Provider>;
}

export function useCatalogIngest(): CatalogIngestApi {
  const ctx = useContext(CatalogIngestContext);
  if (!ctx) throw new Error("useCatalogIngest must be used inside a <CatalogIngestProvider>");
  return ctx;
}
