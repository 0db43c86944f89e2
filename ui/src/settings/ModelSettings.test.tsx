import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import {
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
