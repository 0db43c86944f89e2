import { describe, expect, it } from "vitest";
import type { UpdateDownloadEvent } from "../core";
import { progressReporter } from "./install";
import { downloadingText } from "./update-text";

const started = (contentLength?: number | null): UpdateDownloadEvent => ({
  event: "Started",
  data: { contentLength },
});
const piece = (chunkLength: number): UpdateDownloadEvent => ({
  event: "Progress",
  data: { chunkLength },
});

describe("update download progress", () => {
  it.each([
    ["a total", [started(400), piece(100), piece(300)], [0, 0.25, 1]],
    ["no total", [started(), piece(100), piece(300)], []],
    ["a zero total", [started(0), piece(100)], []],
    ["a null total", [started(null), piece(100)], []],
    ["other events", [started(10), { event: "Finished" } as UpdateDownloadEvent], [0]],
  ] as const)("with %s reports %j", (_, events, fractions) => {
    const seen: number[] = [];
    const onEvent = progressReporter((f) => seen.push(f));
    for (const e of events) onEvent(e);
    expect(seen).toEqual(fractions);
  });

  it.each([
    [undefined, "Downloading Lumetra 0.4.0…"],
    [0, "Downloading Lumetra 0.4.0… 0%"],
    [0.256, "Downloading Lumetra 0.4.0… 25%"],
    [1.7, "Downloading Lumetra 0.4.0… 100%"],
  ])("a share of %s reads %s", (fraction, text) => {
    expect(downloadingText("0.4.0", fraction)).toBe(text);
  });
});
