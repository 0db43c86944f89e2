// The duplicates page's fixed texts, the words of its two modes and its counted lines.

import type { DuplicateMode } from "../core";
import { formatBytes } from "../lib/format";

export const TITLE = "Duplicates";
export const LOOKING = "Looking for duplicates…";
export const SCAN_AGAIN = "Scan again";
export const KEEP = "Keep";
export const MODE_SWITCH = "Kind of duplicates";
export const SCAN_PROGRESS = "Photos compared";
export const scanPercent = (percent: number) => `${percent}% compared`;
export const CANCEL_SCAN = "Cancel";
export const STOPPED_TITLE = "Scan canceled";
export const STOPPED_TEXT =
  "Scan again to finish. The photos compared so far won't be compared again.";

export interface ModeWords {
  label: string;
  description: string;
  groupLabel: string;
  noun: string;
  nouns: string;
  emptyTitle: string;
  emptyText: string;
}

export const MODES: Record<DuplicateMode, ModeWords> = {
  exact: {
    label: "Exact copies",
    description:
      "The same file saved under another name or in another folder. Keep one and free up space.",
    groupLabel: "Identical",
    noun: "file",
    nouns: "files",
    emptyTitle: "No copies",
    emptyText: "Every file in your library is unique.",
  },
  similar: {
    label: "Similar shots",
    description: "Burst shots and near-identical photos. Keep the best one and free up space.",
    groupLabel: "Similar shots",
    noun: "photo",
    nouns: "photos",
    emptyTitle: "No similar shots",
    emptyText: "Your photos have no burst shots to clean up.",
  },
};

const counted = (n: number, words: ModeWords) => (n === 1 ? words.noun : words.nouns);

export const summary = (groups: number, words: ModeWords) =>
  `${groups.toLocaleString()} ${groups === 1 ? "group" : "groups"} · one ${words.noun} of each is kept. Select the ones to remove.`;

export const groupHeader = (files: number, words: ModeWords) =>
  `${words.groupLabel} · ${files} ${words.nouns}`;

export const everySelected = (words: ModeWords) => `Every ${words.noun} in this group is selected.`;

export const upToFree = (bytes: number) => `Up to ${formatBytes(bytes)} to free`;

export const openFile = (name: string) => `Open ${name}`;
export const removeFile = (name: string) => `Remove ${name}`;

export const nothingSelected = (words: ModeWords) => `No ${words.nouns} selected`;

export const chosenLine = (count: number, bytes: number, words: ModeWords) =>
  `${count.toLocaleString()} ${counted(count, words)} · ${formatBytes(bytes)}`;

export const MOVE_TO_TRASH = "Move to Trash";

export const confirmTitle = (count: number, words: ModeWords) =>
  `Move ${count.toLocaleString()} ${counted(count, words)} to the Trash?`;

export const confirmText = (bytes: number) =>
  `This frees ${formatBytes(bytes)}. You can restore them from the Trash.`;

export const moved = (count: number, words: ModeWords) =>
  `Moved ${count} ${counted(count, words)} to the Trash.`;
