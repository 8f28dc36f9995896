// Everything tagged on the photo as badges in caption order, each with its
// moves, its position menu (people) and its removal.
import { CloseIcon, CrosshairIcon } from "../../frame/icons";
import type { PhotoIptcTag } from "../../host/contract";
import { QUALIFIERS, badgeGroups, type Badge } from "./captionTagRules";

export type BadgeStripProps = {
  badges: Badge[];
  badgeTag: Map<Badge, PhotoIptcTag>;
  sequence: boolean;
  menuFor: PhotoIptcTag | null;
  onMenu: (tag: PhotoIptcTag | null) => void;
  onMove: (id: number, step: -1 | 1) => void;
  onQualifier: (tag: PhotoIptcTag, chosen: string) => void;
  onRemove: (tag: PhotoIptcTag) => void;
};

export function BadgeStrip({ badges, badgeTag, sequence, menuFor, onMenu, onMove, onQualifier, onRemove }: BadgeStripProps) {
  const groups = badgeGroups(badges, sequence).filter((g) => g.length > 0);
  return (
    <div className="flex flex-wrap items-center gap-1" title="Everything tagged on this photo, in the order it lands in the caption. Hover a badge to reorder or remove it.">
      {badges.length === 0 && <span className="opacity-70">Nothing tagged yet — people and codes appear here in caption order.</span>}
      {groups.map((g, gi) => (
        <span key={gi} className="flex flex-wrap items-center gap-1">
          {gi > 0 && <span aria-hidden>·</span>}
          {g.map((b, i) => {
            const person = b.group === "person";
            return (
              <span key={`${b.id}:${i}`} className="flex items-center gap-0.5 rounded bg-white/15 px-1" title={b.title} data-testid="tag-badge">
                <button type="button" aria-label="earlier" title={person ? `Move ${b.label} earlier — people appear in this order in the caption` : `Move ${b.label} earlier in the joined code phrase`} onClick={() => onMove(b.id, -1)}>
                  ‹
                </button>
                <span>
                  {b.label}
                  {b.qualifier ? `, ${b.qualifier}` : ""}
                </span>
                {b.origin === "vorlink" && (
                  <span className="rounded bg-violet-500/60 px-0.5 text-[10px]" role="img" aria-label="Vorlink" title="Tagged through Vorlink">
                    V
                  </span>
                )}
                {person && (
                  <button type="button" aria-label="position" title={b.qualifier ? `Position: ${b.qualifier} — click to change` : undefined} onClick={() => onMenu(menuFor === badgeTag.get(b) ? null : (badgeTag.get(b) ?? null))}>
                    <CrosshairIcon />
                  </button>
                )}
                {menuFor !== null && menuFor === badgeTag.get(b) && (
                  <span role="menu" className="flex gap-1 rounded bg-neutral-800 px-1">
                    {[...QUALIFIERS, ...(b.qualifier ? ["clear"] : [])].map((q) => (
                      <button key={q} type="button" role="menuitem" onClick={() => onQualifier(badgeTag.get(b)!, q)}>
                        {q}
                      </button>
                    ))}
                  </span>
                )}
                {person && b.noNumber && <span title="Tagged without the jersey number">no #</span>}
                <button type="button" aria-label="later" title={person ? `Move ${b.label} later — people appear in this order in the caption` : `Move ${b.label} later in the joined code phrase`} onClick={() => onMove(b.id, 1)}>
                  ›
                </button>
                <button type="button" title={`Remove ${b.label} from this photo`} onClick={() => onRemove(badgeTag.get(b)!)}>
                  <CloseIcon />
                </button>
              </span>
            );
          })}
        </span>
      ))}
    </div>
  );
}
