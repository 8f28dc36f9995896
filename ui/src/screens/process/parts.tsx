// Pieces the processing screens share: the progress bar of a run and the
// face card of the workspace and the photo window's faces panel.
import type { ReactNode } from "react";
import { convertFileSrc } from "../../host/asset";
import { faceBadge, initials, rawScoreText, type Thresholds } from "./rules";
import { CheckIcon, CloseIcon } from "../../frame/icons";
import type { Subject } from "../../host/contract";

export function ProgressBar({ completed, total, path, children }: { completed: number; total: number; path: string; children?: ReactNode }) {
  const pct = total > 0 ? Math.round((completed / total) * 100) : 0;
  return (
    <div className="text-sm" data-testid="run-progress">
      <div className="h-2 w-full overflow-hidden rounded bg-[var(--tl-surface)]">
        <div className="h-full bg-[var(--tl-accent)]" style={{ width: `${pct}%` }} />
      </div>
      <div className="tl-muted mt-1 flex gap-2 text-xs">
        <span>{`${completed} of ${total} (${pct}%)`}</span>
        <span className="truncate">{path}</span>
        {children && <span className="ml-auto">{children}</span>}
      </div>
    </div>
  );
}

export type CardEntry = {
  key: string;
  subject: Subject | null;
  subjectName: string;
  groupText: string | null;
  source: string;
  matched: boolean;
  confidence: number | null;
  label: string | null;
  ocrNumber: string | null;
  siblingCount: number;
  iptcNames: string | null;
  reference: "none" | "low" | "normal";
};

export function FaceCard({
  entry,
  thresholds,
  hovered,
  onHover,
  onApprove,
  onReject,
  onReference,
}: {
  entry: CardEntry;
  thresholds: Thresholds;
  hovered: boolean;
  onHover: (on: boolean) => void;
  onApprove: () => void;
  onReject: () => void;
  onReference?: () => void;
}) {
  const s = entry.subject;
  const name = entry.subjectName;
  const jersey = entry.source === "ocr_only";
  const badge = faceBadge(entry.source, entry.confidence, entry.matched, thresholds);
  const badgeTitle = badge === "Auto" || badge === "Review" ? `${badge} match · ${rawScoreText(entry.confidence)}` : undefined;
  const ring = hovered ? "ring-2 ring-sky-400" : entry.matched ? "ring-2 ring-green-500" : "ring-2 ring-amber-400";
  const corroborated = !jersey && !!entry.ocrNumber && !!s?.jersey_number && entry.ocrNumber.trim() === s.jersey_number.trim();
  const title = jersey
    ? entry.siblingCount > 0
      ? `#${entry.ocrNumber} on the jersey, and ${entry.siblingCount + 1} players on this team wear it. Approve the one in the photo and the others are rejected.`
      : `#${entry.ocrNumber} on the jersey suggests ${name}. No face here matched anyone.`
    : entry.matched
      ? name
      : `Predicting this to be ${name}`;
  const lines = jersey ? [name, entry.label] : [entry.label ?? name, entry.label ? name : null];
  return (
    <div className="group relative w-[72px] text-center text-xs" data-testid="face-card" data-subject={s?.id ?? ""} data-source={entry.source ?? ""} data-matched={entry.matched ? "yes" : "no"} onMouseEnter={() => onHover(true)} onMouseLeave={() => onHover(false)}>
      <div className={`relative h-[72px] w-[72px] overflow-hidden rounded ${ring} bg-[var(--tl-surface)]`} title={title}>
        {s?.thumbnail_path ? <img alt="" src={convertFileSrc(s.thumbnail_path)} className="h-full w-full object-cover" /> : <span className="flex h-full items-center justify-center text-lg font-semibold">{initials(name)}</span>}
        {badge && (
          <span className="absolute inset-x-0 bottom-0 bg-black/60 text-[10px] text-white" title={badgeTitle}>
            {badge}
          </span>
        )}
        {corroborated && (
          <span className="absolute right-0 top-0 rounded-bl bg-sky-600 px-0.5 text-[9px] text-white" title={`Jersey #${entry.ocrNumber} read by OCR — corroborates face match`}>
            #
          </span>
        )}
        <span className="absolute inset-x-0 top-0 hidden justify-between group-hover:flex">
          <button type="button" className="rounded bg-green-600 px-1 text-white" title={entry.matched ? "Keep match (already approved)" : "Approve match"} onClick={onApprove}>
            <CheckIcon />
          </button>
          <button type="button" className="rounded bg-red-600 px-1 text-white" title={entry.matched ? "Remove tag" : "Reject match"} onClick={onReject}>
            <CloseIcon />
          </button>
        </span>
      </div>
      {s?.jersey_number && <div className="font-semibold">{`#${s.jersey_number}`}</div>}
      {lines.filter(Boolean).map((l, i) => (
        <div key={i} className={i === 0 ? "truncate" : "tl-muted truncate"}>
          {l}
        </div>
      ))}
      {entry.groupText && <div className="tl-muted truncate">{entry.groupText}</div>}
      {entry.iptcNames && <div className="tl-muted truncate">{`IPTC: ${entry.iptcNames}`}</div>}
      {entry.reference !== "none" && onReference && (
        <button type="button" className="tl-link" title={entry.reference === "low" ? "Low confidence — use this face as a reference anyway" : "Use this face as a reference for this person"} onClick={onReference}>
          {entry.reference === "low" ? "Reference?" : "Reference"}
        </button>
      )}
    </div>
  );
}

// A plain card for a subject tagged by hand without a shown face.
export function ManualCard({ subject, name, onRemove }: { subject: Subject | null; name: string; onRemove: () => void }) {
  return (
    <div className="group relative w-[72px] text-center text-xs" data-testid="manual-card" data-subject={subject?.id ?? ""}>
      <div className="relative flex h-[72px] w-[72px] items-center justify-center rounded bg-[var(--tl-surface)] ring-2 ring-green-500" title={`${name} (manually tagged)`}>
        <span className="text-lg font-semibold">{initials(name)}</span>
        <button type="button" className="absolute right-0 top-0 hidden rounded bg-red-600 px-1 text-white group-hover:block" title="Remove tag" onClick={onRemove}>
          <CloseIcon />
        </button>
      </div>
      <div className="truncate">{name}</div>
    </div>
  );
}

export function groupText(s: Subject | null, categoryName: (id: number) => string | undefined, subcategoryName: (id: number) => string | undefined): string | null {
  if (!s) return null;
  const c = s.category_id !== null ? categoryName(s.category_id) : undefined;
  const sc = s.subcategory_id !== null ? subcategoryName(s.subcategory_id) : undefined;
  if (c && sc && c !== sc) return `${c} · ${sc}`;
  return c ?? sc ?? null;
}
