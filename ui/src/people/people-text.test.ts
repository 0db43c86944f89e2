import { describe, expect, it } from "vitest";
import {
  boxPlacement,
  countsText,
  dragRectangle,
  facesSummary,
  idFromUrl,
  momentsText,
  nameSuggestions,
  pairMergeOrder,
  peopleCount,
  reviewCount,
  reviewQuestion,
  selectionMergeOrder,
  toggleSelection,
  visiblePeople,
} from "./people-text";

describe("counts", () => {
  it.each([
    [1, 0, "1 photo"],
    [0, 0, "0 photos"],
    [2, 1, "2 photos · 1 video"],
    [1, 3, "1 photo · 3 videos"],
    [12345, 0, "12,345 photos"],
  ])("%i photos and %i videos read %s", (photoCount, videoCount, want) => {
    expect(countsText({ photoCount, videoCount })).toBe(want);
  });

  it.each([
    [peopleCount, 0, "0 people"],
    [peopleCount, 1, "1 person"],
    [peopleCount, 1200, "1,200 people"],
    [reviewCount, 1, "1 face to review"],
    [reviewCount, 7, "7 faces to review"],
    [momentsText, 1, "1 moment"],
    [momentsText, 1500, "1500 moments"],
  ])("%o of %i reads %s", (fn, n, want) => {
    expect(fn(n)).toBe(want);
  });

  it.each([
    [{ facesFound: 1, photosScanned: 1, videosScanned: 0 }, "1 face in 1 photo"],
    [{ facesFound: 0, photosScanned: 0, videosScanned: 0 }, "0 faces in 0 photos"],
    [
      { facesFound: 2400, photosScanned: 1000, videosScanned: 1 },
      "2,400 faces in 1,000 photos and 1 video",
    ],
    [{ facesFound: 3, photosScanned: 2, videosScanned: 4 }, "3 faces in 2 photos and 4 videos"],
  ])("the faces summary of %o", (status, want) => {
    expect(facesSummary(status)).toBe(want);
  });
});

describe("ids and questions", () => {
  it.each([
    ["12", 12],
    ["0", null],
    ["abc", null],
    ["7.5", null],
    ["-3", null],
    ["", null],
    [null, null],
  ])("the address id %o is %o", (value, want) => {
    expect(idFromUrl(value)).toBe(want);
  });

  it("asks by name, or whether it is the same person", () => {
    expect(reviewQuestion("Ana")).toBe("Is this Ana?");
    expect(reviewQuestion(null)).toBe("Is this the same person?");
  });
});

const ANA = { id: 1, name: "Ana", hidden: false };
const ANON = { id: 2, name: null, hidden: true };
const BEA = { id: 3, name: "Bea", hidden: false };
const ANNIKA = { id: 4, name: "annika", hidden: false };
const HANNA = { id: 5, name: "Hanna", hidden: false };

describe("selection and merge orders", () => {
  it("shows hidden people only when asked, and toggles ids", () => {
    expect(visiblePeople([ANA, ANON], false)).toEqual([ANA]);
    expect(visiblePeople([ANA, ANON], true)).toEqual([ANA, ANON]);
    expect(toggleSelection([1, 2], 1)).toEqual([2]);
    expect(toggleSelection([2], 1)).toEqual([2, 1]);
  });

  it.each([
    [
      [2, 3],
      [3, 2],
    ],
    [
      [3, 1],
      [1, 3],
    ],
    [[2], [2]],
    [
      [2, 1, 3],
      [1, 3, 2],
    ],
    [[9], []],
  ])("the selection %o merges as %o", (selection, want) => {
    expect(selectionMergeOrder([ANA, ANON, BEA], selection)).toEqual(want);
  });

  it.each([
    [ANON, ANA, [1, 2]],
    [ANA, ANON, [1, 2]],
    [ANA, BEA, [1, 3]],
    [ANON, { id: 6, name: null }, [2, 6]],
  ])("merging %o with %o keeps the first of %o", (self, other, want) => {
    expect(pairMergeOrder(self, other)).toEqual(want);
  });
});

describe("name suggestions", () => {
  const people = [HANNA, ANA, ANON, ANNIKA, BEA];
  it.each([
    ["an", 0, ["Ana", "annika", "Hanna"]],
    ["  AN ", 0, ["Ana", "annika", "Hanna"]],
    ["an", 1, ["annika", "Hanna"]],
    ["bea", 0, ["Bea"]],
    ["", 0, []],
    ["   ", 0, []],
    ["zz", 0, []],
  ])("%o (own id %i) suggests %o", (typed, own, want) => {
    expect(nameSuggestions(people, typed, own)).toEqual(want);
  });
});

describe("the drawn face", () => {
  const box = { left: 100, top: 50, width: 400, height: 200 };
  const drag = (startX: number, startY: number, x: number, y: number) =>
    dragRectangle({ startX, startY, x, y }, box);

  it.each([
    ["a plain drag", drag(200, 100, 300, 150), { x: 0.25, y: 0.25, w: 0.25, h: 0.25 }],
    ["dragged up and left", drag(300, 150, 200, 100), { x: 0.25, y: 0.25, w: 0.25, h: 0.25 }],
    ["past the left edge", drag(50, 100, 140, 150), { x: 0, y: 0.25, w: 0.1, h: 0.25 }],
    ["past the right edge", drag(460, 100, 900, 150), { x: 0.9, y: 0.25, w: 0.1, h: 0.25 }],
    ["past the top edge", drag(200, 0, 300, 90), { x: 0.25, y: 0, w: 0.25, h: 0.2 }],
    ["past the bottom edge", drag(200, 210, 300, 400), { x: 0.25, y: 0.8, w: 0.25, h: 0.2 }],
    ["16 × 16 pixels", drag(200, 100, 216, 116), { x: 0.25, y: 0.25, w: 0.04, h: 0.08 }],
    ["10 × 40 pixels", drag(200, 100, 210, 140), null],
    ["40 × 10 pixels", drag(200, 100, 240, 110), null],
    ["wholly outside", drag(0, 0, 60, 40), null],
  ])("%s", (_, got, want) => {
    if (want === null) expect(got).toBeNull();
    else {
      expect(got).not.toBeNull();
      for (const key of ["x", "y", "w", "h"] as const) expect(got![key]).toBeCloseTo(want[key]);
    }
  });

  it("gives nothing on an empty box", () => {
    expect(dragRectangle({ startX: 0, startY: 0, x: 50, y: 50 }, { ...box, width: 0 })).toBeNull();
  });

  it("places a face box in percentages of the picture", () => {
    expect(boxPlacement({ x: 0.25, y: 0.5, w: 0.1, h: 0.2 })).toEqual({
      left: "25%",
      top: "50%",
      width: "10%",
      height: "20%",
    });
  });
});
