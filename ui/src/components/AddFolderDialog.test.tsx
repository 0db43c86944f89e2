import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { folder } from "../../tests/answers.js";
import { AddFolderDialog } from "./AddFolderDialog";
import { callsOf, renderWithAppState, tearDownAppState } from "./with-app-state.test-support";

afterEach(tearDownAppState);

const PICKED = "/home/ann/Trips 2023";
const PICKER_ARGS = { options: { title: "Add folder", directory: true, multiple: false } };

async function start(peopleEnabled: boolean, answers: Record<string, unknown> = {}) {
  const user = userEvent.setup();
  await renderWithAppState(<AddFolderDialog />, {
    get_settings: { peopleEnabled },
    "plugin:dialog|open": PICKED,
    add_folder: folder("new", PICKED),
    ...answers,
  });
  await user.click(screen.getByRole("button", { name: "Add folder" }));
  await waitFor(() => expect(callsOf("plugin:dialog|open")).toEqual([PICKER_ARGS]));
  return user;
}

describe("AddFolderDialog", () => {
  it("with People off adds the picked folder at once, without a people value", async () => {
    await start(false);
    await waitFor(() => expect(callsOf("add_folder")).toEqual([{ path: PICKED }]));
    expect(await screen.findByText("Folder added.")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([false, true])("does nothing when the picker is cancelled (People %s)", async (on) => {
    const user = await start(on, { "plugin:dialog|open": null });
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Add folder" }));
    expect(callsOf("add_folder")).toEqual([]);
  });

  it.each([
    ["kept", false, true],
    ["cleared", true, false],
  ])("with People on asks first and adds with the checkbox %s", async (_n, untick, people) => {
    const user = await start(true);
    const dialog = await screen.findByRole("dialog");
    expect(screen.getByRole("heading", { name: "Add Trips 2023?" })).toBeTruthy();
    expect(screen.getByText(PICKED).className).toContain("font-mono");
    expect(screen.getByText("You can change this later in the folder's settings.")).toBeTruthy();
    const box = screen.getByRole("checkbox", { name: "Find people in this folder" });
    expect((box as HTMLInputElement).checked).toBe(true);
    if (untick) await user.click(box);
    expect(callsOf("add_folder")).toEqual([]);

    const buttons = Array.from(dialog.querySelectorAll("button")).map((b) => b.textContent);
    expect(buttons).toEqual(["Cancel", "Add folder"]);
    await user.click(dialog.querySelectorAll("button")[1]);
    await waitFor(() => expect(callsOf("add_folder")).toEqual([{ path: PICKED, people }]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("forgets the folder when the question is cancelled, and asks afresh next time", async () => {
    const user = await start(true);
    await user.click(screen.getByRole("checkbox", { name: "Find people in this folder" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(callsOf("add_folder")).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Add folder" }));
    const box = await screen.findByRole("checkbox", { name: "Find people in this folder" });
    expect((box as HTMLInputElement).checked).toBe(true);
  });

  it("is disabled while the folder is being added", async () => {
    await renderWithAppState(<AddFolderDialog />, {
      get_settings: { peopleEnabled: false },
      "plugin:dialog|open": PICKED,
      add_folder: { delayMs: 200, value: folder("new", PICKED) },
    });
    const button = () => screen.getByRole("button", { name: "Add folder" }) as HTMLButtonElement;
    // The answer's delay runs on the fake clock, so the button is seen both while the folder is
    // being added and after, however slowly the test runs.
    vi.useFakeTimers();
    try {
      fireEvent.click(button());
      await act(() => vi.advanceTimersByTimeAsync(199));
      expect(callsOf("add_folder")).toEqual([{ path: PICKED }]);
      expect(button().disabled).toBe(true);
      fireEvent.click(button());
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(button().disabled).toBe(false);
      expect(callsOf("add_folder")).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
