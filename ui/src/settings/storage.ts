// Which drive the data folder is on, how a drive reads in the drive list, and where a move to a
// drive puts the data folder.

import type { DriveInfo } from "../core";
import { joinPath } from "../lib/paths";
import { STORAGE } from "./settings-text";

/** The drive holding `root`: the longest mount point that starts it, compared without case. */
export function currentDrive(drives: readonly DriveInfo[], root: string): DriveInfo | null {
  const path = root.toLowerCase();
  let best: DriveInfo | null = null;
  for (const drive of drives) {
    if (!path.startsWith(drive.mountPoint.toLowerCase())) continue;
    if (!best || drive.mountPoint.length > best.mountPoint.length) best = drive;
  }
  return best;
}

export function driveName(drive: DriveInfo): string {
  return drive.name ? `${drive.name} (${drive.mountPoint})` : drive.mountPoint;
}

/** The data folder's place on `drive`. */
export function driveTarget(drive: DriveInfo): string {
  return joinPath(drive.mountPoint, STORAGE.folderName);
}
