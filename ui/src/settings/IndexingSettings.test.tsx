import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import {
  LOADED_ANSWERS,
  callsOf,
  renderWithAppState,
  tearDownAppState,
} from "../components/with-app-state.test-support";
import { IndexingSettings } from "./IndexingSettings";

describe("the battery switch", () => {
  afterEach(tearDownAppState);

  it.each([
    [
      "no battery: off, disabled, and why",
      false,
      { checked: false, disabled: true },
      "No battery was found on this computer.",
    ],
    [
      "a battery: the setting as it is",
      true,
      { checked: true, disabled: false },
      "Indexing waits until your laptop is plugged in.",
    ],
  ])("%s", async (_, batteryPresent, shown, help) => {
    await renderWithAppState(<IndexingSettings />, {
      get_settings: { pauseOnBattery: true },
      runtime_status: { ...LOADED_ANSWERS.runtime_status, batteryPresent },
      text_reading_available: true,
      set_pause_on_battery: { ...LOADED_ANSWERS.get_settings, pauseOnBattery: false },
    });
    const toggle = await screen.findByRole("switch", { name: "Pause on battery" });
    await waitFor(() => expect(screen.getByText(help)).toBeTruthy());
    expect({
      checked: toggle.getAttribute("aria-checked") === "true",
      disabled: toggle.hasAttribute("disabled"),
    }).toEqual(shown);
    await userEvent.click(toggle);
    // The stored setting is never changed for the battery's absence.
    expect(callsOf("set_pause_on_battery")).toEqual(batteryPresent ? [{ enabled: false }] : []);
  });
});
