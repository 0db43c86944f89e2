import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { useLibraryBackup } from "../backup/backup";
import { Heart } from "../favorites/heart.test-support";
import { AppStateProvider } from "../state/app-state";
import { ThemeProvider } from "../state/theme";
import { Toaster } from "../state/toaster";
import { MainWindowState } from "./RootLayout";
import { RESTORE_ANSWERS } from "../backup/restore.test-support";

afterEach(() => {
  cleanup();
  toast.dismiss();
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

function Providers({ children }: { children: ReactNode }) {
  return (
    <MemoryRouter>
      <ThemeProvider>
        <AppStateProvider>
          <MainWindowState>{children}</MainWindowState>
          <Toaster />
        </AppStateProvider>
      </ThemeProvider>
    </MemoryRouter>
  );
}

describe("the main window's state", () => {
  it("forgets the hearts changed before a restore", async () => {
    installFakeBridge({ label: "main", answers: { ...RESTORE_ANSWERS, set_favorite: null } });
    const user = userEvent.setup();
    // The hit as the core gives it: a favourite of the library that the backup brings back.
    function Page() {
      const { chooseRestore } = useLibraryBackup();
      return (
        <Tooltip.Provider>
          <Heart hit={{ id: 4, name: "beach.jpg", favorite: true }} />
          <button type="button" onClick={() => void chooseRestore()}>
            Choose backup
          </button>
        </Tooltip.Provider>
      );
    }
    render(
      <Providers>
        <Page />
      </Providers>,
    );
    await user.click(screen.getByRole("button", { name: "Remove from Favorites" }));
    expect(screen.getByRole("button", { name: "Add to Favorites" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Choose backup" }));
    await user.click(await screen.findByRole("button", { name: "Restore" }));
    await screen.findByText("Library restored. Lumetra is checking your folders for new files.");
    // The change made before the restore is gone: the heart shows the restored library's state.
    expect(
      screen.getByRole("button", { name: "Remove from Favorites" }).getAttribute("aria-pressed"),
    ).toBe("true");
  });
});
