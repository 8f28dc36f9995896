// What the edit mode adds to the edits commands' records (contract.ts).
export type CurvePoint = [number, number];
