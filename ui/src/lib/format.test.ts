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
  it.each([
    [0, 1, "0 B"],
    [-5, 1, "0 B"],
    [NaN, 1, "0 B"],
    [Infinity, 1, "0 B"],
    [1023, 1, "1023 B"],
    [1024, 1, "1.0 KB"],
    [1536, 1, "1.5 KB"],
    [1024 ** 3, 1, "1.0 GB"],
    [1024 ** 4 - 1, 0, "1024 GB"],
    [1.25 * 1024 ** 2, 2, "1.25 MB"],
    [5 * 1024 ** 5, 1, "5120.0 TB"],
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
