import { describe, expect, it } from "vitest";
import type { DuplicateGroup, FileRecord } from "../core";
import { chosenBytes, defaultChoice, fileDetails } from "./duplicates";

const file = (id: number, size: number, more: Partial<FileRecord> = {}): FileRecord => ({
  id,
  folderId: "f",
  path: `/p/${id}.jpg`,
  name: `${id}.jpg`,
  kind: "image",
  size,
  modified: 0,
  width: null,
  height: null,
  thumb: null,
  durationMs: null,
  ...more,
});

const GROUPS: DuplicateGroup[] = [
  { files: [file(1, 100), file(2, 100), file(3, 100)], copies: true, reclaimable: 200 },
  { files: [file(7, 5000), file(4, 4000)], copies: false, reclaimable: 4000 },
];

describe("the duplicates page's rules", () => {
  it("chooses every copy but each group's first, in group order, and no similar shot", () => {
    expect([...defaultChoice(GROUPS, "exact")]).toEqual([2, 3, 4]);
    expect([...defaultChoice([], "exact")]).toEqual([]);
    expect([...defaultChoice(GROUPS, "similar")]).toEqual([]);
  });

  it("adds the sizes of the chosen files only", () => {
    expect(chosenBytes(GROUPS, new Set([2, 4]))).toBe(4100);
    expect(chosenBytes(GROUPS, new Set([1, 7, 99]))).toBe(5100);
    expect(chosenBytes(GROUPS, new Set())).toBe(0);
  });

  it.each([
    [4032, 3024, 2_202_010, "4032 × 3024 · 2.2 MB"],
    [4032, 0, 2_202_010, "2.2 MB"],
    [null, 3024, 512, "512 B"],
  ])("details a %s × %s photo of %s bytes", (width, height, size, details) => {
    expect(fileDetails({ width, height, size })).toBe(details);
  });
});
