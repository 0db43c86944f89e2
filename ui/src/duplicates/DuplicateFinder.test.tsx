import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { library } from "../components/search-fixtures";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { showInfo, Toaster } from "../state/toaster";
import { DuplicateFinder } from "./DuplicateFinder";
import * as text from "./duplicates-text";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

const CANCELED = "The scan was canceled.";

// The page over a ready library whose exact scan finds nothing; the similar scan answers only
// once the page sends cancel_duplicates, as a long scan the user stops does.
async function openSimilarScan(answer: string = CANCELED) {
  installFakeBridge({
    label: "main",
    answers: { ...library(false), find_duplicates: [], cancel_duplicates: null },
  });
  render(
    <MemoryRouter initialEntries={["/duplicates"]}>
      <ThemeProvider>
        <AppStateProvider>
          <DuplicateFinder />
          <Toaster />
        </AppStateProvider>
      </ThemeProvider>
    </MemoryRouter>,
  );
  await screen.findByText(text.MODES.exact.emptyTitle);
  window.__FAKE__!.setAnswer("find_duplicates", { until: "cancel_duplicates", error: answer });
  const user = userEvent.setup();
  await user.click(screen.getByRole("button", { name: text.MODES.similar.label }));
  await screen.findByText(text.LOOKING);
  return user;
}

const calls = () => window.__FAKE__!.calls.map((c) => [c.name, c.args]);

describe("DuplicateFinder's similar scan", () => {
  it("shows how far the scan is as its progress arrives", async () => {
    await openSimilarScan();
    const bar = screen.getByRole("progressbar", { name: text.SCAN_PROGRESS });
    expect(bar.getAttribute("aria-valuenow")).toBe("0");
    act(() => window.__FAKE__!.emit("duplicates-progress", { done: 250, total: 1000 }));
    expect(bar.getAttribute("aria-valuenow")).toBe("25");
    expect(screen.getByText(text.scanPercent(25))).toBeTruthy();
    act(() => window.__FAKE__!.emit("duplicates-progress", { done: 999, total: 1000 }));
    expect(screen.getByText(text.scanPercent(99))).toBeTruthy();
    expect(screen.getByRole("status").textContent).toContain(text.LOOKING);
  });

  it("stops on Cancel without an error and offers to scan again", async () => {
    const user = await openSimilarScan();
    act(() => window.__FAKE__!.emit("duplicates-progress", { done: 1, total: 4 }));
    await user.click(screen.getByRole("button", { name: text.CANCEL_SCAN }));
    expect(calls()).toContainEqual(["cancel_duplicates", {}]);
    await screen.findByText(text.STOPPED_TITLE);
    expect(screen.queryByText(text.LOOKING)).toBeNull();
    expect(screen.queryByRole("progressbar")).toBeNull();
    // A toast shown after the scan ended: once it is drawn, any earlier one would be too.
    act(() => void showInfo("Scan ended."));
    await screen.findByText("Scan ended.");
    expect(screen.queryByText(CANCELED)).toBeNull();

    // Scan again starts afresh, its progress from nothing.
    window.__FAKE__!.setAnswer("find_duplicates", []);
    await user.click(screen.getByRole("button", { name: text.SCAN_AGAIN }));
    await screen.findByText(text.MODES.similar.emptyTitle);
    await waitFor(() =>
      expect(calls().filter(([name]) => name === "find_duplicates")).toHaveLength(3),
    );
  });

  it("shows the error of a scan that failed otherwise after Cancel", async () => {
    const failed = "Your search index couldn't be updated. Try again.";
    const user = await openSimilarScan(failed);
    await user.click(screen.getByRole("button", { name: text.CANCEL_SCAN }));
    await screen.findByText(failed);
    expect(screen.queryByText(text.STOPPED_TITLE)).toBeNull();
  });

  it("shows no progress or Cancel while looking for exact copies", async () => {
    installFakeBridge({
      label: "main",
      answers: { ...library(false), find_duplicates: { until: "never", value: [] } },
    });
    render(
      <MemoryRouter>
        <ThemeProvider>
          <AppStateProvider>
            <DuplicateFinder />
          </AppStateProvider>
        </ThemeProvider>
      </MemoryRouter>,
    );
    await screen.findByText(text.LOOKING);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.queryByRole("button", { name: text.CANCEL_SCAN })).toBeNull();
  });
});
