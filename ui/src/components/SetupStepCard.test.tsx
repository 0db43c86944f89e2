import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { SetupStep } from "../lib/library-status";
import { SETUP_STEP_TEXT } from "./setup-step-text";
import { SetupStepCard } from "./SetupStepCard";
import { callsOf, renderWithAppState, tearDownAppState } from "./with-app-state.test-support";

afterEach(tearDownAppState);

describe("SetupStepCard", () => {
  it.each<[SetupStep, string | null, string | null, string | null]>([
    [
      "model",
      "Set up search",
      "Download a search model to find files by what's inside them.",
      "Open settings",
    ],
    ["folders", "Add a folder", "Choose the folders you want to search.", "Add folder"],
    [
      "index",
      "Index your library",
      "Indexing lets you find photos and PDFs by describing what's in them.",
      "Index now",
    ],
    ["loading", null, null, null],
  ])("%s", async (step, title, text, button) => {
    await renderWithAppState(<SetupStepCard step={step} />);
    expect(SETUP_STEP_TEXT[step] ?? null).toEqual(title === null ? null : { title, text, button });
    if (title === null) {
      expect(screen.getByRole("status")).toBeTruthy();
      expect(screen.queryByRole("heading")).toBeNull();
      expect(screen.queryByRole("button")).toBeNull();
      return;
    }
    expect(screen.getByRole("heading", { name: title })).toBeTruthy();
    expect(screen.getByText(text!)).toBeTruthy();
    if (step === "model") {
      expect(screen.getByRole("link", { name: button! }).getAttribute("href")).toBe("/settings");
    } else {
      expect(screen.getByRole("button", { name: button! })).toBeTruthy();
    }
  });

  it("shows nothing once the library is ready", async () => {
    await renderWithAppState(<SetupStepCard step="ready" />);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("indexes every folder, and reads Indexing while a folder is active", async () => {
    const user = userEvent.setup();
    await renderWithAppState(<SetupStepCard step="index" />, { index_folders: null });
    await user.click(screen.getByRole("button", { name: "Index now" }));
    await waitFor(() => expect(callsOf("index_folders")).toEqual([{}]));

    act(() =>
      window.__FAKE__!.emit("index-progress", {
        folderId: "a",
        phase: "scanning",
        done: 0,
        total: 0,
        message: null,
        etaMs: null,
        step: "files",
      }),
    );
    const busy = screen.getByRole("button", { name: "Indexing" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Index now" })).toBeNull();
  });
});
