// The words of a Cloud upload, shared by the Cloud screen's upload and the
// Send to Cloud dialog: the summary lines, the toasts, the task-tray names
// and the two lines of the stop dialog.
import type { TransferProgress, UploadResult } from "../../host/contract";

const s = (n: number) => (n === 1 ? "" : "s");

export const alreadyNote = (n: number) => (n > 0 ? ` ${n} ${n === 1 ? "was" : "were"} already there.` : "");

export function inGallery(r: UploadResult, count: number): { inGallery: number; notSent: number } {
  const inG = r.uploaded + r.already_there;
  return { inGallery: inG, notSent: Math.max(0, count - inG) };
}

export function summaryLines(r: UploadResult, count: number, gallery: string): string[] {
  const { inGallery: n, notSent } = inGallery(r, count);
  const lines = [n === 0 ? `No photos were added to “${gallery}”.` : `${n} of ${count} photo${s(count)} ${n === 1 ? "is" : "are"} in “${gallery}”.`];
  if (notSent > 0) lines.push(`${notSent} photo${s(notSent)} ${notSent === 1 ? "wasn't" : "weren't"} sent.`);
  if (r.unsaved > 0) lines.push(`${r.unsaved} ${r.unsaved === 1 ? "photo" : "photos"} uploaded but couldn't be added to the gallery${r.unsaved_error ? ` (${r.unsaved_error}).` : "."}`);
  if (r.failed.length > 0) lines.push(`${r.failed.length} failed. First: ${r.failed[0]}`);
  return lines;
}

export const unfinished = (r: UploadResult) => r.stopped || r.unsaved > 0;
const troubled = (r: UploadResult) => r.unsaved > 0 || r.failed.length > 0;

export type Told = { text: string; type: "success" | "error" | "info"; ms: number };

// The Cloud screen's toast after an upload.
export function uploadToast(r: UploadResult, count: number, gallery: string, vorlink: boolean): Told {
  if (unfinished(r)) {
    const { notSent } = inGallery(r, count);
    const again = notSent > 0 ? " Upload them again when you're ready. Photos already in the gallery are skipped." : "";
    return { text: `${r.stopped ? "Upload stopped." : "Upload didn't finish."} ${summaryLines(r, count, gallery).join(" ")}${again}`, type: troubled(r) ? "error" : "info", ms: 15_000 };
  }
  if (r.failed.length > 0) return { text: failedText(r, count), type: "error", ms: 12_000 };
  if (r.uploaded === 0 && r.already_there > 0) return { text: nothingNew("Nothing to upload", count, gallery), type: "success", ms: 8000 };
  return { text: `Uploaded ${r.uploaded} photo${s(r.uploaded)}${vorlink ? " — Vorlink is processing them now" : ""}${r.already_there > 0 ? `.${alreadyNote(r.already_there)}` : ""}`, type: "success", ms: 8000 };
}

// The Send to Cloud dialog's toast after a send that finished.
export function sendToast(r: UploadResult, count: number, gallery: string, vorlink: boolean): Told {
  if (r.failed.length > 0) return { text: failedText(r, count), type: "error", ms: 12_000 };
  if (r.uploaded === 0 && r.already_there > 0) return { text: nothingNew("Nothing to send", count, gallery), type: "success", ms: 8000 };
  return { text: `Sent ${r.uploaded} photo${s(r.uploaded)} to "${gallery}"${vorlink ? " — Vorlink is processing them now" : ""}${r.already_there > 0 ? `.${alreadyNote(r.already_there)}` : ""}`, type: "success", ms: 8000 };
}

// The dialog's own words for a stopped or unfinished send.
export function sendEndedText(r: UploadResult, count: number, gallery: string): { text: string; level: "error" | "info" } {
  return { text: `${r.stopped ? "Send stopped." : "Send didn't finish."} ${summaryLines(r, count, gallery).join(" ")}`, level: troubled(r) ? "error" : "info" };
}

const failedText = (r: UploadResult, count: number) => `Uploaded ${r.uploaded} of ${count} — ${r.failed.length} failed (first: ${r.failed[0]})${alreadyNote(r.already_there)}`;
const nothingNew = (lead: string, count: number, gallery: string) => `${lead}: "${gallery}" already has ${count === 1 ? "that photo" : `all ${count} photos`}.`;

// --- Task tray -------------------------------------------------------------

export const trayName = (gallery: string, count: number) => `Cloud upload · ${gallery} · ${count} ${count === 1 ? "photo" : "photos"}`;

export function trayDetail(p: TransferProgress, timeLeft: string | null): { detail: string; progress: number } {
  const base = p.note ? `${p.note}…` : `${p.done} of ${p.total} ${p.total === 1 ? "photo" : "photos"}${timeLeft ? ` · ${timeLeft}` : ""}`;
  return { detail: base + (p.failed > 0 ? ` · ${p.failed} failed` : ""), progress: p.total > 0 ? Math.min(0.99, p.done / p.total) : 0 };
}

export type TrayEnd = { name: string; ok: boolean; error?: string; sticky?: boolean };
export function trayEnd(r: UploadResult, count: number, gallery: string): TrayEnd {
  const phrase = `${inGallery(r, count).inGallery} of ${count} in “${gallery}”`;
  if (unfinished(r)) {
    const name = `${r.stopped ? "Upload stopped" : "Upload didn't finish"} · ${phrase}`;
    return troubled(r) ? { name, ok: false, error: summaryLines(r, count, gallery).join("\n"), sticky: true } : { name, ok: true };
  }
  if (r.failed.length > 0) return { name: `Upload had failures · ${phrase}`, ok: false, error: `${r.failed.length} failed. First: ${r.failed[0]}`, sticky: true };
  if (r.uploaded === 0 && r.already_there > 0) return { name: `Nothing to send · “${gallery}” already has ${count === 1 ? "it" : "them"}`, ok: true };
  return { name: `Sent ${r.uploaded} ${r.uploaded === 1 ? "photo" : "photos"} to “${gallery}”`, ok: true };
}

export const trayFailedName = (gallery: string) => `Cloud upload to “${gallery}” failed`;

// The stop dialog's two lines.
export function stopLines(done: number, failed: number, total: number, gallery: string): [string, string] {
  const k = Math.max(0, done - failed);
  if (k === 0) return ["No photos have finished uploading yet.", `Stop now and nothing new is added to “${gallery}”.`];
  return [`${k} of ${total} photo${s(total)} ${k === 1 ? "is" : "are"} done so far.`, `Stop now and ${k === 1 ? "it's" : "they're"} kept in “${gallery}”. The rest won't be sent.`];
}

// A rough time left from the start of the run and the photos done.
export function timeLeft(startedAt: number, now: number, done: number, total: number): string | null {
  if (done <= 0 || total <= done) return null;
  const secs = Math.round(((now - startedAt) / done) * (total - done) / 1000);
  if (secs < 60) return `about ${Math.max(1, secs)} s left`;
  return `about ${Math.round(secs / 60)} min left`;
}
