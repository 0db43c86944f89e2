import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  LOADED_ANSWERS,
  callsOf,
  renderWithAppState,
  tearDownAppState,
} from "../components/with-app-state.test-support";
import type { DriveInfo, ModelStatus } from "../core";
import { StorageSettings } from "./StorageSettings";

const MODEL = LOADED_ANSWERS.model_status as ModelStatus;
const CHOSEN = "/home/ann/Documents";
const USED = "/home/ann/Documents/Lumetra";
const HOME: DriveInfo = {
  name: "System",
  mountPoint: "/",
  totalBytes: 100e9,
  availableBytes: 50e9,
  removable: false,
  homeFolder: "/home/ann",
};
const USAGE = { modelsBytes: 1, videoBytes: 0, facesBytes: 0, indexBytes: 2 };

async function renderStorage(answers: Record<string, unknown> = {}) {
  await renderWithAppState(<StorageSettings model={MODEL} />, {
    list_drives: [HOME],
    storage_usage: USAGE,
    "plugin:dialog|open": CHOSEN,
    set_model_root: { ...LOADED_ANSWERS.get_settings, modelRoot: USED },
    ...answers,
  });
  return screen.getByRole("group", { name: "Location" });
}

const dialog = () => screen.findByRole("alertdialog");
const toasts = () =>
  [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent ?? "");

describe("moving the data folder", () => {
  afterEach(tearDownAppState);

  it("asks first, names where everything goes, and moves nothing on Cancel", async () => {
    const location = await renderStorage();
    fireEvent.click(within(location).getByRole("button", { name: "Change" }));
    const ask = await dialog();
    expect(within(ask).getByText("Move your library?")).toBeTruthy();
    expect(within(ask).getByText(CHOSEN)).toBeTruthy();
    expect(ask.textContent).toContain("Lumetra puts its data in a new folder inside it, “Lumetra”");
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(callsOf("set_model_root")).toEqual([]);
  });

  it("shows the move running with the controls held, then where the library now is", async () => {
    const location = await renderStorage({
      set_model_root: { delayMs: 200, value: { ...LOADED_ANSWERS.get_settings, modelRoot: USED } },
    });
    fireEvent.click(within(location).getByRole("button", { name: "Change" }));
    window.__FAKE__!.setAnswer("model_status", { ...MODEL, root: USED, isDefaultRoot: false });
    fireEvent.click(within(await dialog()).getByRole("button", { name: "Move" }));

    expect((await within(location).findByRole("status")).textContent).toBe("Moving your library…");
    expect(within(location).getByRole("button", { name: "Change" }).hasAttribute("disabled")).toBe(
      true,
    );
    expect(screen.getByRole("combobox", { name: "Drive" }).hasAttribute("disabled")).toBe(true);
    expect(callsOf("set_model_root")).toEqual([{ root: CHOSEN }]);

    await waitFor(() => expect(toasts()).toContain(`Library moved to ${USED}.`));
    expect(within(location).queryByRole("status")).toBeNull();
    expect(within(location).getByRole("button", { name: "Change" }).hasAttribute("disabled")).toBe(
      false,
    );
  });

  it("keeps the core's refusal as its error toast and says nothing moved", async () => {
    const refusal =
      "This location can't be used. This folder already has a Lumetra library. Choose another folder.";
    const location = await renderStorage({ set_model_root: { error: refusal } });
    fireEvent.click(within(location).getByRole("button", { name: "Change" }));
    fireEvent.click(within(await dialog()).getByRole("button", { name: "Move" }));
    await waitFor(() => expect(toasts()).toContain(refusal));
    expect(toasts().some((t) => t.startsWith("Library moved"))).toBe(false);
  });

  it("asks before moving back to the default location", async () => {
    await renderWithAppState(
      <StorageSettings model={{ ...MODEL, root: USED, isDefaultRoot: false }} />,
      { list_drives: [HOME], storage_usage: USAGE, set_model_root: LOADED_ANSWERS.get_settings },
    );
    fireEvent.click(screen.getByRole("button", { name: "Restore default" }));
    const ask = await dialog();
    expect(ask.textContent).toContain("move back to the default location");
    expect(ask.textContent).not.toContain("“Lumetra”");
    fireEvent.click(within(ask).getByRole("button", { name: "Move" }));
    await waitFor(() => expect(toasts()).toContain(`Library moved to ${MODEL.root}.`));
    expect(callsOf("set_model_root")).toEqual([{ root: null }]);
  });
});
