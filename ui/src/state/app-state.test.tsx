import { act, cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { answers } from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import type { IndexProgress } from "../core";
import {
  AppStateProvider,
  progressEffect,
  useIndexing,
  useIndexProgress,
  useLibraryRevision,
  useModel,
  useReady,
  useRecovery,
  useRefresh,
  useSettings,
} from "./app-state";
import { ThemeProvider } from "./theme";
import { Toaster } from "./toaster";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

const progress = (phase: IndexProgress["phase"], done: number, message: string | null = null) =>
  ({
    folderId: "f1",
    phase,
    done,
    total: 40,
    message,
    etaMs: null,
    step: "files",
  }) as IndexProgress;

describe("progressEffect", () => {
  it.each([
    ["scanning starts", progress("scanning", 0), true, true, false, null],
    ["scanning goes on", progress("scanning", 3), false, false, false, null],
    ["every tenth file", progress("indexing", 20), false, true, false, null],
    ["other files", progress("indexing", 21), false, false, false, null],
    ["paused", progress("paused", 20), false, false, false, null],
    ["run done", progress("done", 40), false, true, true, null],
    ["run canceled", progress("canceled", 7), false, true, true, null],
    [
      "failed with a message",
      progress("failed", 7, "The disk is full."),
      false,
      true,
      true,
      "The disk is full.",
    ],
    ["failed without a message", progress("failed", 7), false, true, true, "Indexing stopped."],
  ])("%s", (_name, p, runStarted, reloadIndex, runEnded, error) => {
    expect(progressEffect(p)).toEqual({ runStarted, reloadIndex, runEnded, error });
  });
});

const LOAD = answers();

function Providers({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <AppStateProvider>
        {children}
        <Toaster />
      </AppStateProvider>
    </ThemeProvider>
  );
}

// Every part of the state at once, read through the hooks the pages use.
function useWholeState() {
  return {
    ready: useReady(),
    recovery: useRecovery(),
    refresh: useRefresh(),
    libraryRevision: useLibraryRevision(),
    indexProgress: useIndexProgress(),
    ...useSettings(),
    ...useModel(),
    ...useIndexing(),
  };
}
type WholeState = ReturnType<typeof useWholeState>;

let result: { current: WholeState };
function renderProvider() {
  result = renderHook(useWholeState, { wrapper: Providers }).result;
}

const loaded = (s: WholeState) => [s.settings, s.model, s.runtime, s.index, s.recovery];
const fakeCalls = () => window.__FAKE__!.calls.map((c) => c.name);

describe("AppStateProvider", () => {
  it("stores all five answers of the full load", async () => {
    installFakeBridge({ label: "main", answers: LOAD });
    renderProvider();
    await waitFor(() => expect(result.current.ready).toBe(true));
    expect(loaded(result.current)).toEqual([
      LOAD.get_settings,
      LOAD.model_status,
      LOAD.runtime_status,
      LOAD.index_status,
      LOAD.recovery_status,
    ]);
  });

  it.each(Object.keys(LOAD))("stores nothing when %s fails", async (failing) => {
    installFakeBridge({
      label: "main",
      answers: { ...LOAD, [failing]: { error: "The library is busy." } },
    });
    renderProvider();
    expect(await screen.findByText("The library is busy.")).toBeTruthy();
    expect(result.current.ready).toBe(true);
    expect(loaded(result.current)).toEqual([null, null, null, null, null]);
    await expect(result.current.refresh()).rejects.toBe("The library is busy.");
    expect(loaded(result.current)).toEqual([null, null, null, null, null]);
  });

  it("invokes and subscribes to nothing outside the shell", async () => {
    installFakeBridge({ label: "main", answers: LOAD, inShell: false });
    renderProvider();
    await waitFor(() => expect(result.current.ready).toBe(true));
    await act(() => result.current.refresh());
    act(() => window.__FAKE__!.emit("index-progress", progress("scanning", 0)));
    expect(window.__FAKE__!.calls).toEqual([]);
    expect(result.current.indexProgress).toEqual({});
  });

  it("keeps each folder's progress and, when a run ends, reloads the status and counts a library change", async () => {
    installFakeBridge({ label: "main", answers: LOAD });
    renderProvider();
    await waitFor(() => expect(result.current.ready).toBe(true));
    const before = fakeCalls().length;
    act(() => window.__FAKE__!.emit("index-progress", progress("indexing", 21)));
    expect(result.current.indexProgress.f1).toMatchObject({ phase: "indexing", done: 21 });
    expect(result.current.libraryRevision).toBe(0);
    act(() => window.__FAKE__!.emit("index-progress", progress("failed", 21)));
    expect(await screen.findByText("Indexing stopped.")).toBeTruthy();
    expect(fakeCalls().slice(before).sort()).toEqual(["index_status", "runtime_status"]);
    expect(result.current.indexProgress.f1).toMatchObject({ phase: "failed" });
    expect(result.current.libraryRevision).toBe(1);
  });

  // The quick window sees none of the main window's actions (a folder added, a model
  // downloaded), so it loads everything where the main window re-reads only the index status.
  it.each<[string, string, [string, unknown?], string[]]>([
    ["quick", "is shown", ["quick-search-shown"], Object.keys(LOAD)],
    ["main", "is shown", ["quick-search-shown"], []],
    ["quick", "sees a scan start", ["index-progress", progress("scanning", 0)], Object.keys(LOAD)],
    ["main", "sees a scan start", ["index-progress", progress("scanning", 0)], ["index_status"]],
    ["quick", "sees a tenth file", ["index-progress", progress("indexing", 20)], ["index_status"]],
    ["quick", "sees a run end", ["index-progress", progress("done", 40)], Object.keys(LOAD)],
    [
      "main",
      "sees a run end",
      ["index-progress", progress("done", 40)],
      ["index_status", "runtime_status"],
    ],
  ])("in the %s window, reloads when it %s", async (label, _what, [event, payload], reloads) => {
    installFakeBridge({ label, answers: LOAD });
    renderProvider();
    await waitFor(() => expect(result.current.ready).toBe(true));
    const before = fakeCalls().length;
    act(() => window.__FAKE__!.emit(event, payload));
    await waitFor(() => expect(fakeCalls().length - before).toBe(reloads.length));
    expect(fakeCalls().slice(before).sort()).toEqual([...reloads].sort());
  });

  it("re-renders a reader only when the part it reads changes", async () => {
    installFakeBridge({ label: "main", answers: LOAD });
    let settingsRenders = 0;
    function SettingsReader() {
      const { settings } = useSettings();
      settingsRenders++;
      return settings ? <span data-testid="settings" /> : null;
    }
    function ProgressReader() {
      const progress = useIndexProgress();
      return <span data-testid="done">{progress.f1?.done ?? "none"}</span>;
    }
    render(
      <Providers>
        <SettingsReader />
        <ProgressReader />
      </Providers>,
    );
    await screen.findByTestId("settings");
    const before = settingsRenders;
    act(() => window.__FAKE__!.emit("index-progress", progress("indexing", 21)));
    act(() => window.__FAKE__!.emit("index-progress", progress("indexing", 22)));
    expect(screen.getByTestId("done").textContent).toBe("22");
    expect(settingsRenders).toBe(before);
  });

  it("counts library changes and loads everything again", async () => {
    installFakeBridge({ label: "main", answers: LOAD });
    renderProvider();
    await waitFor(() => expect(result.current.ready).toBe(true));
    const before = fakeCalls().length;
    act(() => window.__FAKE__!.emit("library-changed"));
    expect(result.current.libraryRevision).toBe(1);
    await waitFor(() => expect(fakeCalls().length - before).toBe(5));
  });
});
