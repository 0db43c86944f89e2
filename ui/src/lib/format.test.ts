import { describe, expect, it } from "vitest";
import {
  formatBytes,
  formatDate,
  formatDateTime,
  formatDuration,
  formatTimeOfDay,
  percent,
} from "./format";

describe("formatBytes", () => {
  // Decimal units, as the desktop's file manager shows them.
  it.each([
    [0, 1, "0 B"],
    [-5, 1, "0 B"],
    [NaN, 1, "0 B"],
    [Infinity, 1, "0 B"],
    [999, 1, "999 B"],
    [1000, 1, "1.0 KB"],
    [1536, 1, "1.5 KB"],
    [1e9, 1, "1.0 GB"],
    [1.25e6, 2, "1.25 MB"],
    [229_738, 0, "230 KB"],
    [38_926_091, 0, "39 MB"],
    // What would round to 1000 of a unit is shown in the next one.
    [999_499, 0, "999 KB"],
    [999_500, 0, "1 MB"],
    [999_949, 1, "999.9 KB"],
    [999_950, 1, "1.0 MB"],
    [5e15, 1, "5000.0 TB"],
  ])("%s bytes with %i digits → %s", (bytes, digits, text) => {
    expect(formatBytes(bytes, digits)).toBe(text);
  });
});

describe("dates and times", () => {
  const moment = new Date(2024, 2, 5, 14, 7).getTime();
  it.each([
    [formatDate, "Mar 5, 2024"],
    [formatDateTime, "Mar 5, 2024, 2:07 PM"],
    [formatTimeOfDay, "2:07 PM"],
  ])("%o", (format, text) => {
    expect(format(moment, "en-US").replace(/\u202f/g, " ")).toBe(text);
    for (const missing of [0, -1, NaN]) expect(format(missing, "en-US")).toBe("—");
  });
});

describe("formatDuration", () => {
  it.each([
    [3_725_000, "1:02:05"],
    [59_999, "0:59"],
    [60_000, "1:00"],
    [605_000, "10:05"],
    [3_600_000, "1:00:00"],
    [-4_000, "0:00"],
  ])("%i ms → %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("percent", () => {
  it.each([
    [5, 0, 0],
    [5, -3, 0],
    [1, 3, 33],
    [2, 3, 66],
    [7, 5, 100],
    [-1, 5, 0],
  ])("%i of %i → %i", (done, total, value) => {
    expect(percent(done, total)).toBe(value);
  });
});
