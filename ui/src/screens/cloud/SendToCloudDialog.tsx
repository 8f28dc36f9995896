// The Send to Cloud dialog of the file browser: the Cloud account, which
// files of RAW + JPEG pairs go, a destination gallery from the account's
// folder tree or a new gallery (its title may hold naming tokens filled from
// the first photo), the Vorlink and edits switches, and the send itself,
// followed in the task tray, stoppable, and reported when it ends.
import { useCallback, useEffect, useRef, useState } from "react";

import { recordActivity, traceFailure } from "../../frame/activity";
import { ModalDialog } from "../../frame/ModalDialog";
import { registerLeaveGuard } from "../../frame/leaveGuard";
import { useTasks } from "../../frame/tasks";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { mixedKinds, type DeliverySet, type Kind } from "../delivery/sendRules";
import { readPatternMeta } from "../files/patternMeta";
import { metadataTokens, renderPattern, usablePattern, type PatternPhoto } from "../files/namingPattern";
import { FolderIcon, FolderPicker, StopDialog, toggled } from "./CloudDialogs";
import { SEARCH_WAIT_MS, admits, buildTree, folderName, galleryTitle, isAdministrator, makeRunId, treeRows } from "./cloudRules";
import { inGallery, sendEndedText, sendToast, stopLines, summaryLines } from "./uploadRules";
import { runUpload } from "./uploadRun";
import { ChevronDownIcon, ChevronRightIcon } from "../../frame/icons";
import type { CloudFolder, CloudGallery, CloudIdentity, CloudMembership, TransferProgress, UploadResult } from "../../host/contract";
import { photosAndFiles } from "../browse/pairs";

type Stage = "checking" | "signedOut" | "ready" | "sending" | "ended";
type Ended = { result: UploadResult; count: number; gallery: string };
const SWITCH_BACK_FAILED = "Couldn't switch back to your original Cloud account — check the Cloud page (Ctrl+Alt+7)";

// A title with tokens, filled from the reference photo's metadata; white
// space collapsed and trimmed.
export async function expandTitle(typed: string, photo: PatternPhoto | null): Promise<string> {
  if (!usablePattern(typed)) return typed.trim();
  if (!photo) return "";
  const meta = metadataTokens(typed).length > 0 ? (await readPatternMeta([photo])).meta.get(photo.file_path) : undefined;
  return renderPattern(typed, { photo, seq: 1, seqDigits: 0, meta }, false).replace(/\s+/g, " ").trim();
}

export function SendToCloudDialog({ set, defaultKind, photoOf, onClose }: { set: DeliverySet; defaultKind: Kind; photoOf: (path: string) => PatternPhoto; onClose: () => void }) {
  const { showToast } = useToast();
  const tasks = useTasks();
  const [stage, setStage] = useState<Stage>("checking");
  const [kind, setKind] = useState<Kind>(defaultKind);
  const [accounts, setAccounts] = useState<CloudMembership[]>([]);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [openedWith, setOpenedWith] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const [me, setMe] = useState<CloudIdentity | null>(null);
  const [galleries, setGalleries] = useState<CloudGallery[]>([]);
  const [folders, setFolders] = useState<CloudFolder[]>([]);
  const [manageable, setManageable] = useState<ReadonlySet<string> | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [chosen, setChosen] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [visibility, setVisibility] = useState<"private" | "public">("private");
  const [place, setPlace] = useState<{ id: string | null; picked: boolean }>({ id: null, picked: false });
  const [creating, setCreating] = useState(false);
  const [expansion, setExpansion] = useState<{ typed: string; ref: string; title: string } | null>(null);
  const [vorlink, setVorlink] = useState(false);
  const [applyEdits, setApplyEdits] = useState(true);
  const [runId, setRunId] = useState<string | null>(null);
  const [last, setLast] = useState<TransferProgress | null>(null);
  const [stopPrompt, setStopPrompt] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [ended, setEnded] = useState<Ended | null>(null);
  const previousTask = useRef<string | null>(null);
  const open = useRef(true);

  const files = mixedKinds(set) ? set[kind] : set[defaultKind];
  const count = files.length;
  const reference = files[0] ?? null;
  const gallery = galleries.find((g) => g.gallery_id === chosen) ?? null;
  const [sendingTo, setSendingTo] = useState({ title: "gallery", count: 0 });
  // What the callbacks that outlive a render read.
  const live = useRef({ activeId, openedWith, runId, last, sendingTo });
  useEffect(() => {
    live.current = { activeId, openedWith, runId, last, sendingTo };
  });

  const loadAccount = useCallback(async () => {
    const who = await callCommand("cloud_me");
    const [list, access] = await Promise.all([callCommand("cloud_list_galleries"), callCommand("cloud_list_folders").catch(traceFailure("cloud_list_folders", null))]);
    setMe(who);
    setGalleries(list);
    setFolders(access?.folders ?? []);
    setManageable(access?.manageable_folder_ids ? new Set(access.manageable_folder_ids) : null);
    setChosen(null);
    setPlace({ id: null, picked: false });
    setExpanded(new Set((access?.folders ?? []).filter((f) => !f.parent_folder_id).map((f) => f.folder_id)));
  }, []);

  useEffect(() => {
    open.current = true;
    void (async () => {
      try {
        const status = await callCommand("cloud_get_status");
        if (!status.signed_in) return open.current && setStage("signedOut");
        await loadAccount();
        try {
          const list = await callCommand("cloud_list_accounts");
          setAccounts(list.accounts);
          setActiveId(list.active_client_id);
          setOpenedWith(list.active_client_id);
          live.current.openedWith = list.active_client_id;
        } catch {
          // without the list there is no account selector
        }
        if (open.current) setStage("ready");
      } catch (e) {
        traceFailure("cloud account")(e);
        if (open.current) setStage("signedOut");
      }
    })();
    return () => {
      open.current = false;
    };
  }, [loadAccount]);

  // The title's tokens are filled 350 ms after the text or the photo changed.
  const hasTokens = usablePattern(title);
  useEffect(() => {
    if (!hasTokens) return;
    const typed = title;
    const ref = reference ?? "";
    const timer = setTimeout(() => {
      void expandTitle(typed, reference ? photoOf(reference) : null).then(
        (t) => setExpansion({ typed, ref, title: t }),
        (e) => (traceFailure("gallery title")(e), setExpansion({ typed, ref, title: "" })),
      );
    }, SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [title, reference, hasTokens, photoOf]);
  const known = expansion && expansion.typed === title && expansion.ref === (reference ?? "") ? expansion.title : null;

  const switchTo = async (id: string) => {
    if (id === activeId) return;
    setSwitching(true);
    try {
      await callCommand("cloud_select_account", { clientId: id });
      setActiveId(id);
      await loadAccount();
    } catch (e) {
      showToast(`Couldn't switch account: ${errorText(e)}`, "error");
      await loadAccount().catch(traceFailure("loadAccount"));
    } finally {
      setSwitching(false);
    }
  };

  const finishClose = useCallback(() => {
    const { openedWith: back, activeId: now } = live.current;
    if (back && now !== back) void callCommand("cloud_select_account", { clientId: back }).catch(() => showToast(SWITCH_BACK_FAILED, "error"));
    onClose();
  }, [onClose, showToast]);

  const requestClose = () => {
    if (stage === "sending") {
      if (!stopping) setStopPrompt(true);
      return;
    }
    finishClose();
  };

  const stop = useCallback(async () => {
    setStopPrompt(false);
    const id = live.current.runId;
    if (!id) return;
    setStopping(true);
    try {
      await callCommand("cloud_upload_cancel", { runId: id });
    } catch (e) {
      setStopping(false);
      showToast(`Couldn't stop the send: ${errorText(e)}`, "error");
    }
  }, [showToast]);

  // While a send runs, leaving the screen asks first.
  useEffect(() => {
    if (stage !== "sending" || stopping) return;
    return registerLeaveGuard(
      () => true,
      "Send to Cloud",
      () => ({
        title: "Stop sending?",
        body: stopLines(live.current.last?.done ?? 0, live.current.last?.failed ?? 0, live.current.sendingTo.count, live.current.sendingTo.title).join(" "),
        stayLabel: "Keep sending",
        leaveLabel: "Stop sending",
        onLeave: () => void stop(),
      }),
    );
  }, [stage, stopping, stop]);

  const chooseGallery = (g: CloudGallery) => {
    setChosen(g.gallery_id);
    if (!place.picked) setPlace({ id: g.folder_id ?? null, picked: false });
  };

  const admin = me ? isAdministrator(me) : false;
  const allowedPlace = (id: string | null) => admin || (id !== null && admits(manageable, id));

  const create = async () => {
    if (creating || stage === "sending") return;
    if (title.trim() === "") return showToast("Give the new gallery a title.", "error");
    setCreating(true);
    try {
      const name = known ?? (await expandTitle(title, reference ? photoOf(reference) : null));
      if (name === "") return showToast("Those tokens came out empty for the first photo. Type a title or use other tokens.", "error");
      let g: CloudGallery;
      try {
        g = await callCommand("cloud_create_gallery", { input: { title: name, folder_id: place.id } });
      } catch (e) {
        return showToast(`Couldn't create gallery: ${errorText(e)}`, "error");
      }
      if (visibility !== "private") {
        try {
          g = await callCommand("cloud_update_gallery", { galleryId: g.gallery_id, input: { visibility } });
        } catch (e) {
          showToast(`Created "${name}" but couldn't make it ${visibility} — it's Private. Change it in the Cloud view. (${errorText(e)})`, "error");
        }
      }
      setGalleries((list) => [g, ...list.filter((x) => x.gallery_id !== g.gallery_id)]);
      setChosen(g.gallery_id);
      setTitle("");
      showToast(`Created "${g.gallery_title || name}"`, "success");
    } finally {
      setCreating(false);
    }
  };

  const send = async () => {
    if (!gallery || count === 0) return;
    const id = makeRunId();
    const target = gallery.gallery_title || "gallery";
    const paths = files.slice();
    const withVorlink = vorlink;
    setSendingTo({ title: target, count: paths.length });
    live.current.runId = id;
    setRunId(id);
    setLast(null);
    setEnded(null);
    setStage("sending");
    if (previousTask.current) tasks.dismissTask(previousTask.current);
    try {
      const { result, taskId } = await runUpload({ galleryId: gallery.gallery_id, gallery: target, paths, skipProcessing: !withVorlink, applyEdits, runId: id, onProgress: setLast }, tasks);
      previousTask.current = taskId;
      if (result.stopped || result.unsaved > 0) {
        const told = sendEndedText(result, paths.length, target);
        if (open.current) {
          recordActivity(told.level, told.text);
          setEnded({ result, count: paths.length, gallery: target });
          setStage("ended");
        } else {
          showToast(told.text, told.level, { durationMs: 15_000 });
          finishClose();
        }
      } else {
        const t = sendToast(result, paths.length, target, withVorlink);
        showToast(t.text, t.type, { durationMs: t.ms });
        finishClose();
      }
    } catch (e) {
      showToast(`Upload failed: ${errorText(e)}`, "error");
      setStage("ready");
    } finally {
      setRunId(null);
      setStopPrompt(false);
      setStopping(false);
    }
  };

  const sending = stage === "sending";
  const dialogTitle =
    stage === "ended" && ended
      ? ended.result.stopped
        ? "Send stopped"
        : "Send didn't finish"
      : sending
        ? stopping
          ? "Stopping the send…"
          : last?.note
            ? `${last.note}…`
            : last
              ? `Sending to Cloud: ${last.done} of ${last.total}`
              : `Sending ${photosAndFiles(files)} to Cloud…`
        : `Send ${photosAndFiles(files)} to Cloud`;
  const notSent = ended ? inGallery(ended.result, ended.count).notSent : 0;

  const tree = buildTree(folders, galleries);
  const rows = treeRows(tree, expanded);
  const tokensEmpty = hasTokens && known === "";

  const actions =
    stage === "ended" ? (
      <>
        <button type="button" className="tl-btn" onClick={finishClose}>
          Close
        </button>
        {notSent > 0 && (
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => void send()}>
            Send the other {notSent === 1 ? "photo" : notSent} →
          </button>
        )}
      </>
    ) : (
      <>
        <label className="mr-2 text-sm" title="Off: photos land as-is with your local tags. On: Cloud runs Vorlink face processing (per the gallery's Vorlink mode).">
          <input type="checkbox" checked={vorlink} disabled={sending} onChange={(e) => setVorlink(e.target.checked)} /> Run Vorlink on these photos
        </label>
        <label className="mr-auto text-sm" title="On: files with a saved crop or adjustments upload as the edited render — what FTP and Export deliver. Off: the untouched originals upload; the records stay on the local photos.">
          <input type="checkbox" checked={applyEdits} disabled={sending} onChange={(e) => setApplyEdits(e.target.checked)} /> Apply crops & edits
        </label>
        <button type="button" className="tl-btn" disabled={stopping} onClick={requestClose}>
          Cancel
        </button>
        <button type="button" className="tl-btn tl-btn-primary" disabled={sending || creating || stage !== "ready" || !gallery || count === 0} onClick={() => void send()}>
          {sending ? "Sending…" : `Send ${count} →`}
        </button>
      </>
    );

  return (
    <>
      <ModalDialog open onClose={requestClose} title={dialogTitle} widthClass="max-w-xl" actions={actions}>
        {stage === "ended" && ended ? (
          <div className="space-y-1 text-sm">
            {summaryLines(ended.result, ended.count, ended.gallery).map((l) => (
              <p key={l}>{l}</p>
            ))}
            {notSent > 0 && <p className="tl-muted">Photos already in the gallery are skipped when you send again.</p>}
          </div>
        ) : stage === "checking" ? (
          <p className="tl-muted">Checking your Cloud session…</p>
        ) : stage === "signedOut" ? (
          <p>You're not signed in to Tarnsvale Cloud. Open View ▸ Cloud (Ctrl+Alt+7), sign in, and try again.</p>
        ) : (
          <div className="space-y-3 text-sm">
            {accounts.length > 1 && (
              <label className="block">
                <span className="block font-medium">Cloud account</span>
                <select className="tl-input w-full" aria-label="Cloud account" disabled={switching || sending} value={activeId ?? ""} onChange={(e) => void switchTo(e.target.value)}>
                  {accounts.map((a) => (
                    <option key={a.client_id} value={a.client_id}>
                      {`${a.client_name || "Unnamed account"} (${a.role_name || a.role || "member"})`}
                    </option>
                  ))}
                </select>
                {switching ? <span className="text-xs tl-muted">Switching…</span> : activeId !== openedWith && <span className="text-xs tl-muted">Switches back when this dialog closes.</span>}
              </label>
            )}
            {mixedKinds(set) && (
              <fieldset disabled={sending}>
                <legend className="font-medium">RAW + JPEG handling</legend>
                {(["both", "jpeg", "raw"] as Kind[]).map((k) => (
                  <label key={k} className="mr-3">
                    <input type="radio" name="cloud-kind" checked={kind === k} onChange={() => setKind(k)} /> Send {k === "both" ? "Both" : k === "jpeg" ? "JPEG only" : "RAW only"} ({set[k].length})
                  </label>
                ))}
              </fieldset>
            )}
            <div>
              <span className="block font-medium">Destination gallery</span>
              <div role="radiogroup" aria-label="Destination gallery" className="max-h-56 overflow-auto rounded border py-1">
                {galleries.length === 0 && <p className="px-2 tl-muted">No galleries yet — create one below.</p>}
                {rows.map((r) =>
                  r.kind === "folder" ? (
                    <button key={`f-${r.folder.folder_id}`} type="button" aria-expanded={r.expanded} className="flex w-full items-center gap-1 text-left" style={{ paddingLeft: 10 + 16 * r.depth }} onClick={() => setExpanded((s) => toggled(s, r.folder.folder_id))}>
                      <span className="w-3 text-xs">{r.expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}</span>
                      <FolderIcon /> {folderName(r.folder)}
                    </button>
                  ) : (
                    <button key={r.gallery.gallery_id} type="button" role="radio" aria-checked={chosen === r.gallery.gallery_id} className={`flex w-full justify-between pr-2 text-left ${chosen === r.gallery.gallery_id ? "bg-blue-600/20 font-medium" : ""}`} style={{ paddingLeft: 30 + 16 * r.depth }} onClick={() => chooseGallery(r.gallery)}>
                      <span>{galleryTitle(r.gallery)}</span>
                      {(r.gallery.photo_count ?? 0) > 0 && <span className="tl-muted">{r.gallery.photo_count}</span>}
                    </button>
                  ),
                )}
              </div>
            </div>
            <div className="space-y-2">
              <label className="block">
                <span className="block font-medium">Or create a new gallery</span>
                <div className="flex gap-2">
                  <input className="tl-input flex-1" aria-label="Or create a new gallery" placeholder="New gallery title. {tokens} like {year4} work" value={title} onChange={(e) => setTitle(e.target.value)} />
                  <button type="button" className="tl-btn" disabled={sending || creating || title.trim() === "" || tokensEmpty} onClick={() => void create()}>
                    Create
                  </button>
                </div>
              </label>
              <p className="text-xs tl-muted" data-testid="title-preview">
                {hasTokens ? (known === "" ? "Those tokens are empty for the first photo." : `Name from the first photo: ${known ?? "…"}`) : "Tokens like {year4}-{month}-{day} or {folder} work in this title."}
              </p>
              {title.trim() !== "" && (
                <>
                  <div className="flex gap-3">
                    <label>
                      <input type="radio" name="cloud-visibility" checked={visibility === "private"} onChange={() => setVisibility("private")} /> Private
                    </label>
                    <label>
                      <input type="radio" name="cloud-visibility" checked={visibility === "public"} onChange={() => setVisibility("public")} /> Public
                    </label>
                  </div>
                  <FolderPicker label="Create inside" folders={folders} value={place.id} onChange={(id) => setPlace({ id, picked: true })} rootLabel="Top level (no folder)" allowed={allowedPlace} hint="No create access here" />
                </>
              )}
            </div>
          </div>
        )}
      </ModalDialog>
      {stopPrompt && <StopDialog lines={stopLines(last?.done ?? 0, last?.failed ?? 0, sendingTo.count, sendingTo.title)} onKeep={() => setStopPrompt(false)} onStop={() => void stop()} />}
    </>
  );
}
