// Calls of the headshot, reference-face and re-indexing commands, and the
// supported formats, fetched once while the interface runs.
import { listen, type EventHandler } from "../../host/bridge";
import { processingInvoke } from "../../host/processingCommands";
import type { IndexHeadshotInput, SupportedFormats } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const headshotApi = {
  readPersonInImage: (filePaths: string[]) => processingInvoke("processing_read_person_in_image", { filePaths }),
  ocrNumbers: (filePaths: string[]) => processingInvoke("processing_ocr_headshot_numbers", { filePaths }),
  index: (organizationId: number, categoryId: number, subcategoryId: number, items: IndexHeadshotInput[]) =>
    processingInvoke("processing_index_headshots", { organizationId, categoryId, subcategoryId, items }),
  enrollFile: (subjectId: number, file: string, allowPoor: boolean) =>
    processingInvoke("processing_enroll_subject_from_folder", { subjectId, folder: file, recursive: false, allowPoor }),
  listReferences: (subjectId: number) => processingInvoke("processing_list_subject_embeddings", { subjectId }),
  deleteReference: (embeddingId: number) => processingInvoke("processing_delete_subject_embedding", { embeddingId }),
  setMainFace: (subjectId: number, embeddingId: number) => processingInvoke("processing_set_subject_main_face", { subjectId, embeddingId }),
  diagnose: (subjectId: number) => processingInvoke("processing_diagnose_subject", { subjectId }),
  indexFromSaved: (organizationId: number) => processingInvoke("processing_enroll_existing_thumbnails", { organizationId }),
  rereadJerseys: (organizationId: number) => processingInvoke("processing_reindex_jersey_numbers", { organizationId }),
};

let formats: Promise<SupportedFormats> | null = null;

// One fetch shared by every caller; a failed one is tried again next time.
export function supportedFormats(): Promise<SupportedFormats> {
  if (!formats) {
    formats = processingInvoke("formats_supported", {});
    formats.catch((e) => {
      traceFailure("formats_supported")(e);
      formats = null;
    });
  }
  return formats;
}

export function resetFormatsForTests() {
  formats = null;
}

export function onProgress<K extends "index-headshots-progress" | "enroll-progress">(event: K, handler: EventHandler<K>): () => void {
  return listen(event, handler);
}

export type { FileFilter } from "../common/usePathDialog";
