import { describe, expect, it } from "vitest";
import type { DriveInfo } from "../core";
import { currentDrive, driveName, driveTarget } from "./storage";

const drive = (mountPoint: string, name = ""): DriveInfo => ({
  name,
  mountPoint,
  totalBytes: 0,
  availableBytes: 0,
  removable: false,
  homeFolder: null,
});

const ROOT = drive("/", "System");
const PHOTOS = drive("/Volumes/Photos Drive", "Photos");
const MEDIA = drive("/media/user/SPARE");
const USB = drive("/media/usb");
const USB2 = drive("/media/usb2");

describe("storage", () => {
  it.each([
    ["/Volumes/Photos Drive/Lumetra", PHOTOS],
    ["/home/user/.local/share/lumetra", ROOT],
    ["/media/user/SPARE/Lumetra", MEDIA],
    ["/media/user/SPARE", MEDIA],
    ["/media/user/SPARE/", MEDIA],
    // Whole components, byte for byte, as the core finds a path's volume.
    ["/volumes/photos drive/lumetra", ROOT],
    ["/media/user/spare/Lumetra", ROOT],
    ["/media/usb2/Lumetra", USB2],
    ["/media/usb/Lumetra", USB],
    ["/media/usbX/Lumetra", ROOT],
    ["/media/usb2/../usb/Lumetra", USB],
  ])("%s lies on the drive with the longest matching mount point", (root, expected) => {
    const drives = [ROOT, PHOTOS, MEDIA, USB, USB2];
    expect(currentDrive(drives, root)).toBe(expected);
    expect(currentDrive([...drives].reverse(), root)).toBe(expected);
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

  it("moves to the home folder on the drive that holds it, whose root the user cannot write", () => {
    expect(driveTarget({ ...ROOT, homeFolder: "/home/ana" })).toBe("/home/ana/Lumetra");
    expect(driveTarget({ ...MEDIA, homeFolder: null })).toBe("/media/user/SPARE/Lumetra");
  });
});
