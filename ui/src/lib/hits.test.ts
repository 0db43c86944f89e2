import { describe, expect, it } from "vitest";
import type { SearchHit } from "../core";
import { File, FileSpreadsheet, FileText, Film, Image } from "lucide-react";
import { fileKindLook } from "./file-kind";
import {
  countsByScope,
  filterByScope,
  isPhotoPath,
  kindLabel,
  metaLine,
  momentLabel,
  sortHits,
} from "./hits";

const hit = (over: Partial<SearchHit>) =>
  ({
    id: 1,
    name: "a.jpg",
    kind: "image",
    size: 2048,
    modified: 1,
    page: null,
    durationMs: null,
    timeMs: null,
    ...over,
  }) as SearchHit;

describe("a hit's kind", () => {
  it.each([
    ["image", "a.JPG", "Image", Image, "emerald"],
    ["video", "b.mp4", "Video", Film, "sky"],
    ["document", "REPORT.PDF", "PDF", FileText, "red"],
    ["document", "letter.docx", "Document", FileText, "blue"],
    ["document", "notes.md", "Document", FileText, "indigo"],
    ["document", "budget.XLSX", "Document", FileSpreadsheet, "green"],
    ["document", "slides.odp", "Document", File, "muted"],
    ["document", "README", "Document", File, "muted"],
  ] as const)("%s %s → %s", (kind, name, label, icon, colour) => {
    const h = hit({ kind, name });
    expect(kindLabel(h)).toBe(label);
    const look = fileKindLook(h);
    expect(look.icon).toBe(icon);
    expect(look.className).toContain(colour);
    if (colour !== "muted") expect(look.className).toMatch(new RegExp(`dark:text-${colour}-`));
  });
});

describe("metaLine and momentLabel", () => {
  it.each([
    [hit({}), "Image · 2.0 KB", null],
    [hit({ kind: "document", name: "a.pdf", page: 3, size: 1536 }), "PDF · Page 3 · 1.5 KB", null],
    [hit({ kind: "document", name: "a.pdf", page: 0 }), "PDF · Page 0 · 2.0 KB", null],
    [
      hit({ kind: "video", name: "v.mp4", durationMs: 65_000, timeMs: 3_725_000 }),
      "Video · 1:05 · 2.0 KB",
      "1:02:05",
    ],
    [hit({ kind: "video", name: "v.mp4", timeMs: null }), "Video · 2.0 KB", null],
    [hit({ kind: "image", timeMs: 5_000 }), "Image · 2.0 KB", null],
  ])("%#", (h, meta, moment) => {
    expect(metaLine(h)).toBe(meta);
    expect(momentLabel(h)).toBe(moment);
  });
});

describe("scopes", () => {
  const hits = [
    hit({ id: 1, kind: "image" }),
    hit({ id: 2, kind: "document" }),
    hit({ id: 3, kind: "image" }),
    hit({ id: 4, kind: "video" }),
  ];
  it("counts and keeps the hits of each scope in their order", () => {
    expect(countsByScope(hits)).toEqual({ all: 4, images: 2, videos: 1, documents: 1 });
    const ids = (scope: Parameters<typeof filterByScope>[1]) =>
      filterByScope(hits, scope).map((h) => h.id);
    expect(ids("all")).toEqual([1, 2, 3, 4]);
    expect(ids("images")).toEqual([1, 3]);
    expect(ids("videos")).toEqual([4]);
    expect(ids("documents")).toEqual([2]);
  });
});

describe("sortHits", () => {
  const hits = [
    hit({ id: 1, name: "img10.jpg", modified: 300, size: 5 }),
    hit({ id: 2, name: "img2.jpg", modified: 100, size: 9 }),
    hit({ id: 3, name: "Img1.jpg", modified: 300, size: 9 }),
    hit({ id: 4, name: "img2.jpg", modified: 200, size: 1 }),
  ];
  it.each([
    ["relevance", [1, 2, 3, 4]],
    ["name", [3, 2, 4, 1]],
    ["newest", [1, 3, 4, 2]],
    ["largest", [2, 3, 1, 4]],
  ] as const)("%s", (order, ids) => {
    expect(sortHits(hits, order, "en-US").map((h) => h.id)).toEqual(ids);
    expect(hits.map((h) => h.id)).toEqual([1, 2, 3, 4]);
  });
});

describe("isPhotoPath", () => {
  it.each([
    ["/p/a.JPEG", true],
    ["C:\\p\\b.tif", true],
    ["/p/c.webp", true],
    ["/p/scan.heic", false],
    ["/p/jpg", false],
    ["/p/a.jpg.zip", false],
  ])("%s → %s", (path, photo) => {
    expect(isPhotoPath(path)).toBe(photo);
  });
});
