import { Blob as NodeBlob } from "node:buffer";
import { describe, expect, it } from "vitest";
import { clipboardImage, dropOutcome, photoPaste } from "./photo-input";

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

describe("photoPaste", () => {
  const file = new File([new Uint8Array([1])], "a.png", { type: "image/png" });
  it.each([
    ["files without text", ["Files"], [file], "files"],
    ["an image alone", ["image/png"], [file], "files"],
    // WebKitGTK shows a paste nothing at all, a picture's as little as a text's.
    ["a paste that shows nothing", [], [], "clipboard"],
    ["text with an image attached", ["text/plain", "Files"], [file], null],
    ["text alone", ["text/plain"], [], null],
    ["html alone", ["text/html"], [], null],
  ])("%s → %s", (_case, types, files, taken) => {
    expect(photoPaste({ types, files: files as unknown as FileList })).toBe(taken);
  });

  it("ignores a paste without clipboard data", () => {
    expect(photoPaste(null)).toBe(null);
  });
});

describe("clipboardImage", () => {
  // Node's Blob: jsdom's cannot give its bytes.
  const png = new NodeBlob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
  const item = (types: string[]) => ({ types, getType: async () => png });
  it.each([
    ["a picture", [item(["image/png"])], [137, 80, 78, 71]],
    [
      "a picture after a plain item",
      [item(["text/html"]), item(["image/jpeg"])],
      [137, 80, 78, 71],
    ],
    ["text with a picture attached", [item(["text/plain", "image/png"])], null],
    ["text beside a picture", [item(["image/png"]), item(["text/plain"])], null],
    ["nothing", [], null],
    ["a clipboard that cannot be read", "refused", null],
  ])("%s", async (_case, items, bytes) => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { read: async () => (items === "refused" ? Promise.reject(new Error("no")) : items) },
    });
    const image = await clipboardImage();
    expect(image === null ? null : Array.from(image)).toStrictEqual(bytes);
  });
});
