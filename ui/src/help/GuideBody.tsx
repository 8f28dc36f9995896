// A guide's written page: intro, numbered steps, notes and the screenshot.
import type { ReactNode } from "react";
import { guideImage, type GuidePage } from "./guides";

// **…** is a label on screen, `…` a key, file or token.
export function richText(text: string): ReactNode[] {
  return text.split(/(\*\*[^*]+\*\*|`[^`]+`)/).map((part, i) => {
    if (part.startsWith("**") && part.endsWith("**") && part.length > 4) return <strong key={i}>{part.slice(2, -2)}</strong>;
    if (part.startsWith("`") && part.endsWith("`") && part.length > 2) return <code key={i} className="rounded border border-current/20 px-1 font-mono text-[0.92em]">{part.slice(1, -1)}</code>;
    return part;
  });
}

export function GuideBody({ tab, page }: { tab: string; page: GuidePage }) {
  return (
    <div className="mt-3 max-w-3xl text-sm leading-relaxed" data-testid="guide-body">
      <p>{richText(page.intro)}</p>
      <ol className="mt-3 list-decimal space-y-1.5 pl-6" data-testid="guide-steps">
        {page.steps.map((s, i) => (
          <li key={i}>{richText(s)}</li>
        ))}
      </ol>
      {page.notes && page.notes.length > 0 && (
        <ul className="tl-muted mt-3 list-disc space-y-1 pl-6">
          {page.notes.map((n, i) => (
            <li key={i}>{richText(n)}</li>
          ))}
        </ul>
      )}
      <figure className="mt-4">
        <img src={guideImage(tab)} alt={page.shot} width={1000} loading="lazy" className="h-auto w-full max-w-[1000px] rounded border border-black/10" data-testid="guide-shot" />
        <figcaption className="tl-muted mt-1 text-xs">{page.shot}</figcaption>
      </figure>
    </div>
  );
}
