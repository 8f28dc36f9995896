// The last step of every confirmed delete on the roster screens: run it, say
// how it went, and reload the list either way so it shows what is stored.
import { failedText, type ToastApi } from "../../frame/toast";

export async function removeAndReload(
  name: string,
  remove: () => Promise<unknown>,
  showToast: ToastApi["showToast"],
  reload: () => Promise<unknown>,
): Promise<void> {
  try {
    await remove();
    showToast(`${name} deleted`, "success");
  } catch (e) {
    showToast(failedText("Delete", e), "error");
  }
  await reload();
}
