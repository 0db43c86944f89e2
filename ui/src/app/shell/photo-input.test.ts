import { describe, expect, it } from "vitest";
import { dropOutcome, isPhotoPaste } from "./photo-input";

describe("dropOutcome", () => {
  const none = { error: "Drop a photo to find similar ones." };
  it.each([
    [["/d/report.pdf", "/d/beach.png"], { path: "/d/beach.png", name: "beach.png" }],
    [["/d/a.pdf", "/d/b.pdf"], none],
    [["/d/SUNSET.JPG", "/d/b.png"], { path: "/d/SUNSET.JPG", name: "SUNSET.JPG" }],
    [["/d/scan.TIFF"], { path: "/d/scan.TIFF", name: "scan.TIFF" }],
    [["/d/notes.txt", "C:\\Photos\\cat.WebP"], { path: "C:\\Photos\\cat.WebP", name: "cat.WebP" }],
    [["/d/jpg", "/d/archive.jpg.zip"], none],
    [[], none],
  ])("%j → %j", (paths, outcome) => {
    expect(dropOutcome(paths)).toEqual(outcome);
  });
});

describe("isPhotoPaste", () => {
  const file = new File([new Uint8Array([1])], "a.png", { type: "image/png" });
  it.each([
    ["files without text", ["Files"], [file], true],
    ["an image alone", ["image/png"], [file], true],
    ["text with an image attached", ["text/plain", "Files"], [file], false],
    ["text alone", ["text/plain"], [], false],
    ["html alone", ["text/html"], [], false],
  ])("%s → %s", (_case, types, files, taken) => {
    expect(isPhotoPaste({ types, files: files as unknown as FileList })).toBe(taken);
  });

  it("ignores a paste without clipboard data", () => {
    expect(isPhotoPaste(null)).toBe(false);
  });
});
