// What the focus screens read beyond the focus commands' records
// (contract.ts): the check's progress and the blur tiers.
export type FocusProgress = { done: number; total: number; stopped?: boolean };
export type BlurTier = "off" | "lenient" | "moderate" | "strict";
