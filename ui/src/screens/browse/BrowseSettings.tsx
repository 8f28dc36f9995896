// The "Browse & Preview" tab: how the photo window and the cull view step on
// after a rating, and the thumbnail cache with its two clean-ups.
import { useCallback, useEffect, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { Card } from "../common/ui";
import { byteSize, errorText } from "../common/text";
import { SettingSwitch } from "../common/settingControls";
import { onUnlessFalse } from "../common/settingReaders";
import { BlurFlaggingCard } from "./focus/BlurFlaggingCard";
import { pageInvoke } from "./api";
import { ADVANCE_COLOR_KEY, ADVANCE_STAR_KEY, LOOP_KEY, storedLoop, storedOn, storeFlag } from "./viewerState";
import type { CacheStats, ReclaimReport } from "../../host/contract";

export function reclaimText(r: ReclaimReport): string {
  const n = r.superseded + r.gone;
  const offline = r.skipped_offline > 0 ? ` ${r.skipped_offline} skipped (drive not connected).` : "";
  if (n === 0) return offline ? `Nothing to reclaim.${offline}` : "Nothing to reclaim. All thumbnails match their photos.";
  return `Reclaimed ${n} (${byteSize(r.bytes_freed)}): ${r.superseded} rewritten, ${r.gone} deleted.${offline}`;
}

// A switch of the cull view, kept in the page's storage where the view reads it.
function StoredSwitch({ storageKey, label, read }: { storageKey: string; label: string; read: (key: string) => boolean }) {
  const [on, setOn] = useState(() => read(storageKey));
  return (
    <label className="flex items-center gap-2 text-sm font-medium">
      <input
        type="checkbox"
        checked={on}
        onChange={(e) => {
          storeFlag(storageKey, e.target.checked);
          setOn(e.target.checked);
        }}
      />
      {label}
    </label>
  );
}

function ThumbnailCacheCard() {
  const { showToast } = useToast();
  const [stats, setStats] = useState<CacheStats | null>(null);
  const [running, setRunning] = useState<"reclaim" | "clear" | null>(null);
  const [ask, setAsk] = useState(false);
  const read = useCallback(
    () =>
      pageInvoke("browse_cache_stats", {}).then(setStats, (e) => showToast(`Could not read the cache: ${errorText(e)}`, "error")),
    [showToast],
  );
  useEffect(() => {
    void read();
  }, [read]);

  const reclaim = async () => {
    setRunning("reclaim");
    try {
      const r = await pageInvoke("browse_cache_reclaim", {});
      showToast(reclaimText(r), r.superseded + r.gone > 0 ? "success" : "info");
    } catch (e) {
      showToast(failedText("Reclaim", e), "error");
    } finally {
      setRunning(null);
      void read();
    }
  };
  const clear = async () => {
    setAsk(false);
    setRunning("clear");
    try {
      const freed = await pageInvoke("browse_cache_clear_untracked", {});
      showToast(`Cleared ${byteSize(freed)}. They rebuild as you browse.`, "success");
    } catch (e) {
      showToast(failedText("Clear", e), "error");
    } finally {
      setRunning(null);
      void read();
    }
  };
  const count = (n: number) => n.toLocaleString();

  return (
    <Card title="Thumbnail cache">
      {!stats ? (
        <p className="tl-muted text-sm">Reading the cache…</p>
      ) : (
        <div className="flex flex-col gap-2 text-sm" data-testid="thumbnail-cache">
          <p>
            Downscaled copies Tarnsvale writes so the grid scrolls without re-decoding a full-size photo each time. They're regenerated on demand. None of
            this is your original files, and deleting any of it is safe.
          </p>
          <p className="font-mono text-xs">{stats.dir}</p>
          <p>
            {`${count(stats.files)} files · `}
            <b>{byteSize(stats.bytes)}</b>
          </p>
          {stats.untracked_files > 0 && (
            <p>
              {`${count(stats.untracked_files)} of those (${byteSize(stats.untracked_bytes)}) were written before Tarnsvale kept track of what each thumbnail belongs to, so it can't tell whether they're still needed. Clearing them is safe. The ones still in use come back as you browse.`}
            </p>
          )}
          <div className="flex gap-2">
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              disabled={running !== null}
              title="Remove thumbnails whose photo has since been edited or deleted. Photos on drives that aren't connected are left alone."
              onClick={() => void reclaim()}
            >
              {running === "reclaim" ? "Reclaiming…" : "Reclaim now"}
            </button>
            {stats.untracked_files > 0 && (
              <button type="button" className="tl-btn tl-btn-secondary" disabled={running !== null} onClick={() => setAsk(true)}>
                {running === "clear" ? "Clearing…" : `Clear untracked (${byteSize(stats.untracked_bytes)})`}
              </button>
            )}
          </div>
          <p className="tl-muted text-xs">
            There's no size limit, on purpose. If you indexed a folder, you want its photos to open instantly, so nothing here is thrown away for being old
            or large, only for belonging to a photo you've since edited or deleted. Delete a folder and its previews go too: Tarnsvale clears them a minute
            after it opens, or press Reclaim now. Previews from a drive that isn't connected stay put.
          </p>
        </div>
      )}
      <ModalDialog
        open={ask}
        onClose={() => setAsk(false)}
        title={`Clear ${byteSize(stats?.untracked_bytes ?? 0)}? They rebuild as you browse.`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setAsk(false)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" onClick={() => void clear()}>
              Yes, clear
            </button>
          </>
        }
      >
        <p className="text-sm">Only thumbnails that no photo is known to own are deleted.</p>
      </ModalDialog>
    </Card>
  );
}

export function BrowseSettings() {
  return (
    <div className="flex max-w-3xl flex-col gap-4" data-testid="browse-settings">
      <h2 className="text-lg font-semibold">Browse & Preview</h2>
      <Card title="Photo window">
        <SettingSwitch
          settingKey="preview_auto_advance_on_rate"
          label="Move to the next photo after rating"
          hint="Off: the photo window stays on the photo you rated."
          isOn={onUnlessFalse}
        />
      </Card>
      <Card title="Cull view">
        <div className="flex flex-col gap-2">
          <StoredSwitch storageKey={ADVANCE_STAR_KEY} label="Move to the next photo after a star rating" read={storedOn} />
          <StoredSwitch storageKey={ADVANCE_COLOR_KEY} label="Move to the next photo after a colour label" read={storedOn} />
          <StoredSwitch storageKey={LOOP_KEY} label="Wrap around at the first and last photo" read={storedLoop} />
        </div>
      </Card>
      <BlurFlaggingCard />
      <ThumbnailCacheCard />
    </div>
  );
}
