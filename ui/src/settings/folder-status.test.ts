import { describe, expect, it } from "vitest";
import type { FolderCounts, IndexPhase, IndexStep, Settings } from "../core";
import {
  effectiveModel,
  effectiveVideoFaces,
  folderModelLabel,
  fromDefault,
  modelLabel,
  needsReindex,
  statusLine,
  type StatusLineInput,
} from "./folder-status";
import { gpuText } from "./settings-text";

const counts = (more: Partial<FolderCounts>): Partial<FolderCounts> => ({
  indexed: 0,
  failed: 0,
  skipped: 0,
  models: [],
  ...more,
});
const progress = (phase: IndexPhase, done = 3, total = 10, step: IndexStep = "files") => ({
  phase,
  done,
  total,
  step,
});

describe("the status line of a folder", () => {
  it.each<[string, Partial<StatusLineInput>, string]>([
    ["scanning", { progress: progress("scanning", 0, 0), queued: true }, "Scanning…"],
    ["indexing", { progress: progress("indexing", 1234, 5000) }, "Indexing 1234 of 5000"],
    ["paused", { progress: progress("paused") }, "Paused · 3 of 10"],
    // A faces pass counts photos again from 0: its own words, so the count never seems to go back.
    ["finding faces", { progress: progress("indexing", 0, 67, "faces") }, "Finding faces 0 of 67"],
    ["paused finding faces", { progress: progress("paused", 5, 67, "faces") }, "Paused · 5 of 67"],
    [
      "finding faces in videos",
      { progress: progress("indexing", 1, 4, "videoFaces") },
      "Finding faces in videos 1 of 4",
    ],
    ["a finished run, queued again", { progress: progress("done"), queued: true }, "Queued"],
    ["queued", { queued: true, offlineDrive: "Backup" }, "Queued"],
    ["offline, no files", { offlineDrive: "External drive" }, "Disconnected · External drive"],
    [
      "offline with files",
      { offlineDrive: "Travel SSD", counts: counts({ indexed: 1 }) },
      "Disconnected · Travel SSD · 1 file",
    ],
    [
      "offline with many files",
      { offlineDrive: "Travel SSD", counts: counts({ indexed: 2500 }) },
      "Disconnected · Travel SSD · 2,500 files",
    ],
    ["no status", { counts: null }, "Not indexed yet"],
    ["nothing indexed or failed", { counts: counts({}) }, "Not indexed yet"],
    [
      "only failures",
      { counts: counts({ failed: 1, skipped: 2 }) },
      "No files indexed · 3 not searchable",
    ],
    ["one file", { counts: counts({ indexed: 1 }) }, "1 file"],
    [
      "files and failures",
      { counts: counts({ indexed: 1234, failed: 5 }) },
      "1,234 files · 5 not searchable",
    ],
  ])("%s", (_, input, line) => {
    expect(
      statusLine({
        counts: null,
        progress: null,
        queued: false,
        offlineDrive: null,
        locale: "en-US",
        ...input,
      }),
    ).toBe(line);
  });
});

describe("a folder's models", () => {
  const settings = { modelVariant: "balanced", imageDetail: "standard" } as const;
  const compactStandard = counts({
    indexed: 3,
    models: [{ variant: "compact", detail: "standard", files: 3 }],
  });

  it("follows the settings where the folder has no choice of its own", () => {
    expect(effectiveModel({ modelVariant: null, imageDetail: null }, settings)).toEqual({
      variant: "balanced",
      detail: "standard",
    });
    expect(effectiveModel({ modelVariant: "precise", imageDetail: "high" }, settings)).toEqual({
      variant: "precise",
      detail: "high",
    });
  });

  it("labels what the folder was indexed with and asks for a re-index when it differs", () => {
    expect(folderModelLabel(compactStandard)).toBe("Compact · Standard detail");
    expect(modelLabel("balanced", "standard")).toBe("Balanced · Standard detail");
    expect(modelLabel("precise", "high")).toBe("Full · High detail");
    expect(needsReindex(compactStandard, { variant: "balanced", detail: "standard" })).toBe(true);
    expect(needsReindex(compactStandard, { variant: "compact", detail: "high" })).toBe(true);
    expect(needsReindex(compactStandard, { variant: "compact", detail: "standard" })).toBe(false);
  });

  it.each([
    [null, null],
    [counts({}), null],
    [
      counts({
        models: [
          { variant: "compact", detail: "standard", files: 1 },
          { variant: "balanced", detail: "standard", files: 1 },
        ],
      }),
      "Mixed models",
    ],
  ])("labels %j as %s", (status, label) => {
    expect(folderModelLabel(status)).toBe(label);
    expect(needsReindex(status, { variant: "compact", detail: "standard" })).toBe(
      (status?.models?.length ?? 0) > 1,
    );
  });

  it("sends the default marker as null and every other value unchanged", () => {
    expect(fromDefault("default")).toBeNull();
    expect(fromDefault("high")).toBe("high");
  });
});

describe("faces in a folder's videos", () => {
  const on: Pick<Settings, "peopleVideos" | "peopleVideoDetail"> = {
    peopleVideos: true,
    peopleVideoDetail: "detailed",
  };
  it.each([
    ["default", on, "detailed"],
    ["default", { ...on, peopleVideos: false }, null],
    ["off", on, null],
    ["faster", { ...on, peopleVideos: false }, "faster"],
  ] as const)("%s with %j → %s", (choice, settings, detail) => {
    expect(effectiveVideoFaces(choice, settings)).toBe(detail);
  });
});

describe("what the graphics card switch says", () => {
  it.each([
    [false, { text: "gpu", vision: "gpu" }, "Search and indexing use your processor."],
    [true, null, "Indexes photos and videos faster on supported graphics cards."],
    [true, { text: "gpu", vision: "gpu" }, "Running on your graphics card."],
    [true, { text: "gpu", vision: "cpu" }, "Partly running on your graphics card."],
    [true, { text: "cpu", vision: "gpu" }, "Partly running on your graphics card."],
    [
      true,
      { text: "cpu", vision: "cpu" },
      "Your graphics card can't run this model, so your processor is used.",
    ],
  ] as const)("on %s with %j", (useGpu, devices, line) => {
    expect(gpuText(useGpu, devices)).toBe(line);
  });
});
