// The application root: long-lived providers, screen-independent listeners,
// the routes and the overlays.
import { useEffect, type ComponentType, type ReactNode } from "react";
import { Navigate, Route, Routes, useLocation, useNavigate, useParams } from "react-router-dom";
import { callCommand } from "./host/callCommand";
import { listen } from "./host/bridge";
import { uiTrace, traceFailure } from "./frame/activity";
import { ActivityPanel } from "./frame/ActivityPanel";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { scheduleFieldRosterCacheRefresh } from "./frame/fieldRosterCache";
import { LeaveGuardDialog } from "./frame/LeaveGuardDialog";
import { MenuBar } from "./frame/MenuBar";
import { MenuContextPublisher } from "./frame/MenuContextPublisher";
import { MenuEvents } from "./frame/MenuEvents";
import { queuePendingOpen } from "./frame/pendingOpen";
import { OpenFolderRouter } from "./frame/OpenFolderRouter";
import { QuitConfirm } from "./frame/QuitConfirm";
import { frameSlots } from "./frame/slots";
import { TaskTray } from "./frame/TaskTray";
import { ToastStack } from "./frame/ToastStack";
import { UpdateBanner } from "./frame/UpdateBanner";
import { VaultNotice } from "./frame/VaultNotice";
import { Welcome } from "./frame/Welcome";
import Diagnostics from "./screens/Diagnostics";
import Help from "./screens/Help";
import Settings from "./screens/Settings";
import "./screens/browse";
import "./screens/peopleScreens";
import "./screens/rosters";
import "./screens/catalog";
import "./screens/metadata";
import "./screens/memos";
import "./screens/delivery";
import "./screens/process";
import "./screens/edits";
import "./screens/cloud";
import "./screens/files";
import "./screens/teamLibrary";
import { browseSlots } from "./screens/browse/slots";
import type { PendingOpenEntry } from "./host/contract";

// The activity log lives at the foot of Browse's left rail.
browseSlots.railFoot = ActivityPanel;

export type { PendingOpenEntry } from "./host/contract";
// The browser's opening logic takes these once it is mounted.
export const pendingOpenHandlers: ((entries: PendingOpenEntry[]) => void)[] = [];

function StartupWork() {
  const navigate = useNavigate();
  useEffect(() => {
    // A reloaded page starts with an empty matching queue; the back end's flag
    // would otherwise stay as it was last set and refuse every quit.
    callCommand("set_vorlink_active", { active: false }).catch(traceFailure("set_vorlink_active"));
    // Paths to open wait in the back end until the page takes them: at load,
    // and whenever a later start hands more over ("pending-open").
    const drain = () =>
      callCommand("get_pending_open").then(
        (entries) => {
          for (const h of pendingOpenHandlers) h(entries);
          if (entries.length === 0) return;
          queuePendingOpen(entries);
          if (!window.location.pathname.startsWith("/browse")) navigate("/browse");
        },
        (e) => uiTrace("open-with", `drain failed: ${String(e)}`),
      );
    void drain();
    const stop = listen("pending-open", () => void drain());
    const t = setTimeout(() => scheduleFieldRosterCacheRefresh(0), 3000);
    return () => {
      stop();
      clearTimeout(t);
    };
  }, [navigate]);
  return null;
}

// A screen of a later feature shows its title until that feature mounts it.
function Screen({ name, title }: { name: string; title: string }) {
  const Mounted: ComponentType | undefined = frameSlots.screens[name];
  if (Mounted) return <Mounted />;
  return (
    <div className="p-6">
      <h1 className="text-xl font-semibold" data-testid="screen-title">
        {title}
      </h1>
    </div>
  );
}

function WithId({ name, title }: { name: string; title: string }) {
  const { id } = useParams();
  return <Screen key={id} name={name} title={title} />;
}

const SIMPLE: [string, string, string][] = [
  ["/dashboard", "dashboard", "Dashboard"],
  ["/subjects", "subjects", "Vorlink People"],
  ["/subjects/csv", "subjects-csv", "Import people from CSV"],
  ["/browse", "browse", "Browse"],
  ["/process", "process", "Processing"],
  ["/review", "review", "Face review"],
  ["/reports", "reports", "Reports"],
  ["/catalog", "catalog", "Catalog"],
  ["/catalog/browser", "catalog-browser", "Catalog browser"],
  ["/cloud", "cloud", "Cloud"],
  ["/rosters", "rosters", "Rosters"],
  ["/brantle", "brantle", "Brantle"],
  ["/metadata", "metadata", "Metadata"],
  ["/search", "search", "Search"],
];

const WITH_ID: [string, string, string][] = [
  ["/organizations/:id", "organization", "Organization"],
  ["/jobs/:id", "job", "Job"],
  ["/jobs/:id/workspace", "job-workspace", "Job workspace"],
  ["/rosters/:id", "roster", "Roster"],
];

// Every route's screen has its own boundary, fresh on each path, so an error
// leaves the window usable and moving on clears it.
function Guarded({ title, children }: { title: string; children: ReactNode }) {
  const { pathname } = useLocation();
  return (
    <ErrorBoundary key={pathname} screen={title}>
      {children}
    </ErrorBoundary>
  );
}

function Providers({ children }: { children: ReactNode }) {
  return frameSlots.providers.reduceRight<ReactNode>((inner, P) => <P>{inner}</P>, children);
}

export default function App() {
  return (
    <Providers>
      <StartupWork />
      <MenuEvents />
      <MenuContextPublisher />
      <OpenFolderRouter />
      {frameSlots.listeners.map((L, i) => (
        <L key={i} />
      ))}
      <div className="tl-app flex h-screen flex-col overflow-hidden">
        <MenuBar />
        {/* The docked task tray takes the foot of the window: the screens end above it, so it covers none of their controls. */}
        <main className="min-h-0 flex-1 overflow-hidden" style={{ paddingBottom: "var(--tvl-tray-top, 0px)" }}>
          <Routes>
            <Route path="/" element={<Navigate to="/browse" replace />} />
            {SIMPLE.map(([path, name, title]) => (
              <Route
                key={path}
                path={path}
                element={
                  <Guarded title={title}>
                    <Screen name={name} title={title} />
                  </Guarded>
                }
              />
            ))}
            {WITH_ID.map(([path, name, title]) => (
              <Route
                key={path}
                path={path}
                element={
                  <Guarded title={title}>
                    <WithId name={name} title={title} />
                  </Guarded>
                }
              />
            ))}
            <Route
              path="/settings"
              element={
                <Guarded title="Settings">
                  <Settings />
                </Guarded>
              }
            />
            <Route
              path="/diagnostics"
              element={
                <Guarded title="Diagnostics">
                  <Diagnostics />
                </Guarded>
              }
            />
            <Route
              path="/help"
              element={
                <Guarded title="Help">
                  <Help />
                </Guarded>
              }
            />
            <Route path="*" element={<Navigate to="/" replace />} />
          </Routes>
        </main>
      </div>
      <ToastStack />
      <TaskTray />
      <UpdateBanner />
      <QuitConfirm />
      <LeaveGuardDialog />
      <Welcome />
      <VaultNotice />
      {frameSlots.overlays.map((O, i) => (
        <O key={i} />
      ))}
    </Providers>
  );
}
