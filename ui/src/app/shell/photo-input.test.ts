import { describe, expect, it } from "vitest";
import { choosePhotoPath, isPhotoPaste } from "./photo-input";

describe("choosePhotoPath", () => {
  it.each([
    [["/d/report.pdf", "/d/beach.png"], "/d/beach.png"],
    [["/d/a.pdf", "/d/b.pdf"], null],
    [["/d/SUNSET.JPG", "/d/b.png"], "/d/SUNSET.JPG"],
    [["/d/scan.TIFF"], "/d/scan.TIFF"],
    [["/d/notes.txt", "C:\\Photos\\cat.WebP"], "C:\\Photos\\cat.WebP"],
    [["/d/jpg", "/d/archive.jpg.zip"], null],
    [[], null],
  ])("%j → %s", (paths, chosen) => {
    expect(choosePhotoPath(paths)).toBe(chosen);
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
