import { describe, expect, it } from "vitest";
import { driveLabel, fileLocation, fileName, joinPath, parentFolder } from "./paths";

describe("paths", () => {
  it.each([
    // path, file name, parent folder, location
    ["C:\\Photos\\2023\\trip\\a.jpg", "a.jpg", "C:\\Photos\\2023\\trip", "2023 / trip"],
    ["/a.jpg", "a.jpg", "/a.jpg", "a.jpg"],
    ["/home/ann/Pictures/", "Pictures", "/home/ann", "home / ann"],
    ["/home/ann/x/y/z.pdf", "z.pdf", "/home/ann/x/y", "x / y"],
    ["C:\\a.jpg", "a.jpg", "C:", "C:\\a.jpg"],
    ["D:/mixed\\sep/b.png", "b.png", "D:/mixed\\sep", "mixed / sep"],
    ["report.pdf", "report.pdf", "report.pdf", "report.pdf"],
    ["/", "/", "/", "/"],
  ])("%s", (path, name, parent, location) => {
    expect(fileName(path)).toBe(name);
    expect(parentFolder(path)).toBe(parent);
    expect(fileLocation(path)).toBe(location);
  });

  it.each([
    [["/home/ann/", "Pictures", "a.jpg"], "/home/ann/Pictures/a.jpg"],
    [["C:\\Users\\ann\\\\", "Pictures"], "C:\\Users\\ann\\Pictures"],
    [["/data"], "/data"],
  ])("joins %j", ([base, ...parts], joined) => {
    expect(joinPath(base, ...parts)).toBe(joined);
  });

  it.each([
    ["  Holiday disk ", "Holiday disk"],
    ["   ", "External drive"],
    [null, "External drive"],
    [undefined, "External drive"],
  ])("drive label of %j", (label, text) => {
    expect(driveLabel(label)).toBe(text);
  });
});
