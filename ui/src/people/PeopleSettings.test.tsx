import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  callsOf,
  renderWithAppState,
  tearDownAppState,
} from "../components/with-app-state.test-support";
import { SETTINGS, VIDEO_OFF } from "../../tests/answers.js";
import type { FacesStatus } from "../core";
import { PeopleGate } from "./PeopleGate";
import { PeopleSettings } from "./PeopleSettings";

const FAILED = "The download failed. Check your connection and try again.";
const MISSING: FacesStatus = {
  enabled: true,
  tier: "compact",
  downloading: null,
  tiers: [
    {
      tier: "compact",
      sizeBytes: 38_926_091,
      downloadedBytes: 0,
      installed: false,
      resumable: false,
      readyFiles: 0,
      totalFiles: 2,
    },
  ],
  facesFound: 0,
  photosScanned: 0,
  videosScanned: 0,
  modelsBytes: 0,
  dataBytes: 0,
};

describe("a failed face model download", () => {
  afterEach(() => {
    vi.useRealTimers();
    tearDownAppState();
  });

  it.each([
    ["the People settings", <PeopleSettings key="settings" />],
    ["the gate of the people pages", <PeopleGate key="gate">{null}</PeopleGate>],
  ])(
    "keeps the core's text by the button in %s after its toast, until the next try",
    async (_, ui) => {
      await renderWithAppState(ui, {
        get_settings: { peopleEnabled: true, faceTier: "compact" },
        faces_status: MISSING,
        video_support_status: VIDEO_OFF,
        download_face_models: { error: FAILED },
      });
      const download = await screen.findByRole("button", { name: "Download" });
      // The toast's time runs on the fake clock: it is seen gone however slowly the test runs.
      vi.useFakeTimers();
      fireEvent.click(download);
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(document.querySelector("[data-sonner-toast]")?.textContent).toContain(FAILED);
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(document.querySelector("[data-sonner-toast]")).toBeNull();
      // Beside the button, which came back in place of the progress once the download ended.
      const panel = screen.getByRole("button", { name: "Download" }).parentElement!;
      expect(within(panel).getByText(FAILED).className).toContain("text-destructive");

      // A try that is cancelled resolves: the text goes as it starts and does not come back.
      window.__FAKE__!.setAnswer("download_face_models", { delayMs: 1000, value: null });
      fireEvent.click(screen.getByRole("button", { name: "Download" }));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(callsOf("download_face_models")).toHaveLength(2);
      expect(screen.queryByText(FAILED)).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(screen.queryByText(FAILED)).toBeNull();
    },
  );
});

describe("face models with one of their files in place", () => {
  afterEach(tearDownAppState);

  // The detector kept, the recogniser refused and deleted.
  const detectorOnly = (more: Partial<FacesStatus> = {}): FacesStatus => ({
    ...MISSING,
    tiers: [{ ...MISSING.tiers[0], downloadedBytes: 229_738, readyFiles: 1 }],
    modelsBytes: 229_738,
    ...more,
  });
  const renderSettings = (status: FacesStatus) =>
    renderWithAppState(<PeopleSettings />, {
      get_settings: { peopleEnabled: true, faceTier: "compact" },
      faces_status: status,
      video_support_status: VIDEO_OFF,
    });

  it("show as not downloaded, with what is there, and offer only the download", async () => {
    await renderSettings(detectorOnly());
    await screen.findByRole("button", { name: "Download" });
    expect(screen.getByText("Download them once to find faces in your library.")).toBeTruthy();
    expect(screen.getByText("1 of 2 files · 39 MB")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove models" })).toBeNull();
    expect(screen.queryByText("230 KB")).toBeNull();
    expect(screen.queryByText("Ready")).toBeNull();
  });

  it("with face data found before, keep the data's panel and say the models aren't there", async () => {
    await renderSettings(detectorOnly({ facesFound: 3, dataBytes: 12_000 }));
    await screen.findByRole("button", { name: "Remove face data" });
    expect(screen.getByText("Not downloaded")).toBeTruthy();
    expect(screen.getByText("12 KB")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove models" })).toBeNull();
    expect(screen.getAllByRole("button", { name: /^(Download|Resume)$/ })).toHaveLength(1);
  });
});

describe("the gate's Turn on People", () => {
  afterEach(tearDownAppState);

  const OFF: FacesStatus = { ...MISSING, enabled: false };
  const renderGate = (turnedOn: unknown) =>
    renderWithAppState(<PeopleGate>{null}</PeopleGate>, {
      get_settings: { peopleEnabled: false },
      faces_status: OFF,
      set_people_enabled: turnedOn,
    });

  it("turns People on where it is and then offers the download", async () => {
    await renderGate({ ...SETTINGS, peopleEnabled: true, faceTier: "compact" });
    // The status read after the switch, not the one from before it, sizes the download.
    window.__FAKE__!.setAnswer("faces_status", {
      ...MISSING,
      tiers: [{ ...MISSING.tiers[0], sizeBytes: 41_000_000 }],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Turn on People" }));
    // The card shows as soon as the switch is stored; the status read after it follows.
    await screen.findByText("A one-time 41 MB download, then People works offline.");
    expect(screen.getByText("Get People ready")).toBeTruthy();
    expect(callsOf("set_people_enabled")).toEqual([{ enabled: true }]);
    expect(screen.getByRole("button", { name: "Download" })).toBeTruthy();
    expect(callsOf("download_face_models")).toEqual([]);
  });

  it("stays off with the core's text when the setting is not stored", async () => {
    const refused = "The file system returned an error: No space left on device";
    await renderGate({ error: refused });
    fireEvent.click(await screen.findByRole("button", { name: "Turn on People" }));
    await waitFor(() =>
      expect(document.querySelector("[data-sonner-toast]")?.textContent).toContain(refused),
    );
    expect(screen.getByText("People is off")).toBeTruthy();
    expect(screen.queryByText("Get People ready")).toBeNull();
  });
});
