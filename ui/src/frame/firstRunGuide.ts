// The first-run guide's phase, read from the settings it keeps: the welcome
// dialog answered (`welcome_guide_seen_v1`), setup marked complete
// (`onboarding_completed_at`), and whether any folder is indexed yet. The
// Browse screen's "Finish setup" strip shows only in the banner phase.
export type GuidePhase = "loading" | "welcome" | "banner" | "complete";

export type GuideFacts = { welcomeSeen: string | null | undefined; completedAt: string | null | undefined; rootCount: number };

const present = (v: string | null | undefined): boolean => typeof v === "string" && v !== "";

export function guidePhase(f: GuideFacts): GuidePhase {
  if (present(f.completedAt)) return "complete";
  if (!present(f.welcomeSeen)) return "welcome";
  // An indexed folder means setup was done, even if it was never marked so.
  return f.rootCount > 0 ? "complete" : "banner";
}

export const COMPLETED_KEY = "onboarding_completed_at";
export const WELCOME_KEY = "welcome_guide_seen_v1";
