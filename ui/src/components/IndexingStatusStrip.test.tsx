import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { IndexProgress, IndexStatus } from "../core";
import { IndexingStatusStrip } from "./IndexingStatusStrip";
import { callsOf, renderWithAppState, tearDownAppState } from "./with-app-state.test-support";

afterEach(tearDownAppState);

const progress = (over: Partial<IndexProgress>): IndexProgress => ({
  folderId: "a",
  phase: "indexing",
  done: 3,
  total: 40,
  message: null,
  etaMs: null,
  step: "files",
  ...over,
});

const emitProgress = (p: IndexProgress) => act(() => window.__FAKE__!.emit("index-progress", p));

describe("IndexingStatusStrip", () => {
  it.each<[string, Partial<IndexProgress>, Partial<IndexStatus>, string, string, number]>([
    [
      "scanning",
      { phase: "scanning", done: 0, etaMs: 90_000 },
      {},
      "Scanning Pictures · About 2 min left",
      "Pause",
      0,
    ],
    [
      "indexing with time left and a queue",
      { etaMs: 30 * 60_000 },
      { queued: ["a", "b"] },
      "Indexing Pictures · 3 of 40 · About 30 min left · 1 more queued",
      "Pause",
      7,
    ],
    [
      "finding faces",
      { step: "faces", done: 5, total: 9 },
      {},
      "Finding faces in Pictures · 5 of 9",
      "Pause",
      55,
    ],
    [
      "finding faces in videos",
      { step: "videoFaces", done: 1, total: 4 },
      {},
      "Finding faces in videos · Pictures · 1 of 4",
      "Pause",
      25,
    ],
    [
      "paused by its phase",
      { phase: "paused", etaMs: 60_000 },
      { paused: null, queued: ["b"] },
      "Paused · Pictures · 3 of 40 · 1 more queued",
      "Pause",
      7,
    ],
    [
      "paused by the user",
      { etaMs: 60_000 },
      { paused: "user" },
      "Paused · Pictures · 3 of 40",
      "Resume",
      7,
    ],
    [
      "a folder not in the settings",
      { folderId: "x", done: 41 },
      { queued: ["x"] },
      "Indexing library · 41 of 40",
      "Pause",
      100,
    ],
  ])("%s", async (_name, over, status, text, button, percent) => {
    await renderWithAppState(<IndexingStatusStrip />, { index_status: status });
    expect(screen.queryByRole("status")).toBeNull();
    emitProgress(progress(over));
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe(String(percent));
  });

  it("hides once the folder's run has ended", async () => {
    await renderWithAppState(<IndexingStatusStrip />);
    emitProgress(progress({}));
    expect(screen.getByRole("status")).toBeTruthy();
    emitProgress(progress({ phase: "done", done: 40 }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    [null, "Pause", "pause_indexing"],
    ["user", "Resume", "resume_indexing"],
  ] as const)(
    "paused %s: %s calls %s, Cancel cancels everything",
    async (paused, button, command) => {
      const user = userEvent.setup();
      await renderWithAppState(<IndexingStatusStrip />, {
        index_status: { paused },
        pause_indexing: null,
        resume_indexing: null,
        cancel_indexing: null,
      });
      emitProgress(progress({}));
      await user.click(screen.getByRole("button", { name: button }));
      await waitFor(() => expect(callsOf(command)).toEqual([{}]));
      await user.click(screen.getByRole("button", { name: "Cancel" }));
      await waitFor(() => expect(callsOf("cancel_indexing")).toEqual([{ all: true }]));
    },
  );
});
