// What the people screens build for the subject commands (contract.ts).
import type { UpdateSubject } from "./contract";

export type SubjectFields = Omit<UpdateSubject, "id">;
