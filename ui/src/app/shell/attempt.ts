import { errorText } from "../../core";
import { showError } from "../../state/toaster";

/**
 * Runs one user action of the frame: a failure shows its error toast; afterwards, whatever the
 * outcome, the full load runs and its own failure is ignored.
 */
export async function attemptThenReload(
  action: () => Promise<unknown>,
  reload: () => Promise<unknown>,
): Promise<boolean> {
  let ok = true;
  try {
    await action();
  } catch (e) {
    ok = false;
    showError(errorText(e));
  }
  await reload().catch(() => {});
  return ok;
}
