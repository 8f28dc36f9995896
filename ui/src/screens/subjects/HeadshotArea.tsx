// Headshots dropped on a team: staged as editable cards with guessed names,
// jerseys and Person IDs, then indexed in one batch into the current team.
import { useCallback, useEffect, useRef, useState } from "react";
import { uiTrace, traceFailure } from "../../frame/activity";
import { failedText, useToast } from "../../frame/toast";
import { usePromised } from "../../host/useCommand";
import { convertFileSrc } from "../../host/asset";

import { baseName, counted, nextNumberAfter, paddedId } from "../common/text";
import { subjectsApi, type SubcategoryWithCount } from "./api";
import { headshotApi, onProgress, supportedFormats } from "./headshotApi";
import { derivedIdBase } from "./headshotNames";
import { batchProblem, formatsText, ID_DIGITS, indexItems, indexOutcome, personIds, sortDropped, withJerseyReading, withPersonField, type RejectedFile, type StagedHeadshot } from "./headshotRules";
import { usePathDialog } from "../common/usePathDialog";
import { FaceEngineLine } from "../common/faceEngine";
import type { SupportedFormats } from "../../host/contract";

export type HeadshotTarget = { organizationId: number; categoryId: number; sub: SubcategoryWithCount };

export function idBaseOf(sub: SubcategoryWithCount): { base: string; derived: boolean } {
  const own = (sub.reference_base ?? "").trim();
  return own !== "" ? { base: own, derived: false } : { base: derivedIdBase(sub), derived: true };
}

// The staged cards and rejected files live as long as the screen; they are
// indexed into whichever team is current.
export function useHeadshots(target: HeadshotTarget | null, onIndexed: () => void) {
  const { showToast } = useToast();
  const [formats, setFormats] = useState<SupportedFormats | null>(null);
  const [staged, setStaged] = useState<StagedHeadshot[]>([]);
  const [rejected, setRejected] = useState<RejectedFile[]>([]);
  const [readingJerseys, setReadingJerseys] = useState(false);
  const [indexing, setIndexing] = useState(false);
  const [progress, setProgress] = useState<{ completed: number; total: number } | null>(null);
  // The next number answered for a base in an organization; a new answer is
  // asked for whenever the team or the number of cards changes.
  const current = useRef({ staged, rejected });
  useEffect(() => {
    current.current = { staged, rejected };
  });

  const loadFormats = useCallback(
    () =>
      supportedFormats().then(
        (f) => {
          setFormats(f);
          return f;
        },
        (e) => {
          showToast(`Could not read supported formats: ${String(e)}`, "error");
          return null;
        },
      ),
    [showToast],
  );
  useEffect(() => {
    void loadFormats();
  }, [loadFormats]);

  const orgId = target?.organizationId ?? null;
  const { base, derived } = target ? idBaseOf(target.sub) : { base: "", derived: false };
  const subId = target?.sub.id ?? null;
  const count = staged.length;
  // The first free number, asked again as people are added or staged.
  const answered = usePromised(
    orgId === null || base === ""
      ? null
      : () =>
          subjectsApi.externalIdsWithPrefix(orgId, base).then(
            (ids) => ({ orgId, base, next: nextNumberAfter(base, ids) }),
            traceFailure("subjects with the Person ID prefix", { orgId, base, next: 1 }),
          ),
    [orgId, base, subId, count],
  );
  const next = orgId !== null && base !== "" && answered?.orgId === orgId && answered.base === base ? answered.next : 1;
  const stage = useCallback(
    async (paths: string[]) => {
      if (!formats) {
        showToast("Still checking which formats this build supports…", "info");
        void loadFormats();
        return;
      }
      const sorted = sortDropped(paths, current.current.staged, current.current.rejected, formats);
      // Written at once so that a second drop before the next render sees them.
      current.current = { staged: [...current.current.staged, ...sorted.cards], rejected: [...current.current.rejected, ...sorted.rejected] };
      setStaged(current.current.staged);
      setRejected(current.current.rejected);
      const fresh = sorted.cards.map((c) => c.path);
      if (fresh.length === 0) return;
      const update = (path: string, f: (c: StagedHeadshot) => StagedHeadshot) => setStaged((list) => list.map((c) => (c.path === path ? f(c) : c)));
      try {
        for (const r of await headshotApi.readPersonInImage(fresh)) update(r.file_path, (c) => withPersonField(c, r.person_in_image));
      } catch (e) {
        showToast(`XMP read failed: ${String(e)}`, "info");
      }
      setReadingJerseys(true);
      try {
        for (const r of await headshotApi.ocrNumbers(fresh)) update(r.file_path, (c) => withJerseyReading(c, r.jersey_number));
      } catch {
        // Without a reading the cards keep what they have.
      } finally {
        setReadingJerseys(false);
      }
    },
    [formats, loadFormats, showToast],
  );

  // Cards made elsewhere (the Cloud roster import), added unless staged already.
  const stageCards = useCallback((cards: StagedHeadshot[]) => {
    const seen = new Set(current.current.staged.map((c) => c.path));
    const fresh = cards.filter((c) => !seen.has(c.path));
    current.current = { ...current.current, staged: [...current.current.staged, ...fresh] };
    setStaged(current.current.staged);
  }, []);

  // Answers whether the batch was sent (a refused one stays for editing).
  const index = useCallback(async (): Promise<boolean> => {
    if (!target) return false;
    const cards = current.current.staged;
    const ids = personIds(cards, base, next);
    const problem = batchProblem(cards, ids);
    if (problem) {
      showToast(problem, "error");
      return false;
    }
    setIndexing(true);
    const stop = onProgress("index-headshots-progress", (p) => setProgress({ completed: p.completed, total: p.total }));
    try {
      const answer = await headshotApi.index(target.organizationId, target.categoryId, target.sub.id, indexItems(cards, ids));
      const outcome = indexOutcome(cards, ids, answer);
      const kept = new Set(outcome.keep.map((c) => c.path));
      setStaged((list) => list.filter((c) => kept.has(c.path) || !cards.some((x) => x.path === c.path)));
      for (const line of outcome.log) uiTrace("index", line);
      showToast(outcome.toast.text, outcome.toast.type);
    } catch (e) {
      showToast(failedText("Indexing", e), "error");
    } finally {
      stop();
      setIndexing(false);
      setProgress(null);
      onIndexed();
    }
    return true;
  }, [target, base, next, showToast, onIndexed]);

  return {
    formats,
    stageCards,
    staged,
    rejected,
    readingJerseys,
    indexing,
    progress,
    base,
    derived,
    next,
    stage,
    index,
    edit: (path: string, patch: Partial<StagedHeadshot>) => setStaged((list) => list.map((c) => (c.path === path ? { ...c, ...patch } : c))),
    remove: (path: string) => setStaged((list) => list.filter((c) => c.path !== path)),
    clear: () => setStaged([]),
    dismissRejected: () => setRejected([]),
  };
}

export type Headshots = ReturnType<typeof useHeadshots>;

// Lights while files (not cards) are dragged over the window; the host hands
// the dropped files' real paths over as "drag-drop".
function useWindowFileDrag(active: boolean): boolean {
  const [over, setOver] = useState(false);
  useEffect(() => {
    if (!active) return;
    const files = (e: DragEvent) => e.dataTransfer?.types.includes("Files") ?? false;
    const enter = (e: DragEvent) => {
      if (!files(e)) return;
      e.preventDefault();
      setOver(true);
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) setOver(false);
    };
    const drop = () => setOver(false);
    window.addEventListener("dragover", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, [active]);
  return over;
}

export function useHeadshotPicker(h: Headshots) {
  const picker = usePathDialog();
  const open = async () => {
    if (!h.formats) {
      await h.stage([]);
      return;
    }
    const paths = await picker.pickMany("Add headshots", [{ name: "Images", extensions: h.formats.decodable }]);
    if (paths.length > 0) await h.stage(paths);
  };
  return { open, dialog: picker.dialog };
}

export function HeadshotArea({ h, target, onBrowse }: { h: Headshots; target: HeadshotTarget; onBrowse: () => void }) {
  const over = useWindowFileDrag(true);
  const ids = personIds(h.staged, h.base, h.next);
  const label = target.sub.display_name || target.sub.name;
  const team = (target.sub.team_name ?? "").trim();
  return (
    <section className="mb-4 flex flex-col gap-3" data-testid="headshot-area">
      <FaceEngineLine />
      <button
        type="button"
        data-testid="headshot-drop"
        className={`rounded-lg border-2 border-dashed p-4 text-left text-sm ${over ? "border-[color:var(--tl-accent)] bg-[var(--tl-surface-2)]" : "border-[color:var(--tl-border)]"}`}
        onClick={onBrowse}
      >
        <span className="block font-medium">{`Drop headshots into ${label}`}</span>
        <span className="tl-muted block">{h.formats ? `or click to browse — ${formatsText(h.formats.decodable)}` : "checking supported formats…"}</span>
        <span className="tl-muted block text-xs" data-testid="id-hint">
          {`Person IDs continue from ${paddedId(h.base, h.next, ID_DIGITS)}${h.derived ? " · from the group name, set a Person ID base to pick your own" : ""}${team !== "" ? ` · Team: ${team}` : ""}`}
        </span>
      </button>
      {h.rejected.length > 0 && (
        <div className="rounded border border-[color:var(--tl-border)] p-2 text-sm" data-testid="rejected-files">
          <div className="flex items-center gap-2">
            <span className="font-medium">{`${counted(h.rejected.length, "file")} not added`}</span>
            <button type="button" className="tl-link ml-auto text-xs" onClick={h.dismissRejected}>
              Dismiss
            </button>
          </div>
          <ul>
            {h.rejected.map((r) => (
              <li key={r.path}>{`${baseName(r.path)} — ${r.reason}`}</li>
            ))}
          </ul>
        </div>
      )}
      {h.staged.length > 0 && (
        <div className="rounded border border-[color:var(--tl-border)] p-2 text-sm" data-testid="staged-headshots">
          <div className="mb-2 flex items-center gap-3">
            <span className="font-medium">{`${h.staged.length} ready to index`}</span>
            {h.readingJerseys && <span className="tl-muted">reading jersey numbers…</span>}
            <button type="button" className="tl-btn tl-btn-secondary ml-auto" disabled={h.indexing} onClick={h.clear}>
              Clear
            </button>
            {h.indexing && h.progress && <span>{`${h.progress.completed}/${h.progress.total}`}</span>}
            <button type="button" className="tl-btn tl-btn-primary" disabled={h.indexing} onClick={() => void h.index()}>
              {`Index ${h.staged.length}`}
            </button>
          </div>
          <div className="grid gap-2" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(160px, 1fr))" }}>
            {h.staged.map((c, i) => (
              <article key={c.path} data-testid="staged-card" className="flex flex-col gap-1 rounded border border-[color:var(--tl-border)] p-1">
                <img src={convertFileSrc(c.path)} alt="" className="aspect-square w-full object-cover" draggable={false} />
                <input aria-label="Name" placeholder="Name" className="tl-input" value={c.name} onChange={(e) => h.edit(c.path, { name: e.target.value })} />
                <div className="flex gap-1">
                  <input aria-label="#" placeholder="#" className="tl-input w-14" value={c.jersey} onChange={(e) => h.edit(c.path, { jersey: e.target.value })} />
                  <input aria-label="Position" placeholder="Position" className="tl-input min-w-0 flex-1" value={c.position} onChange={(e) => h.edit(c.path, { position: e.target.value })} />
                </div>
                <div className="flex items-center">
                  <span className="tl-muted font-mono text-xs" data-testid="staged-person-id">
                    {ids[i]}
                  </span>
                  <button type="button" className="tl-link ml-auto text-xs" disabled={h.indexing} onClick={() => h.remove(c.path)}>
                    Remove
                  </button>
                </div>
              </article>
            ))}
          </div>
        </div>
      )}
    </section>
  );
}
