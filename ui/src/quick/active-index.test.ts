import { describe, expect, it } from "vitest";
import { clampActive, moveActive } from "./active-index";

describe("the quick list's active row", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [3, 8, 3],
    [12, 8, 7],
    [-1, 4, 0],
  ])("stored %i over %i rows is %i", (stored, count, active) => {
    expect(clampActive(stored, count)).toBe(active);
  });

  it.each([
    [0, 0, 1, 0],
    [7, 8, 1, 7],
    [6, 8, 1, 7],
    [0, 8, -1, 0],
    [12, 3, -1, 1],
    [0, 0, -1, 0],
  ] as const)("from %i over %i rows, %i gives %i", (stored, count, step, active) => {
    expect(moveActive(stored, count, step)).toBe(active);
  });
});
