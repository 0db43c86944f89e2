// The texts of updating: the offer at start-up, the download in its one toast, and the version
// widget's lines.

import { percent } from "../lib/format";

export const UPDATE = {
  offerText: "Install it now, or later from About.",
  update: "Update",
  installed: "Update installed. Lumetra is restarting.",
  failed: "The update couldn't be installed. Try again later.",
  check: "Check for updates",
  checking: "Checking for updates…",
  current: "You have the latest version.",
  checkFailed: "Couldn't check for updates. Check your connection and try again.",
  noFeed: "This version doesn't check for updates.",
  noVersion: "–",
} as const;

export const offerTitle = (version: string) => `Lumetra ${version} is available`;
export const updateTo = (version: string) => `Update to ${version}`;

/** The download toast's text, with the whole percentage once a share of the total is known. */
export function downloadingText(version: string, fraction?: number): string {
  const base = `Downloading Lumetra ${version}…`;
  return fraction === undefined ? base : `${base} ${percent(fraction, 1)}%`;
}
