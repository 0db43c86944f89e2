import { act, cleanup, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { answers } from "../../tests/answers.js";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { showInfo, Toaster } from "../state/toaster";
import { BackupProvider, useLibraryBackup } from "./backup";
import { backupPercent, backupSummary } from "./backup-text";
import { RESTORE_ANSWERS } from "./restore.test-support";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

describe("backup texts", () => {
  it.each([
    [null, 0],
    [{ stage: "backup", done: 5, total: 0 }, 0],
    [{ stage: "backup", done: 1, total: 3 }, 33],
    [{ stage: "restore", done: 9, total: 4 }, 100],
  ] as const)("percent of %o is %i", (progress, percent) => {
    expect(backupPercent(progress)).toBe(percent);
  });

  it.each([
    [1, ["/a"], "1\u00a0file\u00a0in\u00a01\u00a0folder"],
    [1234, ["/a", "/b"], "1,234\u00a0files\u00a0in\u00a02\u00a0folders"],
  ])("summarises %i files", (files, folders, contents) => {
    const createdAt = new Date(2024, 2, 5).getTime();
    const parts = backupSummary({ createdAt, files, folders, bytes: 1536 }).split(" · ");
    expect(parts).toEqual([expect.stringMatching(/^[^ ]+$/), contents, "1.5\u00a0KB"]);
    expect(parts[0]).toContain("2024");
  });
});

function Providers({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <AppStateProvider>
        <BackupProvider onLibraryReplaced={() => {}}>{children}</BackupProvider>
        <Toaster />
      </AppStateProvider>
    </ThemeProvider>
  );
}

const calls = () => window.__FAKE__!.calls.map((c) => [c.name, c.args]);

describe("BackupProvider", () => {
  it("is needed by useLibraryBackup", () => {
    // React reports the thrown error on the console as well; the throw is what counts here.
    const report = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(useLibraryBackup)).toThrow(
      "useLibraryBackup must be used inside BackupProvider",
    );
    report.mockRestore();
  });

  it("restores the chosen backup only after the confirmation", async () => {
    installFakeBridge({ label: "main", answers: RESTORE_ANSWERS });
    const user = userEvent.setup();
    const backup = renderHook(useLibraryBackup, { wrapper: Providers }).result;
    await act(() => backup.current.chooseRestore());
    expect(await screen.findByText("Restore this backup?")).toBeTruthy();
    expect(calls()).not.toContainEqual(["restore_library", expect.anything()]);
    await user.click(screen.getByRole("button", { name: "Restore" }));
    expect(
      await screen.findByText("Library restored. Lumetra is checking your folders for new files."),
    ).toBeTruthy();
    expect(calls()).toContainEqual(["restore_library", { path: "/backups/old.lumetra" }]);
    expect(backup.current.running).toBeNull();
  });

  it("does not show the error of a cancelled backup", async () => {
    installFakeBridge({
      label: "main",
      answers: answers({
        "plugin:dialog|save": "/backups/new.lumetra",
        backup_library: { until: "cancel_backup", error: "Backup canceled." },
        cancel_backup: null,
      }),
    });
    const backup = renderHook(useLibraryBackup, { wrapper: Providers }).result;
    let done!: Promise<void>;
    act(() => {
      done = backup.current.backup();
    });
    await waitFor(() => expect(backup.current.running).toBe("backup"));
    await act(() => {
      backup.current.cancel();
      return done;
    });
    expect(calls()).toContainEqual(["cancel_backup", {}]);
    expect(backup.current.running).toBeNull();
    // A toast shown after the backup ended: once it is drawn, any earlier one would be too.
    act(() => void showInfo("Backup ended."));
    await screen.findByText("Backup ended.");
    expect(screen.queryByText("Backup canceled.")).toBeNull();
  });
});
