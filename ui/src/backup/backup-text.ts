// The texts and numbers the backup flow shows: how far an operation is, what a backup holds, and
// the backup section of the settings page.

import type { BackupInfo, BackupProgress } from "../core";
import { formatBytes } from "../lib/format";

export function backupPercent(progress: BackupProgress | null): number {
  if (!progress || progress.total <= 0) return 0;
  return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

function plural(count: number, one: string, many: string): string {
  return count === 1 ? one : many;
}

// Each part keeps together on one line, so its blanks become no-break spaces.
export function backupSummary(info: BackupInfo): string {
  const date = new Date(info.createdAt).toLocaleDateString(undefined, {
    day: "numeric",
    month: "short",
    year: "numeric",
  });
  const folders = info.folders.length;
  const contents =
    `${info.files.toLocaleString()} ${plural(info.files, "file", "files")} in ` +
    `${folders} ${plural(folders, "folder", "folders")}`;
  return [date, contents, formatBytes(info.bytes, 1)]
    .map((part) => part.replace(/ /g, "\u00a0"))
    .join(" · ");
}

export const BACKUP = {
  title: "Backup",
  description:
    "Save your library to one file, so a new computer or a reinstall never has to read your folders again.",
  backingUp: "Backing up your library",
  restoring: "Restoring your library",
  backUp: "Back up",
  restore: "Restore",
  afterIndexing: "Available when indexing finishes.",
} as const;
