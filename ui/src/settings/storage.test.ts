import { describe, expect, it } from "vitest";
import type { DriveInfo } from "../core";
import { currentDrive, driveName, driveTarget } from "./storage";

const drive = (mountPoint: string, name = ""): DriveInfo => ({
  name,
  mountPoint,
  totalBytes: 0,
  availableBytes: 0,
  removable: false,
});

const ROOT = drive("/", "System");
const PHOTOS = drive("/Volumes/Photos Drive", "Photos");
const MEDIA = drive("/media/user/SPARE");

describe("storage", () => {
  it.each([
    ["/Volumes/Photos Drive/Lumetra", PHOTOS],
    ["/volumes/photos drive/lumetra", PHOTOS],
    ["/home/user/.local/share/lumetra", ROOT],
    ["/media/user/spare/Lumetra", MEDIA],
  ])("%s lies on the drive with the longest matching mount point", (root, expected) => {
    expect(currentDrive([ROOT, PHOTOS, MEDIA], root)).toBe(expected);
    expect(currentDrive([MEDIA, PHOTOS, ROOT], root)).toBe(expected);
  });

  it("finds no drive when none starts the path", () => {
    expect(currentDrive([PHOTOS, MEDIA], "/home/user/data")).toBeNull();
    expect(currentDrive([], "/")).toBeNull();
  });

  it.each([
    [PHOTOS, "Photos (/Volumes/Photos Drive)", "/Volumes/Photos Drive/Lumetra"],
    [MEDIA, "/media/user/SPARE", "/media/user/SPARE/Lumetra"],
    [ROOT, "System (/)", "/Lumetra"],
  ])("%o reads %s and moves to %s", (d, name, target) => {
    expect(driveName(d)).toBe(name);
    expect(driveTarget(d)).toBe(target);
  });
});
