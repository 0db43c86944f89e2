import { cleanup, render, screen, within } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import type { IndexIssue, IssueProblem } from "../core";
import { library } from "../components/search-fixtures";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import { LibraryHealth } from "./LibraryHealth";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

function renderPage(issue: IndexIssue) {
  installFakeBridge({
    label: "main",
    answers: { ...library(false), index_issues: { total: 1, issues: [issue] } },
  });
  render(
    <MemoryRouter initialEntries={["/health"]}>
      <ThemeProvider>
        <Tooltip.Provider>
          <AppStateProvider>
            <LibraryHealth />
            <Toaster />
          </AppStateProvider>
        </Tooltip.Provider>
      </ThemeProvider>
    </MemoryRouter>,
  );
}

describe("a file that can't be indexed as it is", () => {
  // Neither is helped by trying again: the file itself has to change.
  it.each<[string, IssueProblem, string, string, string]>([
    [
      "caf\uFFFD.jpg",
      "unreadableName",
      "Name can't be read",
      "This file's name can't be read. Rename it to index it.",
      "JPG · Supported",
    ],
    ["voice memo.mp4", "noVideo", "No video", "This file has no video to show.", "MP4 · Supported"],
  ])("%s (%s) reads “%s — %s”", async (name, problem, label, description, format) => {
    renderPage({
      fileId: problem === "noVideo" ? 7 : null,
      folderId: "f1",
      path: `/photos/a/${name}`,
      name,
      problem,
      attemptedAt: 0,
    });
    const row = (await screen.findByText(name)).closest("tr")!;
    const cells = within(row);
    expect(cells.getByText(label)).toBeTruthy();
    expect(cells.getByText(description)).toBeTruthy();
    expect(cells.getByText(format)).toBeTruthy();
    expect(cells.queryByRole("button")).toBeNull();
    expect(screen.getByRole("button", { name: "Try all again" }).hasAttribute("disabled")).toBe(
      true,
    );
  });
});
