import { describe, expect, it } from "vitest";
import {
  clampZoom,
  clickZoom,
  dragZoom,
  fitBox,
  neighbours,
  NO_ZOOM,
  pictureRatio,
  wheelZoom,
  zoomAbout,
} from "./viewer-math";

const picture = { width: 800, height: 600 };
const stage = { width: 1000, height: 700 };

describe("zoom and pan", () => {
  it.each([
    {
      what: "2× about the centre",
      from: NO_ZOOM,
      to: 2,
      p: { x: 0, y: 0 },
      want: { scale: 2, x: 0, y: 0 },
    },
    {
      what: "2× about a point keeps that point under the pointer",
      from: NO_ZOOM,
      to: 2,
      p: { x: 100, y: 50 },
      want: { scale: 2, x: -100, y: -50 },
    },
    {
      what: "beyond 4× stops at 4×",
      from: { scale: 3, x: 0, y: 0 },
      to: 9,
      p: { x: 0, y: 0 },
      want: { scale: 4, x: 0, y: 0 },
    },
    {
      what: "below 1× resets to no zoom",
      from: { scale: 2, x: -100, y: 40 },
      to: 0.5,
      p: { x: 30, y: 30 },
      want: NO_ZOOM,
    },
    {
      what: "an offset past the picture's edge is held at it",
      from: { scale: 2, x: 0, y: 0 },
      to: 4,
      p: { x: 900, y: -900 },
      want: { scale: 4, x: -900, y: 850 },
    },
  ])("zooming $what", ({ from, to, p, want }) => {
    expect(zoomAbout(from, to, p, picture, stage)).toEqual(want);
  });

  it("holds the offset to where the picture still covers the stage", () => {
    // 800 × 2 − 1000 leaves 300 pixels on each side in x; 600 × 2 − 700 leaves 250 in y.
    expect(clampZoom({ scale: 2, x: 500, y: -400 }, picture, stage)).toEqual({
      scale: 2,
      x: 300,
      y: -250,
    });
    // A picture narrower than the stage at this scale cannot move sideways.
    expect(clampZoom({ scale: 1.2, x: 50, y: 0 }, picture, stage).x).toBe(0);
  });

  it("never passes 4× or drops below 1× however far the wheel turns", () => {
    let zoom = NO_ZOOM;
    for (let i = 0; i < 50; i++) zoom = wheelZoom(zoom, -400, { x: 10, y: 10 }, picture, stage);
    expect(zoom.scale).toBe(4);
    for (let i = 0; i < 50; i++) zoom = wheelZoom(zoom, 400, { x: 10, y: 10 }, picture, stage);
    expect(zoom).toEqual(NO_ZOOM);
    expect(wheelZoom(NO_ZOOM, -100, { x: 0, y: 0 }, picture, stage).scale).toBeCloseTo(
      Math.exp(0.15),
    );
  });

  it("toggles between 1× and 2× on a click", () => {
    const zoomed = clickZoom(NO_ZOOM, { x: 40, y: 0 }, picture, stage);
    expect(zoomed).toEqual({ scale: 2, x: -40, y: 0 });
    expect(clickZoom(zoomed, { x: 200, y: 100 }, picture, stage)).toEqual(NO_ZOOM);
  });

  it.each([
    {
      what: "at 1× there is no drag",
      at: NO_ZOOM,
      move: { x: 50, y: 50 },
      started: false,
      want: null,
    },
    {
      what: "under 4 pixels is not yet a drag",
      at: { scale: 2, x: 0, y: 0 },
      move: { x: 2, y: 3 },
      started: false,
      want: null,
    },
    {
      what: "from 4 pixels the picture follows",
      at: { scale: 2, x: 10, y: 0 },
      move: { x: 0, y: 4 },
      started: false,
      want: { scale: 2, x: 10, y: 4 },
    },
    {
      what: "a drag under way follows small moves too",
      at: { scale: 2, x: 10, y: 0 },
      move: { x: 1, y: 0 },
      started: true,
      want: { scale: 2, x: 11, y: 0 },
    },
    {
      what: "a drag stops at the picture's edge",
      at: { scale: 2, x: 0, y: 0 },
      move: { x: -900, y: 0 },
      started: false,
      want: { scale: 2, x: -300, y: 0 },
    },
  ])("$what", ({ at, move, started, want }) => {
    expect(dragZoom(at, move, picture, stage, started)).toEqual(want);
  });
});

describe("picture box", () => {
  const hit = (width: number | null, height: number | null) => ({ width, height });
  it.each([
    {
      what: "the loaded full picture",
      full: { width: 2, height: 1 },
      thumb: { width: 1, height: 1 },
      hit: hit(3, 1),
      want: 2,
    },
    {
      what: "the loaded thumbnail",
      full: null,
      thumb: { width: 1, height: 2 },
      hit: hit(3, 1),
      want: 0.5,
    },
    { what: "the hit's size", full: null, thumb: null, hit: hit(3, 1), want: 3 },
    { what: "4:3 without any size", full: null, thumb: null, hit: hit(null, 300), want: 4 / 3 },
    {
      what: "4:3 for a zero size",
      full: { width: 0, height: 0 },
      thumb: null,
      hit: hit(0, 0),
      want: 4 / 3,
    },
  ])("takes its ratio from $what", ({ full, thumb, hit, want }) => {
    expect(pictureRatio(full, thumb, hit)).toBe(want);
  });

  it.each([
    { ratio: 2, want: { width: 1000, height: 500 } },
    { ratio: 0.5, want: { width: 350, height: 700 } },
  ])("fits a $ratio ratio into the stage", ({ ratio, want }) => {
    expect(fitBox(ratio, stage)).toEqual(want);
  });
});

describe("navigation", () => {
  const photos = [1, 2, 3, 4].map((id) => ({ id }));
  it.each([
    { what: "the first", shown: 1, remembered: 0, want: [0, null, 2] },
    { what: "a middle one", shown: 3, remembered: 0, want: [2, 2, 4] },
    { what: "the last", shown: 4, remembered: 0, want: [3, 3, null] },
    { what: "one that left from place 2", shown: 9, remembered: 2, want: [null, 2, 3] },
    { what: "one that left from the start", shown: 9, remembered: 0, want: [null, null, 1] },
    { what: "one that left past the end", shown: 9, remembered: 7, want: [null, 4, null] },
  ])("steps around $what", ({ shown, remembered, want }) => {
    const { index, previous, next } = neighbours(photos, { id: shown }, remembered);
    expect([index, previous?.id ?? null, next?.id ?? null]).toEqual(want);
  });

  it("has no neighbours for a single photo", () => {
    expect(neighbours([{ id: 5 }], { id: 5 }, 0)).toEqual({ index: 0, previous: null, next: null });
  });
});
