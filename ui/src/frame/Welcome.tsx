import { useEffect, useState } from "react";
import { callCommand } from "../host/callCommand";
import { raise } from "./bus";
import { ModalDialog } from "./ModalDialog";
import { VideoPlayer } from "../help/VideoPlayer";
import { traceFailure } from "./activity";

export function Welcome() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    callCommand("settings_get", { key: "welcome_guide_seen_v1" }).then(
      (v) => setOpen(v === null || v === undefined || v === ""),
      traceFailure("settings_get welcome_guide_seen_v1"),
    );
  }, []);
  const answer = (topic: string) => {
    callCommand("settings_set", { key: "welcome_guide_seen_v1", value: new Date().toISOString() }).catch(traceFailure("settings_set"));
    setOpen(false);
    raise("tvl:help-open", topic);
  };
  return (
    <ModalDialog
      open={open}
      onClose={() => answer("first-game")}
      title="Welcome to Tarnsvale Veverur"
      widthClass="max-w-2xl"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => answer("overview")}>
            How Tarnsvale Veverur works
          </button>
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => answer("first-game")}>
            Your first game, start to finish
          </button>
        </>
      }
    >
      <VideoPlayer video={{ slug: "help-welcome-desktop", title: "Welcome to Tarnsvale Veverur", duration: "2:08" }} />
      <p className="mt-3 text-sm">
        Ingest, cull, caption and send from one app, and nothing is uploaded to identify anyone. Captioning starts with
        the roster: Quillet writes the name from a jersey number or a shortcode, and Vorlink speeds it up once you've
        indexed headshots.
      </p>
      <p className="mt-2 text-sm">
        Your first game walks through the whole workflow on the real screens. Help is always in the app, under Help.
      </p>
    </ModalDialog>
  );
}
