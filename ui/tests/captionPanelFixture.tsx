// The caption panel of one photo rendered against a scripted back end: the
// folder's roster record, no code-set links and a default template naming the
// persons, with each test's own handlers on top.
import { render } from "@testing-library/react";
import type { Ref } from "react";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import { CaptionPanel } from "../src/screens/metadata/CaptionPanel";
import type { CaptionPanelHandle } from "../src/screens/browse/slots";
import { rosterRecord } from "./rosterRecord";
import { backEnd, type Handler, type Sent } from "./scriptedBackEnd";
import type { ScannedFile } from "../src/host/contract";

export const FILE = "/shoot/a.jpg";

export const photoFile = (modified_at: number | null): ScannedFile => ({ file_path: FILE, file_name: "a.jpg", file_size: 1, modified_at, capture_at: null, capture_subsec_ms: null, kind: "direct", extension: "jpg", protected: false, voice_memo: null });

export const rosterRow = (id: number, shortcode: string, full_name: string, is_common_code = false, position: string | null = null) => ({
  id, roster_id: 1, shortcode, first_name: null, last_name: null, full_name, jersey: null, position, team: null, conf: null, league: null,
  prefix: "", suffix: "", custom_json: null, sort_index: id, is_common_code, feed_json: null, locked_fields: null,
});

export function openCaptionPanel(file: ScannedFile, handlers: Record<string, Handler>, handle?: Ref<CaptionPanelHandle>): Sent[] {
  const sent = backEnd({
    rosters_get: () => rosterRecord(1, { current_version_id: 4 }),
    roster_code_set_assignments_for_roster: () => [],
    settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
    ...handlers,
  });
  render(
    <ToastProvider>
      <CaptionPanel file={file} view="tag" handle={handle} />
      <ToastStack />
    </ToastProvider>,
  );
  return sent;
}

// A tag badge's text with its icons written as the marks a reader sees:
// ⌖ for the position button, × for remove.
const ICON_MARKS: Record<string, string> = { crosshair: "⌖", close: "×" };
export function badgeText(el: Element): string {
  let out = "";
  for (const n of el.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) out += n.textContent ?? "";
    else if (n instanceof Element) out += n.matches("svg[data-icon]") ? (ICON_MARKS[n.getAttribute("data-icon") ?? ""] ?? "") : badgeText(n);
  }
  return out;
}
