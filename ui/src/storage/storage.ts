// Which drive the data folder is on, how a drive reads in the drive list, and where a move to a
// drive puts the data folder.

import type { DriveInfo } from "../core";
import { joinPath } from "../lib/paths";
import { STORAGE } from "./storage-text";

// The components of an absolute path with "." and ".." resolved as written (no links are
// followed), as the core normalises a path before it looks for its volume.
function components(path: string): string[] {
  const out: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") out.pop();
    else out.push(part);
  }
  return out;
}

/**
 * The drive holding `root`: the one whose mount point leads it component by component, byte for
 * byte, the longest such mount point winning; the rule the core checks free space by. So
 * "/media/usb2/…" is never taken for "/media/usb", and names differing in case are different
 * folders, as they are on Linux.
 */
export function currentDrive(drives: readonly DriveInfo[], root: string): DriveInfo | null {
  const path = components(root);
  let best: DriveInfo | null = null;
  let bestLength = -1;
  for (const drive of drives) {
    if (!drive.mountPoint.startsWith("/")) continue;
    const mount = components(drive.mountPoint);
    if (mount.length > path.length || mount.some((part, i) => part !== path[i])) continue;
    if (mount.length > bestLength) {
      best = drive;
      bestLength = mount.length;
    }
  }
  return best;
}

export function driveName(drive: DriveInfo): string {
  return drive.name ? `${drive.name} (${drive.mountPoint})` : drive.mountPoint;
}

/**
 * The data folder's place on `drive`: in the home folder on the drive that holds it, whose root
 * (such as "/") a user cannot write; at the root of any other drive.
 */
export function driveTarget(drive: DriveInfo): string {
  return joinPath(drive.homeFolder ?? drive.mountPoint, STORAGE.folderName);
}
