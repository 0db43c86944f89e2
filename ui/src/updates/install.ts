// The one install flow of an offered update, shared by the start-up offer and the About page:
// one toast, changed in place from the download's progress to its end.

import * as core from "../core";
import type { UpdateDownloadEvent, UpdateOffer } from "../core";
import { changeToast, showLoading } from "../state/toaster";
import { UPDATE, downloadingText } from "./update-text";

/** Turns the download's events into shares of the total; nothing while the total is unknown. */
export function progressReporter(report: (fraction: number) => void) {
  let total = 0;
  let received = 0;
  return (e: UpdateDownloadEvent) => {
    if (e.event === "Started") {
      total = e.data.contentLength ?? 0;
      if (total > 0) report(0);
    } else if (e.event === "Progress") {
      received += e.data.chunkLength;
      if (total > 0) report(received / total);
    }
  };
}

export async function installUpdate(offer: UpdateOffer): Promise<boolean> {
  const id = showLoading(downloadingText(offer.version));
  const onEvent = progressReporter((fraction) =>
    changeToast(id, "loading", downloadingText(offer.version, fraction)),
  );
  try {
    await core.downloadAndInstall(offer, onEvent);
    changeToast(id, "success", UPDATE.installed);
    return true;
  } catch {
    changeToast(id, "error", UPDATE.failed);
    return false;
  }
}
