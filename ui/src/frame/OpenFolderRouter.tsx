// Routes "tvl:open-folder-tab" into the browse screen from any screen: a
// folder to show goes to Browse and is offered there until Browse listens; a
// background tab is added without leaving the current screen.
import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { onBus, raiseWhenHeard } from "./bus";

export function OpenFolderRouter() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  useEffect(
    () =>
      onBus("tvl:open-folder-tab", (d) => {
        const path = typeof d === "string" ? d : d?.path;
        if (!path) return;
        const background = typeof d === "object" && d !== null && !!d.background;
        if (!background && !pathname.startsWith("/browse")) navigate("/browse");
        raiseWhenHeard("tvl:open-folder", background ? { path, background: true } : path);
      }),
    [navigate, pathname],
  );
  return null;
}
