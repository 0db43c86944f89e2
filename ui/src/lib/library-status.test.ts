import { describe, expect, it } from "vitest";
import type { IndexProgress, IndexStatus, ModelStatus, Settings } from "../core";
import { currentProgress, setupStep, timeLeft } from "./library-status";

const folder = (id: string) => ({ id, path: `/photos/${id}` }) as Settings["folders"][number];
const settings = (n: number) => ({ folders: ["a", "b"].slice(0, n).map(folder) }) as Settings;
const model = (installed: boolean) =>
  ({
    active: "balanced",
    variants: [
      { variant: "compact", installed: true },
      { variant: "balanced", installed },
    ],
  }) as ModelStatus;
const index = (indexed: number) =>
  ({ folders: { a: { indexed }, b: { indexed: 0 } } }) as unknown as IndexStatus;

describe("setupStep", () => {
  it.each([
    ["nothing loaded", null, model(true), index(0), false, "loading"],
    ["no index status", settings(2), model(true), null, false, "loading"],
    ["active variant missing", settings(2), model(false), index(5), true, "model"],
    ["no folders", settings(0), model(true), index(0), false, "folders"],
    ["two folders, nothing indexed or running", settings(2), model(true), index(0), false, "index"],
    ["one folder starts scanning", settings(2), model(true), index(0), true, "ready"],
    ["files indexed", settings(1), model(true), index(3), false, "ready"],
  ])("%s", (_name, s, m, i, active, step) => {
    expect(setupStep(s, m, i, active)).toBe(step);
  });
});

describe("currentProgress", () => {
  const p = (folderId: string, phase: IndexProgress["phase"]) =>
    ({ folderId, phase }) as IndexProgress;
  it("takes the first folder in an active phase", () => {
    expect(
      currentProgress({ a: p("a", "done"), b: p("b", "paused"), c: p("c", "indexing") }),
    ).toMatchObject({ folderId: "b" });
    expect(currentProgress({ a: p("a", "failed") })).toBeNull();
  });
});

describe("timeLeft", () => {
  it.each([
    [null, null],
    [20_000, "Less than a minute left"],
    [30 * 60_000, "About 30 min left"],
    [125 * 60_000, "About 2 h 5 min left"],
    [117 * 60_000, "About 1 h 55 min left"],
    [119 * 60_000, "About 2 h left"],
    [120 * 60_000, "About 2 h left"],
  ])("%s ms", (ms, text) => {
    expect(timeLeft(ms)).toBe(text);
  });
});
