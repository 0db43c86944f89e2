// Runs a user action's command and turns its failure into an error toast, so that every caller
// only learns whether it worked (and its result when it did).

import { errorText } from "../core";
import { showError } from "../state/toaster";

export type Guarded<T> = { ok: true; value: T } | { ok: false };

export async function guarded<T>(call: () => Promise<T>): Promise<Guarded<T>> {
  try {
    return { ok: true, value: await call() };
  } catch (e) {
    showError(errorText(e));
    return { ok: false };
  }
}

export async function ignoringFailure<T>(call: () => Promise<T>): Promise<T | undefined> {
  try {
    return await call();
  } catch {
    return undefined;
  }
}
