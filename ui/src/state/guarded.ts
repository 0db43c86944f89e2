// Runs a user action's command and turns its failure into an error toast, so that every caller
// only learns whether it worked: its result when it did, the toast's text when it did not.

import { errorText } from "../core";
import { showError } from "./toaster";

export type Guarded<T> = { ok: true; value: T } | { ok: false; message: string };

export async function guarded<T>(call: () => Promise<T>): Promise<Guarded<T>> {
  try {
    return { ok: true, value: await call() };
  } catch (e) {
    const message = errorText(e);
    showError(message);
    return { ok: false, message };
  }
}

export async function ignoringFailure<T>(call: () => Promise<T>): Promise<T | undefined> {
  try {
    return await call();
  } catch {
    return undefined;
  }
}
