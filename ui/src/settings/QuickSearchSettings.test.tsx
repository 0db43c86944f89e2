import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import {
  LOADED_ANSWERS,
  callsOf,
  renderWithAppState,
  tearDownAppState,
} from "../components/with-app-state.test-support";
import { QuickSearchSettings } from "./QuickSearchSettings";

// Most Linux desktops open the window menu with Alt+Space: it is not offered, and one chosen in
// an earlier version is kept, shown, and explained.
describe("the shortcut list", () => {
  afterEach(tearDownAppState);

  const offered = () =>
    within(screen.getByRole("combobox", { name: "Shortcut" }))
      .getAllByRole("option")
      .map((o) => o.textContent);
  const PRESETS = ["Alt + Shift + Space", "Ctrl + Shift + Space", "Ctrl + Alt + Space", "Off"];

  it.each([
    ["a preset in use: the presets alone", "Alt+Shift+Space", PRESETS, "Opens a small search"],
    [
      "the window menu's in use: kept and shown first, with the reason to change",
      "Alt+Space",
      ["Alt + Space", ...PRESETS],
      "Most desktops open the window menu with Alt + Space",
    ],
    ["one written by hand: shown as written", "Super+K", ["Super+K", ...PRESETS], "Opens a small"],
  ])("%s", async (_, stored, options, help) => {
    await renderWithAppState(<QuickSearchSettings />, {
      get_settings: { quickSearchShortcut: stored },
      set_quick_search_shortcut: LOADED_ANSWERS.get_settings,
    });
    const field = await screen.findByRole("combobox", { name: "Shortcut" });
    await waitFor(() => expect((field as HTMLSelectElement).value).toBe(stored));
    expect(offered()).toEqual(options);
    expect(screen.getByText(help, { exact: false })).toBeTruthy();
    expect(callsOf("set_quick_search_shortcut")).toEqual([]);
    await userEvent.selectOptions(field, "Control+Alt+Space");
    expect(callsOf("set_quick_search_shortcut")).toEqual([{ shortcut: "Control+Alt+Space" }]);
  });
});
