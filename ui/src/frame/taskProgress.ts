// The task tray's shared progress text: "<done> of <total>" with digit
// grouping, and the time left from the recent rate while work remains.

// Samples older than this no longer describe the current rate.
const RATE_WINDOW_MS = 30_000;

// Items per second from (done, time) samples of one task.
export class RateMeter {
  private samples: { done: number; at: number }[] = [];

  add(done: number, at: number): void {
    const last = this.samples[this.samples.length - 1];
    // A count that went back starts a new phase of the task.
    if (last && done < last.done) this.samples = [];
    this.samples.push({ done, at });
    while (this.samples.length > 2 && at - this.samples[0].at > RATE_WINDOW_MS) this.samples.shift();
  }

  // null until two samples lie apart in time and in count.
  rate(): number | null {
    if (this.samples.length < 2) return null;
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    const seconds = (last.at - first.at) / 1000;
    const items = last.done - first.done;
    return seconds > 0 && items > 0 ? items / seconds : null;
  }
}

const grouped = new Intl.NumberFormat();

export function timeLeftText(seconds: number): string {
  if (seconds < 8) return "a few seconds left";
  if (seconds < 55) return `about ${Math.max(5, Math.round(seconds / 5) * 5)} sec left`;
  if (seconds < 120) return "about 1 min left";
  if (seconds < 3600) return `about ${Math.round(seconds / 60)} min left`;
  const minutes = Math.round(seconds / 60 / 5) * 5;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `about ${h} hr left` : `about ${h} hr ${m} min left`;
}

export function progressDetail(done: number, total: number, rate: number | null): string {
  const text = `${grouped.format(done)} of ${grouped.format(total)}`;
  if (rate === null || rate <= 0 || done >= total) return text;
  return `${text} · ${timeLeftText((total - done) / rate)}`;
}
