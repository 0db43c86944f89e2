// The start-up update check of the main window: once per loading of the page, silent on every
// failure, a lasting toast when a newer version is offered; none in a build without a feed.

import { useEffect } from "react";
import * as core from "../core";
import { showLasting } from "../state/toaster";
import { installUpdate } from "./install";
import { UPDATE, offerTitle } from "./update-text";

// Kept outside the component: moving between pages remounts nothing that resets it, and a
// new page document starts it afresh.
let checked = false;

async function offerUpdate(): Promise<void> {
  if (await core.isStoreInstall()) return;
  if (!(await core.hasUpdateFeed())) return;
  const offer = await core.checkForUpdate();
  if (!offer) return;
  showLasting(offerTitle(offer.version), {
    description: UPDATE.offerText,
    action: { label: UPDATE.update, onClick: () => void installUpdate(offer) },
  });
}

/** `quick`: whether this is the quick-search window, which never checks. */
export function UpdateNotifier({ quick }: { quick: boolean }) {
  useEffect(() => {
    if (checked || quick || !core.inShell()) return;
    checked = true;
    offerUpdate().catch(() => {});
  }, [quick]);
  return null;
}
