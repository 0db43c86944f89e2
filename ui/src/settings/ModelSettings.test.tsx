import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LOADED_ANSWERS,
  callsOf,
  renderWithAppState,
  tearDownAppState,
} from "../components/with-app-state.test-support";
import type { ModelStatus, ModelVariant, RuntimeStatus, VariantStatus } from "../core";
import { ModelSettings, modelView } from "./ModelSettings";

const MB = 1024 * 1024;
const variant = (v: ModelVariant, more: Partial<VariantStatus> = {}): VariantStatus => ({
  variant: v,
  sizeBytes: 300 * MB,
  downloadedBytes: 0,
  installed: false,
  ...more,
});
const status = (more: Partial<ModelStatus> = {}): ModelStatus => ({
  active: "compact",
  root: "/data",
  isDefaultRoot: true,
  availableBytes: null,
  downloading: null,
  variants: [variant("compact"), variant("balanced"), variant("precise")],
  ...more,
});

describe("what the model section derives from the model status", () => {
  it.each([
    [
      "half downloaded, nothing running: resume",
      status({ variants: [variant("compact", { downloadedBytes: 100 * MB })] }),
      null,
      { activeDownloading: false, otherDownloading: false, done: 100 * MB, canResume: true },
    ],
    [
      "the active variant downloading: the live count wins",
      status({ downloading: "compact" }),
      { variant: "compact", downloadedBytes: 42 } as const,
      { activeDownloading: true, otherDownloading: false, done: 42, canResume: true },
    ],
    [
      "another variant downloading, known from its progress only",
      status(),
      { variant: "balanced", downloadedBytes: 7 } as const,
      { activeDownloading: false, otherDownloading: true, done: 0, canResume: false },
    ],
    [
      "another variant downloading, known from the status only",
      status({ downloading: "balanced" }),
      null,
      { downloading: "balanced", activeDownloading: false, otherDownloading: true },
    ],
    [
      "installed and loaded",
      status({ variants: [variant("compact", { installed: true, downloadedBytes: 300 * MB })] }),
      null,
      { installed: true, canResume: false, loaded: true, total: 300 * MB },
    ],
    [
      "an active variant the status does not list",
      status({ variants: [] }),
      null,
      { done: 0, total: 0, installed: false, canResume: false },
    ],
  ])("%s", (_, model, progress, expected) => {
    expect(modelView(model, progress, "compact")).toMatchObject(expected);
  });

  it("is not loaded while the runtime holds another variant", () => {
    expect(modelView(status(), null, "balanced").loaded).toBe(false);
    expect(modelView(status(), null, null).loaded).toBe(false);
  });
});

describe("the graphics card switch", () => {
  afterEach(tearDownAppState);

  const runtime = (gpuAvailable: boolean): RuntimeStatus => ({
    loaded: null,
    devices: null,
    gpuAvailable,
    batteryPresent: true,
  });

  it.each([
    [
      "no card that can be used: off, disabled, and why",
      false,
      { checked: false, disabled: true },
      "No graphics card that Lumetra can use was found on this computer.",
    ],
    [
      "a card that can be used: the setting as it is",
      true,
      { checked: true, disabled: false },
      "Indexes photos and videos faster on supported graphics cards.",
    ],
  ])("%s", async (_, gpuAvailable, shown, help) => {
    await renderWithAppState(<ModelSettings />, {
      get_settings: { useGpu: true },
      model_status: status(),
      runtime_status: runtime(gpuAvailable),
    });
    const toggle = await screen.findByRole("switch", { name: "Use graphics card" });
    await waitFor(() => expect(screen.getByText(help)).toBeTruthy());
    expect({
      checked: toggle.getAttribute("aria-checked") === "true",
      disabled: toggle.hasAttribute("disabled"),
    }).toEqual(shown);
    await userEvent.click(toggle);
    // The stored setting is never changed for the card's absence.
    expect(callsOf("set_use_gpu")).toEqual(gpuAvailable ? [{ enabled: false }] : []);
  });
});

describe("a failed download", () => {
  afterEach(() => {
    vi.useRealTimers();
    tearDownAppState();
  });

  const FAILED = "The download failed. Check your connection and try again.";

  it("keeps the core's text beside the button after its toast, until the next try starts", async () => {
    await renderWithAppState(<ModelSettings />, {
      model_status: status(),
      download_model: { error: FAILED },
    });
    const model = screen.getByRole("region", { name: "Search model" });
    const download = await within(model).findByRole("button", { name: "Download" });
    // The toast's time runs on the fake clock: it is seen gone however slowly the test runs.
    vi.useFakeTimers();
    fireEvent.click(download);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(within(model).getByText(FAILED).className).toContain("text-destructive");
    expect(document.querySelector("[data-sonner-toast]")?.textContent).toContain(FAILED);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(document.querySelector("[data-sonner-toast]")).toBeNull();
    expect(within(model).getByText(FAILED)).toBeTruthy();

    // The next try takes the text away as it starts; a cancel, which resolves, brings none.
    window.__FAKE__!.setAnswer("download_model", { delayMs: 1000, value: null });
    fireEvent.click(download);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(callsOf("download_model")).toHaveLength(2);
    expect(within(model).queryByText(FAILED)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(within(model).queryByText(FAILED)).toBeNull();
  });

  it("is not shown for another variant than the one that failed", async () => {
    await renderWithAppState(<ModelSettings />, {
      model_status: status(),
      download_model: { error: FAILED },
    });
    const model = screen.getByRole("region", { name: "Search model" });
    fireEvent.click(await within(model).findByRole("button", { name: "Download" }));
    await within(model).findByText(FAILED);
    window.__FAKE__!.setAnswer("set_model_variant", LOADED_ANSWERS.get_settings);
    window.__FAKE__!.setAnswer("model_status", status({ active: "balanced" }));
    fireEvent.click(within(model).getByRole("radio", { name: "Balanced" }));
    await waitFor(() => expect(within(model).queryByText(FAILED)).toBeNull());
    expect(within(model).getByRole("button", { name: "Download" })).toBeTruthy();
  });
});
